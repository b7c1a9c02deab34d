// SPDX-License-Identifier: MIT
// The beat chart against charts worked out by hand, and the field values it refuses.

#include "tempo/beat_chart.h"
#include "tempo/export/csv.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

// On a refusal this records a non-fatal failure and returns a chart made from the fields "24" and
// "12". The calling test then keeps running and reports its own mismatches instead of crashing on
// std::get.
BeatChart chartOf(const BeatChartTexts& texts)
{
    std::variant<BeatChart, BeatChartError> made = BeatChart::make(texts);
    if (const auto* error = std::get_if<BeatChartError>(&made)) {
        ADD_FAILURE() << "no chart: " << error->reason.toStdString();
        return std::get<BeatChart>(BeatChart::make({QStringLiteral("24"), QStringLiteral("12")}));
    }
    return std::get<BeatChart>(made);
}

// The defaults give 4 beats to the measure, 4 measures and the first beat on frame 1, which is 16
// rows.
BeatChartTexts texts(const char* fps, const char* beat, const char* perMeasure = "4", const char* measures = "4",
                     const char* first = "1")
{
    return {QString::fromLatin1(fps), QString::fromLatin1(beat), QString::fromLatin1(perMeasure),
            QString::fromLatin1(measures), QString::fromLatin1(first)};
}

struct ChartCase {
    const char* name;
    BeatChartTexts texts;
    int64_t rows;
    // Row k, as the CSV writes it.
    std::vector<std::pair<int64_t, const char*>> lines;
};

TEST(BeatChart, GivesTheChartsWorkedOutByHand)
{
    // In the 11.5 case, beat 1 sits at exact frame 1 + 11.5 = 12.5 and shows on frame 12, at 11.5
    // / 24 = 0.479 s. In the 125 bpm case, row 99999 is at 1 + 99999 × 11.52 = 1151989.48. Its
    // seconds are 1151988.48 / 25 = 46079.539, and its timecode is 1151988 frames, that is 46079 s
    // (12:47:59) and 13 frames. In the tie case, -10 + 1.5 = -8.5 shows on frame -9, so frames are
    // floored, not truncated toward zero.
    const ChartCase cases[] = {
        {"a 12 beat at 24 fps: a beat every half second",
         texts("24", "12"),
         16,
         {{0, "1,1,1,1,0.000,00:00:00:00,12"},
          {1, "1,2,13,13,0.500,00:00:00:12,12"},
          {2, "1,3,25,25,1.000,00:00:01:00,12"},
          {4, "2,1,49,49,2.000,00:00:02:00,12"},
          {15, "4,4,181,181,7.500,00:00:07:12,12"}}},
        {"an 11.5 beat alternates 11 and 12 frames, each beat on the frame showing when it sounds",
         texts("24", "11.5"),
         16,
         {{0, "1,1,1,1,0.000,00:00:00:00,11"},
          {1, "1,2,12,12.5,0.479,00:00:00:11,12"},
          {2, "1,3,24,24,0.958,00:00:00:23,11"},
          {3, "1,4,35,35.5,1.438,00:00:01:10,12"},
          {15, "4,4,173,173.5,7.188,00:00:07:04,12"}}},
        {"125 bpm at 25 fps over 100000 beats: beat 25 on frame 288 after the first, the last one exact",
         texts("25", "11.52", "4", "25000"),
         100000,
         {{25, "7,2,289,289,11.520,00:00:11:13,11"}, {99999, "25000,4,1151989,1151989.48,46079.539,12:47:59:13,12"}}},
        {"23.976 fps: the seconds of the real rate, the timecode of 24 frames to the second",
         texts("23.976", "12"),
         16,
         {{1, "1,2,13,13,0.501,00:00:00:12,12"},
          {2, "1,3,25,25,1.001,00:00:01:00,12"},
          {15, "4,4,181,181,7.508,00:00:07:12,12"}}},
        {"a 7.5 beat at 30 fps from frame 1001: the timecode counts from 00:00:00:00 there",
         texts("30", "7.5", "4", "4", "1001"),
         16,
         {{0, "1,1,1001,1001,0.000,00:00:00:00,7"},
          {1, "1,2,1008,1008.5,0.250,00:00:00:07,8"},
          {4, "2,1,1031,1031,1.000,00:00:01:00,7"},
          {15, "4,4,1113,1113.5,3.750,00:00:03:22,8"}}},
        {"three beats to the measure",
         texts("24", "12", "3", "2"),
         6,
         {{2, "1,3,25,25,1.000,00:00:01:00,12"},
          {3, "2,1,37,37,1.500,00:00:01:12,12"},
          {5, "2,3,61,61,2.500,00:00:02:12,12"}}},
        {"the beat's text in the program's exponent form is the same beat",
         texts("2.5e1", "1.152e1", "4", "25000"),
         100000,
         {{25, "7,2,289,289,11.520,00:00:11:13,11"}}},
        {"halfway in the seventh place of the exact frame goes to the even neighbour",
         texts("24", "1.0000005", "4", "1", "0"),
         4,
         {{1, "1,2,1,1,0.042,00:00:00:01,1"}, {3, "1,4,3,3.000002,0.125,00:00:00:03,1"}}},
        {"a tie in the seconds' fourth place: 1.5 / 24 = 0.0625",
         texts("24", "1.5", "1", "2", "-10"),
         2,
         {{1, "2,1,-9,-8.5,0.062,00:00:00:01,2"}}},
        {"the hours grow past 99 instead of starting again",
         texts("1", "1000000", "1", "2"),
         2,
         {{1, "2,1,1000001,1000001,1000000.000,277:46:40:00,1000000"}}},
        {"a thousand frames to the second take three places of the timecode",
         texts("1000", "1.25", "1", "1000"),
         1000,
         {{999, "1000,1,1249,1249.75,1.249,00:00:01:248,2"}}},
    };
    for (const ChartCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BeatChart chart = chartOf(c.texts);
        // An ASSERT here ends the test at the first wrong row count instead of checking lines
        // against a chart of another size.
        ASSERT_EQ(chart.rowCount(), c.rows);
        for (const auto& [k, line] : c.lines) {
            // The columns before sec+frames, which keep their place.
            EXPECT_EQ(chart.rowTexts(k).mid(0, 7).join(u','), QString::fromLatin1(line)) << "row " << k;
        }
    }
}

TEST(BeatChart, RowsAgreeWithTheirTexts)
{
    const BeatChart chart = chartOf(texts("24", "11.5"));
    // Row 3 of the 11.5 beat is the same beat the first table checks as the line
    // "1,4,35,35.5,1.438,00:00:01:10,12", here read field by field.
    const BeatChart::Row row = chart.row(3);
    EXPECT_EQ(row.measure, 1);
    EXPECT_EQ(row.beat, 4);
    EXPECT_EQ(row.frame, 35);
    EXPECT_EQ(row.exact, QStringLiteral("35.5"));
    EXPECT_EQ(row.seconds, QStringLiteral("1.438"));
    EXPECT_EQ(row.timecode, QStringLiteral("00:00:01:10"));
    EXPECT_EQ(row.length, 12);
}

TEST(BeatChart, FramesOfEveryBeatAreExactAndTheLengthsAddUpToTheWhole)
{
    // Summed in binary, 11.52 drifts; from its decimal text, beat k is 1152 k / 100 frames after the start.
    const BeatChart chart = chartOf(texts("25", "11.52", "4", "25000"));
    int64_t lengths = 0;
    for (int64_t k = 0; k < chart.rowCount(); ++k) {
        const BeatChart::Row row = chart.row(k);
        // The integer division floors as the chart must. For k = 25 it gives 1 + 28800 / 100 =
        // 289, and the largest product, 1152 × 99999, fits easily in int64_t.
        ASSERT_EQ(row.frame, 1 + 1152 * k / 100) << "beat " << k;
        // Each length runs from a beat's frame to the next beat's frame (row 0 of the 11.5 chart:
        // 12 − 1 = 11), so the sum telescopes to the chart's whole span.
        lengths += row.length;
    }
    EXPECT_EQ(lengths, 1152000); // floor(11.52 x 100000)
}

TEST(BeatChart, CsvAndTabTextHaveAHeaderAndALineEachBeatWhateverTheLocale)
{
    // The German locale writes decimals with a comma. The expected text keeps '.', so the exports
    // must not format through the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const BeatChart chart = chartOf(texts("24", "11.5", "2", "1"));
    EXPECT_EQ(chartCsv(chart),
              QStringLiteral("measure,beat,frame,exact,seconds,timecode,length,sec+frames,feet+frames\n"
                             "1,1,1,1,0.000,00:00:00:00,11,0+00,0+00\n"
                             "1,2,12,12.5,0.479,00:00:00:11,12,0+11,0+11\n"));
    EXPECT_EQ(chartTabText(chart),
              QStringLiteral("measure\tbeat\tframe\texact\tseconds\ttimecode\tlength\tsec+frames\tfeet+frames\n"
                             "1\t1\t1\t1\t0.000\t00:00:00:00\t11\t0+00\t0+00\n"
                             "1\t2\t12\t12.5\t0.479\t00:00:00:11\t12\t0+11\t0+11\n"));
    // The second argument picks the rows to write. With {1}, only the header and the second beat
    // appear.
    EXPECT_EQ(chartTabText(chart, {1}), QStringLiteral("measure\tbeat\tframe\texact\tseconds\ttimecode\tlength\t"
                                                       "sec+frames\tfeet+frames\n"
                                                       "1\t2\t12\t12.5\t0.479\t00:00:00:11\t12\t0+11\t0+11\n"));
    // This resets the process-wide default so later tests see the C locale. It is reached even
    // when an EXPECT above fails, because EXPECT does not return.
    QLocale::setDefault(QLocale::c());
}

TEST(BeatChart, RefusesWhatGivesNoChartNamingTheField)
{
    struct Case {
        BeatChartTexts texts;
        BeatChartField field;
        const char* reason;
    };
    // 1e400 overflows a double, and it is reported as too large rather than as not a number.
    // 23.9760000001 and 1e-10 each have ten decimal places. 25001 measures of 4 beats make 100004
    // beats, and 100000 × 100000 must be counted in 64 bits to be refused.
    const Case cases[] = {
        // The frame rate, read as its field in the main window reads it.
        {texts("", "12"), BeatChartField::Fps, "Frame rate: not a number."},
        {texts("24fps", "12"), BeatChartField::Fps, "Frame rate: not a number."},
        {texts("24,5", "12"), BeatChartField::Fps, "Frame rate: not a number."},
        {texts("0", "12"), BeatChartField::Fps, "Frame rate: must be more than 0."},
        {texts("-24", "12"), BeatChartField::Fps, "Frame rate: must be more than 0."},
        {texts("0.5", "12"), BeatChartField::Fps, "Frame rate: at least 1."},
        {texts("1000.5", "12"), BeatChartField::Fps, "Frame rate: at most 1000."},
        {texts("1e400", "12"), BeatChartField::Fps, "Frame rate: at most 1000."},
        {texts("23.9760000001", "12"), BeatChartField::Fps, "Frame rate: at most 9 decimal places."},
        // The beat.
        {texts("24", "twelve"), BeatChartField::Beat, "Beat: not a number."},
        {texts("24", "0"), BeatChartField::Beat, "Beat: must be more than 0."},
        {texts("24", "-12"), BeatChartField::Beat, "Beat: must be more than 0."},
        {texts("24", "1e-10"), BeatChartField::Beat, "Beat: at most 9 decimal places."},
        {texts("24", "1000000.000000001"), BeatChartField::Beat, "Beat: at most 1000000 frames."},
        {texts("24", "1e7"), BeatChartField::Beat, "Beat: at most 1000000 frames."},
        // The whole numbers.
        {texts("24", "12", "0"), BeatChartField::BeatsPerMeasure, "Beats per measure: from 1 to 100000."},
        {texts("24", "12", "2.5"), BeatChartField::BeatsPerMeasure, "Beats per measure: must be a whole number."},
        {texts("24", "12", "four"), BeatChartField::BeatsPerMeasure, "Beats per measure: not a number."},
        {texts("24", "12", "4", "0"), BeatChartField::Measures, "Measures: from 1 to 100000."},
        {texts("24", "12", "4", "25001"), BeatChartField::Measures, "Measures: at most 100000 beats in all."},
        {texts("24", "12", "100000", "100000"), BeatChartField::Measures, "Measures: at most 100000 beats in all."},
        {texts("24", "12", "4", "4", "1.5"), BeatChartField::FirstFrame, "First frame: must be a whole number."},
        {texts("24", "12", "4", "4", "2e9"), BeatChartField::FirstFrame,
         "First frame: from -1000000000 to 1000000000."},
        {texts("24", "12", "4", "4", ""), BeatChartField::FirstFrame, "First frame: not a number."},
        // The first field that cannot give a chart is the one named.
        {texts("x", "0", "0", "0", "x"), BeatChartField::Fps, "Frame rate: not a number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::variant<BeatChart, BeatChartError> made = BeatChart::make(c.texts);
        ASSERT_TRUE(std::holds_alternative<BeatChartError>(made));
        const BeatChartError& error = std::get<BeatChartError>(made);
        EXPECT_EQ(error.field, c.field);
        EXPECT_EQ(error.reason, QString::fromLatin1(c.reason));
        // detail is the part after the field's label, so the full reason must end with it.
        EXPECT_TRUE(error.reason.endsWith(error.detail));
    }
}

// The frame counts as SMPTE drop-frame timecode spells them, counted from the first frame.
TEST(BeatChart, DropFrameTimecodeLeavesOutTheFrameNumbersOfEachMinuteButTheTenth)
{
    // At 29.97, frame numbers ;00 and ;01 are skipped at each minute but every tenth, which makes
    // 1800 frames read 00:01:00;02 and ten minutes 17982 frames. At 59.94, four numbers are
    // skipped, so 3600 frames read 00:01:00;04.
    const struct {
        const char* fps;
        int64_t frames;
        const char* timecode;
    } cases[] = {
        {"29.97", 0, "00:00:00;00"},       {"29.97", 1799, "00:00:59;29"},   {"29.97", 1800, "00:01:00;02"},
        {"29.97", 17981, "00:09:59;29"},   {"29.97", 17982, "00:10:00;00"},  {"29.97", 107891, "00:59:59;29"},
        {"29.97", 107892, "01:00:00;00"},  {"59.94", 3599, "00:00:59;59"},   {"59.94", 3600, "00:01:00;04"},
        {"59.94", 35964, "00:10:00;00"},   {"59.94", 215784, "01:00:00;00"}, {"29.970", 1800, "00:01:00;02"},
        {"29.97003", 1800, "00:01:00;02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " " + std::to_string(c.frames));
        // Beat 1 is the frame count after the first: a beat of that many frames, from a first frame that is not 1.
        BeatChartTexts t = texts(c.fps, c.frames == 0 ? "1" : std::to_string(c.frames).c_str(), "2", "1", "1001");
        t.dropFrame = true;
        const BeatChart chart = chartOf(t);
        EXPECT_EQ(chart.row(c.frames == 0 ? 0 : 1).timecode, QString::fromLatin1(c.timecode));
        // Drop-frame changes only how the timecode is spelled, never the frame numbers.
        EXPECT_EQ(chart.row(0).frame, 1001);
    }
    // Without the option the same rate counts every frame.
    EXPECT_EQ(chartOf(texts("29.97", "1800", "2", "1")).row(1).timecode, u"00:01:00:00");
}

TEST(BeatChart, TheStartTimecodeIsTheFirstFramesAndRefusalsNameTheirField)
{
    BeatChartTexts t = texts("24", "12", "4", "1", "1");
    t.startTimecode = QStringLiteral("01:00:00:00");
    // Row 3 is 36 frames after the start, that is 1 s and 12 frames added to 01:00:00:00.
    EXPECT_EQ(chartOf(t).row(3).timecode, u"01:00:01:12");
    t.startTimecode = QStringLiteral(" 09:59:59:23 ");
    // The spaces around the text are ignored, and 23 + 11 frames carries through the seconds,
    // minutes and hours into 10:00:00:11.
    EXPECT_EQ(chartOf(t).row(1).timecode, u"10:00:00:11");

    BeatChartTexts drop = texts("29.97", "2", "1", "2");
    drop.dropFrame = true;
    // Two frames after 00:00:59;28 come ;29 and then the first number of the next minute that
    // exists, ;02.
    drop.startTimecode = QStringLiteral("00:00:59;28");
    EXPECT_EQ(chartOf(drop).row(1).timecode, u"00:01:00;02") << "the left-out numbers are skipped from the start";
    drop.startTimecode = QStringLiteral("01:00:00:00"); // ':' is taken as well
    EXPECT_EQ(chartOf(drop).row(0).timecode, u"01:00:00;00");

    const auto refused = [](BeatChartTexts given, BeatChartField field, const char* reason) {
        SCOPED_TRACE(reason);
        const auto made = BeatChart::make(given);
        ASSERT_TRUE(std::holds_alternative<BeatChartError>(made));
        EXPECT_EQ(std::get<BeatChartError>(made).field, field);
        EXPECT_EQ(std::get<BeatChartError>(made).reason, QString::fromUtf8(reason));
    };
    // 30, 30.0 and 29.9 are refused along with 24, 23.976 and 25. Only the two rates named in the
    // message take drop-frame.
    for (const char* fps : {"24", "23.976", "30", "30.0", "25", "29.9"}) {
        BeatChartTexts at = texts(fps, "12");
        at.dropFrame = true;
        refused(at, BeatChartField::DropFrame,
                (std::string("Drop-frame timecode: only at 29.97 and 59.94 fps, not at ") + fps + ".").c_str());
    }
    // At 24 fps the frames of a second run from 00 to 23, so 24 is one too many. 00:01:00;01 is
    // one of the numbers drop-frame skips.
    const struct {
        const char* text;
        bool drop;
        const char* reason;
    } starts[] = {
        {"1:00:00", false, "Start timecode: not a timecode like 01:00:00:00."},
        {"01:60:00:00", false, "Start timecode: not a timecode like 01:00:00:00."},
        {"01:00:00:24", false, "Start timecode: at most 24 frames to the second."},
        {"01:00:00;00", false, "Start timecode: ';' marks drop-frame timecode; use ':'."},
        {"00:01:00;01", true, "Start timecode: drop-frame timecode leaves out 00:01:00;01."},
        {"aa:00:00;00", true, "Start timecode: not a timecode like 01:00:00;00."},
    };
    for (const auto& s : starts) {
        BeatChartTexts given = texts(s.drop ? "29.97" : "24", "12");
        given.dropFrame = s.drop;
        given.startTimecode = QString::fromLatin1(s.text);
        refused(given, BeatChartField::StartTimecode, s.reason);
    }
}

TEST(BeatChart, SecondsAndFeetPlusFramesCountFromTheFirstFrame)
{
    // The frames to the second are the rate's whole number, 30 for 29.97. A foot is 16 frames: 30
    // frames at 24 fps give 1+06 seconds and 1+14 feet, and 1800 frames give 112 × 16 + 8.
    const struct {
        const char* fps;
        const char* first;
        int64_t frames;
        const char* secondsFrames;
        const char* feetFrames;
    } cases[] = {
        {"24", "1", 30, "1+06", "1+14"},  {"24", "0", 30, "1+06", "1+14"},      {"25", "1", 30, "1+05", "1+14"},
        {"25", "0", 100, "4+00", "6+04"}, {"29.97", "1", 30, "1+00", "1+14"},   {"29.97", "0", 59, "1+29", "3+11"},
        {"30", "1", 29, "0+29", "1+13"},  {"30", "0", 1800, "60+00", "112+08"}, {"24", "1", 15, "0+15", "0+15"},
        {"24", "1", 16, "0+16", "1+00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fps) + " from " + c.first + ": " + std::to_string(c.frames));
        // The first frame does not change the counts, since both columns measure from it. The
        // pairs with first frame 1 and 0 agree.
        const BeatChart chart = chartOf(texts(c.fps, std::to_string(c.frames).c_str(), "2", "1", c.first));
        EXPECT_EQ(chart.row(0).secondsFrames, u"0+00");
        EXPECT_EQ(chart.row(1).secondsFrames, QString::fromLatin1(c.secondsFrames));
        EXPECT_EQ(chart.row(1).feetFrames, QString::fromLatin1(c.feetFrames));
    }
}

// Nearest moves every frame-based column with it; the exact position and the seconds stay.
TEST(BeatChart, NearestFrameRoundingPutsABeatOnTheFrameNearestItsExactPosition)
{
    BeatChartTexts t = texts("24", "18.982", "4", "1", "0");
    // By default the beat at 18.982 shows on frame 18. Its length is 37 − 18 = 19, from the next
    // beat at 37.964.
    EXPECT_EQ(chartOf(t).rowTexts(1).join(u','), u"1,2,18,18.982,0.791,00:00:00:18,19,0+18,1+02");
    t.frameRounding = FrameRounding::Nearest;
    const BeatChart nearest = chartOf(t);
    EXPECT_EQ(nearest.rowTexts(1).join(u','), u"1,2,19,18.982,0.791,00:00:00:19,19,0+19,1+03");
    EXPECT_EQ(nearest.row(0).length, 19);
    // Screen rounding floors 75.928 to 75 frames, while nearest rounding gives 76.
    EXPECT_EQ(nearest.durationFrames(), 76) << "round(4 x 18.982)";
    t.frameRounding = FrameRounding::Screen;
    EXPECT_EQ(chartOf(t).durationFrames(), 75);
    // Halfway goes to the even neighbour: 2.5 to 2, 7.5 to 8.
    BeatChartTexts half = texts("24", "2.5", "4", "1", "0");
    half.frameRounding = FrameRounding::Nearest;
    const BeatChart halves = chartOf(half);
    EXPECT_EQ(halves.row(1).frame, 2);
    EXPECT_EQ(halves.row(3).frame, 8);
}

TEST(BeatChart, TakesTheValuesAtItsLimitsAndTheProgramsNumberForms)
{
    // These cases include a trailing point, a leading point with an exponent, each bound of the
    // ranges, a first frame of -1000000000, and whole numbers written as 4e0, 2.0 and 1E3.
    const BeatChartTexts accepted[] = {
        texts(" 24 ", "\t12"),
        texts("+24.", ".5e1"),
        texts("1", "1000000", "1", "1"),
        texts("1000", "0.000000001", "4", "25000"),
        texts("23.976000000", "11.520000000000000"), // trailing zeros are no places
        texts("24", "12", "100000", "1"),
        texts("24", "12", "1", "100000", "-1000000000"),
        texts("24", "12", "4", "4", "0"),
        texts("24", "12", "4e0", "2.0", "1E3"),
    };
    for (const BeatChartTexts& t : accepted) {
        SCOPED_TRACE(
            (t.fps + u' ' + t.beat + u' ' + t.beatsPerMeasure + u' ' + t.measures + u' ' + t.firstFrame).toStdString());
        EXPECT_TRUE(std::holds_alternative<BeatChart>(BeatChart::make(t)));
    }
}

} // namespace
} // namespace tickwright
