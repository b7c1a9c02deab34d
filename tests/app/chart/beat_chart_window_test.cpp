// SPDX-License-Identifier: MIT
// The beat chart's window: how it is opened from the main window and filled from it, its fields, the table, Copy and
// the two saves, on the fake platform.

#include "app/chart/beat_chart_window.h"
#include "tempo/beat_chart.h"
#include "tempo/click_track.h"
#include "tempo/export/csv.h"
#include "tempo/export/sheet_pages.h"
#include "tempo/export/wav.h"
#include "tempo/export/xdts.h"
#include "tests/support/full_disk.h"
#include "tests/support/window_test.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <vector>

namespace tickwright::testing {
namespace {

// The settings stored before each test give 25 fps, a beat of 11.52 frames and 3 beats in each of
// 5 measures, so an opened chart has 15 rows.
class BeatChartWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1"));
        store(QStringLiteral("FPS"), QStringLiteral("25"));
        store(QStringLiteral("BT"), QStringLiteral("11.52"));
        store(QStringLiteral("GenA"), QStringLiteral("3"));
        store(QStringLiteral("GenC"), QStringLiteral("5"));
    }

    void TearDown() override
    {
        // When an assertion fails while a menu is open, the menu stays up; it is closed here so
        // that it cannot become the popup that the next test finds.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    }

    // Opens the chart as a user does, with Ctrl+B in the main window, and gives it. The user is in the main window
    // then, whichever window was active before.
    BeatChartWindow* openChart()
    {
        // The main window is made active first, so the shortcut reaches it even when the chart's
        // window was in front.
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(c().txtFPS, Qt::Key_B, Qt::ControlModifier);
        // Only EXPECT can go here, because the function returns a value; callers ASSERT on the
        // pointer they get.
        EXPECT_NE(window->beatChart(), nullptr);
        return window->beatChart();
    }

    // The geometry and text of every control of the main window, to see that opening the chart changes none.
    std::vector<std::pair<QRect, QString>> mainWindowFace() const
    {
        std::vector<std::pair<QRect, QString>> face;
        // Only direct children that are not windows are counted, so the chart's own window, once
        // opened, does not change the face.
        for (QWidget* control : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (control->isWindow()) {
                continue;
            }
            const auto* box = qobject_cast<QLineEdit*>(control);
            const auto* label = qobject_cast<QLabel*>(control);
            // Line edits and labels give their text; every other control gives only its geometry.
            face.emplace_back(control->geometry(), box ? box->text() : label ? label->text() : QString());
        }
        return face;
    }

    static QString shownReason(const BeatChartWindow& chart)
    {
        const BeatChartControls& b = chart.controls();
        // The label's text counts only while the stacked area shows the label, so a reason left
        // over from an earlier error is read as empty.
        return b.chartArea->currentWidget() == b.lblReason ? b.lblReason->text() : QString();
    }

    // What the chart's fields hold, as the chart reads them.
    static BeatChart chartOf(const BeatChartWindow& chart)
    {
        const BeatChartControls& b = chart.controls();
        // The chart is rebuilt from the field texts with BeatChart::make, the same reading the
        // window uses, so the clipboard and the saved files can be compared against it.
        const auto made = BeatChart::make({b.txtFps->text(), b.txtBeat->text(), b.txtBeatsPerMeasure->text(),
                                           b.txtMeasures->text(), b.txtFirstFrame->text()});
        EXPECT_TRUE(std::holds_alternative<BeatChart>(made));
        return std::get<BeatChart>(made);
    }
};

// The window's context menu, wherever it is asked for outside the boxes, and Ctrl+B from a box or a button.
TEST_F(BeatChartWindowTest, ContextMenuAndCtrlBOpenTheChartFilledFromTheWindow)
{
    // Sends a context-menu request to the centre of `target`, checks the window menu's items (a
    // separator shows as an empty text), then triggers the item at index 1, "Beat chart…".
    const auto fromMenu = [](QWidget* target, QContextMenuEvent::Reason reason) {
        QContextMenuEvent request(reason, target->rect().center(), target->mapToGlobal(target->rect().center()));
        QApplication::sendEvent(target, &request);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu";
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts << action->text();
        }
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Soundtrack…"), QStringLiteral("Beat chart…"), QString(),
                                      QStringLiteral("Flash each beat"), QStringLiteral("Sound"),
                                      QStringLiteral("Sound delay…")}));
        menu->actions().at(1)->trigger();
        menu->close();
    };
    const struct {
        const char* how;
        std::function<void(const Controls&, frmTickwright&)> open;
    } ways[] = {
        {"right click on the background",
         [&](const Controls&, frmTickwright& w) { fromMenu(&w, QContextMenuEvent::Mouse); }},
        {"right click on a label",
         [&](const Controls& c, frmTickwright&) { fromMenu(c.lblFPS, QContextMenuEvent::Mouse); }},
        {"Menu key on a button",
         [&](const Controls& c, frmTickwright&) { fromMenu(c.cmdTAP, QContextMenuEvent::Keyboard); }},
        {"Shift+F10 on a button",
         [](const Controls& c, frmTickwright&) {
             // Shift+F10 asks the focused widget for its menu, so the button must have focus
             // first.
             c.cmdReset->setFocus();
             QTest::keyClick(c.cmdReset, Qt::Key_F10, Qt::ShiftModifier);
             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             ASSERT_NE(menu, nullptr);
             // "Beat chart…" is the second item, below "Soundtrack…".
             QTest::keyClick(menu, Qt::Key_Down);
             // Return then triggers the highlighted item.
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Return);
         }},
        {"Ctrl+B in a box",
         [](const Controls& c, frmTickwright&) { QTest::keyClick(c.txtGenB, Qt::Key_B, Qt::ControlModifier); }},
        {"Ctrl+B on a button",
         [](const Controls& c, frmTickwright&) {
             c.cmdPlay->setFocus();
             QTest::keyClick(c.cmdPlay, Qt::Key_B, Qt::ControlModifier);
         }},
    };
    // Each way starts from a freshly loaded window, so the chart from the previous way cannot be
    // found in its place.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        loadAndShow();
        // The first frame is stored after loading but before opening, and the chart shows 1001, so
        // the chart reads the store when it opens.
        store(QStringLiteral("FirstFrame"), QStringLiteral("1001"));
        const auto before = mainWindowFace();
        const size_t writes = fake.writes().size();
        // Every way starts with focus in a box, so the ways that right-click a label or the
        // background still reach the window's menu and not the box's edit menu.
        c().txtGenB->setFocus();
        way.open(c(), *window);
        BeatChartWindow* chart = window->beatChart();
        ASSERT_NE(chart, nullptr) << "not opened";
        EXPECT_TRUE(chart->isVisible());
        EXPECT_FALSE(chart->isModal());
        EXPECT_EQ(chart->windowTitle(), QStringLiteral("Beat chart — Tickwright"));
        const BeatChartControls& b = chart->controls();
        EXPECT_EQ(b.txtFps->text(), u"25");
        EXPECT_EQ(b.txtBeat->text(), u"11.52");
        EXPECT_EQ(b.txtBeatsPerMeasure->text(), u"3");
        EXPECT_EQ(b.txtMeasures->text(), u"5");
        EXPECT_EQ(b.txtFirstFrame->text(), u"1001");
        EXPECT_EQ(chart->model().rowCount(), 15);
        EXPECT_EQ(mainWindowFace(), before) << "nothing in the main window moves or changes";
        EXPECT_EQ(fake.writes().size(), writes) << "opening stores nothing";
        EXPECT_TRUE(fake.boxes().empty());
        chart->close();
    }
}

// Shift+F10 in a box gives that box's edit menu, which has no "Beat chart…"; and with no first
// frame stored, the chart opens at frame 1.
TEST_F(BeatChartWindowTest, FirstFrameDefaultsToOneAndBoxesKeepTheirOwnEditMenu)
{
    loadAndShow();
    c().txtGenB->setFocus();
    QTest::keyClick(c().txtGenB, Qt::Key_F10, Qt::ShiftModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (const QAction* action : menu->actions()) {
        EXPECT_NE(action->text(), QStringLiteral("Beat chart…")) << "a box's menu is its edit menu";
    }
    menu->close();
    const BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->controls().txtFirstFrame->text(), u"1");
}

// A second Ctrl+B brings the open chart forward as the user left it; once closed, it opens filled afresh.
TEST_F(BeatChartWindowTest, ASecondCtrlBRaisesTheSameChartWithItsEdits)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    // The chart's own field and the main window's beat are both changed, to show which of the two
    // the second Ctrl+B keeps.
    typeOver(chart->controls().txtMeasures, QStringLiteral("8"));
    typeOver(c().txtBT, QStringLiteral("12"));
    EXPECT_EQ(openChart(), chart);
    EXPECT_EQ(chart->controls().txtMeasures->text(), u"8");
    EXPECT_EQ(chart->controls().txtBeat->text(), u"11.52");

    chart->close();
    // The window object is reused after closing, but its fields are filled again from the main
    // window: 5 measures, and the beat of 12 typed there.
    EXPECT_EQ(openChart(), chart);
    EXPECT_EQ(chart->controls().txtMeasures->text(), u"5");
    EXPECT_EQ(chart->controls().txtBeat->text(), u"12");
    EXPECT_EQ(stored(QStringLiteral("GenC")), u"5") << "the chart's fields are not the main window's";
}

// The chart is opened and used while the metronome plays, inside its wait, and the beats go on.
TEST_F(BeatChartWindowTest, TheChartOpensAndCopiesWhileTheMetronomePlays)
{
    loadAndShow();
    // fake.after runs the callback at that time on the fake clock, inside the metronome's wait,
    // while the click on Play below has not yet returned; the second callback stops the metronome
    // at 1.7 s.
    fake.after(0.6, [this] {
        BeatChartWindow* chart = openChart();
        ASSERT_NE(chart, nullptr);
        click(chart->controls().cmdCopy);
    });
    fake.after(1.7, [this] { click(c().cmdPlay); });
    // This click returns only once the metronome loop ends at 1.7 s.
    click(c().cmdPlay);
    ASSERT_NE(window->beatChart(), nullptr);
    EXPECT_TRUE(window->beatChart()->isVisible());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), chartTabText(chartOf(*window->beatChart())));
    // 11.52 / 25 = 0.4608 s a beat; the fifth tone would fall at 1.84 s, after the stop.
    EXPECT_EQ(fake.tones().size(), 4u) << "a beat of 11.52 frames at 25 fps: tones at 0, 0.46, 0.92 and 1.38 s";
    EXPECT_EQ(fake.stalls(), 0);
}

// Each case breaks one field; the test checks that the window shows the reason BeatChart::make
// gives for the same texts, and that it restores the rows when the good text comes back.
TEST_F(BeatChartWindowTest, BadValuesShowTheirReasonInPlaceOfTheRowsAndDisableTheButtons)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    const struct {
        // A pointer to a member lets each case name its field before the controls exist;
        // `b.*(row.field)` picks it out of this window.
        QLineEdit* BeatChartControls::*field;
        const char* text;
    } cases[] = {
        {&BeatChartControls::txtFps, "abc"},
        {&BeatChartControls::txtFps, "0"},
        {&BeatChartControls::txtFps, ""},
        {&BeatChartControls::txtBeat, "0"},
        {&BeatChartControls::txtBeat, "-12"},
        {&BeatChartControls::txtBeat, "1e300"},
        {&BeatChartControls::txtBeatsPerMeasure, "2.5"},
        {&BeatChartControls::txtBeatsPerMeasure, "0"},
        {&BeatChartControls::txtMeasures, "-1"},
        {&BeatChartControls::txtMeasures, "100001"},
        {&BeatChartControls::txtFirstFrame, "one"},
    };
    for (const auto& row : cases) {
        QLineEdit* field = b.*(row.field);
        SCOPED_TRACE(field->accessibleName().toStdString() + " = " + row.text);
        // The good text is restored after each case, so every case has only its one bad field.
        const QString good = field->text();
        typeOver(field, QString::fromUtf8(row.text));
        BeatChartTexts texts{b.txtFps->text(), b.txtBeat->text(), b.txtBeatsPerMeasure->text(), b.txtMeasures->text(),
                             b.txtFirstFrame->text()};
        const auto made = BeatChart::make(texts);
        // The library's own make must fail on these texts too, so that the shown reason is
        // compared with the real one.
        ASSERT_TRUE(std::holds_alternative<BeatChartError>(made));
        EXPECT_EQ(shownReason(*chart), std::get<BeatChartError>(made).reason);
        EXPECT_FALSE(shownReason(*chart).isEmpty());
        EXPECT_FALSE(shownReason(*chart).contains(u'\n')) << "one line";
        EXPECT_EQ(chart->model().rowCount(), 0);
        EXPECT_FALSE(b.cmdCopy->isEnabled());
        EXPECT_FALSE(b.cmdSaveChart->isEnabled());
        EXPECT_FALSE(b.cmdSaveClickTrack->isEnabled());
        // Close is the one button left enabled, so the window can always be closed.
        EXPECT_TRUE(b.cmdClose->isEnabled());
        typeOver(field, good);
        EXPECT_EQ(b.chartArea->currentWidget(), b.tblChart);
        EXPECT_EQ(chart->model().rowCount(), 15);
        EXPECT_TRUE(b.cmdCopy->isEnabled());
        EXPECT_TRUE(b.cmdSaveChart->isEnabled());
    }
    // None of the cases may open a save dialog or a message box.
    EXPECT_TRUE(fake.saveFileRequests().empty());
    EXPECT_TRUE(fake.boxes().empty());
}

TEST_F(BeatChartWindowTest, TheTableShowsTheRowsOfTheChartAHundredThousandAtOnce)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    typeOver(b.txtBeatsPerMeasure, QStringLiteral("4"));
    // 4 beats × 25000 measures = 100000 rows.
    typeOver(b.txtMeasures, QStringLiteral("25000"));
    const BeatChart expected = chartOf(*chart);
    ASSERT_EQ(chart->model().rowCount(), 100000);
    for (int column = 0; column < chart->model().columnCount(); ++column) {
        EXPECT_EQ(chart->model().headerData(column, Qt::Horizontal).toString(), BeatChart::columnNames().at(column));
    }
    b.tblChart->scrollToBottom();
    QCoreApplication::processEvents();
    // The first rows, a row inside a later measure and the very last row are checked against the
    // chart's own row texts.
    for (const int row : {0, 1, 24, 99999}) {
        QStringList shown;
        for (int column = 0; column < chart->model().columnCount(); ++column) {
            shown << chart->model().index(row, column).data().toString();
        }
        EXPECT_EQ(shown, expected.rowTexts(row)) << row;
    }
    // Fixed row heights let the view place 100000 rows without measuring each one.
    EXPECT_EQ(b.tblChart->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed) << "uniform row heights";
    // After scrolling to the bottom, the last visible row must be among the final hundred.
    EXPECT_TRUE(b.tblChart->rowAt(b.tblChart->viewport()->height() - 1) > 99900);

    // Its sheet would be 7680 pages of 6 seconds: neither printed nor saved, and said so before any dialog.
    for (QPushButton* button : {b.cmdPrintSheet, b.cmdSaveSheet}) {
        // 100000 beats × 11.52 = 1152000 frames; at 25 fps a japanese page holds 6 s = 150 rows
        // (within 180), so 1152000 / 150 = 7680 pages, above the 2000 limit.
        const size_t boxes = fake.boxes().size();
        click(button);
        ASSERT_EQ(fake.boxes().size(), boxes + 1);
        EXPECT_EQ(fake.boxes().back().request.text, u"The sheet would have 7680 pages; at most 2000 are printed.");
    }
    EXPECT_TRUE(fake.printRequests().empty());
    EXPECT_TRUE(fake.saveFileRequests().empty());
}

TEST_F(BeatChartWindowTest, CopyPutsTheChartOnTheClipboardAsTabSeparatedText)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    click(chart->controls().cmdCopy);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, chartTabText(chartOf(*chart)));
    // SkipEmptyParts drops the empty piece after the final newline, leaving the header and 15
    // rows.
    const QStringList lines = copied.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 16);
    EXPECT_EQ(lines.front(), BeatChart::columnNames().join(u'\t'));
    // The last row begins with 5 and 3, the 5 measures of 3 beats set up by the fixture.
    EXPECT_TRUE(lines.back().startsWith(QStringLiteral("5\t3\t")));
}

TEST_F(BeatChartWindowTest, TheFirstFrameIsStoredTheMomentItChangesAndComesBackNextTime)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const size_t writes = fake.writes().size();
    // From here on every write must be the first frame's, so typing a first frame stores nothing
    // else.
    typeOver(chart->controls().txtFirstFrame, QStringLiteral("1001"));
    EXPECT_EQ(stored(QStringLiteral("FirstFrame")), u"1001");
    for (size_t i = writes; i < fake.writes().size(); ++i) {
        EXPECT_EQ(fake.writes()[i].key, setting(QStringLiteral("FirstFrame"))) << "no other setting is written";
    }
    EXPECT_EQ(chart->model().index(0, 2).data().toString(), u"1001");

    // A second program run over the same store stands for starting the program again.
    const ProgramRun next(fake.store());
    next.window.beatChartAction()->trigger();
    ASSERT_NE(next.window.beatChart(), nullptr);
    EXPECT_EQ(next.window.beatChart()->controls().txtFirstFrame->text(), u"1001");

    // A store that cannot be written is told once, as for every value of the program, and the chart goes on.
    fake.failWrites(true);
    // With writes failing, the change still reaches the table, and the failure is reported in
    // exactly one box.
    typeOver(chart->controls().txtFirstFrame, QStringLiteral("25"));
    EXPECT_EQ(boxesStartingWith(QStringLiteral("Your settings could not be saved")), 1);
    EXPECT_EQ(chart->model().index(0, 2).data().toString(), u"25");
}

class BeatChartSaveTest : public BeatChartWindowTest {
protected:
    // Hidden entries are listed too, so a temporary file left behind by a save would show up.
    QStringList filesInFolder() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Each test gets its own temporary folder, which is removed when the fixture is destroyed.
    QTemporaryDir folder;
};

TEST_F(BeatChartSaveTest, ChartAndClickTrackAreWrittenWhereTheUserChoseOrNotAtAllOnCancel)
{
    ASSERT_TRUE(folder.isValid());
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();

    const QString csvPath = folder.filePath(QStringLiteral("sheet.csv"));
    // The fake save dialog returns this path once; a click with no answer queued is a cancelled
    // dialog, as the end of the test relies on.
    fake.answerNextSaveFileName(csvPath);
    click(b.cmdSaveChart);
    ASSERT_EQ(fake.saveFileRequests().size(), 1u);
    EXPECT_EQ(fake.saveFileRequests()[0].filter, QStringLiteral("CSV files (*.csv)"));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(), chartCsv(chartOf(*chart)).toUtf8());

    const QString wavPath = folder.filePath(QStringLiteral("click.wav"));
    fake.answerNextSaveFileName(wavPath);
    click(b.cmdSaveClickTrack);
    ASSERT_EQ(fake.saveFileRequests().size(), 2u);
    EXPECT_EQ(fake.saveFileRequests()[1].filter, QStringLiteral("WAV files (*.wav)"));
    // The second dialog's suggested name lies in the folder of the first save.
    EXPECT_EQ(QFileInfo(fake.saveFileRequests()[1].suggestedName).absolutePath(), QFileInfo(csvPath).absolutePath())
        << "the next save starts in the folder of the last";
    QFile wav(wavPath);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    EXPECT_TRUE(wav.read(4) == "RIFF");
    EXPECT_TRUE(fake.boxes().empty());

    // Cancelled dialogs: nothing more is written.
    click(b.cmdSaveChart);
    // Both dialogs are cancelled: two more requests are made, but no file is written.
    click(b.cmdSaveClickTrack);
    EXPECT_EQ(fake.saveFileRequests().size(), 4u);
    EXPECT_EQ(filesInFolder(), (QStringList{QStringLiteral("click.wav"), QStringLiteral("sheet.csv")}));
    EXPECT_TRUE(fake.boxes().empty());
}

// Every save of the window, each way a write fails: a folder that is not there, a folder given as the file, and a disk
// that fills up part of the way over a file of that name. Each is told in a message box in the chart's window with
// the path and why; it leaves no file and no part of one, an earlier file of that name as it was, and the next dialog
// in the folder of the last save that worked.
TEST_F(BeatChartSaveTest, EveryFailedSaveIsToldLeavesNoFileKeepsTheEarlierOneAndTheFolderThatWorked)
{
    ASSERT_TRUE(folder.isValid());
    // A first save into a second folder that succeeds makes it the folder that worked, so the
    // failures below must not move the dialogs away from it.
    QTemporaryDir worked;
    ASSERT_TRUE(worked.isValid());
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    fake.answerNextSaveFileName(worked.filePath(QStringLiteral("first.csv")));
    click(b.cmdSaveChart);
    ASSERT_TRUE(fake.boxes().empty());

    const QDir files(folder.path());
    const struct {
        QPushButton* button;
        const char* extension;
    } outputs[] = {
        {b.cmdSaveChart, ".csv"}, {b.cmdSaveClickTrack, ".wav"}, {b.cmdSaveXdts, ".xdts"}, {b.cmdSaveSheet, ".pdf"}};
    // MissingFolder puts the file under a folder that does not exist, Folder has a folder with the
    // file's name already there, and FullDisk runs out of space part way.
    enum class Failure { MissingFolder, Folder, FullDisk };
    const struct {
        Failure failure;
        const char* name;
        QString why; // in the box; empty where the words are the system's
    } failures[] = {
        {Failure::MissingFolder, "missing/take", {}},
        {Failure::Folder, "in the way", QStringLiteral("it is a folder")},
        {Failure::FullDisk, "take", {}},
    };
    const QByteArray before = "the take before";
    for (const auto& output : outputs) {
        for (const auto& row : failures) {
            // FullDisk::possible() is false on systems where a test cannot fill a disk, and the
            // full-disk cases are skipped there.
            if (row.failure == Failure::FullDisk && !FullDisk::possible()) {
                continue; // no disk of this system can be filled from a test
            }
            const QString path = files.filePath(QString::fromLatin1(row.name) + QLatin1String(output.extension));
            SCOPED_TRACE(path.toStdString());
            if (row.failure == Failure::Folder) {
                // The folder is made at the file's own path, so the name is taken by a folder.
                ASSERT_TRUE(files.mkpath(path));
            }
            if (row.failure == Failure::FullDisk) {
                // A file with known bytes sits at the path first, to prove that a failed save
                // leaves it unchanged.
                QFile earlier(path);
                ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
                earlier.write(before);
            }
            const QStringList there = filesInFolder();
            const size_t boxes = fake.boxes().size();
            fake.answerNextSaveFileName(path);
            {
                // The full disk lasts only for the click; it ends with the block, before the
                // checks read the folder.
                std::optional<FullDisk> full;
                if (row.failure == Failure::FullDisk) {
                    full.emplace(before.size() + 64);
                }
                click(output.button);
            }
            // Every failure's dialog still opened in the folder of the last save that worked,
            // never in the folder that failed.
            EXPECT_EQ(QFileInfo(fake.saveFileRequests().back().suggestedName).absolutePath(),
                      QDir(worked.path()).absolutePath())
                << "the dialog opened in the last folder that worked";
            ASSERT_EQ(fake.boxes().size(), boxes + 1);
            const MessageBoxRequest& told = fake.boxes().back().request;
            EXPECT_EQ(told.icon, MessageIcon::Critical);
            EXPECT_EQ(told.title, chart->windowTitle());
            EXPECT_TRUE(told.text.contains(QDir::toNativeSeparators(path))) << told.text.toStdString();
            EXPECT_TRUE(told.text.contains(row.why)) << told.text.toStdString();
            // The text is two lines joined by CR LF: the failure first, then why.
            EXPECT_EQ(told.text.split(QStringLiteral("\r\n")).size(), 2) << "the failure, then why";
            EXPECT_EQ(filesInFolder(), there) << "no file and no part of one";
            if (row.failure == Failure::Folder) {
                EXPECT_TRUE(QDir(path).isEmpty());
            }
            if (row.failure == Failure::FullDisk) {
                QFile earlier(path);
                ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
                EXPECT_EQ(earlier.readAll(), before) << "the earlier file as it was";
            }
        }
    }
    // After all the failures, the stored folder is still the one that worked.
    EXPECT_EQ(stored(QStringLiteral("ChartFolder")), QDir(worked.path()).absolutePath());
}

// A beat under a frame makes a chart but no click track: the button says so before it is pressed.
TEST_F(BeatChartSaveTest, AChartThatCannotBeAClickTrackDisablesItsButtonAndSaysWhy)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    // A beat of half a frame still makes a chart, but the click track refuses it; the note shows
    // the same refusal that clickTrackRefusal gives.
    typeOver(b.txtBeat, QStringLiteral("0.5"));
    ASSERT_EQ(b.chartArea->currentWidget(), b.tblChart);
    const std::optional<QString> refusal = clickTrackRefusal(chartOf(*chart));
    ASSERT_TRUE(refusal.has_value());
    EXPECT_FALSE(b.cmdSaveClickTrack->isEnabled());
    EXPECT_TRUE(b.cmdSaveChart->isEnabled());
    EXPECT_EQ(b.lblNote->text(), *refusal);
    typeOver(b.txtBeat, QStringLiteral("12"));
    EXPECT_TRUE(b.cmdSaveClickTrack->isEnabled());
    EXPECT_TRUE(b.lblNote->text().isEmpty());
}

// The timesheet, the sheet as a PDF and the printed sheet: each where the user chose, with the extension of its
// kind added, the title from the file's name, and the next dialog in the folder of the last save that worked.
TEST_F(BeatChartSaveTest, TimesheetSheetAndPrintGoWhereTheUserChoseWithTheirExtension)
{
    ASSERT_TRUE(folder.isValid());
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();

    // The name has no extension and contains non-ASCII letters; ".xdts" is added to it, and the
    // name without the folder becomes the title.
    fake.answerNextSaveFileName(folder.filePath(QStringLiteral("Szene 3 – Müller 128bpm")));
    click(b.cmdSaveXdts);
    ASSERT_EQ(fake.saveFileRequests().size(), 1u);
    EXPECT_EQ(fake.saveFileRequests()[0].filter, QStringLiteral("XDTS timesheets (*.xdts)"));
    const QString xdts = folder.filePath(QStringLiteral("Szene 3 – Müller 128bpm.xdts"));
    QFile written(xdts);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), xdtsBytes(chartOf(*chart), QStringLiteral("Szene 3 – Müller 128bpm")));
    EXPECT_EQ(b.lblNote->text(), QStringLiteral("Saved the timesheet to \"%1\".").arg(QDir::toNativeSeparators(xdts)));

    // A failed save leaves the next dialog where the last one that worked was.
    fake.answerNextSaveFileName(folder.filePath(QStringLiteral("missing/sheet")));
    // The missing folder makes this save fail, which shows the one box counted next.
    click(b.cmdSaveSheet);
    EXPECT_EQ(fake.boxes().size(), 1u);
    // A ".PDF" in capitals counts as the extension, so no ".pdf" is added after it.
    fake.answerNextSaveFileName(folder.filePath(QStringLiteral("sheet.PDF")));
    click(b.cmdSaveSheet);
    ASSERT_EQ(fake.saveFileRequests().size(), 3u);
    EXPECT_EQ(fake.saveFileRequests()[2].filter, QStringLiteral("PDF files (*.pdf)"));
    EXPECT_EQ(QFileInfo(fake.saveFileRequests()[2].suggestedName).absolutePath(), QDir(folder.path()).absolutePath());
    QFile pdf(folder.filePath(QStringLiteral("sheet.PDF")));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5) == "%PDF-") << "an extension of the kind in capitals is kept";
    EXPECT_EQ(stored(QStringLiteral("ChartFolder")), QDir(folder.path()).absolutePath());

    // Print sheet…: the pages, through the print dialog, to a printer that prints to a file.
    const QString printed = folder.filePath(QStringLiteral("printed.pdf"));
    // The fake print dialog prints this time to the given file; a print with no answer queued is
    // cancelled.
    fake.answerNextPrint(printed);
    QApplication::setActiveWindow(chart);
    // Ctrl+P from the table prints the sheet, the same as Print sheet….
    QTest::keyClick(b.tblChart, Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(fake.printRequests().size(), 1u);
    // The japanese layout is the default here because no layout is stored; the page count does not
    // depend on the title, so an empty one is enough.
    const SheetPages pages(chartOf(*chart), SheetLayout::Japanese, {});
    EXPECT_EQ(fake.printRequests()[0].pageCount, pages.pageCount());
    // A4 is the page size used when none has been stored.
    EXPECT_EQ(fake.printRequests()[0].pageSize, u"A4");
    EXPECT_TRUE(QFileInfo(printed).size() > 0);
    EXPECT_EQ(b.lblNote->text(), QStringLiteral("Printed %1 pages.").arg(pages.pageCount()));
    // A cancelled print dialog prints nothing.
    click(b.cmdPrintSheet);
    // The cancelled print adds a request, but no page count note and no box.
    EXPECT_EQ(fake.printRequests().size(), 2u);
    EXPECT_EQ(fake.boxes().size(), 1u);
}

// The beat and the bpm fields each give the other by F × 60 = B × M, and the drop-frame, rounding,
// layout and page size choices are stored when they change and come back on the next run.
TEST_F(BeatChartWindowTest, TheBpmFieldGivesTheExactBeatAndTheChoicesAreStoredAsTheyChange)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    // 25 × 60 / 11.52 = 130.208…, shown as 130.21.
    EXPECT_EQ(b.txtBpm->text(), u"130.21") << "the beat box's 11.52 at 25 fps";
    typeOver(b.txtFps, QStringLiteral("29.97"));
    typeOver(b.txtBpm, QStringLiteral("100"));
    // 29.97 × 60 / 100 = 17.982.
    EXPECT_EQ(b.txtBeat->text(), u"17.982");
    typeOver(b.txtBpm, QStringLiteral("113"));
    // 1798.2 / 113 = 15.91327433…, kept to six places.
    EXPECT_EQ(b.txtBeat->text(), u"15.913274") << "6 places";
    typeOver(b.txtBeat, QStringLiteral("12"));
    // 1798.2 / 12 = 149.85.
    EXPECT_EQ(b.txtBpm->text(), u"149.85");

    // Drop-frame is offered at 29.97 and 59.94 alone, and counts there.
    EXPECT_TRUE(b.chkDropFrame->isEnabled());
    // Checking the box stores the choice at once.
    b.chkDropFrame->setChecked(true);
    EXPECT_EQ(stored(QStringLiteral("ChartDropFrame")), u"1");
    typeOver(b.txtStartTimecode, QStringLiteral("00:00:59;28"));
    typeOver(b.txtBeat, QStringLiteral("2"));
    // Row 1 is 2 frames after the start: ;28, ;29, then frames ;00 and ;01 of minute 1 are
    // dropped, which gives 00:01:00;02.
    EXPECT_EQ(chart->model().index(1, 5).data().toString(), u"00:01:00;02");
    EXPECT_EQ(stored(QStringLiteral("ChartStartTimecode")), u"00:00:59;28");
    typeOver(b.txtFps, QStringLiteral("30"));
    EXPECT_FALSE(b.chkDropFrame->isEnabled());
    typeOver(b.txtStartTimecode, QString());
    // At 30 fps drop frame is off and an empty start is 0, so 2 frames later is 00:00:00:02,
    // written with a colon.
    EXPECT_EQ(chart->model().index(1, 5).data().toString(), u"00:00:00:02");

    // Each combo box stores its current item's data, not its shown text.
    b.cboFrameRounding->setCurrentIndex(1);
    b.cboSheetLayout->setCurrentIndex(1);
    b.cboPageSize->setCurrentIndex(2);
    EXPECT_EQ(stored(QStringLiteral("ChartFrameRounding")), u"nearest");
    EXPECT_EQ(stored(QStringLiteral("ChartSheetLayout")), u"western");
    EXPECT_EQ(stored(QStringLiteral("ChartPageSize")), u"B4");
    // A new run over the same store shows that all four choices came back.
    const ProgramRun next(fake.store());
    next.window.beatChartAction()->trigger();
    ASSERT_NE(next.window.beatChart(), nullptr);
    const BeatChartControls& again = next.window.beatChart()->controls();
    EXPECT_TRUE(again.chkDropFrame->isChecked());
    EXPECT_EQ(again.cboFrameRounding->currentData().toString(), u"nearest");
    EXPECT_EQ(again.cboSheetLayout->currentData().toString(), u"western");
    EXPECT_EQ(again.cboPageSize->currentData().toString(), u"B4");
}

TEST_F(BeatChartWindowTest, TabLeavesTheTableAndCtrlCCopiesTheSelectedRowsOrTheWholeChart)
{
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    QApplication::setActiveWindow(chart);
    b.tblChart->setFocus();
    // Tab leaves the table rather than moving between its cells.
    QTest::keyClick(b.tblChart, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), b.tblChart);

    b.tblChart->setFocus();
    QTest::keyClick(b.tblChart, Qt::Key_C, Qt::ControlModifier);
    // With no row selected, Ctrl+C copies the whole chart, as Copy does.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), chartTabText(chartOf(*chart))) << "none selected: the chart";
    b.tblChart->selectRow(2);
    QTest::keyClick(b.tblChart, Qt::Key_C, Qt::ControlModifier);
    // With one row selected, only that row is copied, and the note counts one beat.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), chartTabText(chartOf(*chart), {2}));
    EXPECT_EQ(b.lblNote->text(), u"Copied 1 beat.");

    // The buttons have access keys, each its own.
    QStringList keys;
    // Every push button except Close has an "&" access key, and the test checks that the six keys
    // are all different.
    for (const QPushButton* button : chart->findChildren<QPushButton*>()) {
        const qsizetype at = button->text().indexOf(u'&');
        if (button != b.cmdClose) {
            ASSERT_GE(at, 0) << button->text().toStdString();
            keys << button->text().mid(at + 1, 1).toLower();
        }
    }
    keys.removeDuplicates();
    EXPECT_EQ(keys.size(), 6);
}

TEST_F(BeatChartWindowTest, AtItsFirstSizeEveryColumnShowsAndTheButtonsStayWhereTheyAre)
{
    // The 100000 rows come from the stored settings, so they are already there when the window
    // first sizes itself.
    store(QStringLiteral("GenA"), QStringLiteral("4"));
    store(QStringLiteral("GenC"), QStringLiteral("25000"));
    loadAndShow();
    BeatChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    const BeatChartControls& b = chart->controls();
    QCoreApplication::processEvents();
    ASSERT_EQ(chart->model().rowCount(), 100000);
    b.tblChart->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_FALSE(b.tblChart->horizontalScrollBar()->isVisible()) << "length and the columns after it show";
    // 100000 × 11.52 = 1152000 frames, starting at frame 1, so the chart ends at frame 1152001;
    // 1152000 / 25 = 46080 s, shown to three places.
    EXPECT_EQ(b.lblEnds->text(), u"ends at frame 1152001: 1152000 frames, 46080.000 s");

    const QPoint buttons = b.cmdCopy->pos();
    // A half-frame beat fills the note with the click track's refusal, and the buttons below must
    // stay where they were.
    typeOver(b.txtBeat, QStringLiteral("0.5"));
    QCoreApplication::processEvents();
    ASSERT_FALSE(b.lblNote->text().isEmpty());
    EXPECT_EQ(b.cmdCopy->pos(), buttons);
}

} // namespace
} // namespace tickwright::testing
