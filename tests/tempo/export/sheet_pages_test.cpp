// SPDX-License-Identifier: MIT
// The printed timesheet's pages before painting: how many, which frames each holds, its lines and its marks.

#include "tempo/beat_chart.h"
#include "tempo/export/sheet_pages.h"

#include <gtest/gtest.h>

namespace tickwright {
namespace {

// The fifth field defaults to 1. make is not checked, so an error from it makes std::get throw
// std::bad_variant_access.
BeatChart chartOf(const char* fps, const char* beat, const char* perMeasure, const char* measures,
                  const char* first = "1")
{
    return std::get<BeatChart>(
        BeatChart::make({QString::fromLatin1(fps), QString::fromLatin1(beat), QString::fromLatin1(perMeasure),
                         QString::fromLatin1(measures), QString::fromLatin1(first)}));
}

TEST(SheetPages, PagesHoldSixSecondsOrFiveFeetAndEndWithTheLastMeasure)
{
    // Japanese pages hold six seconds, 24 × 6 = 144 rows, up to 180 rows. At 48 fps the 288 rows
    // of six seconds shrink to the 3 whole seconds that 180 rows hold, which is 144. At 1000 fps
    // one second already exceeds 180 rows, so a page is 180. Western pages are 80 rows, five feet
    // at 16 frames a foot. The page count is frames over rows rounded up: 1000 / 144 gives 7, and
    // 1000 / 80 gives 13.
    const struct {
        const char* fps;
        const char* beat; // one measure of one beat: the chart's frames
        SheetLayout layout;
        int64_t rowsPerPage;
        int64_t pages;
        size_t blocks;
    } cases[] = {
        {"24", "144", SheetLayout::Japanese, 144, 1, 2},
        {"24", "145", SheetLayout::Japanese, 144, 2, 2},
        {"24", "1000", SheetLayout::Japanese, 144, 7, 2},
        {"24", "144", SheetLayout::Western, 80, 2, 1},
        {"24", "145", SheetLayout::Western, 80, 2, 1},
        {"24", "1000", SheetLayout::Western, 80, 13, 1},
        {"25", "1000", SheetLayout::Japanese, 150, 7, 2},
        {"29.97", "1000", SheetLayout::Japanese, 180, 6, 2},
        // More than 180 rows in 6 seconds: as many whole seconds as 180 rows hold, and 180 rows a page where a
        // second is longer than that.
        {"60", "1000", SheetLayout::Japanese, 180, 6, 2},
        {"48", "1000", SheetLayout::Japanese, 144, 7, 2},
        {"1000", "1000", SheetLayout::Japanese, 180, 6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " fps, " + c.beat + " frames");
        const SheetPages pages(chartOf(c.fps, c.beat, "1", "1"), c.layout, QStringLiteral("Beat chart"));
        EXPECT_EQ(pages.rowsPerPage(), c.rowsPerPage);
        EXPECT_EQ(pages.pageCount(), c.pages);
        EXPECT_EQ(pages.blocks().size(), c.blocks);
        // The last page stops at the chart's last frame rather than being filled out.
        EXPECT_EQ(pages.lastFrame(pages.pageCount() - 1), std::stoll(c.beat)) << "the last row is the last frame";
        EXPECT_FALSE(pages.refusal().has_value());
    }
    // 4 × 12 × 25 = 1200 frames over 144 rows make 9 pages. Frames count from 1, so page 2 starts
    // at 145, and at 81 with 80-row Western pages.
    const SheetPages japanese(chartOf("24", "12", "4", "25"), SheetLayout::Japanese, {});
    EXPECT_EQ(japanese.firstFrame(1), 145);
    EXPECT_EQ(japanese.framesText(1), u"frames 145 to 288");
    EXPECT_EQ(japanese.pageText(1), u"page 2 of 9");
    EXPECT_EQ(SheetPages(chartOf("24", "12", "4", "25"), SheetLayout::Western, {}).firstFrame(1), 81);
}

TEST(SheetPages, LinesAndNumbersCountTheSheetOff)
{
    // Rows count from 0 and frames from 1, so row 1 is frame 2, the first numbered. Above row 24,
    // one second at 24 fps, the line is double and the count label is 1. countDetail gives seconds
    // and frames, 2+00 at row 48.
    const SheetPages japanese(chartOf("24", "12", "4", "4"), SheetLayout::Japanese, {});
    EXPECT_EQ(japanese.lineAbove(0, 1), SheetLine::Thin);
    EXPECT_EQ(japanese.lineAbove(0, 6), SheetLine::Thick);
    EXPECT_EQ(japanese.lineAbove(0, 24), SheetLine::Double);
    EXPECT_EQ(japanese.frameNumber(0, 0), u"");
    EXPECT_EQ(japanese.frameNumber(0, 1), u"2") << "every even frame";
    EXPECT_EQ(japanese.countLabel(0, 24), u"1");
    EXPECT_EQ(japanese.countDetail(0, 48), u"2+00");
    EXPECT_EQ(japanese.countLabel(0, 25), u"");

    // Western: a thick line above row 8, half a foot of 16 frames, and row 0 numbered 1.
    const SheetPages western(chartOf("24", "12", "4", "4"), SheetLayout::Western, {});
    EXPECT_EQ(western.lineAbove(0, 8), SheetLine::Thick);
    EXPECT_EQ(western.lineAbove(0, 9), SheetLine::Thin);
    EXPECT_EQ(western.frameNumber(0, 0), u"1");
    EXPECT_EQ(western.countLabel(1, 0), u"5") << "page 2 starts at foot 5";
}

// At 25 fps a beat of 11.52 frames puts beat 1.2 at frame 1 + 11.52 = 12.52, row 11, with that
// exact frame shown. Beat 1.1 falls on the whole frame 1, so it shows none.
TEST(SheetPages, EachBeatIsMarkedOnItsFrameWithItsExactFrameWhereItFallsBetween)
{
    const SheetPages pages(chartOf("25", "11.52", "4", "25"), SheetLayout::Japanese, QStringLiteral("Szene 3"));
    const std::vector<SheetMark> first = pages.marks(0);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0].row, 0);
    EXPECT_EQ(first[0].label, u"1.1");
    EXPECT_TRUE(first[0].measureStart);
    EXPECT_EQ(first[0].exact, u"");
    EXPECT_EQ(first[1].row, 11);
    EXPECT_EQ(first[1].label, u"1.2");
    EXPECT_FALSE(first[1].measureStart);
    EXPECT_EQ(first[1].exact, u"12.52");
    // Page 2 begins at frame 151; its first beat is 4.2 at 162.28.
    const std::vector<SheetMark> second = pages.marks(1);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].label, u"4.3");
    EXPECT_EQ(second[0].row, 162 - 151);
    // 60 × 25 / 11.52 = 130.208… bpm, shown to two places.
    EXPECT_EQ(pages.tempoLine(), u"25 fps   beat 11.52 frames (130.21 bpm)   4 - 11.52");
}

TEST(SheetPages, MoreThanTwoThousandPagesAreRefused)
{
    // 25000 × 4 × 12 = 1200000 frames over 80 rows make 15000 pages. pageCount still reports them,
    // and the refusal carries the count.
    const SheetPages pages(chartOf("24", "12", "4", "25000"), SheetLayout::Western, {});
    EXPECT_EQ(pages.pageCount(), 15000);
    ASSERT_TRUE(pages.refusal().has_value());
    EXPECT_EQ(*pages.refusal(), u"The sheet would have 15000 pages; at most 2000 are printed.");
}

} // namespace
} // namespace tickwright
