// SPDX-License-Identifier: MIT
#include "numbers/numeric_text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tickwright {
namespace {

// Lenient reading skips leading whitespace, takes the longest number at the start and gives 0
// where there is none. "1,5" gives 1 because the comma ends the number. "1e" and "1e+" give 1
// because an exponent without digits is left off. "- 3" gives 0 because the sign must touch the
// digits. "1e-400" underflows to 0.
TEST(LenientReading, ReadsTheNumberAtTheStart)
{
    const struct {
        const char16_t* text;
        double expected;
    } cases[] = {
        {u"12", 12},     {u"   12", 12},    {u"\t12", 12},    {u"12 and more", 12},
        {u"2.5", 2.5},   {u"-3", -3},       {u"+3", 3},       {u"1,5", 1},
        {u"letters", 0}, {u"", 0},          {u".5", 0.5},     {u"5.", 5},
        {u".", 0},       {u"-", 0},         {u"1.2.3", 1.2},  {u"1 2", 1},
        {u"12abc", 12},  {u"1e3", 1000},    {u"1E-2x", 0.01}, {u"1e", 1},
        {u"1e+", 1},     {u"2.5E+3", 2500}, {u"- 3", 0},      {u"1e-400", 0},
    };
    for (const auto& c : cases) {
        // The case's text goes with any failure so that the failing entry is named.
        EXPECT_EQ(lenientReading(QString::fromUtf16(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
    }
}

// 1e400 is past the largest double, about 1.8e308. Lenient reading gives plus or minus the largest
// double instead of infinity, and so does a run of 400 nines.
TEST(LenientReading, NumbersTooLargeSaturateInsteadOfGivingInfinity)
{
    EXPECT_EQ(lenientReading(u"1e400"), std::numeric_limits<double>::max());
    EXPECT_EQ(lenientReading(u"-1e400"), -std::numeric_limits<double>::max());
    EXPECT_EQ(lenientReading(QString(400, u'9')), std::numeric_limits<double>::max());
}

// Strict conversion accepts spaces around the number, a sign, a bare leading or trailing point and
// an exponent, and numericTest agrees on every text it accepts.
TEST(StrictConversion, AcceptsOneWholeNumber)
{
    const struct {
        const char16_t* text;
        double expected;
    } cases[] = {
        {u"24", 24}, {u"12.5", 12.5}, {u"0", 0},  {u"-24", -24},    {u" 25.0 ", 25},
        {u"+7", 7},  {u".5", 0.5},    {u"5.", 5}, {u"1E+20", 1e20}, {u"2.5e-3", 0.0025},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const Result<double> value = strictConversion(text);
        ASSERT_TRUE(value.ok()) << text.toStdString();
        EXPECT_EQ(*value, c.expected) << text.toStdString();
        EXPECT_TRUE(numericTest(text)) << text.toStdString();
    }
}

TEST(StrictConversion, RejectsEverythingElseAndTheNumericTestAgrees)
{
    // Anything but one decimal number with its spaces fails with TypeMismatch, including a
    // dangling exponent, a sign alone, hex, inf and nan.
    for (const char16_t* raw : {u"", u"letters", u"12a", u"1 2", u".", u"-", u"+", u"1,5", u"1.2.3", u"1e", u"e5",
                                u"--1", u"0x10", u"inf", u"nan", u"12abc", u"\u0661\u0662"}) {
        const QString text = QString::fromUtf16(raw);
        const Result<double> value = strictConversion(text);
        ASSERT_FALSE(value.ok()) << text.toStdString();
        EXPECT_EQ(value.failure().number, FailureNumber::TypeMismatch) << text.toStdString();
        EXPECT_FALSE(numericTest(text)) << text.toStdString();
    }
}

TEST(StrictConversion, TooLargeIsAnOverflowAndTinyIsZero)
{
    // A value past the double range fails with Overflow rather than TypeMismatch, and numericTest
    // rejects it with either sign, while an underflowing value is accepted as 0.
    const Result<double> huge = strictConversion(u"1e400");
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.failure().number, FailureNumber::Overflow);
    EXPECT_FALSE(numericTest(u"-1e400"));
    EXPECT_EQ(*strictConversion(u"1e-400"), 0.0);
}

TEST(StrictConversion, DescribesTheTextItRejectedWithoutQuotingAllOfIt)
{
    // A million characters give a description under 100 characters that still quotes a run of
    // them.
    const Result<double> value = strictConversion(QString(1'000'000, u'x'));
    ASSERT_FALSE(value.ok());
    EXPECT_LT(value.failure().description.size(), 100);
    EXPECT_TRUE(value.failure().description.contains(u"xxxx"));
}

TEST(NumberText, ShortestTextAtFifteenDigits)
{
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {120, "120"},
        {0.5, "0.5"},
        {41.67, "41.67"},
        {24.0 * 60 / 7, "205.714285714286"},
        {-0.25, "-0.25"},
        {-120, "-120"},
        {0, "0"},
        {-0.0, "0"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {999999999999999, "999999999999999"},
        {1e15, "1E+15"},
        {1.5e20, "1.5E+20"},
        {0.00001, "0.00001"},
        {0.000001, "1E-06"},
        {-2.5e-7, "-2.5E-07"},
        {std::numeric_limits<double>::max(), "1.79769313486231E+308"},
        {5e-324, "4.94065645841247E-324"},
        {0.1 + 0.2, "0.3"},
        {1234567.5, "1234567.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value).toStdString(), c.expected) << c.value;
    }
}

TEST(NumberText, NotFiniteGivesTheEmptyText)
{
    // Infinity and NaN give the null QString, not a text such as "inf".
    EXPECT_EQ(numberText(std::numeric_limits<double>::infinity()), QString());
    EXPECT_EQ(numberText(std::nan("")), QString());
}

// Number text read back, strictly or leniently, gives the value again to 15 significant digits: the text of
// what is read back is the same text.
TEST(NumberText, ReadsBackToFifteenSignificantDigits)
{
    const double values[] = {1.0 / 3,
                             -2.0 / 3,
                             205.71428571428572,
                             1e15,
                             9.99999999999999e14,
                             123456789012345678.0,
                             1e-5,
                             9.9e-6,
                             1e-300,
                             1e300,
                             std::numeric_limits<double>::max(),
                             -4.2e-12,
                             0.1,
                             5e-324,
                             86399.99};
    // Each text read back prints as the same text, so the value moved by no more than rounding at
    // the fifteenth digit, which the relative bound |value| * 1e-14 checks.
    for (const double value : values) {
        const QString text = numberText(value);
        const Result<double> strict = strictConversion(text);
        ASSERT_TRUE(strict.ok()) << text.toStdString();
        EXPECT_EQ(numberText(*strict), text);
        EXPECT_EQ(numberText(lenientReading(text)), text);
        EXPECT_NEAR(*strict, value, std::abs(value) * 1e-14) << text.toStdString();
    }
}

// Halfway cases go to the even neighbour: 0.5 to 0, 2.5 to 2, 563.5 to 564, while 2.4999 lies
// below halfway. EXPECT_EQ counts -0 equal to 0, so the sign of a zero result is not checked.
TEST(RoundToWhole, HalfwayGoesToEven)
{
    const struct {
        double value;
        double expected;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {-0.5, -0}, {562.5, 562}, {563.5, 564}, {2.4999, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundToWhole(c.value), c.expected) << c.value;
        // The float overload gets the same cases, and each expected value is a whole number that a
        // float holds exactly.
        EXPECT_EQ(roundToWhole(static_cast<float>(c.value)), static_cast<float>(c.expected)) << c.value;
    }
}

TEST(WholeNumberConversion, RoundsHalfwayToEvenWithinThirtyTwoBits)
{
    // 1000/24 = 41.67 rounds to 42, 1000/16 = 62.5 is halfway and goes to the even 62, and 1000/30
    // = 33.3 goes to 33.
    EXPECT_EQ(*wholeNumberConversion(1000.0 / 24), 42);
    EXPECT_EQ(*wholeNumberConversion(1000.0 / 16), 62);
    EXPECT_EQ(*wholeNumberConversion(1000.0 / 30), 33);
    EXPECT_EQ(*wholeNumberConversion(-2.5), -2);
    // 2147483647.4 rounds down to the int32 maximum, but 2147483647.5 is halfway and its even
    // neighbour 2147483648 is out of range, so it overflows.
    EXPECT_EQ(*wholeNumberConversion(2147483647.4), 2147483647);
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    EXPECT_EQ(*wholeNumberConversion(-2147483648.0), -2147483647 - 1);
    // NaN and infinity fail with Overflow too, not with a separate failure number.
    for (const double outside :
         {2147483647.5, -2147483649.0, 1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        const Result<int32_t> whole = wholeNumberConversion(outside);
        ASSERT_FALSE(whole.ok()) << outside;
        EXPECT_EQ(whole.failure().number, FailureNumber::Overflow);
    }
}

} // namespace
} // namespace tickwright
