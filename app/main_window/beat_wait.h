// SPDX-License-Identifier: MIT
#pragma once

// The beat wait of both play loops. The sound device keeps the beats' time itself: the wait hands it, from the
// fields, the beats of every loop that plays (a pattern played inside the metronome, and the metronome going on
// after it), and follows the beats it reports, handling every event meanwhile and sleeping only until the next event
// or moment. Whatever holds the window's thread (a slow handler, a modal box, the system moving the window), the
// beats go on, each on its sample; the loop catches up when the thread is back. The sound's notices hold nothing:
// they are not modal.

#include "app/main_window/window_state.h"
#include "platform/platform.h"
#include "tempo/tones.h"

#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tickwright {

// A loop's share of the beats, as its fields give it now.
struct LoopBeats {
    enum class Then {
        Continue, // the loops beneath it go on after its beats
        Hold,     // its beat in progress lasts until the fields change: no later beat of any loop is planned
        End,      // its beat in progress runs out and the loop then ends by itself: no later beat is planned
    };
    std::vector<BeatRun> runs; // their loop numbers are filled in by the wait
    Then then = Then::Continue;
    double beatSeconds = 0.0; // the length of the loop's beat now: when its beat in progress runs out
};

class BeatWait {
public:
    BeatWait(WindowState& state, SoundOut& sound, Clocks& clocks, EventLoop& events, Dialogs& dialogs, ProgramEnd& end)
        : m_state(state), m_sound(sound), m_clocks(clocks), m_events(events), m_dialogs(dialogs), m_end(end)
    {
    }
    BeatWait(const BeatWait&) = delete;
    BeatWait& operator=(const BeatWait&) = delete;

    enum class Kind { Metronome, Pattern };

    // A beat the device told, as it is sorted to the loop that plays it: when it is heard, and the lengths of its
    // beat and tone as its loop plays them now. Or the word that the loop's beats from `beat.index` on were taken
    // back (`beat.withdrawn`).
    struct Told {
        Kind kind;
        HeardBeat beat;
        double beatSeconds;
        int32_t toneMs;
    };
    // Called with each beat told from here on (the beat flash follows them).
    void onTold(std::function<void(const Told&)> listener) { m_onTold = std::move(listener); }

    // Whether the loops sound: without sound no loop holds the tone stream, and the device keeps the beats' time on
    // the steady clock and tells them all the same. Takes effect at once, for the loops that play too.
    void setSound(bool on);

    // A play loop, for as long as it lives: it holds the tone stream, and the beats that `beats` makes of the
    // fields are played. A newer loop of the same kind stops it: it plays no more beats.
    class Loop {
    public:
        using Beats = std::function<LoopBeats(const Loop&)>;
        Loop(BeatWait& wait, Kind kind, Beats beats);
        ~Loop();
        Loop(const Loop&) = delete;
        Loop& operator=(const Loop&) = delete;

        // How many of its beats have been heard: the number of its next one.
        int64_t heard() const { return m_heard; }
        bool stopped() const { return m_stopped; }

    private:
        friend class BeatWait;
        void holdStream(bool hold);

        BeatWait& m_wait;
        Kind m_kind;
        Beats m_beats;
        bool m_holdsStream = false;
        int32_t m_id;
        int64_t m_heard = 0;
        bool m_stopped = false;
        std::vector<HeardBeat> m_told; // told by the device and not yet reached
        LoopBeats m_planned;           // its share of the last plan
    };

    // Waits until the next beat of `loop`, the loop that plays on top, is heard: sets BeatStart to its moment and
    // gives it. Gives nothing once the loop has no beat to come and its beat in progress has run out, and when the
    // program has ended.
    std::optional<HeardBeat> nextBeat(Loop& loop);

    // Waits until the beat in progress of `loop` has run out: BeatStart and its beat's length. Returns at once
    // when the loop has heard no beat.
    void runOut(Loop& loop);

    // Waits for the next event, with the beats planned afresh from the fields and `loop` on top: a loop that sounds
    // nothing until an event changes that.
    void untilAnEvent(Loop& loop);

    // The beats of every loop, made afresh from the fields, handed to the device when they differ from the last.
    void replan();

    // Sorts the beats the device told to their loops. The waits do it themselves; the window does it too whenever
    // the device tells a beat, from whichever event loop runs (a message box's), so that the flash goes on.
    void takeTold();

    // Shows what the device has to tell the user about the sound: a notice, which stays open beside the window
    // while everything in it goes on working, and closes by itself once the sound is back. The waits do it
    // themselves; the window does it too whenever the device tells something.
    void tellNotices();

private:
    // Handles events until `moment` or the next event; shows what the device has to tell the user; sorts the
    // beats it told to their loops.
    void wait(double moment);

    WindowState& m_state;
    SoundOut& m_sound;
    Clocks& m_clocks;
    EventLoop& m_events;
    Dialogs& m_dialogs;
    ProgramEnd& m_end;
    std::vector<Loop*> m_loops; // the loop that plays on top last
    int32_t m_nextId = 1;
    std::optional<BeatPlan> m_sent;
    std::function<void(const Told&)> m_onTold;
    bool m_soundOn = true;
};

// Seconds of a beat of `frames` at the window's frame rate; a beat of no length where that gives no number.
double beatSeconds(double frames, const WindowState& state);

// "Stopped because FPS is not defined", with OK alone.
void showFrameRateNotice(Dialogs& dialogs);

} // namespace tickwright
