// SPDX-License-Identifier: MIT
#pragma once

// Time stamps: seconds since local midnight held as a 32-bit float, from 0 up to just under one day.

namespace tickwright {

inline constexpr double SecondsPerDay = 86400.0;

// The time stamp of `secondsSinceMidnight` (0 <= s < 86400): the nearest float, but never a full day.
float toTimeStamp(double secondsSinceMidnight);

} // namespace tickwright
