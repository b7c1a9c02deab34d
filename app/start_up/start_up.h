// SPDX-License-Identifier: MIT
#pragma once

// The start-up sequence: the disclaimer, then the stored values into the window state and the boxes.

#include "app/main_window/controls.h"
#include "app/main_window/window_state.h"
#include "app/start_up/start_up_texts.h"
#include "platform/platform.h"

namespace tickwright {

// Runs the whole sequence. Each step that fails is shown in an error report and the sequence goes on at the next
// step. Ends the program when the user refuses the disclaimer.
void runStartUp(WindowState& state, const Controls& controls, Settings& settings, Dialogs& dialogs, ProgramEnd& end);

} // namespace tickwright
