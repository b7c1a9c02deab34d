// SPDX-License-Identifier: MIT
// A box with a text too long for QLineEdit to lay out on every change edits, undoes, answers the mouse and reads to
// screen readers as QLineEdit does with a short text, and never has QLineEdit lay the long text out.

#include "app/widgets/value_box.h"
#include "tests/support/window_test.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

namespace tickwright::testing {
namespace {

// Combining marks, a surrogate pair, word separators, spaces, digits and right-to-left letters; then, after a space,
// the filler that makes the text long, or a few characters of it that keep it short.
const QString Start = QStringLiteral("one, two  thr\u00e9e-(x)e\u0301f 12.5 \U0001F600! \u05d0\u05d1 end ");
constexpr qsizetype LongFiller = 3000;
constexpr qsizetype ShortFiller = 6;

using Step = std::function<void(QLineEdit*)>;

Step press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return [=](QLineEdit* box) { QTest::keyClick(box, key, modifiers); };
}

Step type(const char* text)
{
    return [=](QLineEdit* box) { QTest::keyClicks(box, QString::fromUtf8(text)); };
}

// Where the box shows the cursor position `position`, as the user sees it: the first x that a click turns into it.
int xOf(QLineEdit* box, qsizetype position)
{
    box->grab(); // laid out and drawn as on screen
    const auto* valueBox = qobject_cast<ValueBox*>(box);
    for (int x = 0; x < box->width(); ++x) {
        if (valueBox->positionAt(QPointF(x, box->height() / 2)) == position) {
            return x;
        }
    }
    ADD_FAILURE() << "the box does not show position " << position;
    return 0;
}

// Sent straight to the box: QTest would take a press soon after a click for a double click.
void mouse(QLineEdit* box, QEvent::Type type, int x)
{
    const QPointF at(x, box->height() / 2);
    QMouseEvent event(type, at, box->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &event);
}

// The cursor moved to the end and back to `position`: both views then show `position` at their left edge.
Step viewFrom(qsizetype position)
{
    return [=](QLineEdit* box) {
        box->end(false);
        box->grab();
        box->setCursorPosition(static_cast<int>(position));
        box->grab();
    };
}

// A drag from where the box shows one position to where it shows another, both as seen before the press.
Step drag(qsizetype from, qsizetype to)
{
    return [=](QLineEdit* box) {
        const int start = xOf(box, from);
        const int end = xOf(box, to);
        mouse(box, QEvent::MouseButtonPress, start);
        mouse(box, QEvent::MouseMove, (start + end) / 2);
        mouse(box, QEvent::MouseMove, end);
        mouse(box, QEvent::MouseButtonRelease, end);
    };
}

Step tripleClick(qsizetype at)
{
    return [=](QLineEdit* box) {
        const int x = xOf(box, at);
        for (const QEvent::Type type :
             {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
              QEvent::MouseButtonRelease, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            mouse(box, type, x);
        }
    };
}

struct Outcome {
    bool fillerKept;
    QString text;
    int cursor;
    int selectionStart;
    QString selected;
};

class LongText : public WindowTest {
protected:
    void SetUp() override { store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1")); }

    // Every change that leaves a long text in a box with QLineEdit still laying its text out.
    void watchLayouts(QLineEdit* box)
    {
        QObject::connect(box, &QLineEdit::textChanged, box, [this, box](const QString& text) {
            if (text.size() > ValueBox::LongText && box->echoMode() != QLineEdit::NoEcho) {
                ++laidOutLong;
            }
        });
    }

    int laidOutLong = 0;
};

constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;

// The same keys on the same text, once long and once short: the box's own editing of the long text leaves the text,
// cursor and selection that QLineEdit's leaves in the short one.
TEST_F(LongText, EditingKeysDoWhatQLineEditDoesWithAShortText)
{
    loadAndShow();
    QLineEdit* box = c().txtGenA;
    watchLayouts(box);
    const qsizetype mark = Start.indexOf(u'\u0301');
    const qsizetype emoji = Start.indexOf(QStringLiteral("\U0001F600"));
    const struct {
        const char* what;
        qsizetype cursor;
        qsizetype anchor;
        std::vector<Step> steps;
    } cases[] = {
        {"Right, Right, Right", 0, 0, {press(Qt::Key_Right), press(Qt::Key_Right), press(Qt::Key_Right)}},
        {"Right over a combining mark", mark - 1, mark - 1, {press(Qt::Key_Right)}},
        {"Left over a combining mark", mark + 1, mark + 1, {press(Qt::Key_Left)}},
        {"Right over a surrogate pair", emoji, emoji, {press(Qt::Key_Right)}},
        {"Right with a selection", 5, 2, {press(Qt::Key_Right)}},
        {"Left with a selection", 2, 5, {press(Qt::Key_Left)}},
        {"Shift+Right twice, Shift+Left",
         3,
         3,
         {press(Qt::Key_Right, Shift), press(Qt::Key_Right, Shift), press(Qt::Key_Left, Shift)}},
        {"Shift+Left past the anchor",
         4,
         2,
         {press(Qt::Key_Left, Shift), press(Qt::Key_Left, Shift), press(Qt::Key_Left, Shift)}},
        {"Ctrl+Right over words and separators",
         0,
         0,
         {press(Qt::Key_Right, Ctrl), press(Qt::Key_Right, Ctrl), press(Qt::Key_Right, Ctrl),
          press(Qt::Key_Right, Ctrl), press(Qt::Key_Right, Ctrl), press(Qt::Key_Right, Ctrl),
          press(Qt::Key_Right, Ctrl), press(Qt::Key_Right, Ctrl)}},
        {"Ctrl+Left over words and separators",
         40,
         40,
         {press(Qt::Key_Left, Ctrl), press(Qt::Key_Left, Ctrl), press(Qt::Key_Left, Ctrl), press(Qt::Key_Left, Ctrl),
          press(Qt::Key_Left, Ctrl), press(Qt::Key_Left, Ctrl)}},
        {"Ctrl+Shift+Right, Ctrl+Shift+Left",
         2,
         2,
         {press(Qt::Key_Right, Ctrl | Shift), press(Qt::Key_Right, Ctrl | Shift), press(Qt::Key_Left, Ctrl | Shift)}},
        {"Shift+Home", 10, 10, {press(Qt::Key_Home, Shift)}},
        {"Home", 10, 12, {press(Qt::Key_Home)}},
        {"Delete a letter with its combining mark", mark - 1, mark - 1, {press(Qt::Key_Delete)}},
        {"Delete a surrogate pair", emoji, emoji, {press(Qt::Key_Delete)}},
        {"Delete a selection", 3, 8, {press(Qt::Key_Delete)}},
        {"Backspace a surrogate pair", emoji + 2, emoji + 2, {press(Qt::Key_Backspace)}},
        {"Backspace a combining mark alone", mark + 1, mark + 1, {press(Qt::Key_Backspace)}},
        {"Backspace a selection", 8, 3, {press(Qt::Key_Backspace)}},
        {"Ctrl+Backspace", 8, 8, {press(Qt::Key_Backspace, Ctrl)}},
        {"Ctrl+Backspace with a selection", 10, 8, {press(Qt::Key_Backspace, Ctrl)}},
        {"Ctrl+Delete", 3, 3, {press(Qt::Key_Delete, Ctrl)}},
        {"Ctrl+Delete with a selection", 10, 8, {press(Qt::Key_Delete, Ctrl)}},
        {"type over a selection", 2, 6, {type("xyz")}},
        {"type, undo", 4, 4, {type("abc"), press(Qt::Key_Z, Ctrl)}},
        {"type, move, type, undo twice, redo",
         4,
         4,
         {type("ab"), press(Qt::Key_Left), type("c"), press(Qt::Key_Z, Ctrl), press(Qt::Key_Z, Ctrl),
          press(Qt::Key_Z, Ctrl | Shift)}},
        {"type, Backspace twice, undo",
         8,
         8,
         {type("q"), press(Qt::Key_Backspace), press(Qt::Key_Backspace), press(Qt::Key_Z, Ctrl)}},
        {"Delete twice, undo, redo",
         0,
         0,
         {press(Qt::Key_Delete), press(Qt::Key_Delete), press(Qt::Key_Z, Ctrl), press(Qt::Key_Y, Ctrl)}},
        {"type over a selection, undo, redo", 2, 6, {type("x"), press(Qt::Key_Z, Ctrl), press(Qt::Key_Y, Ctrl)}},
        {"Ctrl+Backspace, undo", 8, 8, {press(Qt::Key_Backspace, Ctrl), press(Qt::Key_Z, Ctrl)}},
        {"cut, Ctrl+Right, paste, undo",
         0,
         3,
         {press(Qt::Key_X, Ctrl), press(Qt::Key_Right, Ctrl), press(Qt::Key_V, Ctrl), press(Qt::Key_Z, Ctrl)}},
        {"copy, paste over a selection",
         0,
         4,
         {press(Qt::Key_C, Ctrl), press(Qt::Key_Right, Ctrl | Shift), press(Qt::Key_V, Ctrl)}},
        // The mouse, on what the box shows.
        {"drag to the right", 12, 12, {viewFrom(12), drag(13, 15)}},
        {"drag to the left", 12, 12, {viewFrom(12), drag(15, 12)}},
        {"drag, type", 12, 12, {viewFrom(12), drag(13, 15), type("x")}},
        {"triple click", 12, 12, {viewFrom(12), tripleClick(13)}},
        {"triple click, type", 12, 12, {viewFrom(12), tripleClick(13), type("5")}},
    };
    box->setFocus();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const auto outcome = [&](qsizetype filler) {
            box->setText(Start + QString(filler, u'z'));
            EXPECT_EQ(qobject_cast<ValueBox*>(box)->holdsLongText(), filler == LongFiller);
            if (row.cursor == row.anchor) {
                box->setCursorPosition(static_cast<int>(row.cursor));
            } else {
                box->setSelection(static_cast<int>(row.anchor), static_cast<int>(row.cursor - row.anchor));
            }
            for (const Step& step : row.steps) {
                step(box);
            }
            QString text = box->text();
            // The filler is the text's end and stays as it was, but where all of the text is replaced; a selection
            // of it all is told by where it starts and ends.
            const bool fillerKept = text.endsWith(QString(filler, u'z'));
            if (fillerKept) {
                text.chop(filler);
            }
            EXPECT_EQ(stored(QStringLiteral("GenA")), box->text());
            QString selected = box->selectedText();
            if (fillerKept && selected.endsWith(QString(filler, u'z'))) {
                selected = QStringLiteral("%1 up to the end").arg(selected.size() - filler);
            }
            const int cursor = box->cursorPosition() == box->text().size() ? -1 : box->cursorPosition();
            return Outcome{fillerKept, text, cursor, box->selectionStart(), selected};
        };
        const Outcome expected = outcome(ShortFiller);
        const Outcome got = outcome(LongFiller);
        EXPECT_EQ(got.fillerKept, expected.fillerKept);
        EXPECT_EQ(got.text, expected.text);
        EXPECT_EQ(got.cursor, expected.cursor);
        EXPECT_EQ(got.selectionStart, expected.selectionStart);
        EXPECT_EQ(got.selected, expected.selected);
    }
    EXPECT_EQ(laidOutLong, 0);
}

// Undo and redo across the change from a short text to a long one and back, with keys and with the context menu's
// actions, give back each text exactly, and QLineEdit never lays out a long one.
TEST_F(LongText, UndoAndRedoCrossBetweenShortAndLongTexts)
{
    loadAndShow();
    QLineEdit* box = c().txtGenA;
    watchLayouts(box);
    const QString text = QStringLiteral("<b>x</b>\u00e9\u202e").repeated(20000);
    box->setFocus();
    box->setText(QStringLiteral("12"));
    QTest::keyClicks(box, QStringLiteral("3"));
    QApplication::clipboard()->setText(text);
    pressAndRelease(box, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(box->text() == QStringLiteral("123") + text);
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->text(), QStringLiteral("123")) << "the paste undone";
    EXPECT_FALSE(qobject_cast<ValueBox*>(box)->holdsLongText());
    EXPECT_EQ(box->cursorPosition(), 3);
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(box->text() == QStringLiteral("123") + text) << "the paste done again";
    box->selectAll();
    pressAndRelease(box, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(box->text().isEmpty());
    QTest::keyClicks(box, QStringLiteral("45"));
    EXPECT_EQ(box->text(), QStringLiteral("45"));
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(box->text().isEmpty()) << "QLineEdit undoes the typing";
    pressAndRelease(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(box->text() == QStringLiteral("123") + text) << "the cut undone";
    EXPECT_EQ(box->selectedText().size(), box->text().size()) << "with its selection";
    pressAndRelease(box, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(box->text().isEmpty()) << "the cut done again";
    EXPECT_TRUE(stored(QStringLiteral("GenA")).isEmpty());

    // The context menu of a box whose history is the box's own.
    const auto menuAction = [&](const QString& name) {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, box->rect().center(), box->mapToGlobal(QPoint()));
        QApplication::sendEvent(box, &event);
        QMenu* menu = box->findChild<QMenu*>();
        EXPECT_NE(menu, nullptr);
        QAction* found = nullptr;
        for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
            if (action->text().startsWith(name)) {
                found = action;
            }
        }
        EXPECT_NE(found, nullptr) << name.toStdString();
        if (found && found->isEnabled()) {
            found->trigger();
        }
        delete menu;
    };
    menuAction(QStringLiteral("&Undo"));
    EXPECT_TRUE(box->text() == QStringLiteral("123") + text) << "the cut undone from the menu";
    box->setSelection(3, 8);
    menuAction(QStringLiteral("&Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), text.left(8));
    menuAction(QStringLiteral("Delete"));
    EXPECT_TRUE(box->text() == QStringLiteral("123") + text.mid(8));
    menuAction(QStringLiteral("&Undo"));
    menuAction(QStringLiteral("&Redo"));
    EXPECT_TRUE(box->text() == QStringLiteral("123") + text.mid(8));
    EXPECT_TRUE(stored(QStringLiteral("GenA")) == box->text());
    EXPECT_EQ(laidOutLong, 0);
}

// A click puts the cursor where the box shows the character clicked; a shift click, a drag and a double click select
// from it. The box is narrow: the characters clicked are those it shows with the cursor at the start.
TEST_F(LongText, MouseSetsTheCursorAndSelectsInWhatTheBoxShows)
{
    loadAndShow();
    QLineEdit* box = c().txtGenA;
    const QString text = QStringLiteral("abcd efgh ").repeated(500);
    box->setText(text);
    box->setFocus();
    box->home(false);
    box->grab();
    const auto* valueBox = qobject_cast<ValueBox*>(box);
    const int y = box->height() / 2;
    const QRect second = valueBox->characterRect(1);
    const QRect third = valueBox->characterRect(2);
    const QRect fifth = valueBox->characterRect(4);
    ASSERT_FALSE(third.isEmpty());
    ASSERT_LT(second.right(), third.left() + 1);
    // Sent straight to the box: QTest would take a press soon after a click for a double click.
    const auto mouse = [&](QEvent::Type type, int x, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, QPointF(x, y), box->mapToGlobal(QPointF(x, y)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
        QApplication::sendEvent(box, &event);
    };
    const auto click = [&](int x, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, x, modifiers);
        mouse(QEvent::MouseButtonRelease, x, modifiers);
    };
    click(1);
    EXPECT_EQ(box->cursorPosition(), 0);
    click(third.left() + 1);
    EXPECT_EQ(box->cursorPosition(), 2);
    click(third.right());
    EXPECT_EQ(box->cursorPosition(), 3);
    box->home(false);
    click(fifth.left() + 1, Qt::ShiftModifier);
    EXPECT_EQ(box->selectedText(), QStringLiteral("abcd"));

    box->home(false);
    mouse(QEvent::MouseButtonPress, second.left() + 1);
    mouse(QEvent::MouseMove, fifth.left() + 1);
    mouse(QEvent::MouseButtonRelease, fifth.left() + 1);
    EXPECT_EQ(box->selectedText(), QStringLiteral("bcd"));
    EXPECT_EQ(box->cursorPosition(), 4);
    box->home(false);
    mouse(QEvent::MouseButtonDblClick, third.left() + 1);
    EXPECT_EQ(box->selectedText(), QStringLiteral("abcd"));
    EXPECT_TRUE(box->text() == text);
}

std::string describe(const QAccessible::State& state)
{
    std::string bits;
    for (size_t i = 0; i < sizeof state; ++i) {
        bits += std::to_string(reinterpret_cast<const unsigned char*>(&state)[i]) + " ";
    }
    return bits;
}

QAccessibleTextInterface* textOf(QAccessibleInterface* iface)
{
    return iface ? iface->textInterface() : nullptr;
}

// Screen readers read a box as Qt reads a plain line edit with the same text, name and tooltip, whether the text is
// short or long; Qt's own reading of a line edit in NoEcho mode would give them nothing.
TEST_F(LongText, ScreenReadersReadTheBoxAsAPlainLineEdit)
{
    loadAndShow();
    QLineEdit* box = c().txtGenA;
    QLineEdit plain;
    plain.setAccessibleName(box->accessibleName());
    plain.setToolTip(box->toolTip());
    plain.setMaxLength(box->maxLength());
    const QString longText = QStringLiteral("7").repeated(5000) + QStringLiteral(" x");
    for (const QString& text : {QStringLiteral("12.5"), QString(), longText}) {
        SCOPED_TRACE(text.size());
        box->setText(text);
        plain.setText(text);
        box->setSelection(1, 2);
        plain.setSelection(1, 2);
        QAccessibleInterface* mine = QAccessible::queryAccessibleInterface(box);
        QAccessibleInterface* qts = QAccessible::queryAccessibleInterface(&plain);
        ASSERT_NE(textOf(mine), nullptr);
        ASSERT_NE(textOf(qts), nullptr);
        EXPECT_NE(mine->editableTextInterface(), nullptr);
        EXPECT_EQ(mine->role(), QAccessible::EditableText);
        for (const QAccessible::Text which : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
            EXPECT_TRUE(mine->text(which) == qts->text(which)) << which;
        }
        QAccessible::State state = qts->state();
        // The two widgets differ in being shown and focused, not in their text.
        state.invisible = mine->state().invisible;
        state.focused = mine->state().focused;
        state.focusable = mine->state().focusable;
        state.offscreen = mine->state().offscreen;
        state.sizeable = mine->state().sizeable;
        state.movable = mine->state().movable;
        EXPECT_TRUE(mine->state() == state) << describe(mine->state()) << " against " << describe(state);
        EXPECT_EQ(textOf(mine)->characterCount(), textOf(qts)->characterCount());
        EXPECT_TRUE(textOf(mine)->text(0, textOf(mine)->characterCount()) == text);
        EXPECT_EQ(textOf(mine)->cursorPosition(), textOf(qts)->cursorPosition());
        int start = 0;
        int end = 0;
        int qtStart = 0;
        int qtEnd = 0;
        textOf(mine)->selection(0, &start, &end);
        textOf(qts)->selection(0, &qtStart, &qtEnd);
        EXPECT_EQ(std::pair(start, end), std::pair(qtStart, qtEnd));
        EXPECT_EQ(textOf(mine)->selectionCount(), textOf(qts)->selectionCount());
    }
    // Set through the interface, as a screen reader's user may.
    textOf(QAccessible::queryAccessibleInterface(box))->setCursorPosition(4);
    EXPECT_EQ(box->cursorPosition(), 4);
    QAccessible::queryAccessibleInterface(box)->editableTextInterface()->insertText(0, QStringLiteral("9"));
    EXPECT_TRUE(box->text() == QStringLiteral("9") + longText);
    EXPECT_TRUE(stored(QStringLiteral("GenA")) == box->text());
}

// A long text stored by an earlier run is shown and edited at start-up without QLineEdit laying it out.
TEST_F(LongText, LongStoredValueAtStartUpIsHeldAndEdited)
{
    const QString text = QStringLiteral("<b>x</b>\u00e9\u202e").repeated(30000);
    store(QStringLiteral("GenA"), text);
    load();
    QLineEdit* box = c().txtGenA;
    ASSERT_TRUE(box->text() == text);
    EXPECT_TRUE(qobject_cast<ValueBox*>(box)->holdsLongText());
    window->show();
    box->setFocus();
    watchLayouts(box);
    pressAndRelease(box, Qt::Key_End);
    QTest::keyClicks(box, QStringLiteral("5"));
    pressAndRelease(box, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(box->selectedText(), QStringLiteral("5"));
    EXPECT_TRUE(stored(QStringLiteral("GenA")) == text + QStringLiteral("5"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    EXPECT_TRUE(iface->text(QAccessible::Value) == text + QStringLiteral("5"));
    EXPECT_EQ(laidOutLong, 0);
}

} // namespace
} // namespace tickwright::testing
