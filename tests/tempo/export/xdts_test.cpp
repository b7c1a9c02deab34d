// SPDX-License-Identifier: MIT
// The XDTS timesheet read back as an importing program reads it: the identifier line, the JSON, the one BEAT track
// of the cell field, every value a number or a symbol, and the cells at the beats' frames.

#include "tempo/beat_chart.h"
#include "tempo/export/xdts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <set>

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

// What an importer of the format checks, as EXPECTs, then the table's cells. The rules are those of the published
// readers: the identifier line, then one JSON object, version 5, a header of cut and scene of 1 to 4 digits; at
// least one time table with a duration of at least 1 frame, a name, and a header of the cell field naming every
// track by its trackNo; each frame numbered from 0, once, in order, each as a whole number that fits the 32-bit int
// the readers hold it in, with one data item of id 0 whose one value is a cell number or one of the symbols.
ReadBack readBack(const QByteArray& bytes)
{
    ReadBack back;
    const QByteArray identifier = "exchangeDigitalTimeSheet Save Data\n";
    EXPECT_TRUE(bytes.startsWith(identifier));
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(identifier.size()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(document.isObject());
    const QJsonObject root = document.object();
    EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 5);
    const QRegularExpression number(QStringLiteral("^\\d{1,4}$"));
    const QJsonObject header = root.value(QStringLiteral("header")).toObject();
    for (const char* key : {"cut", "scene"}) {
        EXPECT_TRUE(number.match(header.value(QLatin1String(key)).toString()).hasMatch()) << key;
    }
    const QJsonArray tables = root.value(QStringLiteral("timeTables")).toArray();
    EXPECT_EQ(tables.size(), 1);
    back.table = tables.at(0).toObject();
    EXPECT_TRUE(back.table.value(QStringLiteral("name")).isString());
    const QJsonValue duration = back.table.value(QStringLiteral("duration"));
    back.duration = duration.toInteger(-1);
    EXPECT_GE(back.duration, 1);
    EXPECT_EQ(duration.toInt(-1), back.duration) << "a 32-bit int";

    // Every track of a field is named in the headers of that field.
    std::map<int, QJsonArray> names;
    for (const QJsonValue field : back.table.value(QStringLiteral("timeTableHeaders")).toArray()) {
        names[field.toObject().value(QStringLiteral("fieldId")).toInt(-1)] =
            field.toObject().value(QStringLiteral("names")).toArray();
    }
    EXPECT_EQ(names.count(0), 1u) << "the cell field's header";
    const QJsonArray fields = back.table.value(QStringLiteral("fields")).toArray();
    EXPECT_EQ(fields.size(), 1);
    const QJsonObject field = fields.at(0).toObject();
    EXPECT_EQ(field.value(QStringLiteral("fieldId")).toInt(-1), 0) << "the cell field";
    const QJsonArray tracks = field.value(QStringLiteral("tracks")).toArray();
    EXPECT_EQ(tracks.size(), 1);
    const std::set<QString> symbols{QStringLiteral("SYMBOL_NULL_CELL"), QStringLiteral("SYMBOL_HYPHEN"),
                                    QStringLiteral("SYMBOL_TICK_1"), QStringLiteral("SYMBOL_TICK_2")};
    for (const QJsonValue trackValue : tracks) {
        const QJsonObject track = trackValue.toObject();
        const int trackNo = track.value(QStringLiteral("trackNo")).toInt(-1);
        EXPECT_GE(trackNo, 0);
        EXPECT_LT(trackNo, names[0].size()) << "every trackNo named";
        EXPECT_EQ(names[0].at(trackNo).toString(), u"BEAT");
        int64_t before = -1;
        const QJsonArray frames = track.value(QStringLiteral("frames")).toArray();
        EXPECT_FALSE(frames.isEmpty());
        for (const QJsonValue frameValue : frames) {
            const QJsonObject frame = frameValue.toObject();
            const QJsonValue atValue = frame.value(QStringLiteral("frame"));
            EXPECT_TRUE(atValue.isDouble());
            const int64_t at = atValue.toInteger(-1);
            EXPECT_EQ(atValue.toInt(-1), at) << "a whole number that fits a 32-bit int";
            EXPECT_GT(at, before) << "each frame once, in order, from 0";
            EXPECT_LE(at, back.duration);
            before = at;
            const QJsonArray data = frame.value(QStringLiteral("data")).toArray();
            EXPECT_EQ(data.size(), 1);
            EXPECT_EQ(data.at(0).toObject().value(QStringLiteral("id")).toInt(-1), 0);
            const QJsonArray values = data.at(0).toObject().value(QStringLiteral("values")).toArray();
            EXPECT_EQ(values.size(), 1);
            EXPECT_TRUE(values.at(0).isString());
            const QString value = values.at(0).toString();
            bool isNumber = false;
            const int cell = value.toInt(&isNumber);
            EXPECT_TRUE((isNumber && cell >= 1) || symbols.count(value) == 1) << value.toStdString();
            back.cells[at] = value;
        }
    }
    // Written as QJsonDocument writes the same document, byte for byte.
    EXPECT_EQ(bytes, identifier + document.toJson(QJsonDocument::Compact) + '\n');
    return back;
}

TEST(Xdts, ABeatChartIsOneBeatTrackWithEachBeatsNumberFromItsFrame)
{
    const BeatChart chart = chartOf("25", "11.52", "3", "2", "1001");
    const QString title = QStringLiteral("Szene 3 – Müller \"take\\2\"\t\u0001 カット");
    const ReadBack back = readBack(xdtsBytes(chart, title));
    EXPECT_EQ(back.table.value(QStringLiteral("name")).toString(), title);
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

TEST(Xdts, AChartOfMeasuresUnderAFrameOrBeyondWhatTheReadersCountGivesNoTimesheet)
{
    EXPECT_TRUE(xdtsRefusal(chartOf("24", "0.2", "2", "2")).has_value());
    EXPECT_FALSE(xdtsRefusal(chartOf("24", "0.25", "2", "2")).has_value());
    // The readers hold a frame in a 32-bit int: 2147483647 frames is the longest sheet.
    EXPECT_FALSE(xdtsRefusal(chartOf("24", "1000000", "1", "2147")).has_value());
    EXPECT_TRUE(xdtsRefusal(chartOf("24", "1000000", "1", "2148")).has_value());
    EXPECT_FALSE(xdtsRefusal(chartOf("24", "21474.83647", "1", "100000")).has_value());
    EXPECT_TRUE(xdtsRefusal(chartOf("24", "21474.83648", "1", "100000")).has_value());
}

} // namespace
} // namespace tickwright
