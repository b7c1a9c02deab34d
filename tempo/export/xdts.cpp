// SPDX-License-Identifier: MIT
#include "tempo/export/xdts.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringLiteral>
#include <algorithm>
#include <vector>

namespace tickwright {

namespace {

constexpr int CellField = 0; // the field of drawings, which the programs import as columns
constexpr int XdtsVersion = 5;
const QString BeatTrackName = QStringLiteral("BEAT");
const QString NullCell = QStringLiteral("SYMBOL_NULL_CELL");

QJsonArray cellData(const QString& value)
{
    return QJsonArray{QJsonObject{{QStringLiteral("id"), CellField}, {QStringLiteral("values"), QJsonArray{value}}}};
}

QJsonObject cellAt(int64_t frame, const QJsonArray& data)
{
    QJsonObject cell;
    cell.insert(QLatin1String("data"), data);
    cell.insert(QLatin1String("frame"), static_cast<qint64>(frame));
    return cell;
}

} // namespace

std::optional<QString> xdtsRefusal(const BeatChart& chart)
{
    if (chart.durationFrames() < 1) {
        return QStringLiteral("A timesheet needs measures at least 1 frame long; these last %1 frames.")
            .arg(chart.durationFrames());
    }
    return std::nullopt;
}

QByteArray xdtsBytes(const BeatChart& chart, const QString& title)
{
    QJsonArray frames;
    const int64_t perMeasure = chart.beatsPerMeasure();
    // The few different cells, made once: the beats' places in their measure.
    std::vector<QJsonArray> data;
    data.reserve(static_cast<size_t>(std::min<int64_t>(perMeasure, chart.rowCount())));
    for (int64_t place = 1; place <= std::min<int64_t>(perMeasure, chart.rowCount()); ++place) {
        data.push_back(cellData(QString::number(place)));
    }
    const int64_t duration = chart.durationFrames();
    int64_t lastFrame = -1;
    for (int64_t k = 0; k < chart.rowCount(); ++k) {
        const int64_t frame = chart.framesAt(k);
        if (frame >= duration) {
            break; // beats of no length at the very end: the end's empty cell is there
        }
        const QJsonArray& value = data[static_cast<size_t>(k % perMeasure)];
        if (frame == lastFrame) {
            if (k % perMeasure == 0) { // a measure's first beat wins its frame
                frames[frames.size() - 1] = cellAt(frame, value);
            }
            continue;
        }
        frames.append(cellAt(frame, value));
        lastFrame = frame;
    }
    frames.append(cellAt(duration, cellData(NullCell)));

    const QJsonObject track{{QStringLiteral("frames"), frames}, {QStringLiteral("trackNo"), 0}};
    const QJsonObject field{{QStringLiteral("fieldId"), CellField}, {QStringLiteral("tracks"), QJsonArray{track}}};
    const QJsonObject header{{QStringLiteral("fieldId"), CellField},
                             {QStringLiteral("names"), QJsonArray{BeatTrackName}}};
    const QJsonObject table{{QStringLiteral("duration"), static_cast<qint64>(duration)},
                            {QStringLiteral("fields"), QJsonArray{field}},
                            {QStringLiteral("name"), title},
                            {QStringLiteral("timeTableHeaders"), QJsonArray{header}}};
    const QJsonObject root{{QStringLiteral("header"), QJsonObject{{QStringLiteral("cut"), QStringLiteral("1")},
                                                                  {QStringLiteral("scene"), QStringLiteral("1")}}},
                           {QStringLiteral("timeTables"), QJsonArray{table}},
                           {QStringLiteral("version"), XdtsVersion}};
    return QByteArrayLiteral("exchangeDigitalTimeSheet Save Data\n") +
           QJsonDocument(root).toJson(QJsonDocument::Compact) + '\n';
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
