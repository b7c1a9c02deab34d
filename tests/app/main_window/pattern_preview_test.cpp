// SPDX-License-Identifier: MIT
// The pattern preview on the real window: its loops run inside the click on its Play button, and the user's
// actions arrive at scripted moments inside the pumps of its beat waits.

#include "tests/support/window_test.h"

#include <QTest>
#include <functional>
#include <vector>

namespace tickwright::testing {
namespace {

constexpr double Millisecond = 0.001;
// The beats are measured on the steady clock: at any hour they end where they should, to the microsecond.
constexpr double Exact = 1e-6;
// 21:50, where a time stamp moves in steps of 1/128 s.
constexpr double LateInTheDay = 21 * 3600.0 + 50 * 60.0;

struct ExpectedTone {
    double at; // seconds after the start
    int frequencyHz;
    int durationMs = 42;
};

class PatternPreviewTest : public WindowTest {
protected:
    void SetUp() override
    {
        // A pattern that never ends fails quickly instead of waiting out a fake day.
        fake.setStallHorizon(60.0);
        load();
    }

    void setPattern(const QString& beats, const QString& frames, const QString& measures)
    {
        c().txtGenA->setText(beats);
        c().txtGenB->setText(frames);
        c().txtGenC->setText(measures);
    }

    // Sets the clock to `seconds`, the moment that later offsets count from, and forgets earlier tones.
    // Tests that do not look at the time of day start early in it, where a time stamp's step is a few
    // microseconds and the lateness it adds to each beat stays far below a millisecond.
    void startAt(double seconds)
    {
        fake.setNow(seconds);
        fake.clearTones();
        start = seconds;
    }
    void atOffset(double offset, std::function<void()> action) { fake.at(start + offset, std::move(action)); }
    double elapsed() const { return fake.now() - start; }

    // Runs the click on the preview's Play button to its end.
    void play() { click(c().cmdPreview); }

    void expectTones(const std::vector<ExpectedTone>& expected, double tolerance = Millisecond) const
    {
        const std::vector<FakePlatform::Tone>& tones = fake.tones();
        ASSERT_EQ(tones.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "tone " << i);
            EXPECT_NEAR(tones[i].at - start, expected[i].at, tolerance);
            EXPECT_EQ(tones[i].frequencyHz, expected[i].frequencyHz);
            EXPECT_EQ(tones[i].durationMs, expected[i].durationMs);
        }
    }

    // Tones `spacing` seconds apart, the first of every measure of `beatsPerMeasure` at 800 Hz.
    static std::vector<ExpectedTone> evenPattern(int tones, int beatsPerMeasure, double spacing, int durationMs = 42)
    {
        std::vector<ExpectedTone> pattern;
        for (int i = 0; i < tones; ++i) {
            pattern.push_back({i * spacing, i % beatsPerMeasure == 0 ? 800 : 730, durationMs});
        }
        return pattern;
    }

    QString previewCaption() const { return c().cmdPreview->text(); }

    double start = 0.0;
};

TEST_F(PatternPreviewTest, ResetValuesPlayEightAccentedTonesHalfASecondApartForFourSeconds)
{
    // At 01:00 a time stamp steps by 1/4096 s, late in the day by 1/128 s: the beats do not follow it.
    for (const double clickAt : {3600.0, 70000.3, LateInTheDay}) {
        SCOPED_TRACE(clickAt);
        click(c().cmdReset);
        startAt(clickAt);
        std::vector<QString> captions;
        for (const double offset : {0.25, 2.1, 3.95}) {
            atOffset(offset, [&] { captions.push_back(previewCaption()); });
        }
        play();

        expectTones(evenPattern(8, 2, 0.5), Exact);
        EXPECT_EQ(fake.tones().front().at, clickAt) << "the first tone sounds at the click";
        EXPECT_EQ(captions, (std::vector<QString>(3, QStringLiteral("Stop"))));
        EXPECT_EQ(previewCaption(), u"Play");
        EXPECT_NEAR(elapsed(), 4.0, Exact) << "the last beat's wait runs out in full";
        EXPECT_EQ(fake.stalls(), 0);
    }
}

TEST_F(PatternPreviewTest, StopInTheThirdBeatOfAFourBeatMeasureEndsWhenThatBeatHasRunOut)
{
    const struct Row {
        const char* name;
        double stopAt;
    } rows[] = {
        {"during the third beat's wait", 1.2},
        {"during the third tone: handled when it has ended", 1.02},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setPattern(QStringLiteral("4"), QStringLiteral("12"), QStringLiteral("4"));
        startAt(100.0);
        QString captionAfterStop;
        atOffset(row.stopAt, [this] { click(c().cmdPreview); });
        atOffset(1.3, [&] { captionAfterStop = previewCaption(); });
        play();

        expectTones({{0.0, 800}, {0.5, 730}, {1.0, 730}});
        EXPECT_EQ(captionAfterStop, u"Play");
        EXPECT_EQ(previewCaption(), u"Play");
        EXPECT_NEAR(elapsed(), 1.5, Millisecond);
        // The stop put both counters at their loops' ends, and the loops' steps took them one past: a pattern
        // that is still finishing an outer wait ends there too.
        EXPECT_EQ(state().PreviewBeat, 5.0);
        EXPECT_EQ(state().PreviewMeasure, 5.0);
    }
}

TEST_F(PatternPreviewTest, CountsAreReadLenientlyAndOnlyWholeRunsOfTheLoopsSound)
{
    const struct Row {
        const char16_t* beats;
        const char16_t* measures;
        int tones;
        int beatsPerMeasure;
    } rows[] = {
        {u"2", u"0", 0, 1},   {u"2", u"-3", 0, 1},          {u"2", u"abc", 0, 1}, {u"2", u"0.5", 0, 1},
        {u"2", u"2.5", 4, 2}, {u"0", u"4", 0, 1},           {u"-1", u"4", 0, 1},  {u"0.5", u"4", 0, 1},
        {u"abc", u"2", 0, 1}, {u"2.5", u"2", 4, 2},         {u"1", u"3", 3, 1},   {u"3", u"1 measure", 3, 3},
        {u"", u"", 0, 1},     {u" 2", u"2 measures", 4, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "beats '" << QString::fromUtf16(row.beats).toStdString() << "', measures '"
                                          << QString::fromUtf16(row.measures).toStdString() << "'");
        setPattern(QString::fromUtf16(row.beats), QStringLiteral("12"), QString::fromUtf16(row.measures));
        startAt(150.0);
        play();
        expectTones(evenPattern(row.tones, row.beatsPerMeasure, 0.5));
        EXPECT_EQ(previewCaption(), u"Play");
        EXPECT_NEAR(elapsed(), row.tones * 0.5, Millisecond);
    }
}

TEST_F(PatternPreviewTest, BeatsNoLongerThanTheToneSoundBackToBackAndAClickMeanwhileStopsThem)
{
    // One frame at 24 fps is 41.7 ms, shorter than the 42 ms tone; letters read as 0 frames.
    for (const char16_t* frames : {u"0", u"-5", u"1", u"abc"}) {
        SCOPED_TRACE(QString::fromUtf16(frames).toStdString());
        setPattern(QStringLiteral("2"), QString::fromUtf16(frames), QStringLiteral("4"));
        startAt(200.0);
        play();
        expectTones(evenPattern(8, 2, 0.042), 1e-9);
        EXPECT_EQ(previewCaption(), u"Play");

        // The window answers while they run: a click is handled at its moment, and ends them after the tone
        // in progress.
        fake.clearTones();
        startAt(300.0);
        atOffset(0.1, [this] { click(c().cmdPreview); });
        play();
        expectTones(evenPattern(3, 2, 0.042), 1e-9);
        EXPECT_EQ(fake.latestAction(), 0.0);
        EXPECT_EQ(previewCaption(), u"Play");
    }
}

TEST_F(PatternPreviewTest, BeatLengthIsReadAtEveryPoll)
{
    setPattern(QStringLiteral("2"), QStringLiteral("12"), QStringLiteral("4"));
    startAt(250.0);
    // 6 frames: the first beat now ends at 0.25 s. 2 frames at 0.4 s: the second beat's end (0.33 s) has passed,
    // so it ends at once; the beats after it are 2 frames long.
    atOffset(0.2, [this] { typeOver(c().txtGenB, QStringLiteral("6")); });
    atOffset(0.4, [this] { typeOver(c().txtGenB, QStringLiteral("2")); });
    play();

    const double twoFrames = 2.0 / 24.0;
    std::vector<ExpectedTone> expected{{0.0, 800}, {0.25, 730}, {0.4, 800}};
    for (int i = 3; i < 8; ++i) {
        expected.push_back({0.4 + (i - 2) * twoFrames, i % 2 == 0 ? 800 : 730});
    }
    expectTones(expected);
    EXPECT_NEAR(elapsed(), 0.4 + 6 * twoFrames, Millisecond);
}

TEST_F(PatternPreviewTest, BeatsPerMeasureAreReadAtEachMeasure)
{
    setPattern(QStringLiteral("4"), QStringLiteral("12"), QStringLiteral("2"));
    startAt(260.0);
    atOffset(0.7, [this] { typeOver(c().txtGenA, QStringLiteral("2")); });
    play();

    expectTones({{0.0, 800}, {0.5, 730}, {1.0, 730}, {1.5, 730}, {2.0, 800}, {2.5, 730}});
    EXPECT_NEAR(elapsed(), 3.0, Millisecond);
}

TEST_F(PatternPreviewTest, NumberOfMeasuresIsReadOnceAtTheClick)
{
    for (const char16_t* measures : {u"1", u"4"}) {
        SCOPED_TRACE(QString::fromUtf16(measures).toStdString());
        setPattern(QStringLiteral("2"), QStringLiteral("12"), QStringLiteral("2"));
        startAt(270.0);
        atOffset(0.7, [&] { typeOver(c().txtGenC, QString::fromUtf16(measures)); });
        play();
        expectTones(evenPattern(4, 2, 0.5));
    }
}

TEST_F(PatternPreviewTest, NewFrameRateChangesToneAndBeatWithoutEndingThePattern)
{
    setPattern(QStringLiteral("2"), QStringLiteral("12"), QStringLiteral("4"));
    const size_t boxes = fake.boxes().size();
    startAt(300.0);
    // 12 frames at 30 fps: the first beat ends at 0.4 s instead of 0.5 s, and each tone lasts 33 ms.
    atOffset(0.2, [this] { typeOver(c().txtFPS, QStringLiteral("30")); });
    play();

    std::vector<ExpectedTone> expected = evenPattern(8, 2, 0.4, 33);
    expected.front().durationMs = 42;
    expectTones(expected);
    EXPECT_NEAR(elapsed(), 3.2, Millisecond);
    EXPECT_EQ(fake.boxes().size(), boxes) << "no notice";
    EXPECT_EQ(previewCaption(), u"Play");
}

TEST_F(PatternPreviewTest, FrameRateThatGivesNoToneLengthEndsThePatternWithTheNotice)
{
    const MessageBoxRequest notice{QStringLiteral("Stopped because FPS is not defined"), MessageButtons::Ok,
                                   MessageIcon::None, std::nullopt};
    const struct Row {
        const char16_t* fps;
        bool beforeTheClick; // else typed in the second beat
    } rows[] = {
        {u"abc", false}, {u"0", false}, {u"-24", false}, {u"", false}, {u"abc", true}, {u"0", true}, {u"1e-9", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "'" << QString::fromUtf16(row.fps).toStdString() << "'"
                                          << (row.beforeTheClick ? " before the click" : " while playing"));
        typeOver(c().txtFPS, QStringLiteral("24"));
        setPattern(QStringLiteral("2"), QStringLiteral("12"), QStringLiteral("4"));
        const size_t boxes = fake.boxes().size();
        startAt(310.0);
        if (row.beforeTheClick) {
            typeOver(c().txtFPS, QString::fromUtf16(row.fps));
        } else {
            atOffset(0.7, [&] { typeOver(c().txtFPS, QString::fromUtf16(row.fps)); });
        }
        play();

        // Typed while playing, the text does not move the second beat's end: the pattern ends when that beat has
        // run out, where the third tone would sound.
        const double endsAt = row.beforeTheClick ? 0.0 : 1.0;
        expectTones(evenPattern(row.beforeTheClick ? 0 : 2, 2, 0.5));
        ASSERT_EQ(fake.boxes().size(), boxes + 1);
        EXPECT_EQ(fake.boxes().back().request, notice);
        EXPECT_NEAR(fake.boxes().back().at - start, endsAt, Millisecond);
        EXPECT_NEAR(elapsed(), endsAt, Millisecond);
        EXPECT_EQ(previewCaption(), u"Play");
    }
}

TEST_F(PatternPreviewTest, MetronomeStartedInsideThePatternHoldsItAndMovesItsBeatStart)
{
    // Pattern beats of one second, metronome beats of a quarter second.
    setPattern(QStringLiteral("2"), QStringLiteral("24"), QStringLiteral("2"));
    c().txtBT->setText(QStringLiteral("6"));
    startAt(400.0);
    QString previewCaptionInside;
    atOffset(1.1, [this] { click(c().cmdPlay); });
    atOffset(1.5, [&] { previewCaptionInside = previewCaption(); });
    atOffset(1.7, [this] { click(c().cmdPlay); });
    play();

    // The metronome's last beat starts at 1.6 s and its loop ends at 1.85 s; the pattern's second beat then ends
    // one pattern beat after 1.6 s, not at 2 s.
    expectTones({{0.0, 800}, {1.0, 730}, {1.1, 730}, {1.35, 730}, {1.6, 730}, {2.6, 800}, {3.6, 730}});
    EXPECT_EQ(previewCaptionInside, u"Stop");
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    EXPECT_EQ(previewCaption(), u"Play");
    EXPECT_NEAR(elapsed(), 4.6, Millisecond);
}

TEST_F(PatternPreviewTest, MetronomeStoppedByItsBeatInsideThePatternLeavesItsLastBeatStart)
{
    setPattern(QStringLiteral("2"), QStringLiteral("24"), QStringLiteral("2"));
    c().txtBT->setText(QStringLiteral("6"));
    startAt(400.0);
    atOffset(1.1, [this] { click(c().cmdPlay); });
    // Too short a beat to sound: the metronome goes round silently; then no number, which stops it.
    atOffset(1.7, [this] { c().txtBT->setText(QStringLiteral("3")); });
    atOffset(1.8, [this] { c().txtBT->setText(QStringLiteral("x")); });
    play();

    // Neither silent pass moved the beat start from the metronome's last tone, at 1.6 s: the pattern's second beat
    // ends one pattern beat after it.
    expectTones({{0.0, 800}, {1.0, 730}, {1.1, 730}, {1.35, 730}, {1.6, 730}, {2.6, 800}, {3.6, 730}}, Exact);
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    EXPECT_EQ(previewCaption(), u"Play");
    EXPECT_NEAR(elapsed(), 4.6, Exact);
}

TEST_F(PatternPreviewTest, PatternStartedInsideTheMetronomeHoldsItAndMovesItsBeatStart)
{
    setPattern(QStringLiteral("2"), QStringLiteral("6"), QStringLiteral("2"));
    c().txtBT->setText(QStringLiteral("12"));
    for (const double clickAt : {410.0, LateInTheDay}) {
        SCOPED_TRACE(clickAt);
        startAt(clickAt);
        QString metronomeCaptionInside;
        atOffset(0.7, [this] { play(); });
        atOffset(1.0, [&] { metronomeCaptionInside = c().cmdPlay->text(); });
        atOffset(2.1, [this] { click(c().cmdPlay); });
        click(c().cmdPlay);

        // The metronome's beat from 0.5 s would end at 1 s; the pattern holds it until 1.7 s, and its wait then
        // measures from the pattern's last beat start, 1.45 s.
        expectTones({{0.0, 730}, {0.5, 730}, {0.7, 800}, {0.95, 730}, {1.2, 800}, {1.45, 730}, {1.95, 730}}, Exact);
        EXPECT_EQ(metronomeCaptionInside, u"Stop");
        EXPECT_EQ(c().cmdPlay->text(), u"Play");
        EXPECT_EQ(previewCaption(), u"Play");
        EXPECT_NEAR(elapsed(), 2.45, Exact);
    }
}

TEST_F(PatternPreviewTest, LateInTheDayEveryBeatLastsExactlyItsFrames)
{
    struct Case {
        const char16_t* fps;
        const char16_t* frames;
        double seconds;
        int toneMs;
    };
    for (const Case& row : {Case{u"24", u"8", 1.0 / 3, 42}, Case{u"25", u"12", 0.48, 40}}) {
        SCOPED_TRACE(QString::fromUtf16(row.fps).toStdString() + " fps");
        c().txtFPS->setText(QString::fromUtf16(row.fps));
        setPattern(QStringLiteral("3"), QString::fromUtf16(row.frames), QStringLiteral("2"));
        startAt(LateInTheDay);
        play();

        expectTones(evenPattern(6, 3, row.seconds, row.toneMs), Exact);
        EXPECT_NEAR(elapsed(), 6 * row.seconds, Exact);
    }
}

TEST_F(PatternPreviewTest, PatternStartedWhileAStoppedOneFinishesItsWaitPlaysInsideIt)
{
    click(c().cmdReset);
    startAt(420.0);
    QString captionOfTheNewPattern;
    atOffset(0.7, [this] { click(c().cmdPreview); });
    atOffset(0.8, [this] { click(c().cmdPreview); });
    atOffset(2.0, [&] { captionOfTheNewPattern = previewCaption(); });
    play();

    // The new pattern plays in full from 0.8 s; the old one ends after its wait, which the new one's last beat
    // has already taken to its end.
    std::vector<ExpectedTone> expected{{0.0, 800}, {0.5, 730}};
    for (const ExpectedTone& tone : evenPattern(8, 2, 0.5)) {
        expected.push_back({0.8 + tone.at, tone.frequencyHz});
    }
    expectTones(expected);
    EXPECT_EQ(captionOfTheNewPattern, u"Stop");
    EXPECT_EQ(previewCaption(), u"Play");
    EXPECT_NEAR(elapsed(), 4.8, Millisecond);
}

TEST_F(PatternPreviewTest, StopAfterACountWasLoweredEndsAfterTheBeatInProgress)
{
    const struct Row {
        const char* name;
        const char16_t* beats;
        QLineEdit* edited;
        const char16_t* text;
        double editAt;
        double stopAt;
        int tones;
    } rows[] = {
        {"measures 4 lowered to 1", u"2", c().txtGenC, u"1", 0.7, 1.2, 3},
        {"beats 4 lowered to 1", u"4", c().txtGenA, u"1", 0.3, 0.7, 2},
        {"beats 4 emptied", u"4", c().txtGenA, u"", 0.3, 0.7, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setPattern(QString::fromUtf16(row.beats), QStringLiteral("12"), QStringLiteral("4"));
        startAt(430.0);
        atOffset(row.editAt, [&] { typeOver(row.edited, QString::fromUtf16(row.text)); });
        atOffset(row.stopAt, [this] { click(c().cmdPreview); });
        play();

        expectTones(evenPattern(row.tones, QString::fromUtf16(row.beats).toInt(), 0.5));
        EXPECT_NEAR(elapsed(), row.tones * 0.5, Millisecond);
        EXPECT_EQ(previewCaption(), u"Play");
    }
}

TEST_F(PatternPreviewTest, PatternAcrossLocalMidnightEnds)
{
    // Late in the day a time stamp steps by 1/128 s; after midnight the readings start again at 0.
    for (const double clickAt : {86398.7, 86396.0, 86399.99}) {
        SCOPED_TRACE(clickAt);
        click(c().cmdReset);
        startAt(clickAt);
        play();

        expectTones(evenPattern(8, 2, 0.5), Exact);
        EXPECT_NEAR(elapsed(), 4.0, Exact);
        EXPECT_EQ(previewCaption(), u"Play");
        EXPECT_EQ(fake.stalls(), 0);
    }
}

// Beats whose ends fall on moments that the fake's clock cannot hold exactly: each wait must still end.
TEST_F(PatternPreviewTest, PatternAcrossLocalMidnightEndsWithBeatsOfAnyLength)
{
    for (const char16_t* frames : {u"7", u"5", u"11"}) {
        SCOPED_TRACE(QString::fromUtf16(frames).toStdString());
        const double beat = QString::fromUtf16(frames).toDouble() / 24.0;
        setPattern(QStringLiteral("4"), QString::fromUtf16(frames), QStringLiteral("8"));
        const double clickAt = 86399.9;
        startAt(clickAt);
        play();

        expectTones(evenPattern(32, 4, beat), Exact);
        EXPECT_NEAR(elapsed(), 32 * beat, Exact);
        EXPECT_EQ(previewCaption(), u"Play");
        EXPECT_EQ(fake.stalls(), 0);
    }
}

} // namespace
} // namespace tickwright::testing
