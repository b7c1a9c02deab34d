// SPDX-License-Identifier: MIT
#include "platform/clock/local_clock.h"

#include <windows.h>

namespace tickwright {

// The system time to a tenth of a microsecond (Windows 8 and later), turned into local time by the system's own time
// zone rules for today. Time zones differ from UTC by whole minutes, so the fraction of the second is UTC's.
double secondsSinceLocalMidnight()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&now, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        local = universal;
    }
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG TicksPerSecond = 10'000'000;
    const double wholeSeconds = local.wHour * 3600.0 + local.wMinute * 60.0 + local.wSecond;
    return wholeSeconds + static_cast<double>(ticks % TicksPerSecond) / TicksPerSecond;
}

} // namespace tickwright
