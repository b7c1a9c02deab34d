// SPDX-License-Identifier: MIT
#include "platform/clock/local_clock.h"

#include <ctime>

namespace tickwright {

double secondsSinceLocalMidnight()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    // localtime_r fills the caller's tm, so concurrent calls share no static buffer.
    localtime_r(&now.tv_sec, &local);
    // For example, 01:02:03.5 gives 3600 + 120 + 3 + 0.5 = 3723.5.
    const double wholeSeconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    return wholeSeconds + now.tv_nsec / 1e9;
}

} // namespace tickwright
