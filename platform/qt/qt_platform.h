// SPDX-License-Identifier: MIT
#pragma once

// The platform services on Qt: the real clock, event loop, message boxes, settings and sound card.
// Make one after the QApplication and keep it for the program's life.

#include "platform/clock/deadline_waiter.h"
#include "platform/platform.h"
#include "platform/settings/pending_settings.h"
#include "platform/sound/sound_notices.h"
#include "platform/sound/tone_stream.h"
#include "platform/sound/tone_thread.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace tickwright {

class SoundDelayDialog;

class QtPlatform : public Platform {
public:
    explicit QtPlatform(std::unique_ptr<ToneStream> toneStream = makeSystemToneStream());

    void playBeats(const BeatPlan& plan) override;
    std::optional<HeardBeat> takeHeardBeat() override;
    void onBeatsTold(std::function<void()> run) override { m_beatsTold = std::move(run); }
    std::optional<SoundNotice> takeSoundNotice() override;
    void holdToneStream() override;
    void releaseToneStream() override;
    void playTrack(TrackPlay play) override { m_toneThread.playTrack(std::move(play)); }
    void stopTrack() override { m_toneThread.stopTrack(); }
    void setTrackClicks(bool on) override { m_toneThread.setTrackClicks(on); }
    std::optional<TrackHeard> trackHeard() override { return m_toneThread.trackHeard(); }
    float timerReading() override;
    double steadySeconds() override;
    void setAlarm(double moment, std::function<void()> run) override;
    void cancelAlarm() override;
    void pumpEvents() override;
    void waitForEvents(double moment) override;
    int32_t messageBox(const MessageBoxRequest& request) override;
    void showNotice(const MessageBoxRequest& request) override;
    void closeNotice() override;
    QString settingsRead(const SettingsAddress& address, const QString& defaultText) override;
    std::optional<Failure> settingsWrite(const SettingsAddress& address, const QString& text) override;
    void programEnd() override;
    bool ended() const override { return m_ended; }
    std::optional<QString> saveFileName(const QString& title, const QString& suggestedName,
                                        const QString& filter) override;
    std::optional<QString> openFileName(const QString& title, const QString& folder, const QString& filter) override;
    std::unique_ptr<QPrinter> choosePrinter(const QString& title, const QPageSize& pageSize, int pageCount) override;
    std::optional<int32_t> soundDelayMs(int32_t currentMs, int32_t mostMs) override;

private:
    // Receives the tone thread's wake-ups on the window's thread; it outlives the thread's use of it.
    QObject m_waker;
    std::function<void()> m_beatsTold;
    ToneThread m_toneThread;
    SoundNotices m_soundNotices;
    DeadlineWaiter m_waiter;
    // The alarm: one precise single-shot timer, stopped while none is set.
    QTimer m_alarm;
    std::function<void()> m_alarmRun;
    double m_alarmMoment = 0.0;
    // Values typed while the store could not be written, stored with the next write that succeeds.
    PendingSettings m_settings;
    bool m_ended = false;
    int m_holds = 0;
    SoundDelayDialog* m_soundDelayDialog = nullptr; // while open
    QPointer<QMessageBox> m_notice;                 // the notice shown, while open
};

} // namespace tickwright
