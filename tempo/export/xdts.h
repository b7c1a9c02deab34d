// SPDX-License-Identifier: MIT
#pragma once

// The chart as an exchange digital timesheet (XDTS, version 5), the timesheet that animation programs exchange: one
// time table named after the title, one cell field with one track, BEAT, whose cells are the beats' places in their
// measures ("1" ... "A") from each beat's frame, the frames counted from 0 at the first frame, and an empty cell
// (SYMBOL_NULL_CELL) at the end of the last measure. A program that imports it shows a column BEAT with each beat's
// number held until the next.

#include "tempo/beat_chart.h"
#include "tempo/export/save_file.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tickwright {

// Why this chart can give no timesheet (its measures end before the first frame is over), or nothing.
std::optional<QString> xdtsRefusal(const BeatChart& chart);

// The file: the line "exchangeDigitalTimeSheet Save Data", then the JSON, UTF-8 without a byte-order mark. Where
// beats under a frame apart share a frame, the frame shows the measure's first beat if it is among them, else the
// first of them.
QByteArray xdtsBytes(const BeatChart& chart, const QString& title);

// Writes xdtsBytes to `path` ("-" for the standard output) through saveFile.
SaveResult writeXdts(const BeatChart& chart, const QString& title, const QString& path);

} // namespace tickwright
