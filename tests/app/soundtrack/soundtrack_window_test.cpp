// SPDX-License-Identifier: MIT
// The soundtrack window on the fake platform and the fake sound files: opened by Ctrl+O and the menu with the file
// dialog scripted, by a file dropped on the main window, its reading and corrections, Use, the beat chart of the
// track, and Cancel of a slow read. The reading runs on a thread of its own, so the tests wait for it to end.

#include "app/chart/beat_chart_window.h"
#include "app/soundtrack/soundtrack_window.h"
#include "app/widgets/waveform_view.h"
#include "platform/fake/fake_sound_files.h"
#include "tests/support/window_test.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QUrl>

namespace tickwright::testing {
namespace {

const QString Take = QStringLiteral("/takes/scene 12.wav");
constexpr int ReadingTimeoutMs = 20000;

class SoundtrackWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        // 120 bpm from 0.77 s for 20 s: the first beat falls on 1 + floor(0.77 x 24) = frame 19 at 24 fps.
        files.add(Take, {.rate = 44100, .channels = 2, .frames = 44100 * 20, .sample = fakeClicks(120.0, 0.77, 44100)});
        readers = [this] { return files.reader(); };
        loadAndShow();
    }

    SoundtrackWindow* soundtrack() const { return window->soundtrack(); }
    const SoundtrackControls& s() const { return soundtrack()->controls(); }
    void waitForReading()
    {
        ASSERT_NE(soundtrack(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!soundtrack()->reading(), ReadingTimeoutMs);
    }
    // What the main window shows and stores, which nothing but Use may change.
    std::vector<QString> mainWindowValues() const
    {
        return {c().txtFPS->text(),
                c().txtBT->text(),
                c().txtMetr->text(),
                c().txtGenA->text(),
                c().txtGenB->text(),
                c().txtGenC->text(),
                QString::number(fake.writes().size())};
    }

    FakeSoundFiles files;
};

TEST_F(SoundtrackWindowTest, CtrlOAsksForASoundFileAndShowsItsBeatInOneLine)
{
    const std::vector<QString> before = mainWindowValues();
    fake.answerNextOpenFileName(Take);
    QTest::keyClick(c().txtFPS, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(fake.openFileRequests().size(), 1u);
    EXPECT_EQ(fake.openFileRequests()[0].filter, soundFileFilter());
    ASSERT_NE(soundtrack(), nullptr);
    EXPECT_TRUE(soundtrack()->isVisible());
    EXPECT_EQ(soundtrack()->windowTitle(), QStringLiteral("Soundtrack — Tickwright"));
    EXPECT_FALSE(soundtrack()->isModal());
    waitForReading();

    EXPECT_EQ(s().lblName->text(), QStringLiteral("scene 12.wav"));
    EXPECT_TRUE(s().lblLength->text().startsWith(QStringLiteral("0:20.000"))) << s().lblLength->text().toStdString();
    const QString line = s().lblReading->text();
    EXPECT_TRUE(line.startsWith(QStringLiteral("120 bpm = 12 frames at 24 fps · first beat 0.7")))
        << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral(" s, frame 19 · confidence "))) << line.toStdString();
    ASSERT_TRUE(soundtrack()->shownBeats().has_value());
    EXPECT_EQ(s().picture->beats().size(), soundtrack()->shownBeats()->beatSeconds.size());
    EXPECT_EQ(mainWindowValues(), before) << "reading a file changes nothing in the main window";
}

TEST_F(SoundtrackWindowTest, TheMenuItemSitsAboveBeatChartAndACancelledDialogOpensNothing)
{
    const QList<QAction*> actions = window->findChild<QMenu*>()->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions[0], window->soundtrackAction());
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Soundtrack…"));
    EXPECT_EQ(actions[1], window->beatChartAction());
    EXPECT_EQ(window->soundtrackAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

    fake.answerNextOpenFileName(std::nullopt);
    window->soundtrackAction()->trigger();
    EXPECT_EQ(fake.openFileRequests().size(), 1u);
    EXPECT_EQ(soundtrack(), nullptr);
    EXPECT_EQ(files.opens(), 0);

    fake.answerNextOpenFileName(Take);
    window->soundtrackAction()->trigger();
    waitForReading();
    EXPECT_EQ(files.opens(), 1);
    EXPECT_TRUE(soundtrack()->shownBeats().has_value());
}

TEST_F(SoundtrackWindowTest, AFileDroppedOnTheWindowOrOnABoxOpensItAndTheBoxKeepsItsText)
{
    const QString beat = c().txtBT->text();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Take)});
    data.setText(QUrl::fromLocalFile(Take).toString());
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c().txtBT, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c().txtBT, &drop);
    EXPECT_EQ(c().txtBT->text(), beat);
    waitForReading();
    EXPECT_EQ(s().lblName->text(), QStringLiteral("scene 12.wav"));
    EXPECT_TRUE(soundtrack()->shownBeats().has_value());

    // Two files at once are not one soundtrack: the drop is refused.
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(Take), QUrl::fromLocalFile(QStringLiteral("/takes/other.wav"))});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(SoundtrackWindowTest, UseSetsTheFieldsAndStoresTheBeatAndTheFirstFrameTheSameEachTime)
{
    window->openSoundtrack(Take);
    waitForReading();
    click(s().cmdUse);
    EXPECT_EQ(c().txtBT->text(), QStringLiteral("12"));
    EXPECT_EQ(c().txtMetr->text(), QStringLiteral("120"));
    EXPECT_EQ(stored(QStringLiteral("BT")), QStringLiteral("12"));
    EXPECT_EQ(stored(QStringLiteral("FirstFrame")), QStringLiteral("19"));
    click(s().cmdUse);
    EXPECT_EQ(stored(QStringLiteral("FirstFrame")), QStringLiteral("19")) << "counted from the start frame each time";

    // The track's first sample at frame 101 of the sheet.
    s().txtStartFrame->setText(QStringLiteral("101"));
    click(s().cmdUse);
    EXPECT_EQ(stored(QStringLiteral("FirstFrame")), QStringLiteral("119"));

    // The corrections, and Use takes what is shown.
    struct Correction {
        QPushButton* button;
        const char* bpm;
        const char* beat;
        const char* firstFrame;
    };
    const std::vector<Correction> corrections = {
        {s().cmdDouble, "240", "6", "119"},  {s().cmdHalve, "120", "12", "119"}, {s().cmdHalve, "60", "24", "119"},
        {s().cmdDouble, "120", "12", "119"}, {s().cmdLater, "120", "12", "131"}, {s().cmdEarlier, "120", "12", "119"},
    };
    for (const Correction& correction : corrections) {
        SCOPED_TRACE(correction.button->objectName().toStdString() + " to " + correction.bpm);
        click(correction.button);
        click(s().cmdUse);
        EXPECT_EQ(c().txtMetr->text(), QString::fromLatin1(correction.bpm));
        EXPECT_EQ(c().txtBT->text(), QString::fromLatin1(correction.beat));
        EXPECT_EQ(stored(QStringLiteral("FirstFrame")), QString::fromLatin1(correction.firstFrame));
        EXPECT_TRUE(s().lblReading->text().startsWith(QString::fromLatin1(correction.bpm) + QStringLiteral(" bpm")));
    }
    // The first beat cannot move before the track's start.
    click(s().cmdEarlier);
    EXPECT_FALSE(s().cmdEarlier->isEnabled());
}

TEST_F(SoundtrackWindowTest, BeatChartShowsARowForEachBeatOfTheTrack)
{
    c().txtGenA->setText(QStringLiteral("3"));
    window->openSoundtrack(Take);
    waitForReading();
    click(s().cmdChart);
    BeatChartWindow* chart = window->beatChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_TRUE(chart->showsTrack());
    const std::optional<BeatChart>& rows = chart->model().chart();
    ASSERT_TRUE(rows.has_value());
    const auto beats = static_cast<int64_t>(soundtrack()->shownBeats()->beatSeconds.size());
    EXPECT_EQ(rows->rowCount(), beats);
    EXPECT_EQ(rows->row(0).frame, 19);
    EXPECT_EQ(rows->row(3).measure, 2);
    EXPECT_EQ(rows->row(3).beat, 1);
    EXPECT_EQ(chart->controls().txtBeat->text(), QStringLiteral("12"));
    EXPECT_TRUE(chart->controls().txtBeat->isReadOnly());
    EXPECT_EQ(chart->controls().txtMeasures->text(), QString::number((beats + 2) / 3));
    // The frame rate still edits the chart: at 25 fps the beat is 12.5 frames and the first beat on frame 20.
    chart->controls().txtFps->setText(QStringLiteral("25"));
    ASSERT_TRUE(chart->model().chart().has_value());
    EXPECT_EQ(chart->model().chart()->row(0).frame, 20);
    EXPECT_EQ(chart->controls().txtBeat->text(), QStringLiteral("12.5"));
    EXPECT_EQ(chart->model().chart()->rowCount(), beats);
}

TEST_F(SoundtrackWindowTest, ASlowReadShowsProgressPastHalfASecondAndCancelEndsItChangingNothing)
{
    const QString slow = QStringLiteral("/takes/long.flac");
    files.add(slow, {.rate = 48000,
                     .channels = 2,
                     .frames = 48000 * 600,
                     .sample = fakeClicks(100.0, 0.2, 48000),
                     .blockDelay = std::chrono::milliseconds(20)});
    const std::vector<QString> before = mainWindowValues();
    window->openSoundtrack(slow);
    ASSERT_TRUE(soundtrack()->reading());
    // Within its first half second (on the window's clock) no progress shows.
    QTest::qWait(150);
    EXPECT_FALSE(s().progress->isVisible());
    fake.setNow(fake.now() + 0.6);
    QTRY_VERIFY_WITH_TIMEOUT(s().progress->isVisible() && s().cmdCancel->isVisible(), ReadingTimeoutMs);
    // The main window answers meanwhile.
    typeOver(c().txtBT, QStringLiteral("8"));
    EXPECT_EQ(c().txtMetr->text(), QStringLiteral("180"));
    const std::vector<QString> typed = mainWindowValues();
    EXPECT_NE(typed, before);
    click(s().cmdCancel);
    waitForReading();
    EXPECT_FALSE(s().progress->isVisible());
    EXPECT_EQ(s().lblReading->text(), QStringLiteral("The reading was cancelled."));
    EXPECT_FALSE(soundtrack()->shownBeats().has_value());
    EXPECT_FALSE(s().cmdUse->isEnabled());
    EXPECT_LT(files.blocks(), 48000 * 600 / 8192) << "the reading stopped before the end";
    EXPECT_EQ(mainWindowValues(), typed);
}

TEST_F(SoundtrackWindowTest, AFileThatCannotBeReadSaysWhyAndOffersNothingToUse)
{
    files.add(QStringLiteral("/takes/notes.wav"),
              {.openFailure = SoundFileFailure{SoundFileProblem::NotSound, QStringLiteral("It is not a sound file.")}});
    const std::vector<QString> before = mainWindowValues();
    const size_t boxes = fake.boxes().size();
    window->openSoundtrack(QStringLiteral("/takes/notes.wav"));
    waitForReading();
    EXPECT_EQ(s().lblReading->text(), QStringLiteral("It is not a sound file."));
    for (QPushButton* button : {s().cmdUse, s().cmdChart, s().cmdDouble, s().cmdHalve}) {
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    }
    EXPECT_EQ(fake.boxes().size(), boxes) << "the reason is shown in the window, not in a box over it";
    EXPECT_EQ(mainWindowValues(), before);

    // A file read whole with no steady beat in it shows its picture and says so.
    files.add(QStringLiteral("/takes/hum.wav"),
              {.rate = 8000, .channels = 1, .frames = 8000 * 5, .sample = [](int64_t f, int) {
                   return f % 40 < 20 ? 0.3f : -0.3f;
               }});
    window->openSoundtrack(QStringLiteral("/takes/hum.wav"));
    waitForReading();
    EXPECT_EQ(s().lblReading->text(), QStringLiteral("No steady beat was found in it."));
    EXPECT_NE(soundtrack()->track(), nullptr);
    EXPECT_FALSE(s().cmdUse->isEnabled());
}

// Play hands the sound device the track from its start with a tone on each beat's own sample of the track (800 Hz on
// a measure's first beat, 730 Hz on the others), and the playhead follows where it is heard; a click in the picture
// plays from there; Stop ends it; a track played to its end gives the button back. The clicks follow "Sound".
TEST_F(SoundtrackWindowTest, PlayHandsTheTrackWithItsTonesAndTheClickedPointAndStopEndsIt)
{
    window->openSoundtrack(Take);
    waitForReading();
    ASSERT_TRUE(soundtrack()->shownBeats().has_value());
    const std::vector<double>& beats = soundtrack()->shownBeats()->beatSeconds;
    fake.setTrackPlaying(44100.0, 44100 * 20);
    EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Play"));
    click(s().cmdPlay);
    ASSERT_EQ(fake.tracksPlayed().size(), 1U);
    const TrackPlay& play = fake.tracksPlayed()[0];
    EXPECT_EQ(play.path, Take);
    EXPECT_EQ(play.fromFrame, 0);
    EXPECT_TRUE(play.clicks);
    ASSERT_EQ(play.tones.size(), beats.size());
    const int64_t perMeasure = c().txtGenA->text().toLongLong();
    for (size_t k = 0; k < beats.size(); ++k) {
        EXPECT_EQ(play.tones[k].frame, std::llround(beats[k] * 44100)) << k;
        EXPECT_EQ(play.tones[k].frequencyHz, k % static_cast<size_t>(perMeasure) == 0 ? 800 : 730) << k;
        EXPECT_EQ(play.tones[k].durationMs, 42) << "a frame at 24 fps";
    }
    EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Stop"));
    fake.advance(1.5);
    soundtrack()->followPlayhead();
    ASSERT_TRUE(s().picture->playhead().has_value());
    EXPECT_NEAR(*s().picture->playhead(), 1.5, 1e-6);

    // A click halfway across the picture plays from the track's middle, to a pixel.
    const int margin = 4;
    const int x = margin + (s().picture->width() - 2 * margin) / 2;
    QTest::mouseClick(s().picture, Qt::LeftButton, Qt::NoModifier, QPoint(x, s().picture->height() / 2));
    ASSERT_EQ(fake.tracksPlayed().size(), 2U);
    const double pixel = 20.0 / (s().picture->width() - 2 * margin);
    EXPECT_NEAR(static_cast<double>(fake.tracksPlayed()[1].fromFrame) / 44100, 10.0, pixel);
    EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Stop"));

    click(s().cmdPlay);
    EXPECT_EQ(fake.tracksStopped(), 1);
    EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Play"));
    EXPECT_FALSE(s().picture->playhead().has_value());
    EXPECT_FALSE(soundtrack()->playing());

    // "Sound" off: the tones of the track playing stop, and the next Play has none.
    click(s().cmdPlay);
    window->mnuBeatSound_Click(false);
    EXPECT_EQ(fake.trackClicksSet(), std::vector<bool>{false});
    click(s().cmdPlay);
    click(s().cmdPlay);
    EXPECT_FALSE(fake.tracksPlayed().back().clicks);

    // Played to its end: the button says Play again, and no timer is left running.
    const size_t boxes = fake.boxes().size();
    fake.advance(25.0);
    soundtrack()->followPlayhead();
    EXPECT_FALSE(soundtrack()->playing());
    EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Play"));
    EXPECT_FALSE(s().picture->playhead().has_value());
    EXPECT_EQ(fake.boxes().size(), boxes);

    // A track that ends long before its length (its file gone, no device) says so.
    fake.setTrackPlaying(44100.0, 4410);
    click(s().cmdPlay);
    fake.advance(1.0);
    soundtrack()->followPlayhead();
    EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Play"));
    ASSERT_EQ(fake.boxes().size(), boxes + 1);
    EXPECT_TRUE(fake.boxes().back().request.text.startsWith(QStringLiteral("The soundtrack could not be played")));
}

// One thing plays at a time: the soundtrack's Play stops the metronome or the pattern playing, which run out their
// beat in progress as at their own Stop; their Play stops the track. Closing the window stops it too.
TEST_F(SoundtrackWindowTest, OneThingPlaysAtATime)
{
    window->openSoundtrack(Take);
    waitForReading();
    struct Row {
        const char* name;
        QPushButton* button;
    };
    const Row rows[] = {{"the metronome", c().cmdPlay}, {"the pattern", c().cmdPreview}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t played = fake.tracksPlayed().size();
        fake.after(0.6, [this] { click(s().cmdPlay); });
        click(row.button); // plays until the soundtrack's Play stops it
        EXPECT_EQ(row.button->text(), QStringLiteral("Play"));
        EXPECT_EQ(fake.tracksPlayed().size(), played + 1);
        EXPECT_TRUE(soundtrack()->playing());
        EXPECT_EQ(fake.toneStreamHolds(), 0) << "the loop has run out";

        const int stopped = fake.tracksStopped();
        fake.after(0.6, [&row] { click(row.button); });
        click(row.button); // stops the track, plays until stopped
        EXPECT_EQ(fake.tracksStopped(), stopped + 1);
        EXPECT_FALSE(soundtrack()->playing());
        EXPECT_EQ(s().cmdPlay->text(), QStringLiteral("Play"));
    }
    click(s().cmdPlay);
    const int stopped = fake.tracksStopped();
    soundtrack()->close();
    EXPECT_EQ(fake.tracksStopped(), stopped + 1);
}

} // namespace
} // namespace tickwright::testing
