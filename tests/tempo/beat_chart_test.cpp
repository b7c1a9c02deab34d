// SPDX-License-Identifier: MIT
// The beat chart against charts worked out by hand, and the field values it refuses.

#include "tempo/beat_chart.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

BeatChart chartOf(const BeatChartTexts& texts)
{
    std::variant<BeatChart, BeatChartError> made = BeatChart::make(texts);
    if (const auto* error = std::get_if<BeatChartError>(&made)) {
        ADD_FAILURE() << "no chart: " << error->reason.toStdString();
        return std::get<BeatChart>(BeatChart::make({QStringLiteral("24"), QStringLiteral("12")}));
    }
    return std::get<BeatChart>(made);
}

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
        ASSERT_EQ(chart.rowCount(), c.rows);
        for (const auto& [k, line] : c.lines) {
            EXPECT_EQ(chart.rowTexts(k).join(u','), QString::fromLatin1(line)) << "row " << k;
        }
    }
}

TEST(BeatChart, RowsAgreeWithTheirTexts)
{
    const BeatChart chart = chartOf(texts("24", "11.5"));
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
        ASSERT_EQ(row.frame, 1 + 1152 * k / 100) << "beat " << k;
        lengths += row.length;
    }
    EXPECT_EQ(lengths, 1152000); // floor(11.52 x 100000)
}

TEST(BeatChart, CsvAndTabTextHaveAHeaderAndALineEachBeatWhateverTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const BeatChart chart = chartOf(texts("24", "11.5", "2", "1"));
    EXPECT_EQ(chart.csv(), QStringLiteral("measure,beat,frame,exact,seconds,timecode,length\n"
                                          "1,1,1,1,0.000,00:00:00:00,11\n"
                                          "1,2,12,12.5,0.479,00:00:00:11,12\n"));
    EXPECT_EQ(chart.tabText(), QStringLiteral("measure\tbeat\tframe\texact\tseconds\ttimecode\tlength\n"
                                              "1\t1\t1\t1\t0.000\t00:00:00:00\t11\n"
                                              "1\t2\t12\t12.5\t0.479\t00:00:00:11\t12\n"));
    QLocale::setDefault(QLocale::c());
}

TEST(BeatChart, RefusesWhatGivesNoChartNamingTheField)
{
    struct Case {
        BeatChartTexts texts;
        BeatChartField field;
        const char* reason;
    };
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
        EXPECT_TRUE(error.reason.endsWith(error.detail));
    }
}

TEST(BeatChart, TakesTheValuesAtItsLimitsAndTheProgramsNumberForms)
{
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
