// SPDX-License-Identifier: MIT
// The XDTS timesheet read back as an importing program reads it: the identifier line, the JSON, the one BEAT track
// of the cell field, every value a number or a symbol, and the cells at the beats' frames.

#include "tempo/beat_chart.h"
#include "tempo/export/xdts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <map>

namespace tickwright {
namespace {

BeatChart chartOf(const char* fps, const char* beat, const char* perMeasure, const char* measures,
                  const char* first = "1", FrameRounding rounding = FrameRounding::Screen)
{
    BeatChartTexts texts{QString::fromLatin1(fps), QString::fromLatin1(beat), QString::fromLatin1(perMeasure),
                         QString::fromLatin1(measures), QString::fromLatin1(first)};
    texts.frameRounding = rounding;
    return std::get<BeatChart>(BeatChart::make(texts));
}

struct ReadBack {
    QJsonObject table;
    int64_t duration = -1;
    std::map<int64_t, QString> cells; // frame -> value
};

// What an importer checks, as ASSERTs, then the table's cells.
ReadBack readBack(const QByteArray& bytes)
{
    ReadBack back;
    const QByteArray identifier = "exchangeDigitalTimeSheet Save Data\n";
    EXPECT_TRUE(bytes.startsWith(identifier));
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(identifier.size()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject root = document.object();
    EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 5);
    const QJsonArray tables = root.value(QStringLiteral("timeTables")).toArray();
    EXPECT_EQ(tables.size(), 1);
    back.table = tables.at(0).toObject();
    back.duration = back.table.value(QStringLiteral("duration")).toInteger(-1);

    // Every track of a field is named in the headers of that field.
    std::map<int, QJsonArray> names;
    for (const QJsonValue header : back.table.value(QStringLiteral("timeTableHeaders")).toArray()) {
        names[header.toObject().value(QStringLiteral("fieldId")).toInt(-1)] =
            header.toObject().value(QStringLiteral("names")).toArray();
    }
    const QJsonArray fields = back.table.value(QStringLiteral("fields")).toArray();
    EXPECT_EQ(fields.size(), 1);
    const QJsonObject field = fields.at(0).toObject();
    EXPECT_EQ(field.value(QStringLiteral("fieldId")).toInt(-1), 0) << "the cell field";
    const QJsonArray tracks = field.value(QStringLiteral("tracks")).toArray();
    EXPECT_EQ(tracks.size(), 1);
    for (const QJsonValue trackValue : tracks) {
        const QJsonObject track = trackValue.toObject();
        const int trackNo = track.value(QStringLiteral("trackNo")).toInt(-1);
        EXPECT_GE(trackNo, 0);
        EXPECT_LT(trackNo, names[0].size()) << "every trackNo named";
        EXPECT_EQ(names[0].at(trackNo).toString(), u"BEAT");
        int64_t before = -1;
        for (const QJsonValue frameValue : track.value(QStringLiteral("frames")).toArray()) {
            const QJsonObject frame = frameValue.toObject();
            EXPECT_TRUE(frame.value(QStringLiteral("frame")).isDouble());
            const int64_t at = frame.value(QStringLiteral("frame")).toInteger(-1);
            EXPECT_GT(at, before) << "each frame once, in order";
            before = at;
            const QJsonArray data = frame.value(QStringLiteral("data")).toArray();
            EXPECT_EQ(data.size(), 1);
            EXPECT_EQ(data.at(0).toObject().value(QStringLiteral("id")).toInt(-1), 0);
            const QJsonArray values = data.at(0).toObject().value(QStringLiteral("values")).toArray();
            EXPECT_EQ(values.size(), 1);
            const QString value = values.at(0).toString();
            bool number = false;
            value.toInt(&number);
            EXPECT_TRUE(number || value.startsWith(QStringLiteral("SYMBOL_"))) << value.toStdString();
            back.cells[at] = value;
        }
    }
    return back;
}

TEST(Xdts, ABeatChartIsOneBeatTrackWithEachBeatsNumberFromItsFrame)
{
    const BeatChart chart = chartOf("25", "11.52", "3", "2", "1001");
    const ReadBack back = readBack(xdtsBytes(chart, QStringLiteral("Szene 3 – Müller")));
    EXPECT_EQ(back.table.value(QStringLiteral("name")).toString(), u"Szene 3 – Müller");
    EXPECT_EQ(back.duration, 69) << "floor(11.52 x 3 x 2), from 0 at the first frame";
    const std::map<int64_t, QString> expected{{0, QStringLiteral("1")},
                                              {11, QStringLiteral("2")},
                                              {23, QStringLiteral("3")},
                                              {34, QStringLiteral("1")},
                                              {46, QStringLiteral("2")},
                                              {57, QStringLiteral("3")},
                                              {69, QStringLiteral("SYMBOL_NULL_CELL")}};
    EXPECT_EQ(back.cells, expected);
}

TEST(Xdts, TheFrameRoundingMovesTheCellsAndSharedFramesKeepTheMeasuresFirstBeat)
{
    const ReadBack nearest = readBack(xdtsBytes(chartOf("24", "18.982", "2", "1", "1", FrameRounding::Nearest), {}));
    EXPECT_EQ(nearest.cells.count(19), 1u);
    EXPECT_EQ(nearest.duration, 38);
    // Beats a third of a frame apart: three share a frame.
    const ReadBack crowded = readBack(xdtsBytes(chartOf("24", "0.4", "3", "3"), {}));
    EXPECT_EQ(crowded.cells.at(0), u"1");
    EXPECT_EQ(crowded.cells.at(1), u"1") << "beat 1 of measure 2, at 1.2, shares frame 1 with beat 3 at 0.8";
    EXPECT_EQ(crowded.cells.at(3), u"SYMBOL_NULL_CELL");
}

TEST(Xdts, AChartOfMeasuresUnderAFrameGivesNoTimesheet)
{
    EXPECT_TRUE(xdtsRefusal(chartOf("24", "0.2", "2", "2")).has_value());
    EXPECT_FALSE(xdtsRefusal(chartOf("24", "0.25", "2", "2")).has_value());
}

} // namespace
} // namespace tickwright
