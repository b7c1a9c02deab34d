// SPDX-License-Identifier: MIT
#pragma once

// The platform services on Qt: the real clock, event loop, message boxes, settings and sound card.
// Make one after the QApplication and keep it for the program's life.

#include "platform/clock/deadline_waiter.h"
#include "platform/platform.h"
#include "platform/settings/pending_settings.h"
#include "platform/sound/speaker_tone.h"
#include "platform/sound/tone_stream.h"
#include "platform/sound/tone_thread.h"

#include <memory>

namespace tickwright {

class QtPlatform : public Platform {
public:
    explicit QtPlatform(std::unique_ptr<ToneStream> toneStream = makeSystemToneStream());

    double speakerTone(int32_t frequencyHz, int32_t durationMs, double moment) override;
    double toneLead() override;
    void holdToneStream() override;
    void releaseToneStream() override;
    float timerReading() override;
    double steadySeconds() override;
    void pumpEvents() override;
    void waitForEvents(double moment) override;
    int32_t messageBox(const MessageBoxRequest& request) override;
    QString settingsRead(const SettingsAddress& address, const QString& defaultText) override;
    std::optional<Failure> settingsWrite(const SettingsAddress& address, const QString& text) override;
    void programEnd() override;
    bool ended() const override { return m_ended; }
    std::optional<QString> saveFileName(const QString& title, const QString& suggestedName,
                                        const QString& filter) override;

private:
    ToneThread m_toneThread;
    SpeakerTone m_speakerTone;
    DeadlineWaiter m_waiter;
    // Values typed while the store could not be written, stored with the next write that succeeds.
    PendingSettings m_settings;
    bool m_ended = false;
};

} // namespace tickwright
