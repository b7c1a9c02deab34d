// SPDX-License-Identifier: MIT
// A desktop session on Linux is an X server (DISPLAY) or a Wayland compositor (WAYLAND_DISPLAY); a toolkit platform
// chosen by name (QT_QPA_PLATFORM) may need neither. Whether the one named can be reached is the toolkit's to say.
#include "app/start_up/desktop_session.h"

#include <QStringLiteral>
#include <cstdlib>

namespace tickwright {

namespace {

bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

std::optional<CommandLineExit> noDesktopSessionExit()
{
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) {
        return std::nullopt;
    }
    return CommandLineExit{1,
                           QStringLiteral("tickwright: no desktop session to open the window in (neither DISPLAY nor "
                                          "WAYLAND_DISPLAY is set); start it from a desktop, or see --help.\n"),
                           true};
}

} // namespace tickwright
