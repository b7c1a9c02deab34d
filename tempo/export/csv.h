// SPDX-License-Identifier: MIT
#pragma once

// The chart as text: a CSV file, and tab-separated text for pasting into a spreadsheet.

#include "tempo/beat_chart.h"
#include "tempo/export/save_file.h"

#include <QString>
#include <vector>

namespace tickwright {

// A header line, then a line a row: ',' between cells, '.' as the decimal point whatever the locale, LF ends.
QString chartCsv(const BeatChart& chart);

// The same with tabs between the cells; of the rows `rows` (in that order), or of every row when it is empty.
QString chartTabText(const BeatChart& chart, const std::vector<int64_t>& rows = {});

// Writes chartCsv in UTF-8 to `path` ("-" for the standard output) through saveFile.
SaveResult writeChartCsv(const BeatChart& chart, const QString& path);

} // namespace tickwright
