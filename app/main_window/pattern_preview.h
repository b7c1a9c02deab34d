// SPDX-License-Identifier: MIT
#pragma once

// The pattern preview: measures of beats, the first beat of each measure higher, as two counting loops inside the
// Click handler of the preview's Play button.

#include "app/main_window/beat_wait.h"
#include "app/main_window/controls.h"
#include "app/main_window/window_state.h"
#include "platform/platform.h"

namespace tickwright {

class PatternPreview {
public:
    PatternPreview(const Controls& controls, WindowState& state, ProgramEnd& end, Dialogs& dialogs, BeatWait& beatWait)
        : m_controls(controls), m_state(state), m_end(end), m_dialogs(dialogs), m_beatWait(beatWait)
    {
    }

    void cmdPreview_Click();

private:
    // Where the pattern is: the measures it plays, and the beats of the measure in progress.
    struct Progress {
        double measures = 0.0;    // the measure loop's end
        int64_t measureFirst = 0; // the number of the measure's first beat
        int64_t measureBeats = 0; // the beat loop's end in this measure
    };
    // The pattern's beats from where it is, as its fields give them now.
    LoopBeats beats(const BeatWait::Loop& loop, const Progress& progress) const;

    const Controls& m_controls;
    WindowState& m_state;
    ProgramEnd& m_end;
    Dialogs& m_dialogs;
    BeatWait& m_beatWait;
};

} // namespace tickwright
