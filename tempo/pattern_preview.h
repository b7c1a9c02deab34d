// SPDX-License-Identifier: MIT
#pragma once

// The pattern preview: measures of beats, the first beat of each measure higher, as two counting loops inside the
// Click handler of the preview's Play button.

#include "platform/platform.h"
#include "tempo/controls.h"
#include "tempo/window_state.h"

namespace tickwright {

class PatternPreview {
public:
    static constexpr int16_t AccentHz = 800;
    static constexpr int16_t BeatHz = 730;

    PatternPreview(const Controls& controls, WindowState& state, Platform& platform)
        : m_controls(controls), m_state(state), m_platform(platform)
    {
    }

    void cmdPreview_Click();

private:
    // Sounds one beat at `nextBeat` (at once when that has passed) and waits for its end, which becomes the next
    // beat's moment; false when the pattern must end now.
    bool playBeat(double& nextBeat);

    const Controls& m_controls;
    WindowState& m_state;
    Platform& m_platform;
};

} // namespace tickwright
