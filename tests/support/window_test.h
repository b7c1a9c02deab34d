// SPDX-License-Identifier: MIT
#pragma once

// A fixture with the real window on the scripted fake platform.

#include "app/main_window/frmtickwright.h"
#include "platform/fake/fake_platform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.left(200).toStdString() << (text.size() > 200 ? "...\"" : "\"");
}

namespace tickwright::testing {

// "Tickwright/Settings/<key>", the fake store's name for a setting.
QString setting(const QString& key);

// One run of the program on a fake platform of its own, started on what `store` holds.
struct ProgramRun {
    explicit ProgramRun(std::map<QString, QString> store);
    const Controls& c() const { return window.controls(); }

    FakePlatform fake;
    frmTickwright window;
};

class WindowTest : public ::testing::Test {
protected:
    // Builds the window and runs its start-up sequence against what the fake store holds now.
    void load();
    // As load(), then shows the window with the focus in the frame rate box, as the program does.
    void loadAndShow();

    const Controls& c() const { return window->controls(); }
    WindowState& state() { return window->state(); }

    // Puts `text` into the store before load().
    void store(const QString& key, const QString& text) { fake.store()[setting(key)] = text; }
    QString stored(const QString& key) const { return fake.stored(setting(key)); }
    bool isStored(const QString& key) const { return fake.has(setting(key)); }

    // Types `text` over the whole text of `box`, key by key (each key pressed and released), as a user would after
    // selecting what the box held. Selecting raises a key release too.
    static void typeOver(QLineEdit* box, const QString& text);
    // Types `text` at the end of what `box` holds.
    static void typeAtEnd(QLineEdit* box, const QString& text);
    // Sets the text by code, then releases a key in the box, as after a paste.
    static void pasteInto(QLineEdit* box, const QString& text);
    // Deletes the whole text with the keyboard.
    static void clearByKeys(QLineEdit* box);
    static void pressAndRelease(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static void click(QPushButton* button);

    // The number of message boxes shown so far whose text starts with `prefix`.
    int boxesStartingWith(const QString& prefix) const;

    FakePlatform fake;
    std::unique_ptr<frmTickwright> window;
};

} // namespace tickwright::testing
