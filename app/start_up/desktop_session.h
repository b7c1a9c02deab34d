// SPDX-License-Identifier: MIT
#pragma once

// Whether there is a desktop session to open the window in, asked before the toolkit starts: started over ssh or
// from a text console, the toolkit would abort with words of its own that name neither the cause nor the cure.

#include "app/command_line/command_line.h"

#include <optional>

namespace tickwright {

// The one-line message and status 1 when the window has nowhere to open; nothing where it has (or where a
// toolkit platform is chosen explicitly, such as QT_QPA_PLATFORM=offscreen, which needs no display).
std::optional<CommandLineExit> noDesktopSessionExit();

} // namespace tickwright
