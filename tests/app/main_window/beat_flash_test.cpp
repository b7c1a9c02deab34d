// SPDX-License-Identifier: MIT
// The flash of the Play buttons on the scripted clock: each light against the heard moments the device tells, the
// menu's choices and their stored values.

#include "app/main_window/beat_flash.h"
#include "app/widgets/play_button.h"
#include "tests/support/window_test.h"

#include <QAction>
#include <QTest>
#include <cmath>
#include <vector>

namespace tickwright::testing {
namespace {

constexpr double Exact = 1e-6;

// One light switched on or off, on the steady clock.
struct Switch {
    double at;
    std::optional<PlayButton::Light> light;
};

class BeatFlashTest : public WindowTest {
protected:
    void SetUp() override { start(); }

    void start()
    {
        load();
        metronome.clear();
        pattern.clear();
        record(*button(c().cmdPlay), metronome);
        record(*button(c().cmdPreview), pattern);
        begin = fake.now();
    }
    static PlayButton* button(QPushButton* b) { return static_cast<PlayButton*>(b); }
    void record(PlayButton& b, std::vector<Switch>& into)
    {
        QObject::connect(&b, &PlayButton::lightChanged, &b, [this, &b, &into] {
            into.push_back({fake.steadySeconds(), b.light()});
        });
    }
    void at(double secondsAfterBegin, std::function<void()> action) { fake.at(begin + secondsAfterBegin, action); }
    // The steady moments at which each tone was heard.
    std::vector<double> heard() const
    {
        std::vector<double> moments;
        for (const FakePlatform::Tone& tone : fake.tones()) {
            moments.push_back(tone.steady);
        }
        return moments;
    }
    // Checks that the lights went on at each heard moment plus `delay` and out `length` later, in that order.
    static void expectFlashes(const std::vector<Switch>& switches, const std::vector<double>& moments, double delay,
                              double length)
    {
        ASSERT_EQ(switches.size(), 2 * moments.size());
        for (size_t k = 0; k < moments.size(); ++k) {
            EXPECT_TRUE(switches[2 * k].light.has_value()) << "flash " << k;
            EXPECT_NEAR(switches[2 * k].at, moments[k] + delay, Exact) << "flash " << k << " on";
            EXPECT_FALSE(switches[2 * k + 1].light.has_value()) << "flash " << k;
            EXPECT_NEAR(switches[2 * k + 1].at, moments[k] + delay + length, Exact) << "flash " << k << " off";
        }
    }

    std::vector<Switch> metronome;
    std::vector<Switch> pattern;
    double begin = 0.0;
};

TEST(FlashSeconds, TheTonesLengthOrFiftyMillisecondsAndNeverMoreThanHalfTheBeat)
{
    EXPECT_DOUBLE_EQ(flashSeconds(0.5, 42), 0.05);          // 24 fps, 12 frames
    EXPECT_DOUBLE_EQ(flashSeconds(0.5, 80), 0.08);          // a tone longer than 50 ms
    EXPECT_DOUBLE_EQ(flashSeconds(4.0 / 120, 8), 1.0 / 60); // 120 fps, 4 frames: 17 ms on, 17 off
    EXPECT_EQ(flashSeconds(0.0, 42), 0.0);
    EXPECT_EQ(flashSeconds(std::nan(""), 42), 0.0);
    EXPECT_EQ(flashSeconds(HUGE_VAL, 42), 0.0);
}

// Each flash starts at the heard moment the device told (the tone lead after it was told), plus the delay, whatever
// the frame rate; no timer is left running once the loop is over.
TEST_F(BeatFlashTest, EachFlashStartsAtTheHeardMomentPlusTheDelayAndLastsItsLength)
{
    const struct {
        const char16_t* fps;
        const char16_t* beat;
        int32_t delayMs;
        double length;
    } rows[] = {
        {u"24", u"12", 0, 0.05},       {u"24", u"12", 150, 0.05},  {u"120", u"4", 0, 1.0 / 60},
        {u"120", u"4", 700, 1.0 / 60}, {u"60", u"4", 0, 1.0 / 30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.fps).toStdString() + " fps, delay " + std::to_string(row.delayMs));
        fake.store()[setting(QStringLiteral("SoundDelayMs"))] = QString::number(row.delayMs);
        start();
        fake.clearTones();
        fake.setToneLead(0.05);
        c().txtFPS->setText(QString::fromUtf16(row.fps));
        c().txtBT->setText(QString::fromUtf16(row.beat));
        at(1.01, [this] { click(c().cmdPlay); });
        click(c().cmdPlay);
        // A last flash that comes after the loop has run out is still shown, from the program's own loop.
        while (fake.alarmMoment()) {
            fake.waitForEvents(HUGE_VAL);
        }
        expectFlashes(metronome, heard(), row.delayMs / 1000.0, row.length);
        EXPECT_GE(fake.tones().size(), 3U);
        EXPECT_FALSE(fake.alarmMoment()) << "idle: no timer runs";
        EXPECT_TRUE(pattern.empty());
    }
}

TEST_F(BeatFlashTest, ThePatternsAccentedBeatsLightInFullTheOthersWeaker)
{
    c().txtGenA->setText(QStringLiteral("3"));
    c().txtGenC->setText(QStringLiteral("2"));
    click(c().cmdPreview);
    std::vector<std::optional<PlayButton::Light>> lights;
    for (const Switch& s : pattern) {
        if (s.light) {
            lights.push_back(s.light);
        }
    }
    using L = PlayButton::Light;
    EXPECT_EQ(lights, (std::vector<std::optional<L>>{L::Accent, L::Plain, L::Plain, L::Accent, L::Plain, L::Plain}));
    EXPECT_TRUE(metronome.empty());
    const PlayButton& b = *button(c().cmdPreview);
    EXPECT_EQ(b.lightColor(L::Accent), b.palette().color(QPalette::Highlight));
    EXPECT_NE(b.lightColor(L::Plain), b.lightColor(L::Accent));
    EXPECT_NE(b.lightColor(L::Plain), b.palette().color(QPalette::Button));
}

// The caption and the accessible name stay as they are while the face lights.
TEST_F(BeatFlashTest, OnlyTheFaceChanges)
{
    QString caption;
    QString name;
    std::optional<PlayButton::Light> light;
    at(0.51, [&] {
        caption = c().cmdPlay->text();
        name = button(c().cmdPlay)->spokenName();
        light = button(c().cmdPlay)->light();
    });
    at(1.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    EXPECT_EQ(light, PlayButton::Light::Accent) << "lit at the beat";
    EXPECT_EQ(caption, u"Stop");
    EXPECT_EQ(name, u"Stop metronome");
}

// Without sound no stream is held: the device keeps the beats' time, and they flash all the same. "Flash each beat"
// off lights nothing. Both are stored the moment they change, and take effect while a loop plays.
TEST_F(BeatFlashTest, SilentBeatsFlashAndTheMenusChoicesAreStoredAtOnce)
{
    window->beatSoundAction()->trigger();
    EXPECT_EQ(stored(QStringLiteral("BeatSound")), u"0");
    int holds = -1;
    at(0.6, [&] { holds = fake.toneStreamHolds(); });
    at(1.2, [this] { window->beatSoundAction()->trigger(); }); // on again while it plays
    at(1.3, [&] { holds = holds * 10 + fake.toneStreamHolds(); });
    at(2.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    EXPECT_EQ(holds, 1) << "none held while silent, one once the sound is on again";
    EXPECT_EQ(stored(QStringLiteral("BeatSound")), u"1");
    EXPECT_GE(metronome.size(), 8U) << "the silent beats flash";

    metronome.clear();
    window->beatFlashAction()->trigger();
    EXPECT_EQ(stored(QStringLiteral("BeatFlash")), u"0");
    EXPECT_FALSE(window->beatFlashAction()->isChecked());
    begin = fake.now();
    at(1.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    EXPECT_TRUE(metronome.empty());
    EXPECT_FALSE(fake.alarmMoment());
}

TEST_F(BeatFlashTest, TheStoredChoicesAreReadBackAndOddValuesGiveSoundOnes)
{
    const struct {
        const char16_t* flash;
        const char16_t* sound;
        const char16_t* delay;
        bool flashOn;
        bool soundOn;
        int32_t delayMs;
    } rows[] = {
        {u"1", u"1", u"0", true, true, 0},     {u"0", u"0", u"150", false, false, 150},
        {u"yes", u"", u"abc", true, true, 0},  {u" 0 ", u"2", u"900", false, true, 700},
        {u"1", u"0", u"-5", true, false, 0},   {u"1", u"1", u"12.6", true, true, 13},
        {u"1", u"1", u"1e400", true, true, 0},
    };
    for (const auto& row : rows) {
        const std::string name = QString::fromUtf16(row.flash).toStdString() + "/" +
                                 QString::fromUtf16(row.sound).toStdString() + "/" +
                                 QString::fromUtf16(row.delay).toStdString();
        ProgramRun run(
            std::map<QString, QString>{{setting(QStringLiteral("BeatFlash")), QString::fromUtf16(row.flash)},
                                       {setting(QStringLiteral("BeatSound")), QString::fromUtf16(row.sound)},
                                       {setting(QStringLiteral("SoundDelayMs")), QString::fromUtf16(row.delay)}});
        EXPECT_EQ(run.window.state().BeatFlash, row.flashOn) << name;
        EXPECT_EQ(run.window.beatFlashAction()->isChecked(), row.flashOn) << name;
        EXPECT_EQ(run.window.state().BeatSound, row.soundOn) << name;
        EXPECT_EQ(run.window.beatSoundAction()->isChecked(), row.soundOn) << name;
        EXPECT_EQ(run.window.beatFlash().delayMs(), row.delayMs) << name;
    }
}

TEST_F(BeatFlashTest, TheSoundDelayDialogStoresWhatIsChosenAndNothingOnCancel)
{
    fake.answerNextSoundDelay(150);
    window->soundDelayAction()->trigger();
    EXPECT_EQ(stored(QStringLiteral("SoundDelayMs")), u"150");
    EXPECT_EQ(window->beatFlash().delayMs(), 150);
    fake.answerNextSoundDelay(std::nullopt);
    window->soundDelayAction()->trigger();
    EXPECT_EQ(stored(QStringLiteral("SoundDelayMs")), u"150");
    ASSERT_EQ(fake.soundDelayAsked().size(), 2U);
    EXPECT_EQ(fake.soundDelayAsked()[1], std::make_pair(150, 700)) << "from the delay in force, up to 700 ms";
}

// A box that the user leaves open (the notice of a setting that could not be saved) does not hold the flash: the
// beats told meanwhile light on time. So does a sound notice, which holds nothing.
TEST_F(BeatFlashTest, TheFlashGoesOnWhileABoxOrANoticeIsOpen)
{
    fake.setToneLead(0.05);
    at(0.2, [this] {
        fake.answerNextBox(ButtonOk, 1.5);
        fake.messageBox({QStringLiteral("A word for the user"), MessageButtons::Ok, MessageIcon::None, {}});
    });
    at(2.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    ASSERT_EQ(boxesStartingWith(QStringLiteral("A word")), 1);
    expectFlashes(metronome, heard(), 0.0, 0.05);
    EXPECT_EQ(fake.tones().size(), 5U);

    start();
    fake.clearTones();
    at(0.2, [this] {
        fake.tellSoundNotice({QStringLiteral("A word about the sound"), MessageButtons::Ok, MessageIcon::None, {}});
    });
    at(2.01, [this] { click(c().cmdPlay); });
    click(c().cmdPlay);
    ASSERT_EQ(fake.notices().size(), 1U);
    expectFlashes(metronome, heard(), 0.0, 0.05);
    EXPECT_EQ(fake.tones().size(), 5U);
}

} // namespace
} // namespace tickwright::testing
