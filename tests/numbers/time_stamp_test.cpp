// SPDX-License-Identifier: MIT
#include "numbers/time_stamp.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tickwright {
namespace {

TEST(TimeStamp, IsTheNearestFloatButNeverAFullDay)
{
    EXPECT_EQ(toTimeStamp(0.0), 0.0f);
    EXPECT_EQ(toTimeStamp(43200.001), 43200.0f) << "a step of 1/256 s at noon";
    EXPECT_LT(toTimeStamp(86399.999), 86400.0f);
    // 86399.999 would round to 86400.0f at a float step of 1/128 s, so the stamp is held at the
    // float just below a full day.
    EXPECT_EQ(toTimeStamp(86399.999), std::nextafter(86400.0f, 0.0f));
}

} // namespace
} // namespace tickwright
