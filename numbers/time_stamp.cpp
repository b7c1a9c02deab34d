// SPDX-License-Identifier: MIT
#include "numbers/time_stamp.h"

#include <cmath>

namespace tickwright {

namespace {

// The largest time stamp of a day.
const float LastStampOfDay = std::nextafter(static_cast<float>(SecondsPerDay), 0.0f);

} // namespace

float toTimeStamp(double secondsSinceMidnight)
{
    const auto stamp = static_cast<float>(secondsSinceMidnight);
    return stamp > LastStampOfDay ? LastStampOfDay : stamp;
}

} // namespace tickwright
