// SPDX-License-Identifier: MIT
#pragma once

// The window's text boxes: a line edit whose text is shown whole in its fixed place, narrower or smaller where it
// must be, and whose repaints and changes cost little however long a text the user pastes. While its text is long,
// the box keeps QLineEdit in NoEcho mode, in which QLineEdit lays out no text, and draws and edits the text itself
// (app/long_text_editing.h); handlers use it as any QLineEdit.

#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <vector>

class QTextLayout;

namespace tickwright {

class LongTextEditing;

class ValueBox : public QLineEdit {
    Q_OBJECT

public:
    // A text longer than this is drawn only in part, near the cursor or at its beginning.
    static constexpr qsizetype LongText = 1000;

    ValueBox(const QString& text, const QFont& font, QWidget* parent);

    // Whether the text is shown whole, in the font the box now has.
    bool showsWholeText() const { return m_fits; }

    // Called with the length of each new text before QLineEdit lays it out, by the validator the box gives itself; a
    // validator set in its place would have QLineEdit lay out a long text on every change.
    void textComing(qsizetype length);
    // Whether the text is long and QLineEdit lays none of it out.
    bool holdsLongText() const { return echoMode() == NoEcho; }

    // The cursor position nearest `point` in the part of a long text last drawn, and where a character of the text
    // is drawn, in the box's coordinates: for mouse clicks and for screen readers.
    qsizetype positionAt(QPointF point) const;
    QRect characterRect(qsizetype position) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitText();
    bool fits(const QFont& font, const QString& text) const;
    void paintPart(QPainter& painter, const QRect& line) const;
    QRect lineRect() const;
    // Lays out the part of a long text that the box shows, as it shows it with the focus or without; returns the
    // position of the part's start in the text and how far the part is scrolled left.
    std::pair<qsizetype, qreal> layOutPart(QTextLayout& layout, bool focused, int width) const;
    // Keeps the view of a long text where it is while the cursor stays in sight, and moves it just enough otherwise.
    void followCursor();

    std::vector<QFont> m_fonts;
    bool m_fits = false;
    LongTextEditing* m_editing = nullptr;
    Qt::InputMethodHints m_hints;
    // Whether the part last drawn was that round the cursor, for clicks on what the user saw.
    mutable bool m_drawnFocused = false;
    bool m_selecting = false;
    // Where the view of a long text with the focus starts in the text, and how far that part is scrolled left.
    struct View {
        qsizetype start = 0;
        qreal scroll = 0.0;
    };
    View m_view;
    // Since the double click, and where it was: a press soon after and close by is a triple click.
    QElapsedTimer m_tripleClick;
    QPointF m_tripleClickAt;
};

} // namespace tickwright
