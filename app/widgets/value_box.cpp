// SPDX-License-Identifier: MIT
#include "app/widgets/value_box.h"

#include "app/widgets/fitted_font.h"
#include "app/widgets/long_text_editing.h"
#include "app/widgets/value_box_accessible.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QValidator>
#include <algorithm>

namespace tickwright {

namespace {

// QLineEdit keeps its text this far from the edges of its contents; the boxes take a pixel of it back at each side
// through negative text margins, so that five figures in the frame rate box need the less shrinking.
constexpr int LineEditMargin = 2;
constexpr int MarginTakenBack = 1;
// How much text round the cursor a box with a long text lays out: far more than the widest box shows.
constexpr qsizetype PartAroundCursor = 200;
// No text longer than this fits any box, even in the narrowest font.
constexpr qsizetype LongestFitting = 64;

// QLineEdit asks its validator about each new text before it lays the text out, which is the one moment at which
// the box can still keep QLineEdit from laying it out. It accepts every text.
class BeforeLayout : public QValidator {
public:
    explicit BeforeLayout(ValueBox& box) : QValidator(&box), m_box(box) {}

    State validate(QString& input, int& /*position*/) const override
    {
        m_box.textComing(input.size());
        return Acceptable;
    }

private:
    ValueBox& m_box;
};

} // namespace

ValueBox::ValueBox(const QString& text, const QFont& font, QWidget* parent)
    : QLineEdit(parent), m_fonts(fontsToFit(font)), m_hints(inputMethodHints())
{
    installValueBoxAccessibility();
    setFont(font);
    setValidator(new BeforeLayout(*this));
    // Connected first, so that it sees each change before the window's handlers do.
    m_editing = new LongTextEditing(*this);
    setTextMargins(-MarginTakenBack, 0, -MarginTakenBack, 0);
    // Connected before any handler of the window, so that the font has been chosen when the handlers run.
    connect(this, &QLineEdit::textChanged, this, &ValueBox::fitText);
    textComing(text.size());
    setText(text);
    // QLineEdit's cursor blinks by the timer of its editing object, a child of the box, and each blink measures
    // where the cursor lies in the whole text. The box draws the cursor of a long text itself, without blinking.
    for (QObject* child : children()) {
        if (child->inherits("QWidgetLineControl")) {
            child->installEventFilter(this);
        }
    }
    // QLineEdit repaints only round its own idea of the cursor, which a long text scrolls away from.
    const auto repaintLong = [this] {
        if (holdsLongText()) {
            update();
        }
    };
    connect(this, &QLineEdit::cursorPositionChanged, this, repaintLong);
    connect(this, &QLineEdit::selectionChanged, this, repaintLong);
    connect(this, &QLineEdit::cursorPositionChanged, this, &ValueBox::followCursor);
    connect(this, &QLineEdit::textChanged, this, &ValueBox::followCursor);
}

bool ValueBox::eventFilter(QObject* watched, QEvent* event)
{
    return (event->type() == QEvent::Timer && holdsLongText()) || QLineEdit::eventFilter(watched, event);
}

void ValueBox::textComing(qsizetype length)
{
    const EchoMode mode = length > LongText ? NoEcho : Normal;
    if (mode == echoMode()) {
        return;
    }
    // Switching the echo mode lays out the text QLineEdit holds, which is already the new one: for a long text no
    // text at all. QLineEdit also takes the mode for a password's and changes the input method hints to match.
    if (mode == NoEcho) {
        m_hints = inputMethodHints();
    }
    setEchoMode(mode);
    setInputMethodHints(m_hints);
    update();
}

void ValueBox::keyPressEvent(QKeyEvent* event)
{
    if (holdsLongText() ? m_editing->keyPress(*event) : m_editing->shortTextUndoKey(*event)) {
        return;
    }
    // A paste that makes the text long switches the mode before QLineEdit takes the text.
    if (event == QKeySequence::Paste && !isReadOnly()) {
        textComing(text().size() - selectedText().size() + QGuiApplication::clipboard()->text().size());
    }
    QLineEdit::keyPressEvent(event);
}

void ValueBox::inputMethodEvent(QInputMethodEvent* event)
{
    // QLineEdit lays its text out for a commit before it asks its validator.
    if (holdsLongText() ||
        text().size() - selectedText().size() + event->commitString().size() - event->replacementLength() > LongText) {
        textComing(LongText + 1);
        m_editing->inputMethod(*event);
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void ValueBox::mousePressEvent(QMouseEvent* event)
{
    if (!holdsLongText()) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // The third click of a triple click selects the whole text, as QLineEdit's does.
    if (m_tripleClick.isValid() &&
        m_tripleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (event->position() - m_tripleClickAt).manhattanLength() < QApplication::startDragDistance()) {
        m_tripleClick.invalidate();
        selectAll();
        event->accept();
        return;
    }
    const qsizetype position = positionAt(event->position());
    if (!m_drawnFocused) {
        // The click that gives the focus lands on the text's beginning, which the view goes on showing.
        m_view = {};
    }
    m_editing->moveTo(position, event->modifiers() & Qt::ShiftModifier);
    m_selecting = true;
    event->accept();
}

void ValueBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!holdsLongText()) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        m_editing->moveTo(positionAt(event->position()), true);
    }
    event->accept();
}

void ValueBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (!holdsLongText()) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        m_editing->copy(QClipboard::Selection);
    } else if (event->button() == Qt::MiddleButton && !isReadOnly() &&
               QGuiApplication::clipboard()->supportsSelection()) {
        m_editing->moveTo(positionAt(event->position()), false);
        m_editing->paste(QClipboard::Selection);
    }
    event->accept();
}

void ValueBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!holdsLongText()) {
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_editing->selectWordAt(positionAt(event->position()));
        m_editing->copy(QClipboard::Selection);
        m_selecting = false;
        m_tripleClick.start();
        m_tripleClickAt = event->position();
    }
    event->accept();
}

void ValueBox::contextMenuEvent(QContextMenuEvent* event)
{
    // QLineEdit's own menu would neither copy a long text nor undo through the box's history.
    if (!holdsLongText() && !m_editing->hasHistory()) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    QMenu* menu = m_editing->contextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ValueBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (!holdsLongText()) {
        QLineEdit::dragMoveEvent(event);
        return;
    }
    if (!isReadOnly() && event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void ValueBox::dropEvent(QDropEvent* event)
{
    const QString dropped = event->mimeData()->text();
    if (!holdsLongText() || isReadOnly() || dropped.isNull()) {
        QLineEdit::dropEvent(event);
        return;
    }
    m_editing->moveTo(positionAt(event->position()), false);
    m_editing->insert(dropped);
    event->acceptProposedAction();
}

bool ValueBox::fits(const QFont& font, const QString& text) const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    // The cursor takes one pixel more after the last character.
    const int room = contents.width() - 2 * LineEditMargin;
    const int height = QFontMetrics(font, this).height();
    return qRound(QFontMetricsF(font, this).horizontalAdvance(text)) + 1 <= room && height <= contents.height();
}

void ValueBox::fitText()
{
    const QString all = text();
    const QFont* chosen = nullptr;
    if (all.size() <= LongestFitting) {
        chosen = firstFitting(m_fonts, [&](const QFont& font) { return fits(font, all); });
    }
    m_fits = chosen != nullptr;
    // A text too long for every font shows as much of its beginning as the condensed face holds at full size. A long
    // text keeps the font it finds: QLineEdit lays its whole text out again for a new font.
    if (all.size() > LongText) {
        return;
    }
    const QFont& font = m_fits ? *chosen : m_fonts.at(1);
    if (font != this->font()) {
        setFont(font);
    }
}

void ValueBox::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    fitText();
}

void ValueBox::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        fitText();
    }
}

QRect ValueBox::lineRect() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const QRect margins = contents.marginsRemoved(textMargins()).adjusted(LineEditMargin, 0, -LineEditMargin, 0);
    // The condensed face at full size, whatever font a long text has kept.
    const int height = QFontMetrics(m_fonts.at(1), this).height();
    return {margins.x(), margins.y() + (margins.height() - height + 1) / 2, margins.width(), height};
}

void ValueBox::paintEvent(QPaintEvent* event)
{
    // A text that fits, and a short one being edited, QLineEdit draws as ever. A long one it holds in NoEcho mode
    // and would not draw; measuring it whole on every repaint would take seconds for a megabyte of mixed-direction
    // text besides. The box draws only the part of it that can be seen.
    if (!holdsLongText() && (m_fits || hasFocus())) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setClipRect(style()->subElementRect(QStyle::SE_LineEditContents, &panel, this));
    painter.setFont(m_fonts.at(1));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    paintPart(painter, lineRect());
}

std::pair<qsizetype, qreal> ValueBox::layOutPart(QTextLayout& layout, bool focused, int width) const
{
    const QString all = text();
    const qsizetype cursor = focused ? cursorPosition() : 0;
    // With the focus the view stays where it was, as QLineEdit's does, while the cursor stays in sight: a click or a
    // drag selects what the user sees. Without it the view shows the text's beginning.
    qsizetype start = focused ? std::clamp<qsizetype>(m_view.start, 0, all.size()) : 0;
    qreal scroll = focused ? m_view.scroll : 0.0;
    if (cursor < start || cursor > start + PartAroundCursor) {
        start = cursor < start ? cursor : cursor - PartAroundCursor;
        scroll = 0.0;
    }
    const auto [from, to] = wholeCharacters(all, start, cursor + PartAroundCursor);
    layout.setText(shown(all.mid(from, to - from)));
    layout.setFont(m_fonts.at(1));
    QTextOption option;
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const qreal cursorX = layout.lineAt(0).cursorToX(static_cast<int>(cursor - from));
    if (cursorX < scroll) {
        scroll = cursorX;
    } else if (cursorX >= scroll + width) {
        scroll = cursorX - width + 1.0;
    }
    return {from, scroll};
}

void ValueBox::followCursor()
{
    if (holdsLongText() && hasFocus()) {
        QTextLayout layout(QString(), m_fonts.at(1), this);
        const auto [from, scroll] = layOutPart(layout, true, lineRect().width());
        m_view = {from, scroll};
    }
}

// Without the focus: the text's beginning, its most significant figures, cut short with an ellipsis. With the
// focus: the stretch of text round the cursor, with the cursor and the selection, the cursor kept in sight.
void ValueBox::paintPart(QPainter& painter, const QRect& line) const
{
    m_drawnFocused = hasFocus();
    if (!m_drawnFocused) {
        const QString all = text();
        const auto [from, to] = wholeCharacters(all, 0, PartAroundCursor);
        const QString beginning = shown(all.mid(from, to - from));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(beginning, Qt::ElideRight, line.width()));
        return;
    }
    QTextLayout layout(QString(), painter.font(), this);
    const auto [from, scroll] = layOutPart(layout, true, line.width());
    const qsizetype to = from + layout.text().size();
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        const qsizetype start = std::clamp<qsizetype>(selectionStart(), from, to);
        const qsizetype end = std::clamp<qsizetype>(selectionEnd(), from, to);
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(start - from);
        range.length = static_cast<int>(end - start);
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    const QPointF origin(line.x() - scroll, line.y());
    layout.draw(&painter, origin, selections);
    layout.drawCursor(&painter, origin, static_cast<int>(cursorPosition() - from), 1);
}

qsizetype ValueBox::positionAt(QPointF point) const
{
    if (!holdsLongText()) {
        // QLineEdit::cursorPositionAt() changes nothing, but is not const.
        return const_cast<ValueBox*>(this)->cursorPositionAt(point.toPoint());
    }
    const QRect line = lineRect();
    QTextLayout layout(QString(), m_fonts.at(1), this);
    const auto [from, scroll] = layOutPart(layout, m_drawnFocused, line.width());
    return from + layout.lineAt(0).xToCursor(point.x() - line.x() + scroll);
}

QRect ValueBox::characterRect(qsizetype position) const
{
    const QRect line = lineRect();
    if (!holdsLongText()) {
        // A short text is laid out whole by QLineEdit, aligned as the box aligns it.
        QTextLayout layout(shown(text()), font(), this);
        layout.beginLayout();
        const QTextLine textLine = layout.createLine();
        layout.endLayout();
        const qreal slack = std::max(0.0, line.width() - textLine.naturalTextWidth());
        const qreal shift = (alignment() & Qt::AlignHCenter) ? slack / 2 : (alignment() & Qt::AlignRight) ? slack : 0;
        const qreal left = textLine.cursorToX(static_cast<int>(position));
        const qreal right = textLine.cursorToX(static_cast<int>(position + 1));
        return QRectF(line.x() + shift + std::min(left, right), line.y(), std::abs(right - left), line.height())
            .toAlignedRect();
    }
    QTextLayout layout(QString(), m_fonts.at(1), this);
    const auto [from, scroll] = layOutPart(layout, m_drawnFocused, line.width());
    const QTextLine textLine = layout.lineAt(0);
    const int inPart = static_cast<int>(position - from);
    if (inPart < 0 || inPart >= layout.text().size()) {
        return {};
    }
    const qreal left = textLine.cursorToX(inPart);
    const qreal right = textLine.cursorToX(inPart + 1);
    return QRectF(line.x() - scroll + std::min(left, right), line.y(), std::abs(right - left), line.height())
        .toAlignedRect();
}

} // namespace tickwright
