// SPDX-License-Identifier: MIT
#include "platform/clock/local_clock.h"

#include <ctime>

namespace tickwright {

double secondsSinceLocalMidnight()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now.tv_sec);
#else
    localtime_r(&now.tv_sec, &local);
#endif
    // The local hours, minutes and seconds give the whole part; the fraction comes from the
    // realtime reading's nanoseconds, which a zone's offset leaves unchanged.
    const double wholeSeconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    return wholeSeconds + now.tv_nsec / 1e9;
}

} // namespace tickwright
