// SPDX-License-Identifier: MIT
#pragma once

// The metronome: a tone at the start of every beat of the beat field, as a loop inside the Click handler of its
// Play button. The button's caption is the loop's run flag.

#include "app/main_window/beat_wait.h"
#include "app/main_window/controls.h"
#include "app/main_window/window_state.h"
#include "platform/platform.h"

namespace tickwright {

class Metronome {
public:
    static constexpr double ShortestSoundingBeat = 4.0; // frames

    Metronome(const Controls& controls, WindowState& state, ProgramEnd& end, EventLoop& events, Dialogs& dialogs,
              BeatWait& beatWait)
        : m_controls(controls), m_state(state), m_end(end), m_events(events), m_dialogs(dialogs), m_beatWait(beatWait)
    {
    }

    void cmdPlay_Click();

private:
    // The metronome's beats as its fields give them now.
    LoopBeats beats(const BeatWait::Loop& loop) const;
    void stopWithFrameRateNotice();

    const Controls& m_controls;
    WindowState& m_state;
    ProgramEnd& m_end;
    EventLoop& m_events;
    Dialogs& m_dialogs;
    BeatWait& m_beatWait;
};

} // namespace tickwright
