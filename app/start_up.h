// SPDX-License-Identifier: MIT
#pragma once

// The start-up sequence: the disclaimer, then the stored values into the window state and the boxes.

#include "platform/platform.h"
#include "tempo/controls.h"
#include "tempo/window_state.h"

namespace tickwright {

// The disclaimer text, twelve lines joined by CR LF.
QString disclaimerText();
// The about text, three lines joined by CR LF.
QString aboutText();

// Runs the whole sequence. Each step that fails is shown in an error report and the sequence goes on at the next
// step. Ends the program when the user refuses the disclaimer.
void runStartUp(WindowState& state, const Controls& controls, Platform& platform);

} // namespace tickwright
