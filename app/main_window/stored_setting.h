// SPDX-License-Identifier: MIT
#pragma once

#include "app/main_window/window_state.h"
#include "platform/platform.h"

namespace tickwright {

// Stores `text` under `key` at the window's settings address. When the store cannot carry out the write after
// start-up, the user is told once per run that the value could not be saved, and the program goes on.
void storeSetting(WindowState& state, Settings& settings, Dialogs& dialogs, const QString& key, const QString& text);

} // namespace tickwright
