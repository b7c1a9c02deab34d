// SPDX-License-Identifier: MIT
#include "tempo/export/csv.h"

#include <QIODevice>
#include <QLatin1Char>

namespace tickwright {

namespace {

// An empty `rows` means every row in chart order; otherwise only the listed indices are written,
// in the given order and with repeats kept.
QString joined(const BeatChart& chart, QChar separator, const std::vector<int64_t>& rows)
{
    QString text = BeatChart::columnNames().join(separator) + QLatin1Char('\n');
    const auto count = static_cast<int64_t>(rows.empty() ? chart.rowCount() : static_cast<int64_t>(rows.size()));
    // The guess of 60 characters a line only sets capacity; longer lines simply grow the string.
    text.reserve(static_cast<qsizetype>((count + 1) * 60));
    for (int64_t i = 0; i < count; ++i) {
        text += chart.rowTexts(rows.empty() ? i : rows[static_cast<size_t>(i)]).join(separator);
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace

QString chartCsv(const BeatChart& chart)
{
    return joined(chart, QLatin1Char(','), {});
}

QString chartTabText(const BeatChart& chart, const std::vector<int64_t>& rows)
{
    return joined(chart, QLatin1Char('\t'), rows);
}

SaveResult writeChartCsv(const BeatChart& chart, const QString& path)
{
    const QByteArray bytes = chartCsv(chart).toUtf8();
    return saveFile(path, [&](QIODevice& device) {
        // writeAll's result is ignored: saveFile reads the device's error state after `write`
        // returns and reports a failed write from there.
        writeAll(device, bytes);
        return true;
    });
}

} // namespace tickwright
