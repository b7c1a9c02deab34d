// SPDX-License-Identifier: MIT
// The window itself: its controls, keyboard roles, Reset and Exit.

#include "app/main_window/window_layout.h"
#include "tests/support/window_test.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QStringList>
#include <QTest>
#include <QWindow>
#include <functional>

namespace tickwright::testing {
namespace {

// Exercises the main window built over the fake platform: where each control stands, its captions
// and fonts, keyboard focus and keys, Reset, and ending the program. Most tests call load() or
// loadAndShow() from WindowTest, then drive controls with clicks and keys and read the results
// from the controls, the fake's store, its message boxes, tones and ended flag. A click on Play
// returns only when its loop ends, so actions meant to happen during play are scheduled beforehand
// with fake.after on the fake's clock.
class MainWindowTest : public WindowTest {};

TEST_F(MainWindowTest, ControlsStandAtTheirPlacesInPixels)
{
    load();
    struct Row {
        QWidget* control;
        QRect twips;
    };
    // Each rectangle is given in twips; the loop below checks it at 15 twips per pixel.
    const Row rows[] = {
        {c().cmdEnd, {6150, 120, 795, 465}},        {c().cmdReset, {6150, 675, 780, 465}},
        {c().cmdPreview, {5925, 1425, 795, 390}},   {c().cmdPlay, {3105, 2190, 885, 390}},
        {c().cmdTrans, {4290, 2130, 225, 555}},     {c().cmdTAP, {4515, 2130, 750, 555}},
        {c().txtFPS, {2400, 1425, 660, 420}},       {c().txtGenA, {3825, 1425, 465, 360}},
        {c().txtGenB, {4410, 1425, 450, 345}},      {c().txtGenC, {5250, 1425, 465, 360}},
        {c().txtBT, {270, 2205, 645, 345}},         {c().txtMetr, {1665, 2205, 735, 345}},
        {c().txtBeatCount, {5385, 2205, 375, 345}}, {c().lblAbout, {75, 90, 5880, 945}},
        {c().lblStatus, {30, 2835, 6960, 420}},     {c().Label1, {5835, 2250, 915, 195}},
    };
    for (const Row& row : rows) {
        // Integer division truncates each coordinate, so cmdEnd's {6150, 120, 795, 465} must sit
        // at (410, 8) with size 53×31.
        const QRect pixels(row.twips.x() / 15, row.twips.y() / 15, row.twips.width() / 15, row.twips.height() / 15);
        EXPECT_EQ(row.control->geometry(), pixels) << row.control->metaObject()->className();
    }
    EXPECT_EQ(window->size(), QSize(470, 220));
    // Equal minimum and maximum sizes are what keep the window from being resized by dragging.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the controls keep their places: a fixed size";
    // Nor does a title bar offer to maximize it; minimizing and closing stay.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->windowTitle(), u"Tickwright");
    // Each requested size must yield a pixmap of exactly that width.
    for (const int size : {16, 32, 48}) {
        EXPECT_EQ(window->windowIcon().pixmap(size).width(), size);
    }
}

// A title bar that offers to maximize all the same (Qt's own under Wayland) is answered: while maximized the window
// may take the size the system gives it, and it is of its fixed size again once it is not.
TEST_F(MainWindowTest, MaximizedAllTheSameTheWindowTakesTheSizeItIsGivenThenItsOwnAgain)
{
    // Shown rather than only loaded, because a widget has no QWindow handle until it is shown.
    loadAndShow();
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    handle->setWindowStates(Qt::WindowMaximized); // as the title bar's button does
    // Lets the state change reach the window before its size limits are read.
    QCoreApplication::processEvents();
    EXPECT_GT(window->maximumWidth(), 470);
    EXPECT_GT(window->maximumHeight(), 220);
    // While maximized only the maximum is lifted; the minimum stays at the fixed size.
    EXPECT_EQ(window->minimumSize(), QSize(470, 220));
    handle->setWindowStates(Qt::WindowNoState);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->minimumSize(), QSize(470, 220));
    EXPECT_EQ(window->maximumSize(), QSize(470, 220));
    EXPECT_EQ(window->size(), QSize(470, 220));
}

TEST_F(MainWindowTest, CaptionsFontsAndTooltips)
{
    load();
    EXPECT_EQ(c().cmdEnd->text(), u"Exit");
    EXPECT_EQ(c().cmdReset->toolTip(), u"Reset values to default");
    EXPECT_EQ(c().cmdPlay->toolTip(), u"Basically a metronome. Beat must be 4 or higher.");
    EXPECT_EQ(c().cmdTAP->toolTip(), u"To tap a beat - show results on label below.");
    EXPECT_EQ(c().txtBeatCount->toolTip(), u"Number of intervals. Tap one more than this.");
    EXPECT_EQ(c().lblFPS->text(), u"Frames Per Second:");
    EXPECT_TRUE(c().lblStatus->text().isEmpty());
    EXPECT_FALSE(c().cmdTrans->isEnabled());
    EXPECT_EQ(c().cmdEnd->font().pointSizeF(), 12.0);
    EXPECT_EQ(c().txtFPS->font().pointSizeF(), 12.0);
    EXPECT_EQ(c().cmdReset->font().pointSizeF(), 9.75);
    // TICKWRIGHT_WINDOW_FACES is a '|'-separated list of families, and QFontInfo reports the
    // family actually resolved rather than the one asked for.
    for (QWidget* control : std::initializer_list<QWidget*>{c().cmdPlay, c().txtBT, c().lblStatus, c().lblbpm}) {
        EXPECT_TRUE(control->font().bold());
        EXPECT_TRUE(
            QString::fromUtf8(TICKWRIGHT_WINDOW_FACES).split(u'|').contains(QFontInfo(control->font()).family()))
            << "the face that stands for MS Sans Serif here: " << QFontInfo(control->font()).family().toStdString();
    }
    for (const QPushButton* button :
         {c().cmdEnd, c().cmdReset, c().cmdPreview, c().cmdPlay, c().cmdTrans, c().cmdTAP}) {
        EXPECT_FALSE(button->text().contains(u'&')) << "no access keys";
    }
    // A QLineEdit defaults to a 32767-character limit, so this checks that the window raised it.
    EXPECT_EQ(c().txtBT->maxLength(), std::numeric_limits<int>::max()) << "no limit on a box's text";
}

TEST_F(MainWindowTest, BuildingTheWindowRaisesNoHandler)
{
    // Built without load(), so the boxes keep their design-time captions and nothing is stored or
    // shown.
    window = std::make_unique<frmTickwright>(fake);
    EXPECT_TRUE(fake.writes().empty());
    EXPECT_TRUE(fake.boxes().empty());
    EXPECT_EQ(c().txtBT->text(), u"txtBT");
    EXPECT_EQ(c().txtGenA->text(), u"Text1");
}

TEST_F(MainWindowTest, TabGoesThroughTheControlsInOrderPassingOverDisabledTransfer)
{
    loadAndShow();
    // Each Tab below starts from whatever has focus now; the last one wraps back to txtFPS, and
    // the disabled cmdTrans is skipped between cmdTAP and txtGenC.
    ASSERT_EQ(QApplication::focusWidget(), c().txtFPS);
    const std::vector<QWidget*> order{c().cmdTAP,       c().txtGenC, c().txtGenB,  c().txtGenA,
                                      c().txtBeatCount, c().txtMetr, c().txtBT,    c().cmdPlay,
                                      c().cmdPreview,   c().cmdEnd,  c().cmdReset, c().txtFPS};
    for (QWidget* expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->metaObject()->className();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), c().cmdReset);

    // Once cmdTrans is enabled it takes its place in the order right after cmdTAP.
    c().cmdTrans->setEnabled(true);
    c().txtFPS->setFocus();
    QTest::keyClick(c().txtFPS, Qt::Key_Tab);
    QTest::keyClick(c().cmdTAP, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), c().cmdTrans);
}

TEST_F(MainWindowTest, EnterTapsFromAnyBoxButPressesAFocusedButton)
{
    loadAndShow();
    c().txtBT->setFocus();
    QTest::keyClick(c().txtBT, Qt::Key_Return);
    // Each tap appends ". " to the status, so the text counts the taps made so far.
    EXPECT_EQ(c().lblStatus->text(), u". ");
    c().txtGenA->setFocus();
    // The keypad's Enter arrives as Key_Enter with KeypadModifier, a different key from Return.
    QTest::keyClick(c().txtGenA, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(c().lblStatus->text(), u". . ");

    // Enter and Space on the focused TAP tap once each.
    c().cmdTAP->setFocus();
    QTest::keyClick(c().cmdTAP, Qt::Key_Return);
    QTest::keyClick(c().cmdTAP, Qt::Key_Space);
    EXPECT_EQ(c().lblStatus->text(), u". . . . ");

    // Enter on Reset presses Reset, not TAP.
    typeOver(c().txtGenA, QStringLiteral("7"));
    c().cmdReset->setFocus();
    QTest::keyClick(c().cmdReset, Qt::Key_Return);
    // Reset restored the default "2", and the status is unchanged, so Return did not also tap.
    EXPECT_EQ(c().txtGenA->text(), u"2");
    EXPECT_EQ(c().lblStatus->text(), u". . . . ");
}

TEST_F(MainWindowTest, EscEndsTheProgramFromAnyControl)
{
    const std::function<QWidget*(const Controls&)> focusOn[] = {
        [](const Controls& c) { return c.txtFPS; }, [](const Controls& c) { return c.txtBT; },
        [](const Controls& c) { return c.cmdPlay; }, [](const Controls& c) { return c.cmdTAP; }};
    // Esc ends the program, so each control gets its own fresh ProgramRun.
    for (const auto& focus : focusOn) {
        ProgramRun run({});
        const FakePlatform& fresh = run.fake;
        frmTickwright& w = run.window;
        w.show();
        // Without an active window the key press would not reach the focused control.
        QApplication::setActiveWindow(&w);
        QWidget* control = focus(w.controls());
        control->setFocus();
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_TRUE(fresh.ended());
        EXPECT_EQ(fresh.boxes().size(), 1u) << "only the disclaimer: Exit asks nothing";
        EXPECT_TRUE(w.controls().lblStatus->text().isEmpty()) << "Esc on TAP does not tap";
    }
}

TEST_F(MainWindowTest, ResetWhileIdle)
{
    load();
    typeOver(c().txtBT, QStringLiteral("8"));
    typeOver(c().txtFPS, QStringLiteral("25"));
    typeOver(c().txtBeatCount, QStringLiteral("6"));
    typeOver(c().txtGenA, QStringLiteral("3"));
    // Set by hand, so the check below can show that Reset does not touch it.
    c().lblStatus->setText(QStringLiteral("12 Beat - 120 bpm"));
    c().cmdTrans->setEnabled(true);
    click(c().cmdReset);

    const std::pair<QLineEdit*, const char16_t*> texts[] = {
        {c().txtFPS, u"24"}, {c().txtMetr, u"120"}, {c().txtBT, u"12"}, {c().txtBeatCount, u"4"},
        {c().txtGenA, u"2"}, {c().txtGenB, u"12"},  {c().txtGenC, u"4"}};
    for (const auto& [box, text] : texts) {
        EXPECT_EQ(box->text(), QString::fromUtf16(text));
    }
    EXPECT_EQ(stored(QStringLiteral("FPS")), u"24");
    EXPECT_EQ(stored(QStringLiteral("TapTot")), u"4");
    EXPECT_EQ(stored(QStringLiteral("GenA")), u"2");
    EXPECT_EQ(stored(QStringLiteral("BT")), u"8") << "Reset leaves the stored beat alone";
    EXPECT_EQ(state().FpsValue, 24.0);
    EXPECT_EQ(state().TapTotal, TapTotalValue(QStringLiteral("4")));
    EXPECT_EQ(c().lblStatus->text(), u"12 Beat - 120 bpm") << "Reset leaves the status alone";
    EXPECT_TRUE(c().cmdTrans->isEnabled());

    // The next run shows the beat last typed, not Reset's.
    const ProgramRun next(fake.store());
    EXPECT_EQ(next.c().txtBT->text(), u"8");
    EXPECT_EQ(next.c().txtMetr->text(), u"180");
}

TEST_F(MainWindowTest, ExitInsideAPlayingMetronomeEndsEverythingAtOnce)
{
    load();
    // The Exit click is scheduled ahead, since the Play click below does not return until its loop
    // has ended.
    fake.after(1.2, [this] { click(c().cmdEnd); });
    // Scheduled after Exit, so it must never run.
    fake.after(1.3, [] { ADD_FAILURE() << "no handler runs after Exit"; });
    click(c().cmdPlay);
    EXPECT_TRUE(fake.ended());
    EXPECT_EQ(fake.tones().size(), 3u) << "tones at 0, 0.5 and 1.0 s, none after Exit";
    // The fake's clock starts at 3600 s, so less than 1.25 s may pass before everything stops.
    EXPECT_LT(fake.now() - 3600.0, 1.25);
    // Events still on their way do not reach a handler.
    click(c().cmdTAP);
    EXPECT_TRUE(c().lblStatus->text().isEmpty());
}

TEST_F(MainWindowTest, ClosingTheWindowWhilePlayingEndsTheProgram)
{
    load();
    // 0.7 s falls between the tones at 0 and 0.5 and the one due at 1.0, so two tones must have
    // sounded.
    fake.after(0.7, [this] { window->close(); });
    click(c().cmdPlay);
    EXPECT_TRUE(fake.ended());
    EXPECT_EQ(fake.tones().size(), 2u);
    EXPECT_EQ(fake.stalls(), 0);
}

} // namespace
} // namespace tickwright::testing
