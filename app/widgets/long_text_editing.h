// SPDX-License-Identifier: MIT
#pragma once

// The editing of a box whose text is too long for QLineEdit to lay out on every change. Such a box keeps its
// QLineEdit in NoEcho mode, in which a change costs next to nothing but in which QLineEdit no longer moves its cursor
// by characters or words, copies, or undoes; the box does that here, through QLineEdit's public API, on a few
// characters round the cursor. It also keeps the undo history of every change that involves a long text, since
// QLineEdit's own cannot undo one without laying it out; short texts keep QLineEdit's history and editing.

#include <QClipboard>
#include <QObject>
#include <QString>
#include <vector>

class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QWidget;

namespace tickwright {

class ValueBox;

// [from, to) clamped to the text and widened so as not to split a surrogate pair.
std::pair<qsizetype, qsizetype> wholeCharacters(const QString& text, qsizetype from, qsizetype to);
// As QLineEdit shows and lays out a text: control characters as spaces.
QString shown(QString part);

// Cursor positions as QLineEdit's layout of the whole text gives them, found on a few characters round `position`:
// the next and previous grapheme boundaries, and the next and previous word starts.
qsizetype nextCharacter(const QString& text, qsizetype position);
qsizetype previousCharacter(const QString& text, qsizetype position);
qsizetype nextWord(const QString& text, qsizetype position);
qsizetype previousWord(const QString& text, qsizetype position);

// The cursor and the other end of the selection, which is the cursor itself without a selection.
struct Caret {
    qsizetype cursor = 0;
    qsizetype anchor = 0;
    bool operator==(const Caret&) const = default;
};
Caret caretOf(const QLineEdit& box);
void setCaret(QLineEdit& box, Caret caret);

// One change of a text: at `at`, `removed` replaced with `inserted`.
struct TextEdit {
    enum Kind { Typing, Backspace, Delete, Other };
    qsizetype at = 0;
    QString removed;
    QString inserted;
    Caret before;
    Caret after;
    Kind kind = Other;
};

// Undo steps. Keys typed one after another, and runs of Backspace or Delete, are one step, as in QLineEdit.
class TextHistory {
public:
    void record(TextEdit edit, bool separate);
    void clear() { m_edits.clear(), m_done = 0; }
    void dropRedo() { m_edits.resize(m_done); }
    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_edits.size(); }
    const TextEdit& undo() { return m_edits.at(--m_done); }
    const TextEdit& redo() { return m_edits.at(m_done++); }

private:
    std::vector<TextEdit> m_edits;
    size_t m_done = 0;
};

class LongTextEditing : public QObject {
public:
    explicit LongTextEditing(ValueBox& box);

    // A key for a box with a long text; false for one that QLineEdit is to handle.
    bool keyPress(QKeyEvent& event);
    // Undo or Redo of a short text that QLineEdit's history cannot take, when that of the box can.
    bool shortTextUndoKey(QKeyEvent& event);
    void inputMethod(QInputMethodEvent& event);

    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    // Whether the box's history holds steps, which QLineEdit's own context menu would not offer.
    bool hasHistory() const { return m_history.canUndo() || m_history.canRedo(); }

    void insert(const QString& text, TextEdit::Kind kind = TextEdit::Other);
    void moveTo(qsizetype position, bool mark);
    void selectWordAt(qsizetype position);
    void copy(QClipboard::Mode mode = QClipboard::Clipboard) const;
    void cut();
    void paste(QClipboard::Mode mode = QClipboard::Clipboard);
    void deleteForward();

    // Undo, Redo, Cut, Copy, Paste, Delete and Select All, as QLineEdit offers them, done by the box.
    QMenu* contextMenu(QWidget* parent);

private:
    bool isReadOnly() const;
    template <typename Change> void edit(TextEdit::Kind kind, Change change);
    void apply(const TextEdit& edit, bool forward);
    void forgetLineEditHistory();
    void textChanged(const QString& text);
    void caretChanged();

    ValueBox& m_box;
    TextHistory m_history;
    // The text and caret before the change that comes next.
    QString m_text;
    Caret m_caret;
    TextEdit::Kind m_kind = TextEdit::Other;
    bool m_edited = false;   // the change is an edit, not a new text set by the program
    bool m_applying = false; // the box changes the text itself and records the change itself
    bool m_holdCaret = false;
    bool m_separate = false; // the caret moved since the last change: the next is a step of its own
};

} // namespace tickwright
