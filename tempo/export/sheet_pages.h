// SPDX-License-Identifier: MIT
#pragma once

// The printed timesheet's pages, before any painting: which frames each page holds, in which blocks, where its lines
// are thick or double, which rows carry a number, which beats it marks, and its header. One row a frame, numbered
// from the chart's first frame; the pages end with the last measure.
//
// japanese: 6 seconds a page in two blocks of 3 side by side (144 frames at 24 fps), or as many whole seconds as
//           180 rows hold; a thick line every 6 frames, a double line at each second; the frame number on every
//           even frame, the second's number and S+FF at each second.
// western:  80 frames a page (5 feet of 35 mm) in one block; a thick line every 8 frames (half a foot), the frame
//           number on every frame and the foot's number at each foot.

#include "tempo/beat_chart.h"

#include <QString>
#include <optional>
#include <vector>

namespace tickwright {

enum class SheetLayout { Japanese, Western };

struct SheetBlock {
    int64_t firstRow = 0; // from the page's first frame
    int64_t rows = 0;
};

enum class SheetLine { Thin, Thick, Double };

// A beat marked on a row: "3.1", the measure's first beat marked more strongly, and its exact frame where it falls
// between frames.
struct SheetMark {
    int64_t row = 0; // from the page's first frame
    QString label;
    bool measureStart = false;
    QString exact; // empty when the beat falls on its frame exactly
};

inline constexpr int64_t MostSheetPages = 2000;
inline constexpr int64_t MostSheetRows = 180;

class SheetPages {
public:
    SheetPages(const BeatChart& chart, SheetLayout layout, QString title);

    const BeatChart& chart() const { return m_chart; }
    SheetLayout layout() const { return m_layout; }
    int64_t rowsPerPage() const { return m_rowsPerPage; }
    int64_t pageCount() const { return m_pageCount; }
    const std::vector<SheetBlock>& blocks() const { return m_blocks; }

    // Why these pages are not made (more than 2000), or nothing. One line a user reads.
    std::optional<QString> refusal() const;

    // The frame numbers of page p's first and last rows (0 <= p < pageCount()); the last page stops at the end of
    // the last measure.
    int64_t firstFrame(int64_t page) const;
    int64_t lastFrame(int64_t page) const;
    int64_t rowsOn(int64_t page) const { return lastFrame(page) - firstFrame(page) + 1; }

    // The line above row `row` of page p (the top of a block has none of its own).
    SheetLine lineAbove(int64_t page, int64_t row) const;
    // The frame number shown on the row, or empty.
    QString frameNumber(int64_t page, int64_t row) const;
    // The second's or the foot's number at the row, and its S+FF (japanese), or empty.
    QString countLabel(int64_t page, int64_t row) const;
    QString countDetail(int64_t page, int64_t row) const;

    std::vector<SheetMark> marks(int64_t page) const;

    // The header: the title; the frame rate, the beat and its bpm and the pattern ("4 - 11.52"); the frames and
    // "page n of N".
    const QString& title() const { return m_title; }
    QString tempoLine() const;
    QString framesText(int64_t page) const;
    QString pageText(int64_t page) const;

private:
    int64_t offsetOf(int64_t page, int64_t row) const { return page * m_rowsPerPage + row; }

    BeatChart m_chart;
    SheetLayout m_layout;
    QString m_title;
    int64_t m_rowsPerPage = 0;
    int64_t m_pageCount = 0;
    std::vector<SheetBlock> m_blocks;
};

// The text of an exact decimal with its trailing zeros left out.
QString exactText(ExactDecimal value);

} // namespace tickwright
