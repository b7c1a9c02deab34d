// SPDX-License-Identifier: MIT
#include "tempo/export/sheet_pages.h"

#include "numbers/numeric_text.h"
#include "tempo/tempo_math.h"

#include <QCoreApplication>
#include <QStringLiteral>
#include <algorithm>

namespace tickwright {

namespace {

// A western page is 80 rows, 5 feet of 16 frames, with a thick line every 8; a Japanese page holds
// up to 6 seconds, with a thick line every 6 frames.
constexpr int64_t WesternFramesPerPage = 80; // 5 feet
constexpr int64_t FramesPerFoot = 16;
constexpr int64_t WesternThickEvery = 8;
constexpr int64_t JapaneseThickEvery = 6;
constexpr int64_t JapaneseSecondsPerPage = 6;

// For example, units 2397 with places 2 gives 23.97.
double valueOf(ExactDecimal value)
{
    double scale = 1.0;
    for (int i = 0; i < value.places; ++i) {
        scale *= 10.0;
    }
    return static_cast<double>(value.units) / scale;
}

} // namespace

QString exactText(ExactDecimal value)
{
    // The magnitude is formatted and the sign added last. Units 5 with places 3 is padded to
    // "0005" so that a digit stands before the point, becoming "0.005". Units 2400 with places 2
    // becomes "24.00", then "24." and finally "24".
    QString digits = QString::number(value.units < 0 ? -value.units : value.units);
    if (value.places > 0) {
        if (digits.size() <= value.places) {
            digits = QString(value.places + 1 - digits.size(), u'0') + digits;
        }
        digits.insert(digits.size() - value.places, u'.');
        while (digits.endsWith(u'0')) {
            digits.chop(1);
        }
        if (digits.endsWith(u'.')) {
            digits.chop(1);
        }
    }
    return value.units < 0 ? u'-' + digits : digits;
}

SheetPages::SheetPages(const BeatChart& chart, SheetLayout layout, QString title)
    : m_chart(chart), m_layout(layout), m_title(std::move(title))
{
    if (m_layout == SheetLayout::Western) {
        m_rowsPerPage = WesternFramesPerPage;
        m_blocks = {{0, m_rowsPerPage}};
    } else {
        // For example, at 24 fps with six seconds fitting in MostSheetRows: 144 rows, split into a
        // left block of (6 + 1) / 2 = 3 seconds (72 rows) and a right block of 72. With 5 seconds,
        // the left block takes 3 seconds and the right 2.
        const int64_t rate = chart.timecodeRate();
        // Whole seconds, split as evenly as they go over two blocks; where a second is longer than a page, 180 rows.
        const int64_t seconds = std::min(JapaneseSecondsPerPage, MostSheetRows / rate);
        if (seconds >= 1) {
            m_rowsPerPage = seconds * rate;
            const int64_t left = (seconds + 1) / 2 * rate;
            m_blocks = {{0, left}};
            if (m_rowsPerPage > left) {
                m_blocks.push_back({left, m_rowsPerPage - left});
            }
        } else {
            // Here a single second holds more frames than MostSheetRows, so `seconds` came out 0.
            m_rowsPerPage = MostSheetRows;
            m_blocks = {{0, MostSheetRows / 2}, {MostSheetRows / 2, MostSheetRows / 2}};
        }
    }
    // A chart of 0 frames still gets one page. The division rounds up, so 200 frames at 80 rows
    // gives 3 pages.
    const int64_t frames = std::max<int64_t>(chart.durationFrames(), 1);
    m_pageCount = (frames + m_rowsPerPage - 1) / m_rowsPerPage;
}

std::optional<QString> SheetPages::refusal() const
{
    if (m_pageCount > MostSheetPages) {
        return QCoreApplication::translate("Timesheet", "The sheet would have %1 pages; at most %2 are printed.")
            .arg(m_pageCount)
            .arg(MostSheetPages);
    }
    return std::nullopt;
}

int64_t SheetPages::firstFrame(int64_t page) const
{
    return m_chart.firstFrame() + page * m_rowsPerPage;
}

int64_t SheetPages::lastFrame(int64_t page) const
{
    const int64_t frames = std::max<int64_t>(m_chart.durationFrames(), 1);
    // The last page stops at the chart's last frame. For example, with 200 frames from frame 1,
    // page 2 ends at 1 + min(240, 200) - 1 = 200.
    return m_chart.firstFrame() + std::min((page + 1) * m_rowsPerPage, frames) - 1;
}

SheetLine SheetPages::lineAbove(int64_t page, int64_t row) const
{
    const int64_t offset = offsetOf(page, row);
    if (m_layout == SheetLayout::Western) {
        return offset % WesternThickEvery == 0 ? SheetLine::Thick : SheetLine::Thin;
    }
    // The second boundary is tested first, so at 24 fps offset 24 gets the double line even though
    // it is also a multiple of 6.
    if (offset % m_chart.timecodeRate() == 0) {
        return SheetLine::Double;
    }
    return offset % JapaneseThickEvery == 0 ? SheetLine::Thick : SheetLine::Thin;
}

QString SheetPages::frameNumber(int64_t page, int64_t row) const
{
    const int64_t frame = firstFrame(page) + row;
    // Japanese sheets number only the even frames; odd rows are left blank.
    if (m_layout == SheetLayout::Japanese && frame % 2 != 0) {
        return {};
    }
    return QString::number(frame);
}

QString SheetPages::countLabel(int64_t page, int64_t row) const
{
    const int64_t offset = offsetOf(page, row);
    const int64_t every = m_layout == SheetLayout::Western ? FramesPerFoot : m_chart.timecodeRate();
    // Western counts are in feet (every 16 frames) and Japanese counts in seconds, shown only on
    // the row where one begins.
    return offset % every == 0 ? QString::number(offset / every) : QString();
}

QString SheetPages::countDetail(int64_t page, int64_t row) const
{
    if (m_layout == SheetLayout::Western) {
        return {};
    }
    const int64_t offset = offsetOf(page, row);
    const int64_t rate = m_chart.timecodeRate();
    return offset % rate == 0 ? QStringLiteral("%1+00").arg(offset / rate) : QString();
}

std::vector<SheetMark> SheetPages::marks(int64_t page) const
{
    const int64_t first = page * m_rowsPerPage;
    const int64_t last = first + rowsOn(page); // one past
    // The first beat on the page: the beats' frames only grow with k.
    int64_t low = 0;
    int64_t high = m_chart.rowCount();
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (m_chart.framesAt(middle) < first) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    std::vector<SheetMark> marks;
    for (int64_t k = low; k < m_chart.rowCount(); ++k) {
        const int64_t frames = m_chart.framesAt(k);
        if (frames >= last) {
            break;
        }
        const BeatChart::Row row = m_chart.row(k);
        SheetMark mark;
        // The row is counted from the top of the page.
        mark.row = frames - first;
        mark.label = QStringLiteral("%1.%2").arg(row.measure).arg(row.beat);
        mark.measureStart = row.beat == 1;
        // The exact text is kept only where it differs from the whole frame, for example 12.5
        // against 12.
        if (row.exact != QString::number(row.frame)) {
            mark.exact = row.exact;
        }
        marks.push_back(std::move(mark));
    }
    return marks;
}

QString SheetPages::tempoLine() const
{
    const double fps = valueOf(m_chart.fps());
    const double beat = valueOf(m_chart.beat());
    const QString beatText = exactText(m_chart.beat());
    // The three-argument arg fills every %1, %2 and %3, including the repeated %2; the next arg
    // fills %4. For example, 24 fps with a beat of 12 frames in 4 gives "24 fps   beat 12 frames
    // (120 bpm)   4 - 12".
    return QStringLiteral("%1 fps   beat %2 frames (%3 bpm)   %4 - %2")
        .arg(exactText(m_chart.fps()), beatText, numberText(hundredthsRounding(fps * 60.0 / beat)))
        .arg(m_chart.beatsPerMeasure());
}

QString SheetPages::framesText(int64_t page) const
{
    return QStringLiteral("frames %1 to %2").arg(firstFrame(page)).arg(lastFrame(page));
}

QString SheetPages::pageText(int64_t page) const
{
    // Pages are counted from 0 and shown counted from 1.
    return QStringLiteral("page %1 of %2").arg(page + 1).arg(m_pageCount);
}

} // namespace tickwright
