// SPDX-License-Identifier: MIT
// Tap tempo on the real window: taps are clicks on TAP at scripted times of the fake clock, whose readings are the
// same 32-bit time stamps as the real timer's, so the rounding of late-day stamps shows in the results.

#include "tests/support/window_test.h"

#include <QRegularExpression>
#include <QTest>
#include <vector>

namespace tickwright::testing {
namespace {

// Words that a number text of an infinite or undefined value could turn into.
const QRegularExpression NotANumberWord(QStringLiteral("\\b(inf|infinity|nan)\\b"),
                                        QRegularExpression::CaseInsensitiveOption);

class TapTempoTest : public WindowTest {
protected:
    void SetUp() override { load(); }

    void tapAt(double seconds)
    {
        fake.setNow(seconds);
        click(c().cmdTAP);
    }

    // `taps` taps evenly spread from `first` to `last`.
    void tapEvenly(double first, double last, int taps)
    {
        for (int i = 0; i < taps; ++i) {
            tapAt(taps == 1 ? first : first + (last - first) * i / (taps - 1));
        }
    }

    // One measurement over the count in the box: its first tap at `first`, its closing tap at `closing`.
    void measure(double first, double closing)
    {
        const int intervals = c().txtBeatCount->text().toInt();
        tapEvenly(first, closing, intervals + 1);
    }

    QString status() const { return c().lblStatus->text(); }

    static QString dots(int taps) { return QStringLiteral(". ").repeated(taps); }

    void expectNoInfOrNanShown() const
    {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(NotANumberWord)) << label->text().toStdString();
        }
        for (const QLineEdit* box : window->findChildren<QLineEdit*>()) {
            EXPECT_FALSE(box->text().contains(NotANumberWord)) << box->text().toStdString();
        }
        for (const auto& box : fake.boxes()) {
            EXPECT_FALSE(box.request.text.contains(NotANumberWord)) << box.request.text.toStdString();
        }
    }
};

TEST_F(TapTempoTest, WorkedNumbersOnTheTimeStampsOfTheDay)
{
    // Between 32768 s and 65536 s after midnight a time stamp steps by 1/256 s, above that by 1/128 s, between
    // 16384 s and 32768 s by 1/512 s: only the span's rounding to whole milliseconds brings such stamps back to
    // the tapped span.
    const struct Row {
        const char* name;
        const char16_t* count; // nullptr: as before, from start-up the double 4
        const char16_t* fps;
        double first;
        double closing;
        float span;
        const char16_t* shown;
    } rows[] = {
        {"2 s", nullptr, u"24", 70000.0, 70002.0, 2.0f, u"12 Beat - 120 bpm"},
        // The closing stamp is 40002.00390625: without the rounding to milliseconds the bpm would be 119.77.
        {"2.004 s on 1/256 s stamps", nullptr, u"24", 40000.0, 40002.004, 2.004f, u"12.02 Beat - 119.76 bpm"},
        // Stamps of 1/128 s cannot tell 2.004 s from 2.0078125 s.
        {"2.004 s on 1/128 s stamps", nullptr, u"24", 70000.0, 70002.004, 2.008f, u"12.05 Beat - 119.52 bpm"},
        {"100 s, 25 s between taps", nullptr, u"24", 70000.0, 70100.0, 100.0f, u"600 Beat - 2.4 bpm"},
        // The float span lies just below 1.9, so the beat 11.8749998 rounds down; a double 1.9 gives 11.875 and,
        // halfway, 11.88.
        {"1.9 s at 25 fps", nullptr, u"25", 20000.0, 20001.9, 1.9f, u"11.87 Beat - 126.32 bpm"},
        // The closing reading is 0.25 s after midnight: the negative difference gets a day added.
        {"2 s across midnight", nullptr, u"24", 86398.25, 86400.25, 2.0f, u"12 Beat - 120 bpm"},
        // Near a whole day a float has steps of 1/128 s: the day is added before the rounding to float.
        {"0.623 s across midnight", nullptr, u"24", 86399.5, 86400.123, 0.623f, u"3.74 Beat - 385.23 bpm"},
        // A typed count: TapTotal is then the text of the box.
        {"0.5 s over 1 interval", u"1", u"24", 80000.25, 80000.75, 0.5f, u"12 Beat - 120 bpm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.count) {
            typeOver(c().txtBeatCount, QString::fromUtf16(row.count));
        }
        typeOver(c().txtFPS, QString::fromUtf16(row.fps));
        measure(row.first, row.closing);
        EXPECT_EQ(status(), QString::fromUtf16(row.shown));
        EXPECT_EQ(state().TapSpan, row.span);
        EXPECT_EQ(state().TapCount, 0);
        EXPECT_TRUE(c().cmdTrans->isEnabled());
    }
    EXPECT_LT(static_cast<double>(1.9f), 1.9) << "the last row relies on a float span below 1.9";
}

TEST_F(TapTempoTest, DotsGrowUntilTheClosingTapReplacesThemAndTheNextTapClearsTheResult)
{
    for (int tap = 1; tap <= 4; ++tap) {
        tapAt(100.0 + 0.5 * tap);
        EXPECT_EQ(status(), dots(tap));
        EXPECT_FALSE(c().cmdTrans->isEnabled());
    }
    tapAt(102.5);
    EXPECT_EQ(status(), u"12 Beat - 120 bpm");
    EXPECT_TRUE(c().cmdTrans->isEnabled());

    // A new tap begins a new measurement: the old result is gone and can no longer be transferred.
    tapAt(110.0);
    EXPECT_EQ(status(), dots(1));
    EXPECT_FALSE(c().cmdTrans->isEnabled());
    const QString beat = c().txtBT->text();
    click(c().cmdTrans);
    EXPECT_EQ(c().txtBT->text(), beat);

    // The measurement that began with that tap closes four intervals later and measures from it.
    tapEvenly(110.4, 111.6, 4);
    EXPECT_EQ(status(), u"9.6 Beat - 150 bpm");
    click(c().cmdTrans);
    EXPECT_EQ(c().txtBT->text(), u"9.6");
    EXPECT_EQ(c().txtMetr->text(), u"150");
    EXPECT_FALSE(c().cmdTrans->isEnabled()) << "a result is transferred once";
    EXPECT_EQ(status(), u"9.6 Beat - 150 bpm") << "the result stays on show";
}

TEST_F(TapTempoTest, CountLoweredBelowTheTapsMadeClosesNothingUntilRaisedAgain)
{
    tapEvenly(200.0, 201.0, 3);
    typeOver(c().txtBeatCount, QStringLiteral("2"));
    EXPECT_EQ(std::get<QString>(state().TapTotal), u"2");
    for (int tap = 4; tap <= 6; ++tap) {
        tapAt(200.0 + 0.5 * (tap - 1));
        EXPECT_EQ(status(), dots(tap));
        EXPECT_FALSE(c().cmdTrans->isEnabled());
    }
    // Six taps made: a count of 6 makes the next tap the closing one, and the span covers six intervals.
    typeOver(c().txtBeatCount, QStringLiteral("6"));
    tapAt(203.0);
    EXPECT_EQ(status(), u"12 Beat - 120 bpm");
    EXPECT_EQ(state().TapSpan, 3.0f);
}

TEST_F(TapTempoTest, CountRaisedMidMeasurementMovesTheClosingTapLater)
{
    tapEvenly(300.0, 300.5, 2);
    typeOver(c().txtBeatCount, QStringLiteral("8"));
    for (int tap = 3; tap <= 8; ++tap) {
        tapAt(300.0 + 0.5 * (tap - 1));
        EXPECT_EQ(status(), dots(tap)) << "the fifth tap no longer closes";
    }
    tapAt(304.0);
    EXPECT_EQ(status(), u"12 Beat - 120 bpm");
}

TEST_F(TapTempoTest, CountsThatAreNoWholePositiveNumberNeverClose)
{
    for (const char16_t* count : {u"2.5", u"-1", u"-0.5"}) {
        SCOPED_TRACE(QString::fromUtf16(count).toStdString());
        typeOver(c().txtBeatCount, QString::fromUtf16(count));
        fake.setNow(400.0);
        for (int tap = 1; tap <= 12; ++tap) {
            fake.advance(0.5);
            click(c().cmdTAP);
        }
        EXPECT_EQ(status(), dots(12));
        EXPECT_FALSE(c().cmdTrans->isEnabled());
        // Closes the open measurement before the next row.
        typeOver(c().txtBeatCount, QStringLiteral("12"));
        tapAt(410.0);
        EXPECT_EQ(state().TapCount, 0);
    }
}

TEST_F(TapTempoTest, TransferWorksTheTempoOutAgainWithTheFrameRateAndCountOfTheClick)
{
    const struct Row {
        const char* name;
        const char16_t* fps; // nullptr: unchanged since the closing tap
        const char16_t* count;
        const char16_t* beat;
        const char16_t* bpm;
    } rows[] = {
        // 119.76 and not 119.8, the bpm of the beat 12.02: setting the fields by code runs no conversion.
        {"unchanged", nullptr, nullptr, u"12.02", u"119.76"},
        {"frame rate 30", u"30", nullptr, u"15.03", u"119.76"},
        {"count 5", nullptr, u"5", u"9.62", u"149.7"},
        {"frame rate 25 and count 5", u"25", u"5", u"10.02", u"149.7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        typeOver(c().txtFPS, QStringLiteral("24"));
        typeOver(c().txtBeatCount, QStringLiteral("4"));
        measure(40000.0, 40002.004);
        ASSERT_EQ(status(), u"12.02 Beat - 119.76 bpm");
        if (row.fps) {
            typeOver(c().txtFPS, QString::fromUtf16(row.fps));
        }
        if (row.count) {
            typeOver(c().txtBeatCount, QString::fromUtf16(row.count));
        }
        const size_t writes = fake.writes().size();
        const QString storedBeat = stored(QStringLiteral("BT"));

        click(c().cmdTrans);
        EXPECT_EQ(c().txtBT->text(), QString::fromUtf16(row.beat));
        EXPECT_EQ(c().txtMetr->text(), QString::fromUtf16(row.bpm));
        EXPECT_FALSE(c().cmdTrans->isEnabled());
        EXPECT_EQ(status(), u"12.02 Beat - 119.76 bpm") << "the caption is not what is transferred";
        EXPECT_EQ(fake.writes().size(), writes) << "the transfer writes nothing to the store";
        EXPECT_EQ(stored(QStringLiteral("BT")), storedBeat);
    }
}

TEST_F(TapTempoTest, TransferredBeatReachesTheStoreAtTheNextKeyReleaseInTheBeatBox)
{
    measure(40000.0, 40002.004);
    click(c().cmdTrans);
    ASSERT_EQ(stored(QStringLiteral("BT")), u"12");

    pressAndRelease(c().txtBT, Qt::Key_End);
    EXPECT_EQ(stored(QStringLiteral("BT")), u"12.02");
    EXPECT_EQ(c().txtMetr->text(), u"119.8") << "the key release converts the transferred beat";
}

class TapTempoKeyboardTest : public TapTempoTest {
protected:
    void SetUp() override { loadAndShow(); }

    void keyOn(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        target->setFocus();
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, key, modifiers);
    }
};

TEST_F(TapTempoKeyboardTest, EnterAndSpaceTapOnce)
{
    const struct Row {
        const char* name;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } rows[] = {
        {"Enter in the beat box", c().txtBT, Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter in the beat box", c().txtBT, Qt::Key_Enter, Qt::KeypadModifier},
        {"Enter in the frame rate box", c().txtFPS, Qt::Key_Return, Qt::NoModifier},
        {"Enter on TAP", c().cmdTAP, Qt::Key_Return, Qt::NoModifier},
        {"Space on TAP", c().cmdTAP, Qt::Key_Space, Qt::NoModifier},
    };
    // Enough intervals that none of these taps closes the measurement.
    typeOver(c().txtBeatCount, QStringLiteral("9"));
    int taps = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keyOn(row.target, row.key, row.modifiers);
        ++taps;
        EXPECT_EQ(status(), dots(taps));
        EXPECT_EQ(state().TapCount, taps);
    }
    EXPECT_TRUE(fake.tones().empty());
}

TEST_F(TapTempoKeyboardTest, EnterOnPlayPressesPlayAndDoesNotTap)
{
    fake.after(0.6, [this] { click(c().cmdPlay); });
    const double pressed = fake.now();
    keyOn(c().cmdPlay, Qt::Key_Return);

    ASSERT_EQ(fake.tones().size(), 2u);
    EXPECT_EQ(fake.tones().front().at, pressed);
    EXPECT_EQ(fake.tones().front().frequencyHz, 730);
    EXPECT_EQ(c().cmdPlay->text(), u"Play");
    EXPECT_TRUE(status().isEmpty());
    EXPECT_EQ(state().TapCount, 0);
}

TEST_F(TapTempoTest, CountThatIsNoNumberRestartsTheMeasurementAtEveryTap)
{
    for (const char16_t* count : {u"", u"x", u"4x", u"-"}) {
        SCOPED_TRACE(QString::fromUtf16(count).toStdString());
        typeOver(c().txtBeatCount, QString::fromUtf16(count));
        fake.setNow(500.0);
        for (int tap = 1; tap <= 3; ++tap) {
            fake.advance(1.0);
            click(c().cmdTAP);
            EXPECT_EQ(status(), dots(1));
            EXPECT_EQ(state().TapCount, 0);
            EXPECT_FALSE(c().cmdTrans->isEnabled());
        }
        // With a count again, the next tap is a first tap: the span does not reach back to the taps above.
        typeOver(c().txtBeatCount, QStringLiteral("1"));
        tapEvenly(510.0, 510.5, 2);
        EXPECT_EQ(status(), u"12 Beat - 120 bpm");
        expectNoInfOrNanShown();
    }
}

TEST_F(TapTempoTest, ClosingTapThatGivesNoTempoEndsTheMeasurementWithoutAResult)
{
    const struct Row {
        const char* name;
        const char16_t* count;
        const char16_t* fps;
        double span; // from the first to the closing tap
    } rows[] = {
        {"count 0: the first tap closes", u"0", u"24", 0.0},
        {"all taps at one moment", u"4", u"24", 0.0},
        {"span under half a millisecond", u"4", u"24", 0.0004},
        {"frame rate of letters", u"4", u"abc", 2.0},
        {"empty frame rate", u"4", u"", 2.0},
        {"frame rate 0", u"4", u"0", 2.0},
        {"bpm beyond the doubles", u"4", u"1e308", 2.0},
        {"beat without hundredths in the doubles", u"4", u"1e307", 2.0},
    };
    const size_t boxes = fake.boxes().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A result on show first, so that it is seen to go.
        typeOver(c().txtFPS, QStringLiteral("24"));
        typeOver(c().txtBeatCount, QStringLiteral("1"));
        tapEvenly(600.0, 600.5, 2);
        ASSERT_TRUE(c().cmdTrans->isEnabled());

        typeOver(c().txtBeatCount, QString::fromUtf16(row.count));
        typeOver(c().txtFPS, QString::fromUtf16(row.fps));
        measure(700.0, 700.0 + row.span);
        EXPECT_TRUE(status().isEmpty()) << status().toStdString();
        EXPECT_FALSE(c().cmdTrans->isEnabled());
        EXPECT_EQ(state().TapCount, 0);
        expectNoInfOrNanShown();

        typeOver(c().txtBeatCount, QStringLiteral("1"));
        tapAt(710.0);
        EXPECT_EQ(status(), dots(1)) << "the next tap begins a new measurement";
        tapAt(711.0); // closes it
    }
    EXPECT_EQ(fake.boxes().size(), boxes) << "the tap tempo shows no messages";
}

TEST_F(TapTempoTest, TransferThatGivesNoTempoLeavesBothFieldsAsTheyAre)
{
    const struct Row {
        const char* name;
        const char16_t* count; // nullptr: unchanged
        const char16_t* fps;
    } rows[] = {
        {"count 0", u"0", nullptr},         {"count of letters", u"x", nullptr},
        {"empty count", u"", nullptr},      {"frame rate of letters", nullptr, u"abc"},
        {"empty frame rate", nullptr, u""}, {"frame rate 0", nullptr, u"0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        typeOver(c().txtFPS, QStringLiteral("24"));
        typeOver(c().txtBeatCount, QStringLiteral("4"));
        c().txtBT->setText(QStringLiteral("8"));
        c().txtMetr->setText(QStringLiteral("180"));
        measure(800.0, 802.0);
        ASSERT_EQ(status(), u"12 Beat - 120 bpm");
        if (row.count) {
            typeOver(c().txtBeatCount, QString::fromUtf16(row.count));
        }
        if (row.fps) {
            typeOver(c().txtFPS, QString::fromUtf16(row.fps));
        }
        click(c().cmdTrans);
        EXPECT_EQ(c().txtBT->text(), u"8");
        EXPECT_EQ(c().txtMetr->text(), u"180");
        EXPECT_FALSE(c().cmdTrans->isEnabled());
        expectNoInfOrNanShown();
    }
}

} // namespace
} // namespace tickwright::testing
