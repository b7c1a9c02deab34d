// SPDX-License-Identifier: MIT
#include "tests/support/window_test.h"

#include <QApplication>
#include <QTest>

namespace tickwright::testing {

QString setting(const QString& key)
{
    // For example, setting("fps") gives "Tickwright/Settings/fps".
    return QStringLiteral("Tickwright/Settings/") + key;
}

// fake is declared before window, so it is built first and the window is handed a live platform.
// The store is filled after construction but before Form_Load, so start-up reads these values.
ProgramRun::ProgramRun(std::map<QString, QString> store) : window(fake)
{
    fake.store() = std::move(store);
    window.Form_Load();
}

void WindowTest::load()
{
    // This replaces any earlier window. It is always built on the fixture's fake platform, so what
    // store() put there before this call is what start-up sees.
    window = std::make_unique<frmTickwright>(fake, nullptr, readers);
    window->Form_Load();
}

void WindowTest::loadAndShow()
{
    load();
    window->show();
    QApplication::setActiveWindow(window.get());
    c().txtFPS->setFocus();
    // An ASSERT in this void helper ends only the helper. The calling test goes on unless it
    // checks for fatal failures itself.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

void WindowTest::typeOver(QLineEdit* box, const QString& text)
{
    box->selectAll();
    QTest::keyClicks(box, text);
    // With no text, keyClicks types nothing and the selection would stay. Delete removes it, so
    // the box ends empty as the caller asked.
    if (text.isEmpty()) {
        pressAndRelease(box, Qt::Key_Delete);
    }
}

void WindowTest::typeAtEnd(QLineEdit* box, const QString& text)
{
    // false moves the cursor to the end without extending a selection, so any earlier selection is
    // dropped before typing.
    box->end(false);
    QTest::keyClicks(box, text);
}

void WindowTest::pasteInto(QLineEdit* box, const QString& text)
{
    box->setText(text);
    // The End key gives the box the key press and release that follows a paste, and it leaves the
    // cursor after the text.
    pressAndRelease(box, Qt::Key_End);
}

void WindowTest::clearByKeys(QLineEdit* box)
{
    box->selectAll();
    // With the whole text selected, a single Backspace removes all of it, as a user would.
    pressAndRelease(box, Qt::Key_Backspace);
}

void WindowTest::pressAndRelease(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(target, key, modifiers);
}

void WindowTest::click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

int WindowTest::boxesStartingWith(const QString& prefix) const
{
    int count = 0;
    for (const auto& box : fake.boxes()) {
        // Only the text of each box shown so far is compared, case-sensitively, from its first
        // character.
        if (box.request.text.startsWith(prefix)) {
            ++count;
        }
    }
    return count;
}

} // namespace tickwright::testing
