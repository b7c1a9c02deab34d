#pragma once

// The local time of day, finer than Qt's milliseconds.

namespace tickwright {

struct LocalTime {
    double secondsSinceMidnight; // 0 <= s < 86400 on an ordinary day
    double midnightEpoch;        // the Unix time of that local midnight, in seconds
};

LocalTime localTimeNow();

} // namespace tickwright
