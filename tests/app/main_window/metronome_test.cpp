// SPDX-License-Identifier: MIT
// The metronome on the scripted clock: tones, stop requests, and what typing does while it plays.

#include "app/main_window/beat_wait.h"
#include "tests/support/window_test.h"

#include <QTest>
#include <cmath>

namespace tickwright::testing {
namespace {

// At 01:00, where the fake starts, a time stamp moves in steps of 1/4096 s.
constexpr double Step = 1.0 / 4096;
// The beats are measured on the steady clock: they end where they should, to the microsecond.
constexpr double Exact = 1e-6;
// 21:50, where a time stamp moves in steps of 1/128 s.
constexpr double LateInTheDay = 21 * 3600.0 + 50 * 60.0;

class MetronomeTest : public WindowTest {
protected:
    void SetUp() override
    {
        load();
        start = fake.now();
    }
    double since(double t) const { return t - start; }
    void at(double secondsAfterStart, std::function<void()> action) { fake.at(start + secondsAfterStart, action); }
    void expectToneTimes(const std::vector<double>& times, double tolerance = 2 * Step)
    {
        ASSERT_EQ(fake.tones().size(), times.size());
        for (size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(since(fake.tones()[i].at), times[i], tolerance) << "tone " << i;
        }
    }
    int frameRateNotices() const { return boxesStartingWith(QStringLiteral("Stopped because FPS is not defined")); }

    double start = 0;
};

TEST_F(MetronomeTest, TwelveFrameBeatAtTwentyFourSoundsEveryHalfSecondUntilStopped)
{
    QString captionWhilePlaying;
    at(1.1, [&] { captionWhilePlaying = c().cmdPlay->text(); });
    at(2.2, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);

    EXPECT_EQ(captionWhilePlaying, u"Stop");
    expectToneTimes({0, 0.5, 1.0, 1.5, 2.0});
    for (const auto& tone : fake.tones()) {
        EXPECT_EQ(tone.frequencyHz, 730);
        EXPECT_EQ(tone.durationMs, 42);
    }
    // The stop lets the beat in progress run out in silence; the handler returns at its end.
    EXPECT_NEAR(since(fake.now()), 2.5, 2 * Step);
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    EXPECT_EQ(state().MetronomeOn, 0);
    EXPECT_EQ(fake.stalls(), 0);
}

// A sound device whose stream is written ahead of the listener: each beat is begun that lead before it sounds, the
// first as soon as the stream can sound it, and every later one exactly a beat after the one before.
TEST_F(MetronomeTest, EachBeatIsBegunTheToneLeadBeforeItSoundsAndTheWindowWaitsForNone)
{
    fake.setToneLead(0.05);
    at(2.2, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0.05, 0.55, 1.05, 1.55, 2.05}, Exact);
    for (size_t k = 0; k < fake.tones().size(); ++k) {
        EXPECT_NEAR(fake.tones()[k].steady - fake.tones()[k].asked, 0.05, Exact) << "tone " << k;
    }
    EXPECT_NEAR(since(fake.now()), 2.55, Exact) << "the handler returns when the beat in progress has run out";
    EXPECT_EQ(fake.latestAction(), 0.0) << "the stop was handled at its moment";
}

// Typing a new beat changes the beat in progress up to the moment the next beat is begun, the lead before it; later
// it is the next beat that changes.
TEST_F(MetronomeTest, ANewBeatChangesTheBeatInProgressUntilTheNextIsBegun)
{
    struct Case {
        double typedAt;
        std::vector<double> tones;
    };
    const Case cases[] = {
        {0.49, {0.05, 0.8, 1.55}}, // before the next is begun at 0.5: the beat in progress becomes 18 frames
        {0.51, {0.05, 0.55, 1.3}}, // after it: the tone at 0.55 is written; the beat from it has 18 frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typedAt);
        load();
        this->c().txtBT->setText(QStringLiteral("12")); // the case before stored its 18
        start = fake.now();
        fake.clearTones();
        fake.setToneLead(0.05);
        at(c.typedAt, [this] { typeOver(this->c().txtBT, QStringLiteral("18")); });
        at(c.tones.back() + 0.1, [this] { click(this->c().cmdPlay); });
        click(this->c().cmdPlay);
        expectToneTimes(c.tones, Exact);
    }
}

TEST_F(MetronomeTest, OneToneStreamForTheWholeRunSharedWithAPatternPlayedInside)
{
    int holdsInside = 0;
    at(0.7, [this] { click(c().cmdPreview); });
    at(1.0, [&] { holdsInside = fake.toneStreamHolds(); });
    at(5.1, [&] {
        EXPECT_EQ(fake.toneStreamHolds(), 1) << "the pattern has let go; the metronome holds on";
        click(c().cmdPlay);
    });
    click(c().cmdPlay);
    EXPECT_EQ(holdsInside, 2);
    EXPECT_EQ(fake.toneStreamsOpened(), 1);
    EXPECT_EQ(fake.toneStreamHolds(), 0) << "the stream is let go when the loop ends";
}

TEST_F(MetronomeTest, TheWaitSleepsInsteadOfSpinning)
{
    window->beatFlashAction()->trigger(); // off
    at(10.2, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    ASSERT_EQ(fake.tones().size(), 21u);
    // One sleep per beat and the pass's own pump, and one more for the click.
    EXPECT_LE(fake.pumps(), 2 * 21 + 2);

    // The flash wakes the thread twice more a beat, to light the button and to put it out.
    window->beatFlashAction()->trigger();
    const int before = fake.pumps();
    at(fake.now() - start + 10.2, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    EXPECT_LE(fake.pumps() - before, 4 * 21 + 2);
}

TEST_F(MetronomeTest, AStopDuringAToneIsHandledAtOnce)
{
    at(0.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0});
    EXPECT_EQ(fake.latestAction(), 0.0);
    EXPECT_NEAR(since(fake.now()), 0.5, 2 * Step);
}

// The window's thread never sleeps on a beat: whatever it waits for, it handles every event at its moment, at any
// tempo, while the beats fall exactly their length apart.
TEST_F(MetronomeTest, WhileItPlaysEveryEventIsHandledAtItsMoment)
{
    struct Case {
        const char16_t* fps;
        const char16_t* beat;
        double seconds;
    };
    const Case cases[] = {
        {u"24", u"12", 0.5}, {u"24", u"4", 1.0 / 6}, {u"60", u"4", 1.0 / 15}, {u"120", u"4", 1.0 / 30}};
    for (const Case& row : cases) {
        const std::string name =
            QString::fromUtf16(row.fps).toStdString() + "/" + QString::fromUtf16(row.beat).toStdString();
        fake.clearTones();
        fake.setToneLead(0.05);
        start = fake.now();
        c().txtFPS->setText(QString::fromUtf16(row.fps));
        c().txtBT->setText(QString::fromUtf16(row.beat));
        // Keys into a box the metronome does not read, at moments that fall anywhere in the beats.
        int typed = 0;
        for (int k = 1; k <= 40; ++k) {
            at(k * 0.0731, [&] { c().txtGenC->setText(QString::number(++typed)); });
        }
        at(3.01, [this] { click(c().cmdPlay); });
        click(c().cmdPlay);
        EXPECT_EQ(typed, 40) << name;
        EXPECT_EQ(fake.latestAction(), 0.0) << name << ": an event handled late";
        ASSERT_GT(fake.tones().size(), 5u) << name;
        for (size_t i = 1; i < fake.tones().size(); ++i) {
            EXPECT_NEAR(fake.tones()[i].steady - fake.tones()[i - 1].steady, row.seconds, 1e-9) << name << " " << i;
        }
        for (const FakePlatform::Wait& wait : fake.waits()) {
            EXPECT_GE(wait.until, wait.from) << name;
        }
    }
}

// Stop, Reset and a new frame rate reach the sound device at once: the beat not yet begun is taken back, and only
// one already written into the stream (the tone lead before it sounds) may still sound.
TEST_F(MetronomeTest, StopResetAndAFrameRateChangeTakeBackTheBeatNotYetBegun)
{
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"Stop", [this] { click(c().cmdPlay); }},
        {"Reset", [this] { click(c().cmdReset); }},
        {"a new frame rate", [this] { typeOver(c().txtFPS, QStringLiteral("30")); }},
    };
    for (const Case& row : cases) {
        // The second beat is due at 0.53 and begun at 0.48.
        for (const double actionAt : {0.47, 0.49}) {
            SCOPED_TRACE(::testing::Message() << row.name << " at " << actionAt);
            c().txtFPS->setText(QStringLiteral("25"));
            c().txtBT->setText(QStringLiteral("12"));
            fake.clearTones();
            fake.setToneLead(0.05);
            start = fake.now();
            at(actionAt, row.action);
            at(2.0, [this] {
                if (c().cmdPlay->text() == u"Stop") {
                    click(c().cmdPlay);
                }
            });
            click(c().cmdPlay);
            expectToneTimes(actionAt < 0.48 ? std::vector<double>{0.05} : std::vector<double>{0.05, 0.53}, Exact);
            fake.setNow(start + 2.0); // the guard's stop finds nothing playing
            fake.pumpEvents();
        }
    }
}

// A user hammering a Play button (or a bouncing mouse button): every click is handled at its moment, each start
// nesting a loop inside the one that is finishing, and after the last one (a stop) the window is back within a beat
// and no beat sounds after it but the one written already.
TEST_F(MetronomeTest, AHundredClicksInThreeSecondsLeaveNoBeatBehind)
{
    for (QPushButton* button : {c().cmdPlay, c().cmdPreview}) {
        SCOPED_TRACE(button->objectName().toStdString());
        fake.clearTones();
        fake.setToneLead(0.05);
        start = fake.now();
        for (int k = 1; k < 100; ++k) {
            at(k * 0.03, [button] { click(button); });
        }
        const double lastClick = 99 * 0.03;
        click(button);
        EXPECT_EQ(fake.latestAction(), 0.0);
        EXPECT_EQ(button->text(), u"Play");
        EXPECT_LE(since(fake.now()) - lastClick, 0.5 + 0.05) << "back within a beat of the last click";
        ASSERT_FALSE(fake.tones().empty());
        EXPECT_LE(since(fake.tones().back().at) - lastClick, 0.05 + 1e-9) << "a beat after the last click";
        fake.setNow(fake.now() + 5.0);
        fake.pumpEvents();
    }
}

TEST_F(MetronomeTest, ResetWhilePlayingAtTwentyFiveStopsAfterTheBeatInProgress)
{
    c().txtFPS->setText(QStringLiteral("25"));
    ASSERT_EQ(state().FpsValue, 25.0);
    QString captionAfterReset;
    at(0.1, [&] {
        click(c().cmdReset);
        captionAfterReset = c().cmdPlay->text();
    });
    click(c().cmdPlay);
    EXPECT_EQ(captionAfterReset, u"Play") << "at once";
    EXPECT_EQ(fake.tones().size(), 1u);
    EXPECT_EQ(fake.tones()[0].durationMs, 40);
    EXPECT_NEAR(since(fake.now()), 0.5, 2 * Step) << "12 frames at the new 24 per second";
}

TEST_F(MetronomeTest, AFrameRateChangeEndsItAfterTheBeatInProgress)
{
    at(0.3, [this] { typeOver(c().txtFPS, QStringLiteral("30")); });
    click(c().cmdPlay);
    expectToneTimes({0});
    EXPECT_NEAR(since(fake.now()), 0.4, 2 * Step) << "the beat's end moved with the new FpsValue";
    EXPECT_EQ(state().MetronomeOn, 1) << "only its own button sets it back";
}

TEST_F(MetronomeTest, ANewBeatChangesTheBeatInProgress)
{
    at(0.1, [this] { typeOver(c().txtBT, QStringLiteral("6")); });  // ends 0.25 s after its start
    at(0.9, [this] { typeOver(c().txtBT, QStringLiteral("24")); }); // lengthens the beat that began at 0.75
    at(2.0, [this] { typeOver(c().txtBT, QStringLiteral("8")); });  // 1.75 + 1/3 has not come yet
    at(2.2, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0, 0.25, 0.5, 0.75, 1.75, 1.75 + 1.0 / 3}, 3 * Step);
    EXPECT_NEAR(since(fake.now()), 1.75 + 2.0 / 3, 4 * Step);
}

TEST_F(MetronomeTest, AShortenedBeatWhoseEndHasPassedEndsAtOnce)
{
    at(0.4, [this] { typeOver(c().txtBT, QStringLiteral("6")); });
    at(0.45, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0, 0.4});
}

TEST_F(MetronomeTest, ABeatBelowFourFramesIsSilentUntilALongerOneIsTyped)
{
    c().txtBT->setText(QStringLiteral("3.9"));
    QString captionWhileSilent;
    at(1.0, [&] {
        captionWhileSilent = c().cmdPlay->text();
        typeOver(c().txtBT, QStringLiteral("16"));
    });
    at(2.0, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    EXPECT_EQ(captionWhileSilent, u"Stop");
    // The "1" typed on the way to 16 is silent too; 16 sounds at once.
    expectToneTimes({1.0, 1.0 + 2.0 / 3});
    EXPECT_LE(fake.pumps(), 12) << "a silent beat sleeps until the next event";
}

TEST_F(MetronomeTest, FourFramesSound)
{
    c().txtBT->setText(QStringLiteral("4"));
    at(0.3, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0, 1.0 / 6});
}

TEST_F(MetronomeTest, ABeatThatIsNoNumberEndsItWithoutAMessage)
{
    const size_t boxes = fake.boxes().size();
    c().txtBT->setText(QString());
    click(c().cmdPlay);
    EXPECT_TRUE(fake.tones().empty());
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    EXPECT_EQ(fake.boxes().size(), boxes);

    c().txtBT->setText(QStringLiteral("3"));
    at(0.5, [this] { c().txtBT->setText(QStringLiteral("x")); }); // a silent pass, then no number
    click(c().cmdPlay);
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    EXPECT_TRUE(fake.tones().empty());
}

TEST_F(MetronomeTest, ClearingTheBeatToRetypeItDoesNotStopTheMetronome)
{
    at(0.2, [this] { clearByKeys(c().txtBT); });
    at(0.8, [this] { QTest::keyClicks(c().txtBT, QStringLiteral("6")); });
    at(1.6, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    // The beat that began at 0 holds while the field is empty and ends as soon as the 6 comes.
    expectToneTimes({0, 0.8, 1.05, 1.3, 1.55});
}

TEST_F(MetronomeTest, AStopWhileTheBeatIsEmptyEndsTheBeatAtOnce)
{
    at(0.2, [this] { clearByKeys(c().txtBT); });
    at(0.3, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0});
    EXPECT_NEAR(since(fake.now()), 0.3, 2 * Step);
    EXPECT_EQ(fake.stalls(), 0);
}

TEST_F(MetronomeTest, FrameRatesThatGiveNoToneLengthShowTheNotice)
{
    for (const char16_t* fps : {u"letters", u"", u"0", u"-24", u"1e-300", u"4e-7"}) {
        c().txtFPS->setText(QString::fromUtf16(fps));
        const int notices = frameRateNotices();
        click(c().cmdPlay);
        const std::string name = QString::fromUtf16(fps).toStdString();
        EXPECT_EQ(frameRateNotices(), notices + 1) << name;
        EXPECT_EQ(c().cmdPlay->text(), u"Play") << name;
        EXPECT_TRUE(fake.tones().empty()) << name;
    }
    const MessageBoxRequest& notice = fake.boxes().back().request;
    EXPECT_EQ(notice.buttons, MessageButtons::Ok);
    EXPECT_EQ(notice.icon, MessageIcon::None);
    EXPECT_FALSE(notice.title.has_value()) << "the box shows the program's name";

    // The next click starts it again.
    c().txtFPS->setText(QStringLiteral("24"));
    at(0.1, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    EXPECT_EQ(fake.tones().size(), 1u);
}

TEST_F(MetronomeTest, NeitherFieldANumberEndsItWithoutTheNotice)
{
    c().txtBT->setText(QStringLiteral("x"));
    c().txtFPS->setText(QStringLiteral("y"));
    click(c().cmdPlay);
    EXPECT_EQ(frameRateNotices(), 0);
}

TEST_F(MetronomeTest, PlaysOnAcrossLocalMidnight)
{
    fake.setNow(86400.0 - 0.7);
    start = fake.now();
    at(1.6, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    expectToneTimes({0, 0.5, 1.0, 1.5}, Exact);
    EXPECT_EQ(fake.stalls(), 0);
}

// Late in the day a time stamp moves in steps of 1/128 s; beats measured with it would each be stretched to a whole
// number of steps (an 8-frame beat at 24 fps to 43/128 s). The beats keep the tempo on screen to the microsecond.
TEST_F(MetronomeTest, LateInTheDayEveryBeatLastsExactlyItsFrames)
{
    struct Case {
        const char16_t* fps;
        const char16_t* beat;
        double seconds;
    };
    const Case cases[] = {
        {u"24", u"8", 1.0 / 3},  {u"24", u"7", 7.0 / 24},         {u"25", u"12", 0.48},
        {u"30", u"10", 1.0 / 3}, {u"23.976", u"12", 12 / 23.976}, {u"60", u"4", 1.0 / 15},
    };
    for (const Case& row : cases) {
        const std::string name = QString::fromUtf16(row.fps).toStdString() + " fps, " +
                                 QString::fromUtf16(row.beat).toStdString() + " frames";
        fake.clearTones();
        fake.setNow(LateInTheDay);
        start = fake.now();
        c().txtFPS->setText(QString::fromUtf16(row.fps));
        c().txtBT->setText(QString::fromUtf16(row.beat));
        at(20 * row.seconds + 0.01, [this] { click(c().cmdPlay); });
        click(c().cmdPlay);
        ASSERT_EQ(fake.tones().size(), 21u) << name;
        for (size_t i = 1; i < fake.tones().size(); ++i) {
            EXPECT_NEAR(fake.tones()[i].at - fake.tones()[i - 1].at, row.seconds, Exact) << name << ", beat " << i;
        }
        EXPECT_NEAR(since(fake.tones().back().at), 20 * row.seconds, Exact) << name << ": no drift";
    }
}

TEST_F(MetronomeTest, AWallClockSetWhilePlayingMovesNoBeat)
{
    // Scripted times are on the wall clock, so each step schedules what follows it anew.
    at(0.2, [this] {
        fake.stepWallClock(-3600.0); // back to standard time
        fake.after(0.5, [this] {
            fake.stepWallClock(5.0); // time synchronisation
            fake.after(0.9, [this] { click(c().cmdPlay); });
        });
    });
    click(c().cmdPlay);
    ASSERT_EQ(fake.tones().size(), 4u);
    for (size_t i = 0; i < fake.tones().size(); ++i) {
        EXPECT_NEAR(fake.tones()[i].steady - fake.tones()[0].steady, 0.5 * static_cast<double>(i), Exact) << i;
    }
}

TEST_F(MetronomeTest, AClickWhileAnEarlierLoopFinishesStartsANestedOne)
{
    at(0.1, [this] { click(c().cmdPlay); }); // stop request
    at(0.2, [this] { click(c().cmdPlay); }); // a new loop, inside the first one's wait
    at(1.3, [this] { click(c().cmdPlay); }); // stops the new one; then the old one ends too
    click(c().cmdPlay);
    expectToneTimes({0, 0.2, 0.7, 1.2});
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
}

TEST_F(MetronomeTest, ExitFromInsideTheWaitEndsTheLoop)
{
    at(0.3, [this] { click(c().cmdEnd); });
    click(c().cmdPlay);
    EXPECT_TRUE(fake.ended());
    EXPECT_EQ(fake.tones().size(), 1u);
    EXPECT_NEAR(since(fake.now()), 0.3, 2 * Step) << "the wait gave up at once";
}

} // namespace
} // namespace tickwright::testing

namespace tickwright::testing {
namespace {

// Through a stream written 150 ms ahead of the listener that takes back what it has not played but for its last
// 21 ms: Stop, Exit, a frame-rate change, Reset and an edit each reach the beat written and not heard yet.
TEST(MetronomeTakeBack, WhatTheStreamHoldsAndHasNotPlayedIsTakenBack)
{
    struct Case {
        const char* name;
        const char16_t* beat; // frames, at 24 fps
        double at;            // seconds after Play; the beat at 1.15 is written from 1.0 on
        std::function<void(ProgramRun&)> act;
        std::vector<double> tones; // heard
    };
    const auto clickStop = [](ProgramRun& r) { QTest::mouseClick(r.c().cmdPlay, Qt::LeftButton); };
    const Case cases[] = {
        {"Stop", u"12", 1.12, clickStop, {0.15, 0.65}},
        {"a frame rate typed",
         u"12",
         1.12,
         [](ProgramRun& r) {
             r.c().txtFPS->selectAll();
             QTest::keyClicks(r.c().txtFPS, QStringLiteral("25"));
         },
         {0.15, 0.65}},
        // 25 ms before the beat: that beat takes the new length, 18 frames after the one before.
        {"an edit",
         u"12",
         1.125,
         [](ProgramRun& r) {
             r.c().txtBT->selectAll();
             QTest::keyClicks(r.c().txtBT, QStringLiteral("18"));
         },
         {0.15, 0.65, 1.4}},
        // Reset puts 12 frames back in place of 18: the beat at 1.65 is not heard; the next comes half a second
        // after the one before, as soon as the stream can sound it.
        {"Reset",
         u"18",
         1.6,
         [](ProgramRun& r) { QTest::mouseClick(r.c().cmdReset, Qt::LeftButton); },
         {0.15, 0.9, 1.621}},
        // Last: the program ends.
        {"Exit", u"12", 1.12, [](ProgramRun& r) { QTest::mouseClick(r.c().cmdEnd, Qt::LeftButton); }, {0.15, 0.65}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ProgramRun run({});
        run.c().txtBT->setText(QString::fromUtf16(row.beat));
        const double start = run.fake.now();
        run.fake.setToneLead(0.15);
        run.fake.setRewind(0.021);
        run.fake.at(start + row.at, [&] { row.act(run); });
        run.fake.at(start + std::max(row.at, row.tones.back()) + 0.3, [&] {
            if (!run.fake.ended() && run.c().cmdPlay->text() == u"Stop") {
                QTest::mouseClick(run.c().cmdPlay, Qt::LeftButton);
            }
        });
        QTest::mouseClick(run.c().cmdPlay, Qt::LeftButton);
        std::vector<double> heard;
        for (const FakePlatform::Tone& tone : run.fake.tones()) {
            if (tone.at - start < row.tones.back() + 0.1) {
                heard.push_back(tone.at - start);
            }
        }
        ASSERT_EQ(heard.size(), row.tones.size());
        for (size_t k = 0; k < heard.size(); ++k) {
            EXPECT_NEAR(heard[k], row.tones[k], 1e-6) << "tone " << k;
        }
        EXPECT_GT(run.fake.withdrawals(), 0) << "the window was told";
    }
}

// A sound notice is not modal: while it is open, Stop, Esc, Reset and the fields of the window all work, and the
// beats go on. It stays until the user presses OK or the sound is back.
TEST_F(MetronomeTest, WhileASoundNoticeIsOpenTheWindowWorks)
{
    const MessageBoxRequest notice{QStringLiteral("The sound device stopped answering"), MessageButtons::Ok,
                                   MessageIcon::None, std::nullopt};
    const struct {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    } rows[] = {
        {"Stop", [this] { click(c().cmdPlay); },
         [this] {
             EXPECT_EQ(c().cmdPlay->text(), u"Play");
             EXPECT_NEAR(since(fake.now()), 1.5, 2 * Step) << "ended after the beat in progress";
         }},
        {"Reset", [this] { click(c().cmdReset); },
         [this] {
             EXPECT_EQ(c().txtGenC->text(), u"4");
             EXPECT_EQ(stored(QStringLiteral("GenC")), u"4");
         }},
        {"a field", [this] { typeOver(c().txtGenC, QStringLiteral("7")); },
         [this] {
             EXPECT_EQ(stored(QStringLiteral("GenC")), u"7");
             EXPECT_GE(fake.tones().size(), 6U) << "the metronome played on";
         }},
        {"Esc", [this] { pressAndRelease(window.get(), Qt::Key_Escape); },
         [this] { EXPECT_TRUE(fake.ended()); }}, // last: it ends the program
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        load();
        start = fake.now();
        fake.clearTones();
        const size_t boxes = fake.boxes().size();
        const size_t notices = fake.notices().size();
        c().txtGenC->setText(QStringLiteral("2"));
        bool openWhileActing = false;
        at(0.3, [&] { fake.tellSoundNotice(notice); });
        at(1.2, [&] {
            openWhileActing = fake.noticeOpen();
            row.act();
        });
        at(3.01, [this] {
            if (!fake.ended() && c().cmdPlay->text() == u"Stop") {
                click(c().cmdPlay);
            }
        });
        click(c().cmdPlay);
        EXPECT_TRUE(openWhileActing);
        row.check();
        ASSERT_EQ(fake.notices().size(), notices + 1);
        EXPECT_EQ(fake.notices().back().request, notice);
        EXPECT_NEAR(since(fake.notices().back().at), 0.3, 2 * Step) << "shown as soon as the word came";
        EXPECT_GE(fake.tones().size(), 3U) << "the beats went on while it was open";
        EXPECT_EQ(fake.boxes().size(), boxes) << "no modal box";
        fake.advance(3.1); // the row's last action, left when it stopped sooner, does nothing in the next
        fake.pumpEvents();
    }
}

// The notice goes by itself once the device answers again; a notice the user closed stays closed.
TEST_F(MetronomeTest, ASoundNoticeClosesByItselfWhenTheSoundIsBack)
{
    const MessageBoxRequest notice{QStringLiteral("No sound device was found"), MessageButtons::Ok, MessageIcon::None,
                                   std::nullopt};
    at(0.3, [&] { fake.tellSoundNotice(notice); });
    at(1.3, [&] { fake.tellSoundOver(); });
    at(2.3, [&] { fake.tellSoundNotice(notice); });
    at(2.6, [&] { fake.pressNoticeOk(); });
    at(2.8, [&] { fake.tellSoundOver(); });
    at(3.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    ASSERT_EQ(fake.notices().size(), 2U);
    EXPECT_FALSE(fake.notices()[0].closedByUser);
    ASSERT_TRUE(fake.notices()[0].closedAt);
    EXPECT_NEAR(since(*fake.notices()[0].closedAt), 1.3, 2 * Step) << "as soon as the word came";
    EXPECT_TRUE(fake.notices()[1].closedByUser);
    EXPECT_NEAR(since(*fake.notices()[1].closedAt), 2.6, 2 * Step);
    EXPECT_FALSE(fake.noticeOpen());
}

} // namespace
} // namespace tickwright::testing
