// SPDX-License-Identifier: MIT
#include "app/widgets/long_text_editing.h"

#include "app/widgets/value_box.h"

#include <QAction>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace tickwright {

namespace {

// Characters on the far side of a position that a grapheme boundary at it may depend on, and the first stretch
// searched for the next boundary, widened while the boundary lies beyond it.
constexpr qsizetype BoundaryContext = 16;
// Each failed search quadruples the reach (64, 256, 1024 …) until a boundary lies inside the
// stretch or the stretch reaches the text's end.
constexpr qsizetype FirstReach = 64;

bool isHidden(QChar c)
{
    // These are the characters shown() turns into spaces. isSpaceAt counts them as spaces, so word
    // moves step over them as over what is drawn.
    return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator || c == QChar::ObjectReplacementCharacter;
}

bool isSpaceAt(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    return isHidden(c) || c.isSpace();
}

// The characters at which QTextLayout's word moves stop as well as at spaces.
bool isSeparatorAt(const QString& text, qsizetype i)
{
    // Only the single UTF-16 unit at i is tested. Every other character that is not a space,
    // letters and digits included, belongs to a word.
    return QStringView(u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\").contains(text.at(i));
}

// What QLineEdit takes for text typed with a key: no control characters, no Ctrl shortcuts.
bool isTypedText(const QKeyEvent& event)
{
    const QString text = event.text();
    // Empty text, as from arrow keys or a modifier alone, is never typed text.
    if (text.isEmpty()) {
        return false;
    }
    const QChar c = text.at(0);
    // Format characters such as zero-width joiners are taken before the modifier test, so even
    // with Ctrl held.
    if (c.category() == QChar::Other_Format) {
        return true;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // Only Ctrl alone or Ctrl with Shift rejects the text; other modifier sets, Ctrl with Alt
    // among them, still type.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
        return false;
    }
    // A lone high surrogate is rejected. One followed by its low surrogate is a supplementary
    // character and is accepted.
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

// At `at`, what `before` and `after` differ in.
TextEdit difference(const QString& before, const QString& after)
{
    // The common prefix is found first, then the common suffix, limited to what the prefix left so
    // the two never overlap. For example, "abcd" to "abXcd" gives head 2 and tail 2, so at 2
    // nothing is removed and "X" is inserted.
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < shorter && before.at(head) == after.at(head)) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < shorter - head && before.at(before.size() - 1 - tail) == after.at(after.size() - 1 - tail)) {
        ++tail;
    }
    TextEdit edit;
    edit.at = head;
    edit.removed = before.mid(head, before.size() - head - tail);
    edit.inserted = after.mid(head, after.size() - head - tail);
    return edit;
}

} // namespace

std::pair<qsizetype, qsizetype> wholeCharacters(const QString& text, qsizetype from, qsizetype to)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    // The text is clamped, then widened by one unit at an end that falls between a high and a low
    // surrogate. The from < size test keeps at() in range when from is the text's end.
    if (from > 0 && from < text.size() && text.at(from).isLowSurrogate()) {
        --from;
    }
    if (to < text.size() && to > 0 && text.at(to).isLowSurrogate()) {
        ++to;
    }
    return {from, to};
}

QString shown(QString part)
{
    // The copy has the same length as its input, so positions in it match positions in the text.
    for (QChar& c : part) {
        if (isHidden(c)) {
            c = QLatin1Char(' ');
        }
    }
    return part;
}

qsizetype nextCharacter(const QString& text, qsizetype position)
{
    // The next grapheme boundary is looked for in a bounded stretch rather than the whole text. A
    // position outside [0, size) comes back unchanged.
    if (position < 0 || position >= text.size()) {
        return position;
    }
    // For example, position 10 in a 5000-unit text searches [0, 74), then [0, 266), and so on. The
    // BoundaryContext units before the position let the finder see what precedes it.
    for (qsizetype reach = FirstReach;; reach *= 4) {
        const auto [from, to] = wholeCharacters(text, position - BoundaryContext, position + reach);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown(text.mid(from, to - from)));
        finder.setPosition(position - from);
        const qsizetype next = finder.toNextBoundary();
        // The end of the stretch counts as a boundary; it is one only where the text ends.
        if ((next >= 0 && from + next < to) || to == text.size()) {
            // A negative result gets here only when the stretch reaches the text's end, and then
            // the end is the answer.
            return next < 0 ? text.size() : from + next;
        }
    }
}

qsizetype previousCharacter(const QString& text, qsizetype position)
{
    // This mirrors nextCharacter: the stretch reaches back from the position and BoundaryContext
    // units past it. A boundary at 0 counts only when the stretch starts the text; elsewhere it is
    // merely the stretch's edge.
    if (position <= 0 || position > text.size()) {
        return position;
    }
    for (qsizetype reach = FirstReach;; reach *= 4) {
        const auto [from, to] = wholeCharacters(text, position - reach, position + BoundaryContext);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown(text.mid(from, to - from)));
        finder.setPosition(position - from);
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous > 0 || from == 0) {
            // When the stretch starts at the text's beginning, max turns a failed search (-1) into
            // position 0.
            return from + std::max<qsizetype>(previous, 0);
        }
    }
}

// As QTextLayout's SkipWords moves: over a run of separators or of other characters, then over the spaces after it.
qsizetype nextWord(const QString& text, qsizetype position)
{
    const qsizetype size = text.size();
    if (position < 0 || position >= size) {
        return position;
    }
    // For example, in "ab, cd" a move from 0 stops at 2, the comma. A move from 2 passes the comma
    // and the space and stops at 4.
    if (isSeparatorAt(text, position)) {
        do {
            ++position;
        } while (position < size && isSeparatorAt(text, position));
    } else {
        while (position < size && !isSpaceAt(text, position) && !isSeparatorAt(text, position)) {
            ++position;
        }
    }
    while (position < size && isSpaceAt(text, position)) {
        ++position;
    }
    return position;
}

qsizetype previousWord(const QString& text, qsizetype position)
{
    // This mirrors nextWord: first back over the spaces before the position, then over one run of
    // separators or of word characters. In "ab, cd" a move from 4 returns 2, and a move from 2
    // returns 0.
    if (position <= 0 || position > text.size()) {
        return position;
    }
    while (position > 0 && isSpaceAt(text, position - 1)) {
        --position;
    }
    if (position > 0 && isSeparatorAt(text, position - 1)) {
        do {
            --position;
        } while (position > 0 && isSeparatorAt(text, position - 1));
    } else {
        while (position > 0 && !isSpaceAt(text, position - 1) && !isSeparatorAt(text, position - 1)) {
            --position;
        }
    }
    return position;
}

Caret caretOf(const QLineEdit& box)
{
    const qsizetype cursor = box.cursorPosition();
    if (!box.hasSelectedText()) {
        return {cursor, cursor};
    }
    // QLineEdit gives the selection as start and end. The anchor is whichever end the cursor is
    // not at.
    return {cursor, cursor == box.selectionStart() ? box.selectionEnd() : box.selectionStart()};
}

void setCaret(QLineEdit& box, Caret caret)
{
    if (caret.cursor == caret.anchor) {
        box.setCursorPosition(static_cast<int>(caret.cursor));
    } else {
        // A negative length selects backwards. The cursor ends at anchor plus length, which is
        // caret.cursor, on either side of the anchor.
        box.setSelection(static_cast<int>(caret.anchor), static_cast<int>(caret.cursor - caret.anchor));
    }
}

void TextHistory::record(TextEdit edit, bool separate)
{
    // A new step discards the steps undone before it. It joins the last step only when both share
    // a kind other than Other, nothing marked it separate, and it goes on where the last step left
    // off.
    dropRedo();
    if (!separate && !m_edits.empty() && edit.kind != TextEdit::Other && m_edits.back().kind == edit.kind) {
        TextEdit& last = m_edits.back();
        const bool joined = [&] {
            switch (edit.kind) {
            case TextEdit::Typing:
                // For example, if the last step inserted "ab" at 5, typing at 7 with no selection
                // replaced joins it.
                return edit.removed.isEmpty() && edit.at == last.at + last.inserted.size();
            case TextEdit::Backspace:
                // For example, if the last step removed "c" at 7, a Backspace removing "b" at 6
                // joins it: the step becomes at 6, removed "bc".
                return edit.inserted.isEmpty() && last.inserted.isEmpty() && edit.at + edit.removed.size() == last.at;
            case TextEdit::Delete:
                // Delete stays at one position, and each removed part is appended.
                return edit.inserted.isEmpty() && last.inserted.isEmpty() && edit.at == last.at;
            case TextEdit::Other:
                break;
            }
            return false;
        }();
        if (joined) {
            if (edit.kind == TextEdit::Backspace) {
                last.removed.prepend(edit.removed);
                last.at = edit.at;
            } else {
                last.removed.append(edit.removed);
                last.inserted.append(edit.inserted);
            }
            // The joined step keeps its first `before` caret, so undo puts the caret where the run
            // began. It takes the newest `after`.
            last.after = edit.after;
            return;
        }
    }
    m_edits.push_back(std::move(edit));
    // m_done moves past the new step, so the step is the next to be undone.
    ++m_done;
}

// m_text and m_caret are the text and caret last seen: the before state that textChanged compares
// each change with.
LongTextEditing::LongTextEditing(ValueBox& box) : QObject(&box), m_box(box), m_text(box.text())
{
    // textChanged reads and clears this flag. A change that arrives without it counts as set by
    // the program.
    connect(&box, &QLineEdit::textEdited, this, [this] { m_edited = true; });
    connect(&box, &QLineEdit::textChanged, this, &LongTextEditing::textChanged);
    connect(&box, &QLineEdit::cursorPositionChanged, this, &LongTextEditing::caretChanged);
    connect(&box, &QLineEdit::selectionChanged, this, &LongTextEditing::caretChanged);
}

bool LongTextEditing::isReadOnly() const
{
    return m_box.isReadOnly();
}

void LongTextEditing::caretChanged()
{
    // Caret moves made by apply, or inside edit(), are not the user's. They neither update m_caret
    // nor split the history.
    if (m_applying || m_holdCaret) {
        return;
    }
    const Caret caret = caretOf(m_box);
    if (caret != m_caret) {
        m_caret = caret;
        // A caret the user moved ends the run of joined steps, so typing elsewhere becomes a new
        // undo step.
        m_separate = true;
    }
}

// Every change of the text passes here first. One that involves a long text is a step of the box's history;
// QLineEdit's own history takes the others.
void LongTextEditing::textChanged(const QString& text)
{
    // The flag is cleared here for the next change, whichever way this one goes, including while
    // applying.
    const bool edited = std::exchange(m_edited, false);
    if (m_applying) {
        return;
    }
    // A change counts as long when either side exceeds LongText, so a change that crosses the
    // limit in either direction is recorded here.
    const bool wasLong = m_text.size() > ValueBox::LongText;
    const bool long_ = text.size() > ValueBox::LongText;
    if (!edited) {
        // A text set by the program: QLineEdit forgets its history as well.
        m_history.clear();
    } else if (wasLong || long_) {
        TextEdit step = difference(m_text, text);
        // m_caret is still the caret before the change, because edit() held it. The after caret is
        // read now.
        step.before = m_caret;
        step.after = caretOf(m_box);
        step.kind = m_kind;
        m_history.record(std::move(step), m_separate);
        m_separate = false;
    } else {
        // A short-to-short edit belongs to QLineEdit's history. Long steps undone before it are
        // dropped, so redo cannot replay them onto a different text.
        m_history.dropRedo();
    }
    m_text = text;
    m_caret = caretOf(m_box);
    // After an edit makes a long text short, QLineEdit still holds the long text's history, so
    // that history is emptied.
    if (edited && wasLong && !long_) {
        forgetLineEditHistory();
    }
}

// QLineEdit records the edits of a long text too, character by character, and would replay them on the short text
// after it; setting the same text again empties its history without a change.
void LongTextEditing::forgetLineEditHistory()
{
    // m_applying makes textChanged ignore the setText. Its old value is put back afterwards.
    const bool applying = std::exchange(m_applying, true);
    // setText moves the cursor to the end, so the caret is taken before the call and put back
    // after it.
    const Caret caret = caretOf(m_box);
    m_box.setText(m_box.text());
    setCaret(m_box, caret);
    m_applying = applying;
}

template <typename Change> void LongTextEditing::edit(TextEdit::Kind kind, Change change)
{
    // m_kind tells textChanged the kind of step. m_holdCaret keeps the caret moves inside change
    // from overwriting m_caret, which must stay the caret before the change.
    m_kind = kind;
    m_holdCaret = true;
    change();
    m_holdCaret = false;
    m_kind = TextEdit::Other;
    // caretChanged was held during the change, so m_caret is brought up to date here.
    m_caret = caretOf(m_box);
}

void LongTextEditing::apply(const TextEdit& edit, bool forward)
{
    // Forward puts the inserted text back in place of the removed text; backward does the reverse.
    // For a step at 3 that removed "xy" and inserted "z", undo selects 1 unit at 3 and inserts
    // "xy", and redo selects 2 units and inserts "z".
    const QString& put = forward ? edit.inserted : edit.removed;
    const qsizetype taken = (forward ? edit.removed : edit.inserted).size();
    // While m_applying is set, textChanged and caretChanged do not record the replay as a new
    // step.
    m_applying = true;
    if (taken > 0) {
        m_box.setSelection(static_cast<int>(edit.at), static_cast<int>(taken));
    } else {
        m_box.setCursorPosition(static_cast<int>(edit.at));
    }
    m_box.insert(put);
    setCaret(m_box, forward ? edit.after : edit.before);
    m_applying = false;
    m_text = m_box.text();
    m_caret = caretOf(m_box);
    // The first edit after an undo or redo starts a step of its own.
    m_separate = true;
    if (!m_box.holdsLongText()) {
        forgetLineEditHistory();
    }
}

bool LongTextEditing::canUndo() const
{
    // QLineEdit's own history comes first while the box does not hold a long text. The long-text
    // history serves otherwise, or once QLineEdit has nothing left.
    return !isReadOnly() && ((!m_box.holdsLongText() && m_box.isUndoAvailable()) || m_history.canUndo());
}

bool LongTextEditing::canRedo() const
{
    return !isReadOnly() && ((!m_box.holdsLongText() && m_box.isRedoAvailable()) || m_history.canRedo());
}

void LongTextEditing::undo()
{
    if (isReadOnly()) {
        return;
    }
    // The same order as canUndo, so the menu's enabled state matches what the call does.
    if (!m_box.holdsLongText() && m_box.isUndoAvailable()) {
        m_box.undo();
    } else if (m_history.canUndo()) {
        apply(m_history.undo(), false);
    }
}

void LongTextEditing::redo()
{
    if (isReadOnly()) {
        return;
    }
    if (!m_box.holdsLongText() && m_box.isRedoAvailable()) {
        m_box.redo();
    } else if (m_history.canRedo()) {
        apply(m_history.redo(), true);
    }
}

bool LongTextEditing::shortTextUndoKey(QKeyEvent& event)
{
    // In a short text whose QLineEdit history is used up, the key reaches into the long-text
    // history, for example the edit that made a long text short. It returns true when it handled
    // the key.
    if (event.matches(QKeySequence::Undo) && !m_box.isUndoAvailable() && m_history.canUndo()) {
        undo();
        return true;
    }
    if (event.matches(QKeySequence::Redo) && !m_box.isRedoAvailable() && m_history.canRedo()) {
        redo();
        return true;
    }
    return false;
}

void LongTextEditing::insert(const QString& text, TextEdit::Kind kind)
{
    if (!isReadOnly()) {
        // QLineEdit::insert replaces any selection, so one step records both the removal and the
        // insertion.
        edit(kind, [&] { m_box.insert(text); });
    }
}

void LongTextEditing::moveTo(qsizetype position, bool mark)
{
    // With mark, the anchor stays and the selection extends. Without it, the selection collapses
    // onto the position.
    setCaret(m_box, {position, mark ? caretOf(m_box).anchor : position});
}

// As QLineEdit's double click: from the start of the word at `position` to its end, without the spaces after it.
void LongTextEditing::selectWordAt(qsizetype position)
{
    const QString text = m_box.text();
    // Starting one past the position finds the word's start even when the position is its first
    // character. In "ab cd", position 3 selects 3 to 5 ("cd"). Position 1 selects 0 to 3, and the
    // trailing space is then trimmed to 2.
    const qsizetype start = previousWord(text, std::min(position + 1, text.size()));
    qsizetype end = nextWord(text, start);
    while (end > position && end > start && text.at(end - 1).isSpace()) {
        --end;
    }
    setCaret(m_box, {end, start});
}

void LongTextEditing::copy(QClipboard::Mode mode) const
{
    const QString selected = m_box.selectedText();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The selection clipboard is written only where the system has one. An empty selection leaves
    // the clipboard as it was.
    if (!selected.isEmpty() && (mode == QClipboard::Clipboard || clipboard->supportsSelection())) {
        clipboard->setText(selected, mode);
    }
}

void LongTextEditing::cut()
{
    if (!isReadOnly() && m_box.hasSelectedText()) {
        copy();
        // The text is copied first, since del() removes the selection.
        edit(TextEdit::Other, [&] { m_box.del(); });
    }
}

void LongTextEditing::paste(QClipboard::Mode mode)
{
    const QString text = QGuiApplication::clipboard()->text(mode);
    // An empty clipboard still replaces a selection, deleting it. Setting m_separate before and
    // after keeps the paste apart from the steps on either side.
    if (!text.isEmpty() || m_box.hasSelectedText()) {
        m_separate = true;
        insert(text);
        m_separate = true;
    }
}

void LongTextEditing::deleteForward()
{
    if (isReadOnly()) {
        return;
    }
    edit(TextEdit::Delete, [&] {
        // Without a selection, the next grapheme is selected first, so a surrogate pair or a base
        // with its combining marks goes at once. At the text's end nothing happens.
        if (!m_box.hasSelectedText()) {
            const qsizetype cursor = m_box.cursorPosition();
            const qsizetype next = nextCharacter(m_box.text(), cursor);
            if (next == cursor) {
                return;
            }
            m_box.setSelection(static_cast<int>(cursor), static_cast<int>(next - cursor));
        }
        m_box.del();
    });
}

bool LongTextEditing::keyPress(QKeyEvent& event)
{
    // Returns false for any key it does not handle. The caller then passes that key on.
    const auto is = [&](QKeySequence::StandardKey key) { return event.matches(key); };
    const QString text = m_box.text();
    const qsizetype cursor = m_box.cursorPosition();
    // Left and Right follow the direction of the text, as in QLineEdit.
    const bool forwardIsRight = !text.isRightToLeft();
    const auto character = [&](bool right) {
        return right == forwardIsRight ? nextCharacter(text, cursor) : previousCharacter(text, cursor);
    };
    const auto word = [&](bool right) {
        return right == forwardIsRight ? nextWord(text, cursor) : previousWord(text, cursor);
    };
    if (is(QKeySequence::Undo)) {
        undo();
    } else if (is(QKeySequence::Redo)) {
        redo();
    } else if (is(QKeySequence::SelectAll)) {
        m_box.selectAll();
    } else if (is(QKeySequence::Copy)) {
        copy();
    } else if (is(QKeySequence::Cut)) {
        cut();
    } else if (is(QKeySequence::Paste)) {
        if (!isReadOnly()) {
            paste();
        }
    } else if (is(QKeySequence::DeleteStartOfWord) || is(QKeySequence::DeleteEndOfWord)) {
        if (!isReadOnly()) {
            // The range from the cursor to the word boundary is selected, keeping any existing
            // anchor. The selection is then deleted as a single Other step.
            moveTo(is(QKeySequence::DeleteStartOfWord) ? previousWord(text, cursor) : nextWord(text, cursor), true);
            edit(TextEdit::Other, [&] { m_box.del(); });
        }
    } else if (is(QKeySequence::MoveToNextChar) || is(QKeySequence::SelectNextChar)) {
        moveTo(character(true), is(QKeySequence::SelectNextChar));
    } else if (is(QKeySequence::MoveToPreviousChar) || is(QKeySequence::SelectPreviousChar)) {
        moveTo(character(false), is(QKeySequence::SelectPreviousChar));
    } else if (is(QKeySequence::MoveToNextWord) || is(QKeySequence::SelectNextWord)) {
        moveTo(word(true), is(QKeySequence::SelectNextWord));
    } else if (is(QKeySequence::MoveToPreviousWord) || is(QKeySequence::SelectPreviousWord)) {
        moveTo(word(false), is(QKeySequence::SelectPreviousWord));
    } else if (is(QKeySequence::MoveToStartOfLine) || is(QKeySequence::MoveToStartOfBlock)) {
        moveTo(0, false);
    } else if (is(QKeySequence::SelectStartOfLine) || is(QKeySequence::SelectStartOfBlock)) {
        moveTo(0, true);
    } else if (is(QKeySequence::MoveToEndOfLine) || is(QKeySequence::MoveToEndOfBlock)) {
        moveTo(text.size(), false);
    } else if (is(QKeySequence::SelectEndOfLine) || is(QKeySequence::SelectEndOfBlock)) {
        moveTo(text.size(), true);
    } else if (is(QKeySequence::Delete)) {
        deleteForward();
    } else if (event.key() == Qt::Key_Backspace && (event.modifiers() & ~Qt::KeypadModifier) <= Qt::ShiftModifier) {
        if (!isReadOnly()) {
            edit(TextEdit::Backspace, [&] { m_box.backspace(); });
        }
    } else if (isTypedText(event) && !isReadOnly()) {
        // Typed text replaces any selection. It can join the Typing step before it.
        insert(event.text(), TextEdit::Typing);
    } else {
        return false;
    }
    event.accept();
    return true;
}

void LongTextEditing::inputMethod(QInputMethodEvent& event)
{
    // Only the committed string is applied; preedit text is not read. The replacement start is
    // relative to the cursor and clamped into the text. The event is accepted even when nothing
    // changes.
    if (!isReadOnly() && (!event.commitString().isEmpty() || event.replacementLength() > 0)) {
        if (event.replacementLength() > 0) {
            const qsizetype from =
                std::clamp<qsizetype>(m_box.cursorPosition() + event.replacementStart(), 0, m_box.text().size());
            m_box.setSelection(static_cast<int>(from), event.replacementLength());
        }
        insert(event.commitString());
    }
    event.accept();
}

QMenu* LongTextEditing::contextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const bool writable = !isReadOnly();
    const bool selected = m_box.hasSelectedText();
    const auto add = [&](const QString& name, QKeySequence::StandardKey key, bool enabled, auto done) {
        // The shortcut follows a tab, in native form. UnknownKey gives an empty shortcut, so
        // Delete shows none.
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(shortcut.isEmpty() ? name : name + u'\t' + shortcut);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, done);
    };
    // QLineEdit::tr uses QLineEdit's translation context, so these entries share its translations.
    add(QLineEdit::tr("&Undo"), QKeySequence::Undo, canUndo(), [this] { undo(); });
    add(QLineEdit::tr("&Redo"), QKeySequence::Redo, canRedo(), [this] { redo(); });
    menu->addSeparator();
    add(QLineEdit::tr("Cu&t"), QKeySequence::Cut, writable && selected, [this] { cut(); });
    add(QLineEdit::tr("&Copy"), QKeySequence::Copy, selected, [this] { copy(); });
    add(QLineEdit::tr("&Paste"), QKeySequence::Paste, writable && !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { paste(); });
    add(QLineEdit::tr("Delete"), QKeySequence::UnknownKey, writable && selected, [this] { deleteForward(); });
    menu->addSeparator();
    add(QLineEdit::tr("Select All"), QKeySequence::SelectAll, !m_box.text().isEmpty(), [this] { m_box.selectAll(); });
    return menu;
}

} // namespace tickwright
