// SPDX-License-Identifier: MIT
#pragma once

// The beat in frames and its metronome number, linked through the frame rate: each key release in one field works
// out the other, and a valid frame rate works the bpm out again from the beat in frames. The beat is stored
// whichever field set it.

#include "app/main_window/controls.h"
#include "app/main_window/window_state.h"
#include "platform/platform.h"

namespace tickwright {

class BeatFields {
public:
    BeatFields(const Controls& controls, WindowState& state, Settings& settings, Dialogs& dialogs)
        : m_controls(controls), m_state(state), m_settings(settings), m_dialogs(dialogs)
    {
    }

    void txtBT_KeyUp();
    void txtMetr_KeyUp();
    void txtFPS_Change();

private:
    const Controls& m_controls;
    WindowState& m_state;
    Settings& m_settings;
    Dialogs& m_dialogs;
};

} // namespace tickwright
