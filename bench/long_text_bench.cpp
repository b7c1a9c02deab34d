// SPDX-License-Identifier: MIT
// Pastes a text of about a megabyte into a pattern box of the real window and prints what that costs the window:
// each change (the paste itself, a key typed at the end, Backspace, Delete in the middle, undo and redo, select all
// and type a short text, and its undo), each with the Change handler's store of the text, caret moves, a repaint of
// the box with and without the focus, and the processor time the idle window uses while the box holds the text with
// the focus; and, for comparison, the store alone and what a plain QLineEdit's layout of the text costs a change.
//
// Usage: long_text_bench [mixed|digits|both] [idle seconds]   (default: both, 3 s; QT_QPA_PLATFORM defaults to
// offscreen)

#include "app/main_window/frmtickwright.h"
#include "bench/bench_application.h"
#include "platform/qt/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringLiteral>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <utility>

namespace tickwright {
namespace {

constexpr qsizetype TextBytes = 1 << 20;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto tv = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// `unit` repeated to TextBytes bytes of UTF-8.
QString repeated(const QString& unit)
{
    const qsizetype unitBytes = unit.toUtf8().size();
    return unit.repeated(TextBytes / unitBytes);
}

template <typename Step> double millisecondsOf(Step step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void key(QWidget* target, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// Runs the event loop for `seconds` and returns the share of one core that the process used meanwhile.
double idleCorePercent(double seconds)
{
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds() - before) / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100.0;
}

bool measure(frmTickwright& window, QtPlatform& platform, const char* name, const QString& text, double idleSeconds)
{
    QLineEdit* box = window.controls().txtGenA;
    box->setText(QStringLiteral("2"));
    box->setFocus();
    box->selectAll();
    QApplication::processEvents();
    QApplication::clipboard()->setText(text);
    std::printf("%s text: %lld characters, %lld bytes of UTF-8\n", name, static_cast<long long>(text.size()),
                static_cast<long long>(text.toUtf8().size()));

    const double paste = millisecondsOf([&] {
        key(box, Qt::Key_V, Qt::ControlModifier);
        QApplication::processEvents();
    });
    if (box->text() != text) {
        std::fprintf(stderr, "the box does not hold the pasted text\n");
        return false;
    }
    const double focusedPaint = millisecondsOf([&] { box->repaint(); });
    const auto change = [&](auto step) {
        return millisecondsOf([&] {
            step();
            QApplication::processEvents();
        });
    };
    key(box, Qt::Key_End);
    const double typed = change([&] { key(box, Qt::Key_1, Qt::NoModifier, QStringLiteral("1")); });
    const double backspace = change([&] { key(box, Qt::Key_Backspace); });
    box->setCursorPosition(static_cast<int>(text.size() / 2));
    const double middleDelete = change([&] { key(box, Qt::Key_Delete); });
    const double undo = change([&] { key(box, Qt::Key_Z, Qt::ControlModifier); });
    const double redo = change([&] { key(box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); });
    const double caret = change([&] { key(box, Qt::Key_Home); });
    const double right = change([&] { key(box, Qt::Key_Right); });
    const double idle = idleCorePercent(idleSeconds);
    const double unfocusedPaint = millisecondsOf([&] {
        window.controls().txtGenB->setFocus();
        QApplication::processEvents();
        box->repaint();
    });
    box->setFocus();
    QApplication::processEvents();
    const double replaced = change([&] {
        key(box, Qt::Key_A, Qt::ControlModifier);
        key(box, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    });
    const double undoReplace = change([&] { key(box, Qt::Key_Z, Qt::ControlModifier); });
    if (box->text() != text.left(text.size() / 2) + text.mid(text.size() / 2 + 1)) {
        std::fprintf(stderr, "the box does not hold the text as edited\n");
        return false;
    }
    // The part of a change that is the Change handler's store of the whole text, not the box.
    const double store = millisecondsOf([&] {
        platform.settingsWrite({QStringLiteral("Tickwright"), QStringLiteral("Settings"), QStringLiteral("GenA")},
                               text);
    });
    // What QLineEdit's own layout of the whole text would cost each change: a plain line edit in the box's font,
    // outside the window, given the text and then one character more.
    QLineEdit plain;
    plain.setMaxLength(box->maxLength());
    plain.setFont(box->font());
    plain.setText(text);
    const double layout = millisecondsOf([&] { plain.insert(QStringLiteral("1")); });
    // Each change includes the Change handler's store of the text.
    const std::pair<const char*, double> changes[] = {
        {"paste (Ctrl+V)", paste},
        {"key typed at the end", typed},
        {"Backspace", backspace},
        {"Delete in the middle", middleDelete},
        {"undo (Ctrl+Z)", undo},
        {"redo (Ctrl+Shift+Z)", redo},
        {"select all, type \"3\"", replaced},
        {"undo of that", undoReplace},
        {"Home", caret},
        {"Right", right},
        {"repaint, focus", focusedPaint},
    };
    for (const auto& [what, ms] : changes) {
        std::printf("  %-23s %8.1f ms\n", what, ms);
    }
    std::printf("  focus out               %8.1f ms (with the repaint)\n", unfocusedPaint);
    std::printf("  idle, focus             %8.1f %% of a core over %.0f s\n", idle, idleSeconds);
    std::printf("  of a change, the store of the text by the Change handler: %.1f ms\n", store);
    std::printf("  a plain QLineEdit's layout of the whole text, which the box spares: %.1f ms a change\n", layout);
    box->setText(QStringLiteral("2"));
    QApplication::processEvents();
    return true;
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    using namespace tickwright;
    BenchApplication application(argc, argv);
    if (!application.writeSettings({})) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return EXIT_FAILURE;
    }

    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    const double idleSeconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    QtPlatform platform;
    frmTickwright window(platform);
    window.Form_Load();
    window.show();
    QApplication::processEvents();

    bool ok = true;
    if (which == QStringLiteral("mixed") || which == QStringLiteral("both")) {
        ok = measure(window, platform, "mixed", repeated(QStringLiteral("<b>x</b>\u00e9\u202e")), idleSeconds) && ok;
    }
    if (which == QStringLiteral("digits") || which == QStringLiteral("both")) {
        ok = measure(window, platform, "digits", repeated(QStringLiteral("1234567890")), idleSeconds) && ok;
    }
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
