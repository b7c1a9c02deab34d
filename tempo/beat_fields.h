// SPDX-License-Identifier: MIT
#pragma once

// The beat in frames and its metronome number, linked through the frame rate: each key release in one field works
// out the other, and a valid frame rate works the bpm out again from the beat in frames. The beat is stored
// whichever field set it.

#include "platform/platform.h"
#include "tempo/controls.h"
#include "tempo/window_state.h"

namespace tickwright {

class BeatFields {
public:
    BeatFields(const Controls& controls, WindowState& state, Platform& platform)
        : m_controls(controls), m_state(state), m_platform(platform)
    {
    }

    void txtBT_KeyUp();
    void txtMetr_KeyUp();
    void txtFPS_Change();

private:
    const Controls& m_controls;
    WindowState& m_state;
    Platform& m_platform;
};

} // namespace tickwright
