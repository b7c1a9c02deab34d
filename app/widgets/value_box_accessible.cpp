// SPDX-License-Identifier: MIT
#include "app/widgets/value_box_accessible.h"

#include "app/widgets/text_pieces.h"
#include "app/widgets/value_box.h"

#include <QAccessibleWidget>
#include <optional>
#include <utility>

namespace tickwright {

namespace {

// A screen reader's view of one ValueBox: the text, cursor and selection come from the box's own
// methods, and rectangles and positions from its positionAt() and characterRect(), so the answers
// stay the same while QLineEdit holds a long text in NoEcho mode.
class ValueBoxAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit ValueBoxAccessible(ValueBox* box) : QAccessibleWidget(box, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    QString text(QAccessible::Text t) const override
    {
        // Only the Value kind comes from the box's text. Any other kind, or an empty text, falls
        // back to what Qt gives for the widget, and a Description still empty after that falls
        // back to the placeholder text.
        QString text = t == QAccessible::Value ? box()->text() : QString();
        if (text.isEmpty()) {
            text = QAccessibleWidget::text(t);
        }
        if (text.isEmpty() && t == QAccessible::Description) {
            text = box()->placeholderText();
        }
        return text;
    }

    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t == QAccessible::Value) {
            box()->setText(text);
        } else {
            QAccessibleWidget::setText(t, text);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // editable and readOnly are always set opposite to each other, following isReadOnly(); the
        // text counts as selectable either way.
        state.editable = !box()->isReadOnly();
        state.readOnly = box()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // Both text interfaces are this same object seen through its other bases; any other type
        // is left to QAccessibleWidget.
        if (t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (t == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // The box has at most one selection, index 0; any other index gets 0 and 0. Its end is the
        // start plus the length of the selected text: with "abcdef" and "cd" selected, 2 and 4.
        if (selectionIndex == 0) {
            *startOffset = box()->selectionStart();
            *endOffset = *startOffset + static_cast<int>(box()->selectedText().size());
        }
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0) {
            box()->deselect();
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0) {
            // setSelection() takes a start and a length, so offsets 2 to 4 select two characters.
            box()->setSelection(startOffset, endOffset - startOffset);
        }
    }

    int cursorPosition() const override { return box()->cursorPosition(); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override
    {
        // A range given backwards yields an empty string.
        return startOffset > endOffset ? QString() : box()->text().mid(startOffset, endOffset - startOffset);
    }
    // Qt's own answers loop for good on some queries at the end of the text (the word at the length) and give the
    // line at the end short to screen readers, so the box finds every piece itself (textPiece()).
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        // An offset of -2 is taken as the cursor's position. textPiece() gives the piece's start
        // and end or nothing, and answer() turns that into the offsets and the text.
        return answer(textPiece(box()->text(), type, offset == -2 ? cursorPosition() : offset, TextSide::Before),
                      startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        return answer(textPiece(box()->text(), type, offset == -2 ? cursorPosition() : offset, TextSide::After),
                      startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override
    {
        return answer(textPiece(box()->text(), type, offset == -2 ? cursorPosition() : offset, TextSide::At),
                      startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(box()->text().size()); }

    QRect characterRect(int offset) const override
    {
        const QRect rect = box()->characterRect(offset);
        // An empty rectangle, for a character the box gives no place, stays empty. Any other
        // rectangle is moved from the box's coordinates to the screen's by the box's top-left
        // corner on screen.
        return rect.isEmpty() ? QRect() : rect.translated(box()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        // The point comes in screen coordinates, and positionAt() wants the box's.
        return static_cast<int>(box()->positionAt(box()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The cursor is put at the end and then at the start, so the box scrolls toward each in
        // turn and the cursor ends at the substring's start.
        box()->setCursorPosition(endIndex);
        box()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        // A line edit's text has no attributes.
        *startOffset = *endOffset = offset;
        return QString();
    }

    void deleteText(int startOffset, int endOffset) override
    {
        // Each edit rebuilds the whole text and sets it with setText(), which also clears the
        // selection and the undo history and moves the cursor to the end.
        box()->setText(box()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override { box()->setText(box()->text().insert(offset, text)); }
    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        box()->setText(box()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    // The widget is always the ValueBox given to the constructor, so the downcast holds.
    ValueBox* box() const { return static_cast<ValueBox*>(widget()); }

    QString answer(std::optional<std::pair<qsizetype, qsizetype>> piece, int* startOffset, int* endOffset) const
    {
        // No piece: both offsets become -1 and the text is empty.
        if (!piece) {
            *startOffset = *endOffset = -1;
            return QString();
        }
        *startOffset = static_cast<int>(piece->first);
        *endOffset = static_cast<int>(piece->second);
        // Otherwise the text between the offsets: the piece (4, 7) of "one two" is "two".
        return box()->text().mid(piece->first, piece->second - piece->first);
    }
};

QAccessibleInterface* valueBoxInterface(const QString& className, QObject* object)
{
    // Qt calls each installed factory with the class name from the object's meta-object, namespace
    // included. Any other class, or an object that is no widget, gets nullptr and is left to the
    // other factories.
    if (className == QLatin1String("tickwright::ValueBox") && object && object->isWidgetType()) {
        return new ValueBoxAccessible(static_cast<ValueBox*>(object));
    }
    return nullptr;
}

} // namespace

void installValueBoxAccessibility()
{
    // A function-local static is initialized once, even with calls from several threads, so the
    // factory is installed on the first call only.
    static const bool installed = [] {
        QAccessible::installFactory(valueBoxInterface);
        return true;
    }();
    (void)installed;
}

} // namespace tickwright
