// SPDX-License-Identifier: MIT
// The beat and bpm fields, through real key releases on the widgets.

#include "tempo/tempo_math.h"
#include "tests/support/window_test.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace tickwright::testing {
namespace {

// Each test starts from a freshly loaded window, so the stored settings and field texts from one
// test do not carry into the next.
class BeatFieldsTest : public WindowTest {
protected:
    void SetUp() override { load(); }
};

// The expected values are the tie cases: 5.625 goes down to the even 5.62 and 5.635 goes up to the
// even 5.64, while 24*60/7 = 205.714... simply rounds to 205.71.
TEST(HundredthsRounding, HalfwayGoesToEven)
{
    EXPECT_EQ(hundredthsRounding(24.0 * 60 / 7), 205.71);
    EXPECT_EQ(hundredthsRounding(1440.0 / 11), 130.91);
    EXPECT_EQ(hundredthsRounding(14.4), 14.4);
    EXPECT_EQ(hundredthsRounding(5.625), 5.62);
    EXPECT_EQ(hundredthsRounding(5.635), 5.64);
    EXPECT_EQ(hundredthsRounding(-120), -120);
}

// The bpm is fps*60/beat and the beat is fps*60/bpm. For example, 24*60/7 shows 205.71, 25*60/12 =
// 125, and 1440/130 = 11.0769 shows 11.08. An empty field gives 0 in the other field, a typed 0
// leaves the other field alone, and a frame rate of -5 still gives -5*60/12 = -25.
TEST_F(BeatFieldsTest, WorkedNumbers)
{
    const struct {
        // Pointers to members let one table drive both directions, beat to bpm and bpm to beat.
        QLineEdit* Controls::*typedInto;
        const char16_t* fps;
        const char16_t* typed;
        QLineEdit* Controls::*other;
        const char16_t* expected; // nullptr: the other field keeps its text
    } rows[] = {
        {&Controls::txtBT, u"24", u"12", &Controls::txtMetr, u"120"},
        {&Controls::txtBT, u"24", u"8", &Controls::txtMetr, u"180"},
        {&Controls::txtBT, u"24", u"7", &Controls::txtMetr, u"205.71"},
        {&Controls::txtBT, u"24", u"11", &Controls::txtMetr, u"130.91"},
        {&Controls::txtBT, u"25", u"12", &Controls::txtMetr, u"125"},
        {&Controls::txtBT, u"24", u"256", &Controls::txtMetr, u"5.62"},
        {&Controls::txtBT, u"24", u"-12", &Controls::txtMetr, u"-120"},
        {&Controls::txtMetr, u"24", u"120", &Controls::txtBT, u"12"},
        {&Controls::txtMetr, u"24", u"100", &Controls::txtBT, u"14.4"},
        {&Controls::txtMetr, u"24", u"130", &Controls::txtBT, u"11.08"},
        {&Controls::txtMetr, u"24", u"256", &Controls::txtBT, u"5.62"},
        {&Controls::txtBT, u"24", u"", &Controls::txtMetr, u"0"},
        {&Controls::txtMetr, u"24", u"", &Controls::txtBT, u"0"},
        {&Controls::txtBT, u"24", u"0", &Controls::txtMetr, nullptr},
        {&Controls::txtMetr, u"24", u"0", &Controls::txtBT, nullptr},
        {&Controls::txtBT, u"0", u"12", &Controls::txtMetr, u"0"},
        {&Controls::txtBT, u"-5", u"12", &Controls::txtMetr, u"-25"},
    };
    for (const auto& row : rows) {
        c().txtFPS->setText(QString::fromUtf16(row.fps));
        QLineEdit* other = c().*row.other;
        // "before" is a sentinel, so a field the handler left alone can be told apart from one it
        // rewrote.
        other->setText(QStringLiteral("before"));
        // typeOver goes through key events, so the key-release handler runs just as it would for a
        // user.
        typeOver(c().*row.typedInto, QString::fromUtf16(row.typed));
        const QString expected = row.expected ? QString::fromUtf16(row.expected) : QStringLiteral("before");
        EXPECT_EQ(other->text(), expected)
            << QString::fromUtf16(row.typed).toStdString() << " at " << QString::fromUtf16(row.fps).toStdString();
    }
}

TEST_F(BeatFieldsTest, TheBeatIsStoredAsTypedAtEveryKeyRelease)
{
    typeOver(c().txtBT, QStringLiteral("8"));
    EXPECT_EQ(stored(QStringLiteral("BT")), u"8");
    typeOver(c().txtBT, QStringLiteral("abc"));
    EXPECT_EQ(stored(QStringLiteral("BT")), u"abc") << "letters are stored as typed";
    // After "8" set the bpm to 180, the letters leave it unchanged.
    EXPECT_EQ(c().txtMetr->text(), u"180") << "and change nothing else";
    typeOver(c().txtBT, QStringLiteral("0"));
    EXPECT_EQ(stored(QStringLiteral("BT")), u"0");

    // Emptying the beat by keys shows a bpm of 0 but stores nothing, so the "0" stored just before
    // stays.
    clearByKeys(c().txtBT);
    EXPECT_EQ(c().txtMetr->text(), u"0");
    EXPECT_EQ(stored(QStringLiteral("BT")), u"0") << "an emptied beat is not stored";

    // An arrow key works the bpm out again and stores the beat, though the text did not change.
    c().txtBT->setText(QStringLiteral("6"));
    // "stale" shows that the bpm is computed afresh from the beat: 24*60/6 = 240.
    c().txtMetr->setText(QStringLiteral("stale"));
    pressAndRelease(c().txtBT, Qt::Key_Left);
    EXPECT_EQ(c().txtMetr->text(), u"240");
    EXPECT_EQ(stored(QStringLiteral("BT")), u"6");
}

// A typed bpm stores the beat it gives, so that the next start shows it; one that gives no beat stores nothing.
TEST_F(BeatFieldsTest, ATypedBpmStoresTheBeatItGives)
{
    typeOver(c().txtMetr, QStringLiteral("128"));
    EXPECT_EQ(c().txtBT->text(), u"11.25");
    EXPECT_EQ(stored(QStringLiteral("BT")), u"11.25");
    EXPECT_FALSE(isStored(QStringLiteral("Metr"))) << "the bpm itself is worked out at each start";

    typeOver(c().txtMetr, QStringLiteral("abc"));
    EXPECT_EQ(stored(QStringLiteral("BT")), u"11.25") << "no beat from letters";
    typeOver(c().txtMetr, QStringLiteral("0"));
    EXPECT_EQ(stored(QStringLiteral("BT")), u"11.25");
    clearByKeys(c().txtMetr);
    EXPECT_EQ(c().txtBT->text(), u"0");
    EXPECT_EQ(stored(QStringLiteral("BT")), u"0") << "the beat shown is the one stored";

    // Only the beat is stored, and the next start works the bpm out from it: 24*60/11.25 = 128.
    ProgramRun next(std::map<QString, QString>{{setting(QStringLiteral("BT")), QStringLiteral("11.25")}});
    EXPECT_EQ(next.c().txtBT->text(), u"11.25");
    EXPECT_EQ(next.c().txtMetr->text(), u"128");
}

// Setting a text from code sends no key release, so the bpm keeps the 120 from loading and the
// stored beat stays 12.
TEST_F(BeatFieldsTest, TextsSetByCodeRaiseNoKeyRelease)
{
    c().txtBT->setText(QStringLiteral("8"));
    EXPECT_EQ(c().txtMetr->text(), u"120");
    EXPECT_EQ(stored(QStringLiteral("BT")), u"12");
}

// The first release has autorepeat false and runs the handler. The second is built with autorepeat
// true and must be ignored, which leaves "stale" in place.
TEST_F(BeatFieldsTest, AHeldKeyRunsTheHandlerOnceWhenLetGo)
{
    c().txtBT->setText(QStringLiteral("6"));
    c().txtMetr->setText(QStringLiteral("stale"));
    QTest::sendKeyEvent(QTest::KeyAction::Release, c().txtBT, Qt::Key_Right, QString(), Qt::NoModifier);
    EXPECT_EQ(c().txtMetr->text(), u"240");
    c().txtMetr->setText(QStringLiteral("stale"));
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(c().txtBT, &repeat);
    EXPECT_EQ(c().txtMetr->text(), u"stale");
}

TEST_F(BeatFieldsTest, TextsThatGiveNoTempoLeaveTheOtherFieldAlone)
{
    // Trailing letters, an inner space, a lone dot or sign, a value too large (1e400) or too small
    // (1e-320), non-ASCII digits and a decimal comma each give no tempo, yet each text is still
    // stored.
    const char16_t* beats[] = {u"12abc", u"1 2", u".", u"-", u"1e400", u"1e-320", u"\u0661\u0662", u"12,5"};
    for (const char16_t* beat : beats) {
        c().txtMetr->setText(QStringLiteral("before"));
        pasteInto(c().txtBT, QString::fromUtf16(beat));
        EXPECT_EQ(c().txtMetr->text(), u"before") << QString::fromUtf16(beat).toStdString();
        EXPECT_EQ(stored(QStringLiteral("BT")), QString::fromUtf16(beat)) << "stored all the same";
    }
    // A frame rate that is no number, or too large to work with.
    for (const char16_t* fps : {u"letters", u"", u"1e308", u"24x"}) {
        c().txtFPS->setText(QString::fromUtf16(fps));
        c().txtMetr->setText(QStringLiteral("before"));
        typeOver(c().txtBT, QStringLiteral("12"));
        EXPECT_EQ(c().txtMetr->text(), u"before") << QString::fromUtf16(fps).toStdString();
        c().txtBT->setText(QStringLiteral("before"));
        pasteInto(c().txtMetr, QStringLiteral("1e-307"));
        EXPECT_EQ(c().txtBT->text(), u"before") << QString::fromUtf16(fps).toStdString();
    }
}

// A million nines overflows as a beat, so the bpm keeps 120 instead of showing an infinite or zero
// value. As a bpm, it leaves the million-character beat text untouched.
TEST_F(BeatFieldsTest, AMegabytePasteNeverShowsInfinity)
{
    pasteInto(c().txtBT, QString(1'000'000, u'9'));
    EXPECT_EQ(c().txtMetr->text(), u"120");
    pasteInto(c().txtMetr, QString(1'000'000, u'9'));
    EXPECT_EQ(c().txtBT->text().size(), 1'000'000) << "an overflowing bpm leaves the beat alone";
}

// A positive number is stored exactly as typed ("30.0" stays "30.0") and becomes the frame rate.
// Zero, a negative number, letters, an empty text and 1e400 are not stored, and the frame rate
// stays 24.
TEST_F(BeatFieldsTest, FrameRateChanges)
{
    const struct {
        const char16_t* typed;
        const char16_t* storedAfter; // nullptr: not stored
        double fpsValue;
    } rows[] = {
        {u"25", u"25", 25}, {u"0", nullptr, 24},    {u"-5", nullptr, 24},    {u"letters", nullptr, 24},
        {u"", nullptr, 24}, {u"30.0", u"30.0", 30}, {u"1e400", nullptr, 24},
    };
    for (const auto& row : rows) {
        // Erasing the stored rate and resetting the value each time keeps the rows independent of
        // one another.
        fake.store().erase(setting(QStringLiteral("FPS")));
        state().FpsValue = 24;
        c().txtFPS->setText(QString::fromUtf16(row.typed));
        const std::string name = QString::fromUtf16(row.typed).toStdString();
        if (row.storedAfter) {
            EXPECT_EQ(stored(QStringLiteral("FPS")), QString::fromUtf16(row.storedAfter)) << name;
        } else {
            EXPECT_FALSE(isStored(QStringLiteral("FPS"))) << name;
        }
        EXPECT_EQ(state().FpsValue, row.fpsValue) << name;
    }
}

TEST_F(BeatFieldsTest, RetypingTheFrameRateStoresEachNumberOnTheWay)
{
    clearByKeys(c().txtFPS);
    // keyClicks types "3" and then "30", and each number on the way is stored. The bpm follows the
    // new rate: 30*60/12 = 150.
    QTest::keyClicks(c().txtFPS, QStringLiteral("30"));
    EXPECT_EQ(stored(QStringLiteral("FPS")), u"30");
    EXPECT_EQ(state().FpsValue, 30.0);
    // The beat in frames stays; the bpm follows the new rate at once, number by number.
    EXPECT_EQ(c().txtBT->text(), u"12");
    EXPECT_EQ(c().txtMetr->text(), u"150");
}

TEST_F(BeatFieldsTest, AValidFrameRateWorksTheBpmOutAgainFromTheBeat)
{
    const struct {
        const char16_t* fps;
        const char16_t* beat;
        const char16_t* bpm; // after the change
    } rows[] = {
        {u"25", u"12", u"125"},  {u"30", u"12", u"150"},      {u"23.976", u"12", u"119.88"},
        {u"0", u"12", u"120"},   {u"letters", u"12", u"120"}, {u"-5", u"12", u"120"},
        {u"25", u"abc", u"120"}, {u"25", u"0", u"120"},       {u"48", u"6", u"480"},
    };
    // The bpm is worked out again only when both the frame rate and the beat are valid, for
    // example 23.976*60/12 = 119.88 and 48*60/6 = 480. Otherwise it keeps the 120 set here.
    for (const auto& row : rows) {
        c().txtFPS->setText(QStringLiteral("24"));
        c().txtBT->setText(QString::fromUtf16(row.beat));
        c().txtMetr->setText(QStringLiteral("120"));
        // The beat is read back before the rate changes, so the check can show that the rate
        // change did not store it again.
        const QString beatStored = stored(QStringLiteral("BT"));
        c().txtFPS->setText(QString::fromUtf16(row.fps));
        const std::string name =
            QString::fromUtf16(row.fps).toStdString() + " / " + QString::fromUtf16(row.beat).toStdString();
        EXPECT_EQ(c().txtMetr->text(), QString::fromUtf16(row.bpm)) << name;
        EXPECT_EQ(c().txtBT->text(), QString::fromUtf16(row.beat)) << name;
        EXPECT_EQ(stored(QStringLiteral("BT")), beatStored) << name << ": the beat is not stored again";
    }
}

TEST_F(BeatFieldsTest, AFrameRateChangeStopsOnlyAMetronomeThatWasStarted)
{
    // Changing the rate with nothing playing leaves the button reading "Play".
    typeOver(c().txtFPS, QStringLiteral("25"));
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    // Only the label is set, so the metronome itself was never started.
    c().cmdPlay->setText(QStringLiteral("Stop")); // as if playing
    typeOver(c().txtFPS, QStringLiteral("26"));
    EXPECT_EQ(c().cmdPlay->text(), u"Stop") << "never started since the program began: left alone";

    // Once MetronomeOn is set, any frame rate change puts the label back to "Play", and
    // MetronomeOn keeps its value of 1.
    state().MetronomeOn = 1;
    typeOver(c().txtFPS, QStringLiteral("letters"));
    EXPECT_EQ(c().cmdPlay->text(), u"Play") << "whatever the new text is";
    EXPECT_EQ(state().MetronomeOn, 1);
}

} // namespace
} // namespace tickwright::testing
