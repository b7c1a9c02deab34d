// SPDX-License-Identifier: MIT
#include "tempo/export/xdts.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringLiteral>
#include <algorithm>
#include <vector>

namespace tickwright {

namespace {

constexpr int CellField = 0; // the field of drawings, which the programs import as columns
constexpr int XdtsVersion = 5;
// The importers read every frame number and the duration as a 32-bit int: a sheet longer than that would come in as
// frame 0.
constexpr int64_t LongestSheet = 2'147'483'647;

// `text` as a JSON string, quotes and all, escaped exactly as QJsonDocument escapes it.
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact); // ["..."]
    return array.mid(1, array.size() - 2);
}

// One frame of the track: {"data":[{"id":0,"values":["VALUE"]}],"frame":N}, the keys in the order QJsonDocument
// sorts them.
void appendCell(QByteArray& json, int64_t frame, QByteArrayView value)
{
    json += R"({"data":[{"id":0,"values":[")";
    json += value;
    json += R"("]}],"frame":)";
    json += QByteArray::number(static_cast<qint64>(frame));
    json += '}';
}

} // namespace

std::optional<QString> xdtsRefusal(const BeatChart& chart)
{
    if (chart.durationFrames() < 1) {
        return QCoreApplication::translate("Timesheet",
                                           "A timesheet needs measures at least 1 frame long; these last %1 frames.")
            .arg(chart.durationFrames());
    }
    if (chart.durationFrames() > LongestSheet) {
        return QCoreApplication::translate("Timesheet",
                                           "A timesheet holds at most %1 frames; these measures last %2 frames.")
            .arg(LongestSheet)
            .arg(chart.durationFrames());
    }
    return std::nullopt;
}

QByteArray xdtsBytes(const BeatChart& chart, const QString& title)
{
    // The JSON is written as text: QJsonDocument builds a tree of every cell first, which costs more than the file
    // itself for a long chart. The text is what QJsonDocument writes of the same document (compact, its keys in
    // order), and only the title, the one text from outside, goes through its escaping.
    static_assert(CellField == 0 && XdtsVersion == 5, "the text below spells them out");
    const int64_t perMeasure = chart.beatsPerMeasure();
    const int64_t duration = chart.durationFrames();
    // The few different cells, made once: the beats' places in their measure.
    std::vector<QByteArray> places;
    const int64_t shown = std::min<int64_t>(perMeasure, chart.rowCount());
    places.reserve(static_cast<size_t>(shown));
    for (int64_t place = 1; place <= shown; ++place) {
        places.push_back(QByteArray::number(static_cast<qint64>(place)));
    }

    QByteArray json;
    json.reserve(static_cast<qsizetype>(160 + (chart.rowCount() + 1) * 52) + title.size() * 6);
    json += "exchangeDigitalTimeSheet Save Data\n";
    json += R"({"header":{"cut":"1","scene":"1"},"timeTables":[{"duration":)";
    json += QByteArray::number(static_cast<qint64>(duration));
    json += R"(,"fields":[{"fieldId":0,"tracks":[{"frames":[)";
    // Where beats under a frame apart share a frame, the cell of the frame is held back until the next frame is known.
    int64_t heldFrame = -1;
    int64_t heldPlace = 0;
    for (int64_t k = 0; k < chart.rowCount(); ++k) {
        const int64_t frame = chart.framesAt(k);
        if (frame >= duration) {
            break; // beats of no length at the very end: the end's empty cell is there
        }
        const int64_t place = k % perMeasure;
        if (frame == heldFrame) {
            if (place == 0) { // a measure's first beat wins its frame
                heldPlace = place;
            }
            continue;
        }
        if (heldFrame >= 0) {
            appendCell(json, heldFrame, places[static_cast<size_t>(heldPlace)]);
            json += ',';
        }
        heldFrame = frame;
        heldPlace = place;
    }
    if (heldFrame >= 0) {
        appendCell(json, heldFrame, places[static_cast<size_t>(heldPlace)]);
        json += ',';
    }
    appendCell(json, duration, "SYMBOL_NULL_CELL");
    json += R"(],"trackNo":0}]}],"name":)";
    json += jsonString(title);
    json += R"(,"timeTableHeaders":[{"fieldId":0,"names":["BEAT"]}]}],"version":5})";
    json += '\n';
    return json;
}

SaveResult writeXdts(const BeatChart& chart, const QString& title, const QString& path)
{
    const QByteArray bytes = xdtsBytes(chart, title);
    return saveFile(path, [&](QIODevice& device) {
        writeAll(device, bytes);
        return true;
    });
}

} // namespace tickwright
