#pragma once

// Time stamps: seconds since local midnight held as a 32-bit float, from 0 up to just under one day.

namespace tickwright {

inline constexpr double SecondsPerDay = 86400.0;

// The time stamp of `secondsSinceMidnight` (0 <= s < 86400): the nearest float, but never a full day.
float toTimeStamp(double secondsSinceMidnight);

// The earliest moment, in seconds since the same midnight, at which toTimeStamp() gives `reading` or more.
// A reading of a full day or more belongs to the following days (86400 + x is x after the next midnight).
// Gives 0 for readings of 0 or less and +inf for +inf.
double momentReadingReaches(double reading);

} // namespace tickwright
