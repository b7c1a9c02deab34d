#include "platform/time_stamp.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace tickwright {
namespace {

TEST(TimeStamp, IsTheNearestFloatButNeverAFullDay)
{
    EXPECT_EQ(toTimeStamp(0.0), 0.0f);
    EXPECT_EQ(toTimeStamp(43200.001), 43200.0f) << "a step of 1/256 s at noon";
    EXPECT_LT(toTimeStamp(86399.999), 86400.0f);
    EXPECT_EQ(toTimeStamp(86399.999), std::nextafter(86400.0f, 0.0f));
}

// The moment is exact: its own stamp reaches the reading, the moment just before does not.
TEST(MomentReadingReaches, IsTheFirstMomentWhoseStampReachesTheReading)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> within(0.0, 86399.99);
    for (int i = 0; i < 100000; ++i) {
        const double reading = within(random);
        const double moment = momentReadingReaches(reading);
        ASSERT_GE(static_cast<double>(toTimeStamp(moment)), reading) << reading;
        const double before = std::nextafter(moment, 0.0);
        ASSERT_LT(static_cast<double>(toTimeStamp(before)), reading) << reading;
        ASSERT_LT(std::abs(moment - reading), 1.0 / 128) << "within one stamp's step of the reading";
    }
}

TEST(MomentReadingReaches, MidnightAndBeyond)
{
    EXPECT_EQ(momentReadingReaches(0.0), 0.0);
    EXPECT_EQ(momentReadingReaches(-3.0), 0.0);
    EXPECT_EQ(momentReadingReaches(86400.0), 86400.0);
    // No stamp of the day reaches 86399.999: the next midnight, where the readings start again, does.
    EXPECT_EQ(momentReadingReaches(86399.999), 86400.0);
    EXPECT_EQ(momentReadingReaches(86400.0 + 0.25), 86400.0 + momentReadingReaches(0.25));
    EXPECT_EQ(momentReadingReaches(2 * 86400.0 + 100.5), 2 * 86400.0 + momentReadingReaches(100.5));
    EXPECT_EQ(momentReadingReaches(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(momentReadingReaches(std::nan("")), std::numeric_limits<double>::infinity());
}

TEST(MomentReadingReaches, HalfwayRoundsToTheEvenStamp)
{
    // At 65536 s and above a stamp's step is 1/128 s. 65536 + 1/128 has an odd last bit, so the moment halfway
    // below it still rounds down, and the first moment that reaches it lies just past halfway.
    const float odd = 65536.0f + 1.0f / 128;
    const double halfway = 65536.0 + 1.0 / 256;
    EXPECT_EQ(momentReadingReaches(odd), std::nextafter(halfway, 1e9));
    const float even = 65536.0f + 2.0f / 128;
    EXPECT_EQ(momentReadingReaches(even), 65536.0 + 3.0 / 256);
}

} // namespace
} // namespace tickwright
