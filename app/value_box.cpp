// SPDX-License-Identifier: MIT
#include "app/value_box.h"

#include "app/fitted_font.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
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

// [from, to) widened so as not to split a surrogate pair.
std::pair<qsizetype, qsizetype> wholeCharacters(const QString& text, qsizetype from, qsizetype to)
{
    from = std::clamp<qsizetype>(from, 0, text.size());
    to = std::clamp<qsizetype>(to, from, text.size());
    if (from > 0 && text.at(from).isLowSurrogate()) {
        --from;
    }
    if (to < text.size() && to > 0 && text.at(to).isLowSurrogate()) {
        ++to;
    }
    return {from, to};
}

// As QLineEdit shows it: control characters as spaces.
QString shown(QString part)
{
    for (QChar& c : part) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || c == QChar::ObjectReplacementCharacter) {
            c = QLatin1Char(' ');
        }
    }
    return part;
}

// `font` drawn without the shaping engine wherever the script allows it, and so without kerning: QLineEdit lays its
// whole text out on every change, and shaping a megabyte of text costs it several times the plain glyph lookup.
// Scripts that cannot do without shaping keep it.
QFont unshaped(QFont font)
{
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    return font;
}

// QLineEdit asks its validator about each new text before it lays the text out, which is the one moment at which
// the box can still change how that layout is done. It accepts every text.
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
    : QLineEdit(parent), m_fonts(fontsToFit(font))
{
    setFont(font);
    setValidator(new BeforeLayout(*this));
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
}

bool ValueBox::eventFilter(QObject* watched, QEvent* event)
{
    return (event->type() == QEvent::Timer && text().size() > LongText) || QLineEdit::eventFilter(watched, event);
}

void ValueBox::textComing(qsizetype length)
{
    // A short text keeps its kerning; the fonts fitted to it are set after its layout, which costs little.
    if (length > LongText && !(font().styleStrategy() & QFont::PreferNoShaping)) {
        setFont(unshaped(font()));
    }
}

void ValueBox::keyPressEvent(QKeyEvent* event)
{
    // A paste from the keyboard that makes the text long changes the font while the text is still the old one, so
    // that QLineEdit lays the long text out once instead of twice.
    if (event == QKeySequence::Paste && !isReadOnly()) {
        textComing(text().size() - selectedText().size() + QGuiApplication::clipboard()->text().size());
    }
    QLineEdit::keyPressEvent(event);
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

void ValueBox::paintEvent(QPaintEvent* event)
{
    // A text that fits, and a short one being edited, QLineEdit draws as ever. For a long one it would measure the
    // whole text again on every repaint, each blink of the cursor included, which takes seconds for a megabyte of
    // mixed-direction text; the box draws only the part of it that can be seen.
    const bool isLong = text().size() > LongText;
    if (!isLong && (m_fits || hasFocus())) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    painter.setClipRect(contents);
    const QRect margins = contents.marginsRemoved(textMargins()).adjusted(LineEditMargin, 0, -LineEditMargin, 0);
    // The condensed face at full size, whatever font a long text has kept.
    painter.setFont(m_fonts.at(1));
    const int height = painter.fontMetrics().height();
    const QRect line(margins.x(), margins.y() + (margins.height() - height + 1) / 2, margins.width(), height);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    paintPart(painter, line);
}

// Without the focus: the text's beginning, its most significant figures, cut short with an ellipsis. With the
// focus: the stretch of text round the cursor, with the cursor and the selection, the cursor kept in sight.
void ValueBox::paintPart(QPainter& painter, const QRect& line) const
{
    const QString all = text();
    if (!hasFocus()) {
        const auto [from, to] = wholeCharacters(all, 0, PartAroundCursor);
        const QString beginning = shown(all.mid(from, to - from));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(beginning, Qt::ElideRight, line.width()));
        return;
    }
    const qsizetype cursor = cursorPosition();
    const auto [from, to] = wholeCharacters(all, cursor - PartAroundCursor, cursor + PartAroundCursor);
    QTextLayout layout(shown(all.mid(from, to - from)), painter.font(), this);
    QTextOption option;
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    const int cursorInPart = static_cast<int>(cursor - from);
    const qreal cursorX = textLine.cursorToX(cursorInPart);
    const qreal scroll = cursorX < line.width() ? 0.0 : cursorX - line.width() + 1.0;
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
    layout.drawCursor(&painter, origin, cursorInPart, 1);
}

} // namespace tickwright
