// SPDX-License-Identifier: MIT
#include "app/chart/sheet_painter.h"

#include "app/chart/pdf_heap.h"
#include "app/widgets/fitted_font.h"

#include <QFontMetricsF>
#include <QIODevice>
#include <QLineF>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QStringLiteral>
#include <algorithm>
#include <vector>

namespace tickwright {

namespace {

// Line weights in points: a hair line each frame, a heavier one where the sheet is counted off, the outline of a
// block heavier still; the double line is two hair lines this far apart.
constexpr double ThinLine = 0.3;
constexpr double ThickLine = 1.1;
constexpr double OutlineLine = 1.4;
constexpr double DoubleGap = 1.4;
constexpr double MarginPoints = 0.0; // the page's own margins hold the sheet off the edge
// The space between blocks set side by side on a page, in points; points() turns it into device
// pixels.
constexpr double BlockGapPoints = 14.0;
// The space kept on each side of a cell's text, so that the text clears the column's lines.
constexpr double CellPadding = 2.0;
// The size the row fonts start from before rowFont shrinks them to fit the row height.
constexpr double LargestRowText = 9.0;
// The PDF writer's margin on all four sides; the painted area lies inside it, since MarginPoints
// adds nothing.
constexpr double PdfMarginMm = 10.0;

// The grey behind the beat column of a row where a measure starts, filled before any line is
// stroked so that the lines show over it.
const QColor MeasureShade(0xd8, 0xd8, 0xd8);

// The scale and the area of one device. With writeSheetPdf's 600 dots per inch, unit is 600 / 72 ≈
// 8.33, so a ThinLine of 0.3 points is 2.5 pixels.
struct Geometry {
    double unit = 1.0; // device pixels to a point
    QRectF area;       // in device pixels
};

// Points to device pixels.
double points(const Geometry& g, double value)
{
    return value * g.unit;
}

// The window's face at `pointSize`, made for `device` so that its metrics measure in that device's
// pixels.
QFont faceAt(double pointSize, bool bold, QPaintDevice& device)
{
    QFont font(windowFont(pointSize), &device);
    font.setBold(bold);
    font.setPointSizeF(pointSize);
    return font;
}

// The largest size up to `largest` at which a line of text stays clear of the lines above and below a row.
QFont rowFont(double rowPixels, double clearPixels, bool bold, QPaintDevice& device, double largest)
{
    // Steps down a quarter point at a time. With a row of 40 pixels and 22 pixels to keep clear,
    // the first size whose line height is 18 pixels or less wins. Below 2 points the search stops
    // and 2 points is used even if it does not fit.
    for (double size = largest; size > 2.0; size -= 0.25) {
        QFont font = faceAt(size, bold, device);
        if (QFontMetricsF(font, &device).height() + clearPixels <= rowPixels) {
            return font;
        }
    }
    return faceAt(2.0, bold, device);
}

void drawRight(QPainter& painter, const QFontMetricsF& metrics, double right, double baseline, const QString& text)
{
    // Right-aligns by starting the text its own advance to the left of `right`.
    painter.drawText(QPointF(right - metrics.horizontalAdvance(text), baseline), text);
}

// Three lines of header: the bold title, the tempo line, then the frames text on the left and the
// page text on the right. `bottom` is left 6 points under the last line, where the blocks begin.
// Only the title and the tempo line are elided to the area's width.
void paintHeader(QPainter& painter, const SheetPages& pages, int64_t page, const Geometry& g, QPaintDevice& device,
                 double& bottom)
{
    const QRectF& area = g.area;
    const QFont titleFont = faceAt(13.0, true, device);
    const QFont lineFont = faceAt(9.0, false, device);
    const QFontMetricsF titleMetrics(titleFont, &device);
    const QFontMetricsF lineMetrics(lineFont, &device);
    double y = area.top() + titleMetrics.ascent();
    painter.setFont(titleFont);
    painter.drawText(QPointF(area.left(), y), titleMetrics.elidedText(pages.title(), Qt::ElideRight, area.width()));
    y += titleMetrics.descent() + points(g, 3) + lineMetrics.ascent();
    painter.setFont(lineFont);
    painter.drawText(QPointF(area.left(), y), lineMetrics.elidedText(pages.tempoLine(), Qt::ElideRight, area.width()));
    y += lineMetrics.height();
    painter.drawText(QPointF(area.left(), y), pages.framesText(page));
    drawRight(painter, lineMetrics, area.right(), y, pages.pageText(page));
    bottom = y + lineMetrics.descent() + points(g, 6);
}

void paintPage(QPainter& painter, const SheetPages& pages, int64_t page, const Geometry& g, QPaintDevice& device)
{
    // Set by paintHeader to the header's bottom.
    double top = 0;
    paintHeader(painter, pages, page, g, device, top);
    const QRectF& area = g.area;
    const auto& blocks = pages.blocks();
    const auto blockCount = static_cast<double>(blocks.size());
    const double gap = points(g, BlockGapPoints);
    // The blocks share the width left after the gaps. On an area 4000 pixels wide with two blocks
    // and a gap of about 117 pixels, each is (4000 − 117) / 2 ≈ 1942 pixels.
    const double blockWidth = (area.width() - gap * (blockCount - 1)) / blockCount;
    int64_t tallest = 0;
    for (const SheetBlock& block : blocks) {
        tallest = std::max(tallest, block.rows);
    }
    // One row height for every block, from the tallest, so that rows line up across blocks and the
    // tallest reaches the foot of the page.
    const double rowHeight = (area.bottom() - top) / static_cast<double>(tallest);
    // Room for the heaviest line and the spread of a double line, plus 0.4 points, so that no text
    // touches them.
    const double clear = points(g, ThickLine + DoubleGap + 0.4);
    const QFont numberFont = rowFont(rowHeight, clear, false, device, LargestRowText);
    const QFont markFont = rowFont(rowHeight, clear, true, device, LargestRowText);
    QFont smallFont = numberFont;
    // The detail and exact texts, at 72% of the number size but no smaller than 2 points.
    smallFont.setPointSizeF(std::max(2.0, numberFont.pointSizeF() * 0.72));
    QFont countFont = numberFont;
    countFont.setBold(true);
    const QFontMetricsF numberMetrics(numberFont, &device);
    const QFontMetricsF smallMetrics(smallFont, &device);
    const QFontMetricsF markMetrics(markFont, &device);
    const QFontMetricsF countMetrics(countFont, &device);

    // The columns: the frame number, the count (seconds or feet), the beat.
    const double padding = points(g, CellPadding);
    // Sized to the last frame of the last page, the widest number, so that the column is the same
    // width on every page.
    const double numberWidth =
        numberMetrics.horizontalAdvance(QString::number(pages.lastFrame(pages.pageCount() - 1))) + 2 * padding;
    // Japanese: a bold count of up to three digits and a small detail like "000+00". Western: a
    // count of up to four digits. Strings of zeros measure the digits' width.
    const double countWidth = pages.layout() == SheetLayout::Japanese
                                  ? countMetrics.horizontalAdvance(QStringLiteral("000")) +
                                        smallMetrics.horizontalAdvance(QStringLiteral("000+00")) + 3 * padding
                                  : countMetrics.horizontalAdvance(QStringLiteral("0000")) + 2 * padding;

    const int64_t rows = pages.rowsOn(page);
    // One cursor, nextMark, runs through these across every block and row, so the loops take the
    // marks as sorted by row.
    std::vector<SheetMark> marks = pages.marks(page);
    size_t nextMark = 0;

    std::vector<QLineF> thin;
    std::vector<QLineF> thick;
    std::vector<QLineF> outline;
    for (const SheetBlock& block : blocks) {
        const auto index = static_cast<double>(&block - blocks.data());
        const double left = area.left() + index * (blockWidth + gap);
        const double right = left + blockWidth;
        const double numberRight = left + numberWidth;
        const double countRight = numberRight + countWidth;
        // The rows of this block that fall on this page. With 100 rows on the page and a block
        // from row 72 of 72 rows, 28 show; a block starting past the page's rows shows none.
        const int64_t shown = std::clamp<int64_t>(rows - block.firstRow, 0, block.rows);
        if (shown == 0) {
            continue;
        }
        const double bottom = top + rowHeight * static_cast<double>(shown);
        // Shade the rows of the measures' first beats before the lines go over them.
        for (size_t m = nextMark; m < marks.size(); ++m) {
            const SheetMark& mark = marks[m];
            if (mark.row >= block.firstRow + shown) {
                break;
            }
            if (mark.row >= block.firstRow && mark.measureStart) {
                const double y = top + rowHeight * static_cast<double>(mark.row - block.firstRow);
                painter.fillRect(QRectF(countRight, y, right - countRight, rowHeight), MeasureShade);
            }
        }
        for (int64_t r = 0; r < shown; ++r) {
            const int64_t row = block.firstRow + r;
            const double y = top + rowHeight * static_cast<double>(r);
            // Centres the span from ascent to descent in the row.
            const double baseline = y + (rowHeight + numberMetrics.ascent() - numberMetrics.descent()) / 2.0;
            // The first row's top is the block's outline, drawn below.
            if (r > 0) {
                switch (pages.lineAbove(page, row)) {
                case SheetLine::Thin:
                    thin.emplace_back(left, y, right, y);
                    break;
                case SheetLine::Thick:
                    thick.emplace_back(left, y, right, y);
                    break;
                // Two hair lines straddling the row's edge, DoubleGap apart.
                case SheetLine::Double:
                    thin.emplace_back(left, y - points(g, DoubleGap) / 2, right, y - points(g, DoubleGap) / 2);
                    thin.emplace_back(left, y + points(g, DoubleGap) / 2, right, y + points(g, DoubleGap) / 2);
                    break;
                }
            }
            const QString number = pages.frameNumber(page, row);
            // An empty text leaves the cell blank.
            if (!number.isEmpty()) {
                painter.setFont(numberFont);
                drawRight(painter, numberMetrics, numberRight - padding, baseline, number);
            }
            const QString count = pages.countLabel(page, row);
            if (!count.isEmpty()) {
                painter.setFont(countFont);
                painter.drawText(QPointF(numberRight + padding, baseline), count);
                const QString detail = pages.countDetail(page, row);
                if (!detail.isEmpty()) {
                    painter.setFont(smallFont);
                    drawRight(painter, smallMetrics, countRight - padding, baseline, detail);
                }
            }
            // The beats on this row: more than one where beats are under a frame apart.
            QString labels;
            QString exact;
            bool strong = false;
            // Gathers every mark on this row. The labels are joined with spaces, the first
            // non-empty exact text is kept, and the row is bold if any mark starts a measure.
            while (nextMark < marks.size() && marks[nextMark].row == row) {
                const SheetMark& mark = marks[nextMark];
                labels += (labels.isEmpty() ? QString() : QStringLiteral(" ")) + mark.label;
                if (exact.isEmpty()) {
                    exact = mark.exact;
                }
                strong = strong || mark.measureStart;
                ++nextMark;
            }
            if (!labels.isEmpty()) {
                // The labels get the beat column less its padding and the exact text's width, and
                // are elided to that.
                const double room = right - countRight - 2 * padding;
                const double exactWidth = exact.isEmpty() ? 0.0 : smallMetrics.horizontalAdvance(exact) + padding;
                painter.setFont(strong ? markFont : numberFont);
                const QFontMetricsF& metrics = strong ? markMetrics : numberMetrics;
                painter.drawText(QPointF(countRight + padding, baseline),
                                 metrics.elidedText(labels, Qt::ElideRight, std::max(0.0, room - exactWidth)));
                if (!exact.isEmpty()) {
                    painter.setFont(smallFont);
                    drawRight(painter, smallMetrics, right - padding, baseline, exact);
                }
            }
        }
        // Each shown block is boxed by the outline, and its number and count columns are divided
        // by hair lines.
        outline.emplace_back(left, top, right, top);
        outline.emplace_back(left, bottom, right, bottom);
        outline.emplace_back(left, top, left, bottom);
        outline.emplace_back(right, top, right, bottom);
        thin.emplace_back(numberRight, top, numberRight, bottom);
        thin.emplace_back(countRight, top, countRight, bottom);
    }
    // Lines are gathered and stroked in three batches after all the text, heaviest last so it lies
    // on top. FlatCap ends each line at its own coordinates.
    const auto stroke = [&](const std::vector<QLineF>& lines, double weight) {
        painter.setPen(QPen(Qt::black, points(g, weight), Qt::SolidLine, Qt::FlatCap));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    };
    stroke(thin, ThinLine);
    stroke(thick, ThickLine);
    stroke(outline, OutlineLine);
    // A plain pen again for the next page's text.
    painter.setPen(Qt::black);
}

} // namespace

std::optional<SheetPaper> sheetPaperNamed(const QString& name)
{
    // Compared without regard to case, so "letter" gives Letter; any other name gives nothing.
    for (const SheetPaper paper : {SheetPaper::A4, SheetPaper::Letter, SheetPaper::B4, SheetPaper::A3}) {
        if (name.compare(sheetPaperName(paper), Qt::CaseInsensitive) == 0) {
            return paper;
        }
    }
    return std::nullopt;
}

QString sheetPaperName(SheetPaper paper)
{
    switch (paper) {
    case SheetPaper::A4:
        return QStringLiteral("A4");
    case SheetPaper::Letter:
        return QStringLiteral("Letter");
    case SheetPaper::B4:
        return QStringLiteral("B4");
    case SheetPaper::A3:
        return QStringLiteral("A3");
    }
    // Reached only by a value outside the enum.
    return {};
}

QPageSize pageSizeOf(SheetPaper paper)
{
    switch (paper) {
    case SheetPaper::A4:
        return QPageSize(QPageSize::A4);
    case SheetPaper::Letter:
        return QPageSize(QPageSize::Letter);
    case SheetPaper::B4:
        // JIS B4, the B4 named in the header.
        return QPageSize(QPageSize::JisB4);
    case SheetPaper::A3:
        return QPageSize(QPageSize::A3);
    }
    return QPageSize(QPageSize::A4);
}

std::optional<SheetLayout> sheetLayoutNamed(const QString& name)
{
    for (const SheetLayout layout : {SheetLayout::Japanese, SheetLayout::Western}) {
        if (name.compare(sheetLayoutName(layout), Qt::CaseInsensitive) == 0) {
            return layout;
        }
    }
    return std::nullopt;
}

QString sheetLayoutName(SheetLayout layout)
{
    // Every layout but Western is named "japanese".
    return layout == SheetLayout::Western ? QStringLiteral("western") : QStringLiteral("japanese");
}

bool paintSheet(const SheetPages& pages, QPagedPaintDevice& device, int64_t first, int64_t last,
                const std::function<bool(double fraction)>& progress)
{
    // Lives for the whole painting and is given back as the function returns.
    const PdfHeap heap; // a printer's pages go through the PDF writer as well
    QPainter painter;
    if (!painter.begin(&device)) {
        return false;
    }
    Geometry g;
    // Device pixels per point, from the device's vertical resolution.
    g.unit = device.logicalDpiY() / 72.0;
    // The device's own width and height, which for a paged device lie inside its page margins.
    g.area = QRectF(0, 0, device.width(), device.height())
                 .adjusted(points(g, MarginPoints), points(g, MarginPoints), -points(g, MarginPoints),
                           -points(g, MarginPoints));
    // The range is clamped to the pages there are; a range with none left paints nothing and only
    // ends the painter.
    first = std::max<int64_t>(first, 0);
    last = std::min(last, pages.pageCount() - 1);
    for (int64_t page = first; page <= last; ++page) {
        // The device starts on its first page, so a new page is begun only before each later one.
        if (page > first && !device.newPage()) {
            return false;
        }
        paintPage(painter, pages, page, g, device);
        // The fraction of the range done. For pages 0 to 9, after page 4 it is 5 / 10 = 0.5.
        if (progress && !progress(static_cast<double>(page - first + 1) / static_cast<double>(last - first + 1))) {
            // The painter is ended before returning, so that the device is not left mid-page.
            painter.end();
            return false;
        }
    }
    return painter.end();
}

SaveResult writeSheetPdf(const SheetPages& pages, SheetPaper paper, const QString& path,
                         const std::function<bool(double fraction)>& progress)
{
    return saveFile(path, [&](QIODevice& file) {
        QPdfWriter writer(&file);
        writer.setCreator(QStringLiteral("Tickwright"));
        writer.setTitle(pages.title());
        // 600 dots per inch, so one point is about 8.33 device pixels.
        writer.setResolution(600);
        writer.setPageSize(pageSizeOf(paper));
        writer.setPageMargins(QMarginsF(PdfMarginMm, PdfMarginMm, PdfMarginMm, PdfMarginMm), QPageLayout::Millimeter);
        bool stopped = false;
        // Wraps `progress` to record whether it asked to stop; the lambda returns false only then.
        paintSheet(pages, writer, 0, pages.pageCount() - 1, [&](double fraction) {
            stopped = progress && !progress(fraction);
            return !stopped;
        });
        return !stopped;
    });
}

} // namespace tickwright
