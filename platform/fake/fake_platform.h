// SPDX-License-Identifier: MIT
#pragma once

// A scripted stand-in for the real platform, for tests: a clock that only moves when the program waits or sounds a
// tone, recorded tones and message boxes with scripted answers, an in-memory settings store, and a pump that delivers
// scripted user actions when the clock reaches their time.

#include "platform/platform.h"
#include "platform/sound/beat_grid.h"

#include <QString>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace tickwright {

class FakePlatform : public Platform {
public:
    struct Tone {
        double at; // seconds since the fake's midnight, when the tone began
        int32_t frequencyHz;
        int32_t durationMs;
        double steady = 0.0; // steadySeconds() when the tone began
        double asked = 0.0;  // steadySeconds() when the device began to write it: the tone lead before
        int32_t loop = 0;
        int64_t index = 0;
    };
    // A wait of the window's thread: when it began, the moment it was asked to wait for, and when it ended.
    struct Wait {
        double from;
        double moment;
        double until;
    };
    struct Write {
        QString key; // "application/section/key"
        QString text;
    };
    struct ShownBox {
        double at;
        MessageBoxRequest request;
    };
    struct SaveFileRequest {
        QString title;
        QString suggestedName;
        QString filter;
    };

    // The clock starts at `startSeconds` after midnight of day 0 (01:00 by default: there a time stamp's step is
    // about a quarter of a millisecond).
    explicit FakePlatform(double startSeconds = 3600.0);

    // --- the clock: now() is the wall clock, in seconds since the fake's midnight of day 0, from which
    // timerReading() takes the time of day. steadySeconds() moves with it, from a start of its own, except where the
    // wall clock is set.
    double now() const { return m_now; }
    // Time passes to `seconds` (or back to it, before anything runs): both clocks move.
    void setNow(double seconds)
    {
        m_now = seconds;
        m_freeFrom = -HUGE_VAL; // the device starts afresh too
        m_grid.forgetLast();
    }
    void advance(double seconds) { m_now += seconds; }
    // The wall clock is set `seconds` forward (or back, when negative), as time synchronisation or a change of
    // daylight saving time does; the steady clock does not move.
    void stepWallClock(double seconds)
    {
        m_now += seconds;
        m_steadyOffset -= seconds;
    }

    // --- scripted user actions: `action` runs inside the first pump at or after `at`, in the order of their times
    // (and of scheduling, for equal times). An action may pump and so start nested actions.
    void at(double at, std::function<void()> action);
    void after(double delay, std::function<void()> action) { at(m_now + delay, std::move(action)); }
    size_t pendingActions() const { return m_actions.size(); }

    // A wait with nothing scripted and no end within `horizon` seconds ends the program and counts as a stall,
    // so that a test that forgot to stop a loop fails instead of hanging.
    void setStallHorizon(double seconds) { m_stallHorizon = seconds; }
    int stalls() const { return m_stalls; }

    // --- message boxes: each box takes the next scripted answer; without one, Yes or OK. `holdSeconds` is how long
    // the user takes to answer.
    void answerNextBox(int32_t button, double holdSeconds = 0.0);
    const std::vector<ShownBox>& boxes() const { return m_boxes; }

    // --- notices (not modal): each one shown, and when it closed, by the program or by the user's OK.
    struct ShownNotice {
        double at;
        MessageBoxRequest request;
        std::optional<double> closedAt;
        bool closedByUser = false;
    };
    const std::vector<ShownNotice>& notices() const { return m_notices; }
    bool noticeOpen() const { return !m_notices.empty() && !m_notices.back().closedAt; }
    // The user presses the open notice's OK.
    void pressNoticeOk();

    // --- save-file dialogs: each takes the next scripted answer (a path, or nothing for Cancel); without one the
    // user cancels, so that a test that scripted no file writes none.
    void answerNextSaveFileName(std::optional<QString> path) { m_saveFileAnswers.push_back(std::move(path)); }
    const std::vector<SaveFileRequest>& saveFileRequests() const { return m_saveFileRequests; }
    // The open dialog's answers, as the save dialog's: a path, or nothing for Cancel; none left is Cancel.
    void answerNextOpenFileName(std::optional<QString> path) { m_openFileAnswers.push_back(std::move(path)); }
    const std::vector<SaveFileRequest>& openFileRequests() const { return m_openFileRequests; }
    // The next print dialog: printed to a PDF at the path, or cancelled (nothing); with no answer left, cancelled.
    struct PrintRequest {
        QString title;
        QString pageSize; // the paper's name, as QPageSize names it
        int pageCount;
    };
    void answerNextPrint(std::optional<QString> pdfPath) { m_printAnswers.push_back(std::move(pdfPath)); }
    const std::vector<PrintRequest>& printRequests() const { return m_printRequests; }

    // --- beats: the scripted sound device plays the plans it is given on the steady clock, each beat a whole
    // beat after the one before, begun (and told) `lead` seconds before it sounds, as a stream written that far
    // ahead of the listener; a beat due sooner than that, or on the tone before, sounds as soon as it can.
    const std::vector<Tone>& tones() const { return m_tones; }
    void clearTones() { m_tones.clear(); }
    void setToneLead(double seconds) { m_toneLead = seconds; }
    const std::vector<BeatPlan>& plans() const { return m_plans; }
    // A stream that takes back what it was given and has not played but for its last `heldSeconds`: a new plan
    // takes back the beats begun that are to sound later than that from now, and tells the window they are
    // withdrawn. Without it (the default), every beat begun sounds.
    void setRewind(std::optional<double> heldSeconds) { m_rewindHold = heldSeconds; }
    int withdrawals() const { return m_withdrawals; }
    // Without records of tones, plans and waits, which grow with the time played (a soak, a memory test).
    void keepRecords(bool keep) { m_keepRecords = keep; }
    // A word about the sound device, as takeSoundNotice() gives it: a notice, or that its fault is over.
    void tellSoundNotice(const MessageBoxRequest& notice) { m_soundNotices.push_back({notice, false}); }
    void tellSoundOver() { m_soundNotices.push_back({{}, true}); }
    // Every wait of the window's thread, and how late the latest scripted action came after its time.
    const std::vector<Wait>& waits() const { return m_waits; }
    double latestAction() const { return m_latestAction; }
    // The holds of the tone stream that are on now, and how many times the stream was taken up from none.
    int toneStreamHolds() const { return m_toneStreamHolds; }
    int toneStreamsOpened() const { return m_toneStreamsOpened; }

    // --- the soundtrack: each track played (its reader never opened), how many times one was stopped, and the
    // clicks switched. A track plays from its Play on, heard at `framesPerSecond` of the steady clock, until
    // `endFrame`.
    const std::vector<TrackPlay>& tracksPlayed() const { return m_tracksPlayed; }
    int tracksStopped() const { return m_tracksStopped; }
    const std::vector<bool>& trackClicksSet() const { return m_trackClicks; }
    void setTrackPlaying(double framesPerSecond, int64_t endFrame)
    {
        m_trackRate = framesPerSecond;
        m_trackEnd = endFrame;
    }

    // --- settings: keys are "application/section/key"
    std::map<QString, QString>& store() { return m_store; }
    QString stored(const QString& key) const; // the empty text when absent: use has() to tell
    bool has(const QString& key) const { return m_store.count(key) != 0; }
    const std::vector<Write>& writes() const { return m_writes; }
    void failWrites(bool fail) { m_failWrites = fail; }

    // --- Platform
    void playBeats(const BeatPlan& plan) override;
    std::optional<HeardBeat> takeHeardBeat() override;
    void onBeatsTold(std::function<void()> run) override { m_beatsTold = std::move(run); }
    std::optional<SoundNotice> takeSoundNotice() override;
    void holdToneStream() override;
    void releaseToneStream() override;
    void playTrack(TrackPlay play) override
    {
        m_trackHeard = TrackHeard{steadySeconds(), static_cast<double>(play.fromFrame), m_trackRate, m_trackEnd};
        m_tracksPlayed.push_back(std::move(play));
    }
    void stopTrack() override
    {
        m_trackHeard.reset();
        ++m_tracksStopped;
    }
    void setTrackClicks(bool on) override { m_trackClicks.push_back(on); }
    std::optional<TrackHeard> trackHeard() override
    {
        if (m_trackHeard && m_trackHeard->frameAt(steadySeconds()) >= static_cast<double>(m_trackEnd)) {
            m_trackHeard.reset();
        }
        return m_trackHeard;
    }
    float timerReading() override;
    double steadySeconds() override { return m_now + m_steadyOffset; }
    void setAlarm(double moment, std::function<void()> run) override
    {
        m_alarm = Alarm{moment, std::move(run)};
        ++m_alarmsSet;
    }
    void cancelAlarm() override { m_alarm.reset(); }
    void pumpEvents() override;
    void waitForEvents(double moment) override;
    int32_t messageBox(const MessageBoxRequest& request) override;
    void showNotice(const MessageBoxRequest& request) override;
    void closeNotice() override;
    QString settingsRead(const SettingsAddress& address, const QString& defaultText) override;
    std::optional<Failure> settingsWrite(const SettingsAddress& address, const QString& text) override;
    void programEnd() override { m_ended = true; }
    bool ended() const override { return m_ended; }
    std::optional<QString> saveFileName(const QString& title, const QString& suggestedName,
                                        const QString& filter) override;
    std::optional<QString> openFileName(const QString& title, const QString& folder, const QString& filter) override;
    std::unique_ptr<QPrinter> choosePrinter(const QString& title, const QPageSize& pageSize, int pageCount) override;
    std::optional<int32_t> soundDelayMs(int32_t currentMs, int32_t mostMs) override
    {
        m_soundDelayAsked.push_back({currentMs, mostMs});
        if (m_soundDelayAnswers.empty()) {
            return std::nullopt;
        }
        const std::optional<int32_t> answer = m_soundDelayAnswers.front();
        m_soundDelayAnswers.pop_front();
        return answer;
    }
    // --- the sound delay dialog: each takes the next scripted answer (nothing: Cancel); without one, Cancel.
    void answerNextSoundDelay(std::optional<int32_t> ms) { m_soundDelayAnswers.push_back(ms); }
    const std::vector<std::pair<int32_t, int32_t>>& soundDelayAsked() const { return m_soundDelayAsked; }

    int pumps() const { return m_pumps; }
    // The alarm not run yet, and how many were set in all.
    std::optional<double> alarmMoment() const
    {
        return m_alarm ? std::optional<double>(m_alarm->moment) : std::nullopt;
    }
    int alarmsSet() const { return m_alarmsSet; }

private:
    struct Action {
        double at;
        long long order;
        std::function<void()> run;
    };
    struct Answer {
        int32_t button;
        double holdSeconds;
    };

    struct Alarm {
        double moment; // steady
        std::function<void()> run;
    };

    void deliverDueActions();
    // Runs the alarm when its moment has come; says whether it ran.
    bool runDueAlarm();
    // The steady moment at which the next beat of the plan is begun; nothing when there is none.
    std::optional<double> nextBeatBegin() const;
    // Begins the beats due to be begun by now; says whether it began any.
    bool beginDueBeats();
    // A new plan came: the beats begun that sound after the stream's hold are taken back.
    void takeBack();
    double wallReaching(double steady) const;
    static QString keyOf(const SettingsAddress& address);

    double m_now;
    // steadySeconds() - now(): the steady clock starts far from the time of day, so that code that mixes the two
    // clocks shows.
    double m_steadyOffset = 1'000'000.0;
    double m_stallHorizon = 24 * 3600.0;
    int m_stalls = 0;
    int m_pumps = 0;
    long long m_nextOrder = 0;
    bool m_ended = false;
    bool m_failWrites = false;
    double m_toneLead = 0.0;
    int m_toneStreamHolds = 0;
    int m_toneStreamsOpened = 0;
    std::vector<Action> m_actions; // kept sorted by (at, order)
    std::optional<Alarm> m_alarm;
    std::function<void()> m_beatsTold;
    std::deque<std::optional<int32_t>> m_soundDelayAnswers;
    std::vector<std::pair<int32_t, int32_t>> m_soundDelayAsked;
    int m_alarmsSet = 0;
    std::deque<Answer> m_answers;
    std::vector<ShownBox> m_boxes;
    std::deque<std::optional<QString>> m_saveFileAnswers;
    std::vector<SaveFileRequest> m_saveFileRequests;
    std::deque<std::optional<QString>> m_openFileAnswers;
    std::vector<SaveFileRequest> m_openFileRequests; // the folder in place of the suggested name
    std::deque<std::optional<QString>> m_printAnswers;
    std::vector<PrintRequest> m_printRequests;
    std::vector<Tone> m_tones;
    std::vector<TrackPlay> m_tracksPlayed;
    int m_tracksStopped = 0;
    std::vector<bool> m_trackClicks;
    double m_trackRate = 48000.0;
    int64_t m_trackEnd = std::numeric_limits<int64_t>::max();
    std::optional<TrackHeard> m_trackHeard;
    BeatGrid m_grid;
    double m_lastBeat = 0.0;       // steady moment of the last beat begun
    double m_freeFrom = -HUGE_VAL; // the end of the last tone
    std::deque<HeardBeat> m_heard;
    struct Begun {
        int32_t loop;
        int64_t index;
        double moment;
        double lastBeatBefore;
        double freeFromBefore;
    };
    std::deque<Begun> m_begun; // the beats begun in the last second, for taking back
    std::optional<double> m_rewindHold;
    std::set<std::pair<int32_t, int64_t>> m_takenBack; // by loop and number, until begun again
    int m_withdrawals = 0;
    std::vector<BeatPlan> m_plans;
    std::deque<SoundNotice> m_soundNotices;
    std::vector<ShownNotice> m_notices;
    std::vector<Wait> m_waits;
    double m_latestAction = 0.0;
    bool m_keepRecords = true;
    std::map<QString, QString> m_store;
    std::vector<Write> m_writes;
};

} // namespace tickwright
