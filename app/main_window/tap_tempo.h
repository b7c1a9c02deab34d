// SPDX-License-Identifier: MIT
#pragma once

// Tap tempo: times a run of taps on TAP and shows the tempo found; "<" transfers it to the beat and bpm fields.

#include "app/main_window/controls.h"
#include "app/main_window/window_state.h"
#include "platform/platform.h"

#include <QStringView>
#include <optional>

namespace tickwright {

// A tapped tempo as it is shown: each to the nearest hundredth.
struct TappedTempo {
    double beat; // frames per interval
    double bpm;
};

// The tempo of `span` seconds over `intervals` intervals at the frame rate `fpsText` (strict conversion):
// beat = (F / intervals) x span, bpm = (F x 60) / beat from the unrounded beat, in doubles, then both to
// hundredths. Nothing where no finite, non-zero tempo comes out (a frame rate that is no number or 0, no
// intervals, a span of 0).
std::optional<TappedTempo> tappedTempo(QStringView fpsText, double intervals, float span);

// The span from `start` to `end` rounded to whole milliseconds, all in 32-bit floats; a negative difference is a
// span across midnight and gets a day added.
float tapSpan(float start, float end);

class TapTempo {
public:
    TapTempo(const Controls& controls, WindowState& state, Clocks& clocks)
        : m_controls(controls), m_state(state), m_clocks(clocks)
    {
    }

    void cmdTAP_Click();
    void cmdTrans_Click();

private:
    const Controls& m_controls;
    WindowState& m_state;
    Clocks& m_clocks;
};

// TapTotal as a number: its double, the strict conversion of its text, 0 while unset; nothing for a text that is
// no number.
std::optional<double> tapTotalNumber(const TapTotalValue& total);

} // namespace tickwright
