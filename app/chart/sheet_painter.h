// SPDX-License-Identifier: MIT
#pragma once

// The printed timesheet painted: the pages of tempo/export/sheet_pages.h on a printer or in a PDF, with real line
// weights (in points) and the window's face, laid out to whatever page it is given.

#include "tempo/export/save_file.h"
#include "tempo/export/sheet_pages.h"

#include <QString>
#include <functional>
#include <optional>

class QPagedPaintDevice;
class QPageSize;

namespace tickwright {

enum class SheetPaper { A4, Letter, B4, A3 };

// "A4", "Letter", "B4" (JIS B4, 257 x 364 mm, the Japanese timesheet's), "A3", as the command line and the settings
// name them; read without regard to case.
std::optional<SheetPaper> sheetPaperNamed(const QString& name);
QString sheetPaperName(SheetPaper paper);
QPageSize pageSizeOf(SheetPaper paper);

std::optional<SheetLayout> sheetLayoutNamed(const QString& name);
QString sheetLayoutName(SheetLayout layout);

// Paints pages [first, last] (0-based) onto `device`, which is on its first page, starting a new page before each
// after the first. `progress` is called after each page with the fraction done and returns false to stop. False when
// stopped or when the device would not take a page.
bool paintSheet(const SheetPages& pages, QPagedPaintDevice& device, int64_t first, int64_t last,
                const std::function<bool(double fraction)>& progress = {});

// Writes every page as a PDF of `paper` to `path` ("-" for the standard output) through saveFile. The pages'
// refusal is the caller's to check first. Needs a QGuiApplication (the fonts).
SaveResult writeSheetPdf(const SheetPages& pages, SheetPaper paper, const QString& path,
                         const std::function<bool(double fraction)>& progress = {});

} // namespace tickwright
