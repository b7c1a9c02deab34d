// SPDX-License-Identifier: MIT
// On Windows a program is always started within a desktop session.
#include "app/start_up/desktop_session.h"

namespace tickwright {

std::optional<CommandLineExit> noDesktopSessionExit()
{
    return std::nullopt;
}

} // namespace tickwright
