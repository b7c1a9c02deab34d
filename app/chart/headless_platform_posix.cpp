// SPDX-License-Identifier: MIT
#include "app/chart/headless_platform.h"

namespace tickwright {

const char* headlessPlatformName()
{
    return "offscreen";
}

} // namespace tickwright
