// SPDX-License-Identifier: MIT
#include "app/chart/headless_platform.h"

namespace tickwright {

const char* headlessPlatformName()
{
    // Qt for Windows has no offscreen platform; the minimal one draws with GDI's fonts when asked to.
    return "minimal:enable_fonts";
}

} // namespace tickwright
