// SPDX-License-Identifier: MIT
// The tones' length: one frame, in whole milliseconds.

#include "tempo/tones.h"

#include <QString>
#include <gtest/gtest.h>

namespace tickwright::testing {
namespace {

TEST(Tones, ToneLengths)
{
    EXPECT_EQ(toneLengthMs(u"24"), 42);
    EXPECT_EQ(toneLengthMs(u"25"), 40);
    EXPECT_EQ(toneLengthMs(u"16"), 62);
    EXPECT_EQ(toneLengthMs(u"30"), 33);
    EXPECT_EQ(toneLengthMs(u"0.5"), 2000);
    for (const char16_t* unusable : {u"0", u"-24", u"x", u"", u"1e-300", u"4e-7", u"3000"}) {
        EXPECT_FALSE(toneLengthMs(QString::fromUtf16(unusable)).has_value())
            << QString::fromUtf16(unusable).toStdString();
    }
}

} // namespace
} // namespace tickwright::testing
