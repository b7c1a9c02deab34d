// SPDX-License-Identifier: MIT
#include "app/widgets/text_pieces.h"

#include "app/widgets/long_text_editing.h"

#include <QTextBoundaryFinder>

namespace tickwright {

namespace {

// Characters on either side of a boundary that the Unicode rules may need to place it, and the first stretch
// searched on the far side of the offset.
constexpr qsizetype Context = 64;
constexpr qsizetype FirstReach = 256;

using Piece = std::pair<qsizetype, qsizetype>;

bool endsLine(QChar c, QAccessible::TextBoundaryType type)
{
    return c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
           (type == QAccessible::LineBoundary && c == QChar::LineSeparator);
}

QTextBoundaryFinder::BoundaryType finderType(QAccessible::TextBoundaryType type)
{
    switch (type) {
    case QAccessible::WordBoundary:
        return QTextBoundaryFinder::Word;
    case QAccessible::SentenceBoundary:
        return QTextBoundaryFinder::Sentence;
    default:
        return QTextBoundaryFinder::Grapheme;
    }
}

// Words start where the finder starts an item; between words lie spaces and marks that belong to the word before.
bool counts(const QTextBoundaryFinder& finder, QAccessible::TextBoundaryType type)
{
    return type != QAccessible::WordBoundary || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
}

// The last boundary at or before `offset` (0 <= offset < size): the start of the piece at it.
qsizetype pieceStart(const QString& text, QAccessible::TextBoundaryType type, qsizetype offset)
{
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        qsizetype start = offset;
        while (start > 0 && !endsLine(text.at(start - 1), type)) {
            --start;
        }
        return start;
    }
    for (qsizetype reach = FirstReach;; reach *= 4) {
        const auto [from, to] = wholeCharacters(text, offset - reach, offset + Context);
        QTextBoundaryFinder finder(finderType(type), text.constData() + from, to - from);
        finder.setPosition(offset - from);
        qsizetype found = finder.isAtBoundary() && counts(finder, type) ? finder.position() : -1;
        while (found < 0) {
            const qsizetype previous = finder.toPreviousBoundary();
            if (previous < 0) {
                break;
            }
            if (counts(finder, type)) {
                found = previous;
            }
        }
        // The stretch's own start counts only where the text starts; a boundary close to it may lack its context.
        if (from == 0) {
            return std::max<qsizetype>(found, 0);
        }
        if (found >= Context) {
            return from + found;
        }
    }
}

// The first boundary after `offset` (0 <= offset < size): the end of the piece at it.
qsizetype pieceEnd(const QString& text, QAccessible::TextBoundaryType type, qsizetype offset)
{
    const qsizetype size = text.size();
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        qsizetype end = offset;
        while (end < size && !endsLine(text.at(end), type)) {
            ++end;
        }
        return std::min(end + 1, size);
    }
    for (qsizetype reach = FirstReach;; reach *= 4) {
        const auto [from, to] = wholeCharacters(text, offset - Context, offset + reach);
        QTextBoundaryFinder finder(finderType(type), text.constData() + from, to - from);
        finder.setPosition(offset - from);
        qsizetype found = -1;
        for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
            if (counts(finder, type)) {
                found = next;
                break;
            }
        }
        if (to == size) {
            return found < 0 ? size : from + found;
        }
        if (found >= 0 && from + found <= to - Context) {
            return from + found;
        }
    }
}

Piece pieceAt(const QString& text, QAccessible::TextBoundaryType type, qsizetype offset)
{
    const qsizetype size = text.size();
    if (size == 0 || type == QAccessible::NoBoundary) {
        return {0, size};
    }
    if (offset == size) {
        // The caret after the last character: no character, but the word or line that it ends.
        return type == QAccessible::CharBoundary ? Piece{size, size} : Piece{pieceStart(text, type, size - 1), size};
    }
    return {pieceStart(text, type, offset), pieceEnd(text, type, offset)};
}

} // namespace

std::optional<Piece> textPiece(const QString& text, QAccessible::TextBoundaryType type, qsizetype offset, TextSide side)
{
    if (offset < 0 || offset > text.size()) {
        return std::nullopt;
    }
    const Piece at = pieceAt(text, type, offset);
    switch (side) {
    case TextSide::At:
        return at;
    case TextSide::Before:
        if (at.first == 0 || type == QAccessible::NoBoundary) {
            return std::nullopt;
        }
        return pieceAt(text, type, at.first - 1);
    case TextSide::After:
        if (at.second >= text.size() || type == QAccessible::NoBoundary) {
            return std::nullopt;
        }
        return pieceAt(text, type, at.second);
    }
    return std::nullopt;
}

} // namespace tickwright
