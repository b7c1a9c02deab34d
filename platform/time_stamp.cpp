#include "platform/time_stamp.h"

#include <cmath>
#include <limits>

namespace tickwright {

namespace {

// The largest time stamp of a day.
const float LastStampOfDay = std::nextafter(static_cast<float>(SecondsPerDay), 0.0f);

// The earliest moment of the day whose time stamp is `stamp` or more, for a stamp within the day.
double momentStampReached(float stamp)
{
    const float previous = std::nextafter(stamp, 0.0f);
    // Moments between `previous` and `stamp` round to the nearer of the two; the midpoint rounds to the one
    // whose last mantissa bit is 0.
    const double midpoint = (static_cast<double>(previous) + static_cast<double>(stamp)) / 2.0;
    int exponent = 0;
    const double mantissa = std::frexp(static_cast<double>(stamp), &exponent);
    const auto scaled = static_cast<long long>(std::ldexp(mantissa, std::numeric_limits<float>::digits));
    const bool stampIsEven = scaled % 2 == 0;
    return stampIsEven ? midpoint : std::nextafter(midpoint, std::numeric_limits<double>::infinity());
}

} // namespace

float toTimeStamp(double secondsSinceMidnight)
{
    const auto stamp = static_cast<float>(secondsSinceMidnight);
    return stamp > LastStampOfDay ? LastStampOfDay : stamp;
}

double momentReadingReaches(double reading)
{
    if (std::isnan(reading) || reading == std::numeric_limits<double>::infinity()) {
        return std::numeric_limits<double>::infinity();
    }
    if (reading <= 0.0) {
        return 0.0;
    }
    const double days = std::floor(reading / SecondsPerDay);
    const double withinDay = reading - days * SecondsPerDay;
    double moment = 0.0;
    if (withinDay > 0.0) {
        // The smallest time stamp that reaches `withinDay`.
        auto stamp = static_cast<float>(withinDay);
        if (static_cast<double>(stamp) < withinDay) {
            stamp = std::nextafter(stamp, std::numeric_limits<float>::infinity());
        }
        // No stamp of the day reaches it: the next midnight does, where readings start again.
        moment = stamp > LastStampOfDay ? SecondsPerDay : momentStampReached(stamp);
    }
    return days * SecondsPerDay + moment;
}

} // namespace tickwright
