// SPDX-License-Identifier: MIT
#pragma once

// The pieces of a box's text that screen readers ask for: the character, word, sentence, line or paragraph at,
// before or after an offset. Each answer looks at a stretch of text round the offset, widened only while the piece
// goes on beyond it, so that a query on a long text costs little and every query ends.
//
// A piece runs from one boundary to the next, as AT-SPI's "start" boundaries have it: a word from its first letter
// to the next word's (the spaces and marks after it included), a sentence with the spaces after it, a line with its
// line feed. The offset of the text's end is at the last piece, the word or line that ends there, but at no
// character; before a piece comes the piece that ends where it starts, after it the one that starts where it ends.

#include <QAccessible>
#include <QString>
#include <optional>
#include <utility>

namespace tickwright {

enum class TextSide { Before, At, After };

// [start, end) of the piece, or nothing where there is none: an offset outside the text, before the first piece or
// after the last one. The empty text has the empty piece at 0.
std::optional<std::pair<qsizetype, qsizetype>> textPiece(const QString& text, QAccessible::TextBoundaryType type,
                                                         qsizetype offset, TextSide side);

} // namespace tickwright
