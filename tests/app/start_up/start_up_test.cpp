// SPDX-License-Identifier: MIT
// The start-up sequence against the fake store: the disclaimer, the stored values, the error reports.

#include "app/start_up/start_up.h"
#include "tests/support/window_test.h"

#include <QStringList>

namespace tickwright::testing {
namespace {

// A box counts as an error report when its text starts with this prefix, so the disclaimer
// question, whose first line is "Disclaimer:", is never counted.
const QString ErrorReportStart = QStringLiteral("Error ");

class StartUpTest : public WindowTest {
protected:
    int errorReports() const { return boxesStartingWith(ErrorReportStart); }
    // Storing "1" before load() means start-up finds the disclaimer already accepted, so no
    // question box comes first and boxes()[0] is the first error report, if any.
    void agreeBeforehand() { store(QStringLiteral("DisclaimerAgreedTo"), QStringLiteral("1")); }
};

// With an empty store the disclaimer is asked; the fake's answer lets the run go on, and every
// default is then shown and written.
TEST_F(StartUpTest, FirstStartAsksAndStoresTheDefaults)
{
    load();
    ASSERT_EQ(fake.boxes().size(), 1u);
    const MessageBoxRequest& box = fake.boxes()[0].request;
    EXPECT_EQ(box.buttons, MessageButtons::YesNo);
    EXPECT_EQ(box.icon, MessageIcon::None);
    EXPECT_EQ(box.title, QStringLiteral("Tickwright"));
    EXPECT_EQ(box.text, disclaimerText());
    EXPECT_FALSE(fake.ended());

    EXPECT_EQ(c().txtFPS->text(), u"24");
    EXPECT_EQ(c().txtBT->text(), u"12");
    EXPECT_EQ(c().txtMetr->text(), u"120");
    EXPECT_EQ(c().txtBeatCount->text(), u"4");
    EXPECT_EQ(c().txtGenA->text(), u"2");
    EXPECT_EQ(c().txtGenB->text(), u"12");
    EXPECT_EQ(c().txtGenC->text(), u"4");
    EXPECT_EQ(c().lblAbout->text(), aboutText());
    EXPECT_TRUE(c().lblAbout->toolTip().startsWith(u"This program uses the PC speaker for output."));

    // The whole store is compared, so this map must hold every key start-up writes and nothing
    // else; each key goes through setting() to get its full stored name.
    const std::map<QString, QString> expected{
        {setting(QStringLiteral("DisclaimerAgreedTo")), QStringLiteral("1")},
        {setting(QStringLiteral("BT")), QStringLiteral("12")},
        {setting(QStringLiteral("TapTot")), QStringLiteral("4")},
        {setting(QStringLiteral("GenA")), QStringLiteral("2")},
        {setting(QStringLiteral("GenB")), QStringLiteral("12")},
        {setting(QStringLiteral("GenC")), QStringLiteral("4")},
    };
    EXPECT_EQ(fake.store(), expected) << "no FPS is stored while the frame rate was never changed";
    EXPECT_EQ(state().Loading, 0);
    EXPECT_EQ(state().FpsValue, 24.0);
    // Right after start-up the tap total is the number 4, not the box's text; once the box is
    // typed in, it holds the text instead.
    EXPECT_EQ(state().TapTotal, TapTotalValue(4.0));
    EXPECT_EQ(errorReports(), 0);
}

TEST_F(StartUpTest, DisclaimerTextHasItsTwelveLines)
{
    // The texts use "\r\n" breaks. Exactly twelve pieces, with "Press Yes…" last, means the text
    // does not end with a break, since that would add an empty thirteenth piece.
    const QStringList lines = disclaimerText().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[0], u"Disclaimer:");
    // These two lines keep their trailing space, and the comparison is exact, so the spaces are
    // part of the text.
    EXPECT_EQ(lines[6], u"programmer cannot be made liable for any mishap that occurred ");
    EXPECT_EQ(lines[7], u"directly or indirectly through usage of this program. ");
    EXPECT_EQ(lines[11], u"Press Yes if you agree, No if you do not agree.");
    EXPECT_EQ(aboutText().split(QStringLiteral("\r\n")).size(), 3);
}

TEST_F(StartUpTest, NoEndsTheProgramWithNothingWrittenAndAsksAgainNextTime)
{
    // The answer is scripted before load() because the disclaimer box is the first thing start-up
    // shows.
    fake.answerNextBox(ButtonNo);
    load();
    EXPECT_TRUE(fake.ended());
    EXPECT_TRUE(fake.store().empty());
    EXPECT_EQ(c().txtBT->text(), u"txtBT") << "no step after the refusal runs";

    // The next run of the program, on the same store.
    const ProgramRun next(fake.store());
    ASSERT_EQ(next.fake.boxes().size(), 1u);
    EXPECT_EQ(next.fake.boxes()[0].request.text, disclaimerText());
    EXPECT_FALSE(next.fake.ended());
}

TEST_F(StartUpTest, OnlyTheExactTextZeroAsksForTheDisclaimer)
{
    const struct {
        const char16_t* stored;
        bool asks;
    } cases[] = {{u"0", true}, {u"00", false}, {u" 0", false}, {u"", false}, {u"1", false}, {u"no", false}};
    for (const auto& row : cases) {
        const ProgramRun run(std::map<QString, QString>{
            {setting(QStringLiteral("DisclaimerAgreedTo")), QString::fromUtf16(row.stored)}});
        const FakePlatform& fresh = run.fake;
        EXPECT_EQ(!fresh.boxes().empty(), row.asks) << QString::fromUtf16(row.stored).toStdString();
        const QString after = row.asks ? QStringLiteral("1") : QString::fromUtf16(row.stored);
        EXPECT_EQ(fresh.stored(setting(QStringLiteral("DisclaimerAgreedTo"))), after)
            << "an accepted disclaimer is not written again";
    }
}

TEST_F(StartUpTest, StoredFrameRates)
{
    const struct {
        const char16_t* stored;
        const char16_t* shown;
        double fpsValue;
        // When this is null, the expected stored text is the row's own stored text.
        const char16_t* storedAfter; // nullptr: the stored text is kept as it was
        int reports;
        const char16_t* metronomeNumber;
    } cases[] = {
        {u"0", u"24", 24, u"24", 0, u"120"},      {u"-5", u"-5", -5, nullptr, 0, u"-25"},
        {u"25.0", u"25", 25, nullptr, 0, u"125"}, {u"letters", u"24", 24, u"24", 2, u"120"},
        {u"", u"24", 24, u"24", 2, u"120"},       {u"1e400", u"24", 24, u"24", 2, u"120"},
    };
    for (const auto& row : cases) {
        const ProgramRun run({{setting(QStringLiteral("DisclaimerAgreedTo")), QStringLiteral("1")},
                              {setting(QStringLiteral("FPS")), QString::fromUtf16(row.stored)}});
        const FakePlatform& fresh = run.fake;
        const frmTickwright& w = run.window;
        const std::string name = QString::fromUtf16(row.stored).toStdString();
        EXPECT_EQ(w.controls().txtFPS->text(), QString::fromUtf16(row.shown)) << name;
        EXPECT_EQ(w.state().FpsValue, row.fpsValue) << name;
        const QString expectedStored = QString::fromUtf16(row.storedAfter ? row.storedAfter : row.stored);
        EXPECT_EQ(fresh.stored(setting(QStringLiteral("FPS"))), expectedStored) << name;
        EXPECT_EQ(static_cast<int>(fresh.boxes().size()), row.reports) << name;
        EXPECT_EQ(w.controls().txtMetr->text(), QString::fromUtf16(row.metronomeNumber)) << name;
    }
}

TEST_F(StartUpTest, StoredBeats)
{
    const struct {
        const char16_t* stored;
        const char16_t* shown;
        const char16_t* storedAfter;
        const char16_t* metronomeNumber;
        int reports;
    } cases[] = {
        {u"7", u"7", u"7", u"205.714285714286", 0}, // all the digits: no rounding at start-up
        {u"0", u"0", u"0", u"0", 0},
        {u"12.50", u"12.5", u"12.5", u"115.2", 0},
        {u"x", u"", u"", u"0", 1},
        {u"", u"", u"", u"0", 1},
        {u"-12", u"-12", u"-12", u"-120", 0},
        {u"1e-320", u"9.99988867182683E-321", u"9.99988867182683E-321", u"txtMetr", 1}, // 1440 / tiny overflows
    };
    for (const auto& row : cases) {
        const ProgramRun run({{setting(QStringLiteral("DisclaimerAgreedTo")), QStringLiteral("1")},
                              {setting(QStringLiteral("BT")), QString::fromUtf16(row.stored)}});
        const FakePlatform& fresh = run.fake;
        const frmTickwright& w = run.window;
        const std::string name = QString::fromUtf16(row.stored).toStdString();
        EXPECT_EQ(w.controls().txtBT->text(), QString::fromUtf16(row.shown)) << name;
        EXPECT_EQ(fresh.stored(setting(QStringLiteral("BT"))), QString::fromUtf16(row.storedAfter)) << name;
        EXPECT_EQ(w.controls().txtMetr->text(), QString::fromUtf16(row.metronomeNumber)) << name;
        EXPECT_EQ(static_cast<int>(fresh.boxes().size()), row.reports) << name;
    }
}

TEST_F(StartUpTest, CountsAndPatternFields)
{
    agreeBeforehand();
    // The tap total keeps only a leading number: "letters" becomes 0 and "6 and more" becomes 6,
    // and either is written back. The pattern fields are taken as text, unchecked and unreported.
    store(QStringLiteral("TapTot"), QStringLiteral("letters"));
    store(QStringLiteral("GenA"), QStringLiteral("x"));
    store(QStringLiteral("GenB"), QStringLiteral(""));
    store(QStringLiteral("GenC"), QStringLiteral("4 measures"));
    load();
    EXPECT_EQ(c().txtBeatCount->text(), u"0");
    EXPECT_EQ(stored(QStringLiteral("TapTot")), u"0");
    EXPECT_EQ(state().TapTotal, TapTotalValue(0.0)) << "a number after start-up, not the box's text";
    EXPECT_EQ(c().txtGenA->text(), u"x");
    EXPECT_EQ(stored(QStringLiteral("GenA")), u"x");
    EXPECT_TRUE(isStored(QStringLiteral("GenB"))) << "an empty stored text is a value, not an absent key";
    EXPECT_EQ(c().txtGenB->text(), u"");
    EXPECT_EQ(c().txtGenC->text(), u"4 measures");
    EXPECT_EQ(errorReports(), 0);

    store(QStringLiteral("TapTot"), QStringLiteral("6 and more"));
    // Dropping the window and calling load() again runs start-up a second time on the same fake
    // store.
    window.reset();
    load();
    EXPECT_EQ(c().txtBeatCount->text(), u"6");
    EXPECT_EQ(stored(QStringLiteral("TapTot")), u"6");
}

TEST_F(StartUpTest, AnyStoredTextStartsWithoutCrashing)
{
    // Every key gets the same text, a million-character run included. Each run must end with
    // Loading at 0, with no report quoting the text at length and no inf or nan shown in a number
    // box.
    const QString texts[] = {QString(),
                             QStringLiteral("letters"),
                             QString(1'000'000, u'7'),
                             QString(1'000'000, u'x'),
                             QStringLiteral("\x01\x02\t\r\n"),
                             QStringLiteral("\u00e9\u4e2d"),
                             QStringLiteral("-"),
                             QStringLiteral(".")};
    for (const QString& text : texts) {
        std::map<QString, QString> store;
        for (const char* key : {"DisclaimerAgreedTo", "FPS", "BT", "TapTot", "GenA", "GenB", "GenC"}) {
            store[setting(QString::fromLatin1(key))] = text;
        }
        const ProgramRun run(store);
        const FakePlatform& fresh = run.fake;
        const frmTickwright& w = run.window;
        EXPECT_FALSE(fresh.ended());
        EXPECT_EQ(w.state().Loading, 0);
        for (const auto& box : fresh.boxes()) {
            EXPECT_LT(box.request.text.size(), 1000) << "a report never quotes a whole stored text";
        }
        for (const QLineEdit* field :
             {w.controls().txtFPS, w.controls().txtBT, w.controls().txtMetr, w.controls().txtBeatCount}) {
            EXPECT_FALSE(field->text().contains(u"inf", Qt::CaseInsensitive));
            EXPECT_FALSE(field->text().contains(u"nan", Qt::CaseInsensitive));
        }
    }
}

TEST_F(StartUpTest, ErrorReportNamesTheFailureAndTheSequenceGoesOn)
{
    agreeBeforehand();
    // "x" cannot be read as a beat, so exactly one report is raised, and the steps after it still
    // fill the pattern fields.
    store(QStringLiteral("BT"), QStringLiteral("x"));
    load();
    ASSERT_EQ(errorReports(), 1);
    const MessageBoxRequest& report = fake.boxes()[0].request;
    EXPECT_EQ(report.icon, MessageIcon::Critical);
    EXPECT_EQ(report.buttons, MessageButtons::Ok);
    EXPECT_TRUE(report.text.startsWith(u"Error 13 Type mismatch")) << report.text.toStdString();
    EXPECT_TRUE(report.text.endsWith(u"\r\nProceding on next line of program!"));
    EXPECT_EQ(c().txtGenC->text(), u"4") << "the steps after the failing one still ran";
}

TEST_F(StartUpTest, WritesThatFailAreReportedOneByOne)
{
    // With every write failing, the empty store still asks the disclaimer first, so boxes()[0] is
    // that question and boxes()[1] is the first write failure.
    fake.failWrites(true);
    load();
    // DisclaimerAgreedTo, BT, TapTot, GenA, GenB, GenC
    EXPECT_EQ(errorReports(), 6);
    EXPECT_TRUE(fake.boxes()[1].request.text.startsWith(u"Error 75 ")) << fake.boxes()[1].request.text.toStdString();
    EXPECT_FALSE(fake.ended());
    EXPECT_EQ(c().txtGenC->text(), u"4");
    EXPECT_EQ(state().Loading, 0);
}

TEST_F(StartUpTest, NoChangeHandlerWritesDuringStartUp)
{
    agreeBeforehand();
    // A stored FPS of zero makes start-up write "24" back, so FPS heads the list. The
    // DisclaimerAgreedTo key is absent because an accepted disclaimer is not rewritten.
    store(QStringLiteral("FPS"), QStringLiteral("0"));
    load();
    QStringList keys;
    for (const auto& write : fake.writes()) {
        // section(u'/', 2) keeps the third '/'-separated field of the full key, the setting's own
        // name.
        keys << write.key.section(u'/', 2);
    }
    // Each key appears once and in start-up's order. A box-change handler firing while the boxes
    // are filled would add a second write.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("FPS"), QStringLiteral("BT"), QStringLiteral("TapTot"),
                                 QStringLiteral("GenA"), QStringLiteral("GenB"), QStringLiteral("GenC")}));
}

TEST_F(StartUpTest, AfterStartUpEachBoxChangeIsStoredAtOnce)
{
    load();
    typeOver(c().txtBeatCount, QStringLiteral("6"));
    EXPECT_EQ(stored(QStringLiteral("TapTot")), u"6");
    EXPECT_EQ(state().TapTotal, TapTotalValue(QStringLiteral("6"))) << "the box's text, not a number";
    // Clearing the box stores an empty text rather than removing the key.
    clearByKeys(c().txtGenA);
    EXPECT_TRUE(isStored(QStringLiteral("GenA")));
    EXPECT_EQ(stored(QStringLiteral("GenA")), u"");
    typeOver(c().txtGenB, QStringLiteral("16"));
    EXPECT_EQ(stored(QStringLiteral("GenB")), u"16");
    typeOver(c().txtGenC, QStringLiteral("three"));
    EXPECT_EQ(stored(QStringLiteral("GenC")), u"three");
}

TEST_F(StartUpTest, AWriteThatFailsLaterIsToldOnceAndTheProgramGoesOn)
{
    load();
    const size_t before = fake.boxes().size();
    fake.failWrites(true);
    typeOver(c().txtGenA, QStringLiteral("3"));
    typeOver(c().txtGenB, QStringLiteral("8"));
    typeOver(c().txtBT, QStringLiteral("8"));
    // Three failing edits add a single box: only the first failure is told.
    ASSERT_EQ(fake.boxes().size(), before + 1);
    EXPECT_TRUE(fake.boxes().back().request.text.contains(u"could not be saved"));
    EXPECT_FALSE(fake.ended());
    // 1440 / 8 = 180, so the beat edit still updated the metronome after its write failed.
    EXPECT_EQ(c().txtMetr->text(), u"180") << "the handler went on after the failed write";
}

} // namespace
} // namespace tickwright::testing
