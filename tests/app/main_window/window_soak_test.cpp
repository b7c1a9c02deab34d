// SPDX-License-Identifier: MIT
// A random-action soak of the whole window on the scripted fake platform. Each seed builds the window, runs the
// start-up sequence and then drives it with random user actions: typing any text into any box, key releases,
// clicks and keys on every button, Reset, taps and time moving on, also across local midnight. Many actions are
// scheduled on the fake clock so that they arrive inside the pumps of a playing metronome or preview, where they
// may start further loops nested in the first. Each seed ends with Exit. After every action the window must still
// make sense: see checkWindow().
//
// The default run takes a few seconds. A longer soak: TICKWRIGHT_SOAK_ACTIONS=1000000 (actions in all) and
// TICKWRIGHT_SOAK_SEED=<first seed>.
// TICKWRIGHT_SOAK_TRACE=1 names each seed, 2 each action, 3 each pump.

#include "app/main_window/frmtickwright.h"
#include "numbers/numeric_text.h"
#include "numbers/time_stamp.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/window_test.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tickwright::reliability {
namespace {

const QString Play = QStringLiteral("Play");
const QString Stop = QStringLiteral("Stop");

// splitmix64: the same sequence from a seed with every compiler and standard library, so that a seed kept as a
// regression case replays the same actions everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}

    uint64_t next()
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool percent(int p) { return below(100) < p; }
    double uniform(double low, double high) { return low + (high - low) * static_cast<double>(next() >> 11) * 0x1p-53; }
    template <typename T, size_t N> const T& pick(const T (&items)[N]) { return items[below(static_cast<int>(N))]; }

private:
    uint64_t m_state;
};

// Progress of the soak: every pump, beat told and action counts. A loop that calls no platform service at all cannot
// be stopped from inside the fake, so a watchdog thread ends the whole test program when nothing has counted for
// a while, rather than leave CTest to time out with no word of the seed.
std::atomic<long long> progress{0};
std::atomic<unsigned long long> seedInProgress{0};

class HangWatchdog {
public:
    HangWatchdog(std::chrono::seconds limit, const char* what)
        : m_thread([this, limit, what] {
              long long seen = progress.load();
              auto lastChange = std::chrono::steady_clock::now();
              std::unique_lock lock(m_mutex);
              while (!m_cv.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_done; })) {
                  const long long now = progress.load();
                  if (now != seen) {
                      seen = now;
                      lastChange = std::chrono::steady_clock::now();
                  } else if (std::chrono::steady_clock::now() - lastChange > limit) {
                      std::fprintf(stderr, "%s: no progress for %lld s, seed %llu\n", what,
                                   static_cast<long long>(limit.count()), seedInProgress.load());
                      std::abort();
                  }
              }
          })
    {
    }
    ~HangWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// The fake platform with two guards of the soak itself, so that a seed can neither stall nor run for ever:
// - a loop that pumps while none of its actions is still to come gets a stop from the "user" a little later (the
//   keeper), since the fake ends the program when a wait has nothing to wake it;
// - a loop that takes beat after beat without pumping the window plays until its counts run out, which for counts
//   like 1e9 is for ever: past a limit of beats told without a pump the soak ends the program itself and counts a
//   runaway (no user could stop such a loop).
// A wait that neither moves the clock nor gets an action nor tells a beat, many times over, is a spin that would
// never end; the soak ends the program and reports it.
// The fake keeps no records of tones, plans or waits here, which would grow with every seed's time played: the
// soak counts the beats told itself and keeps the latest plan.
class SoakPlatform : public FakePlatform {
public:
    explicit SoakPlatform(double startSeconds) : FakePlatform(startSeconds) { keepRecords(false); }

    std::function<void()> beforePump; // runs at every pump and wait, before it delivers anything
    long long pumpsSinceTopLevel = 0; // reset by the soak before each top-level action
    bool runaway = false;
    bool spin = false;

    // Every beat told to the window, and the latest plan handed to the device.
    long long beatsTold() const { return m_beatsTold; }
    const BeatPlan& latestPlan() const { return m_latestPlan; }

    std::optional<HeardBeat> takeHeardBeat() override
    {
        std::optional<HeardBeat> beat = FakePlatform::takeHeardBeat();
        if (!beat) {
            return beat;
        }
        ++progress;
        ++m_beatsTold;
        if (++m_beatsWithoutPump > BeatsWithoutPumpLimit && !ended()) {
            runaway = true;
            programEnd();
        }
        return beat;
    }

    void playBeats(const BeatPlan& plan) override
    {
        m_latestPlan = plan;
        FakePlatform::playBeats(plan);
    }

    void pumpEvents() override
    {
        prepareToPump();
        const double before = now();
        const size_t pendingBefore = pendingActions();
        FakePlatform::pumpEvents();
        noticeSpin(before, pendingBefore);
    }

    void waitForEvents(double moment) override
    {
        prepareToPump();
        const double before = now();
        const size_t pendingBefore = pendingActions();
        FakePlatform::waitForEvents(moment);
        noticeSpin(before, pendingBefore);
    }

private:
    static constexpr int BeatsWithoutPumpLimit = 20'000;
    static constexpr int IdlePumpsLimit = 1'000'000;

    void prepareToPump()
    {
        m_beatsWithoutPump = 0;
        ++pumpsSinceTopLevel;
        ++progress;
        if (beforePump && !ended()) {
            beforePump();
        }
    }

    void noticeSpin(double before, size_t pendingBefore)
    {
        if (qEnvironmentVariableIntValue("TICKWRIGHT_SOAK_TRACE") > 2) {
            std::fprintf(stderr, "    pump %.6f -> %.6f, pending %zu -> %zu, beats told %lld\n", before, now(),
                         pendingBefore, pendingActions(), m_beatsTold);
        }
        // A loop that is told beats is never idle.
        const bool idle = now() == before && pendingActions() == pendingBefore && m_beatsTold == m_beatsSeen;
        m_beatsSeen = m_beatsTold;
        m_idlePumps = idle ? m_idlePumps + 1 : 0;
        if (m_idlePumps > IdlePumpsLimit && !ended()) {
            spin = true;
            programEnd();
        }
    }

    int m_beatsWithoutPump = 0;
    int m_idlePumps = 0;
    long long m_beatsTold = 0;
    long long m_beatsSeen = 0;
    BeatPlan m_latestPlan;
};

// Types `text` key by key, each character pressed and released. QTest::keyClicks knows only ASCII keys: other
// characters come as a key with the character's text, as an input method gives them, a surrogate pair as one.
void typeKeys(QWidget* target, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            QTest::keyClick(target, static_cast<char>(c.unicode()));
            continue;
        }
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
        i += length - 1;
    }
}

struct SeedResult {
    long long actions = 0;
    bool runaway = false;
    double simulatedSeconds = 0;
    std::optional<std::string> failure; // what went wrong, with the actions that led to it
};

constexpr long long PumpsPerTopLevelActionLimit = 5'000'000;

// One seed: a fresh window on a fresh fake, `steps` top-level steps, then Exit.
class SoakRun {
public:
    SoakRun(uint64_t seed, int steps) : m_seed(seed), m_steps(steps), m_random(seed), m_fake(startTime()) {}

    SeedResult run()
    {
        // The keeper: a loop that pumps with nothing of its episode to come gets a stop a little later.
        m_fake.beforePump = [this] {
            if (m_live == 0) {
                scheduleStopper();
            }
            // Every loop ends a few seconds after its episode's last action; one that does not is for ever.
            if (m_fake.pumpsSinceTopLevel > PumpsPerTopLevelActionLimit) {
                fail("loops went on for 5 million pumps without ending");
            }
        };
        m_fake.setStallHorizon(1e6); // a beat of 1e9 frames may wait long, but the keeper always wakes it
        if (m_random.percent(30)) {
            storeRandomSettings();
        }
        m_window = std::make_unique<frmTickwright>(m_fake);
        m_window->Form_Load();
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        c().txtFPS->setFocus();
        m_start = m_fake.now();
        afterAction(QStringLiteral("start-up"));

        for (int step = 0; step < m_steps && !finished(); ++step) {
            topLevelStep();
        }
        if (!finished()) {
            exitAtTheEnd();
        }
        if (!m_failure && m_exited) {
            if (m_fake.beatsTold() != m_beatsToldAtExit) {
                fail("a beat was told to the window after Exit");
            } else if (!m_fake.latestPlan().runs.empty() || m_fake.toneStreamHolds() != 0) {
                fail("the sound device was left with beats to play or its stream held after Exit");
            }
        }
        m_window.reset();

        SeedResult result;
        result.actions = m_actions;
        result.runaway = m_fake.runaway;
        result.simulatedSeconds = m_fake.now() - m_start;
        result.failure = m_failure;
        return result;
    }

private:
    const Controls& c() const { return m_window->controls(); }
    bool finished() const { return m_failure.has_value() || m_fake.ended(); }

    double startTime()
    {
        // A third of the seeds start just before local midnight, so that their first loops play across it.
        return m_random.percent(33) ? 86400.0 - m_random.uniform(0.0, 20.0) : m_random.uniform(0.0, 86400.0);
    }

    // --- texts

    QString randomText()
    {
        // No "n" or "N" anywhere, so that no text the user types can read "inf" or "nan": only the program could
        // put those into a box.
        static const char16_t* const numbers[] = {u"0",
                                                  u"4",
                                                  u"12",
                                                  u"24",
                                                  u"-1",
                                                  u"0.5",
                                                  u"3.9",
                                                  u"25",
                                                  u"1e9",
                                                  u"1e-9",
                                                  u"1e308",
                                                  u"1e400",
                                                  u"-0",
                                                  u"8",
                                                  u"2.5",
                                                  u"100",
                                                  u"0.001",
                                                  u"-24",
                                                  u"1E+15",
                                                  u"30",
                                                  u"1000",
                                                  u"1001",
                                                  u"2147483648",
                                                  u"5e-324",
                                                  u"1.79769313486231E+308",
                                                  u"12.345678901234567"};
        static const char16_t* const pieces[] = {u"",
                                                 u" ",
                                                 u".",
                                                 u"-",
                                                 u"+",
                                                 u"e",
                                                 u"E",
                                                 u"e+",
                                                 u"E-3",
                                                 u"x",
                                                 u"abc",
                                                 u"i",
                                                 u"f",
                                                 u"a",
                                                 u",",
                                                 u"1,5",
                                                 u"12 ",
                                                 u" 12",
                                                 u"..",
                                                 u"--",
                                                 u"é",
                                                 u"\u0661\u0662",
                                                 u"\uff11\uff12",
                                                 u"\u4e2d",
                                                 u"\U0001F3B5",
                                                 u"\u00a0",
                                                 u"\u2212",
                                                 u"\u00bd",
                                                 u"\u00b2",
                                                 u"e\u0301",
                                                 u"\u00df",
                                                 u"\u0130"};
        QString text;
        switch (m_random.below(10)) {
        case 0:
        case 1:
        case 2:
            text = QString::fromUtf16(m_random.pick(numbers));
            break;
        case 3:
        case 4: {
            // A number of the forms that the rules read, built up at random.
            if (m_random.percent(30)) {
                text += m_random.percent(50) ? u'-' : u'+';
            }
            text += digits(1 + m_random.below(m_random.percent(90) ? 4 : 30));
            if (m_random.percent(40)) {
                text += u'.' + digits(m_random.below(6));
            }
            if (m_random.percent(20)) {
                text += m_random.percent(50) ? QStringLiteral("e") : QStringLiteral("E-");
                text += digits(1 + m_random.below(3));
            }
            break;
        }
        case 5:
            text = QString();
            break;
        case 6: {
            // Long: a piece many times over, now and then all digits (an overflow).
            const QString piece =
                m_random.percent(50) ? QStringLiteral("9") : QString::fromUtf16(m_random.pick(pieces)) + u'7';
            text = piece.repeated(20 + m_random.below(m_random.percent(80) ? 60 : 300));
            break;
        }
        default: {
            const int parts = 1 + m_random.below(3);
            for (int i = 0; i < parts; ++i) {
                text += QString::fromUtf16(m_random.percent(50) ? m_random.pick(pieces) : m_random.pick(numbers));
            }
            break;
        }
        }
        return text;
    }

    QString digits(int count)
    {
        QString text;
        for (int i = 0; i < count; ++i) {
            text += QChar(u'0' + m_random.below(10));
        }
        return text;
    }

    void storeRandomSettings()
    {
        for (const char16_t* key : {u"FPS", u"BT", u"TapTot", u"GenA", u"GenB", u"GenC"}) {
            if (m_random.percent(50)) {
                m_fake.store()[QStringLiteral("Tickwright/Settings/") + QString::fromUtf16(key)] = randomText();
            }
        }
    }

    // --- actions

    QLineEdit* randomBox()
    {
        QLineEdit* const boxes[] = {c().txtFPS, c().txtGenA, c().txtGenB,     c().txtGenC,
                                    c().txtBT,  c().txtMetr, c().txtBeatCount};
        return m_random.pick(boxes);
    }

    QPushButton* randomButton(bool withExit)
    {
        QPushButton* const buttons[] = {c().cmdPlay,  c().cmdPreview, c().cmdTAP,
                                        c().cmdTrans, c().cmdReset,   c().cmdEnd};
        return buttons[m_random.below(withExit ? 6 : 5)];
    }

    // The control's name as the window knows it.
    QString nameOf(const QWidget* widget) const
    {
        const std::pair<const QWidget*, const char16_t*> names[] = {{c().cmdEnd, u"cmdEnd"},
                                                                    {c().cmdReset, u"cmdReset"},
                                                                    {c().cmdPreview, u"cmdPreview"},
                                                                    {c().cmdPlay, u"cmdPlay"},
                                                                    {c().cmdTrans, u"cmdTrans"},
                                                                    {c().cmdTAP, u"cmdTAP"},
                                                                    {c().txtFPS, u"txtFPS"},
                                                                    {c().txtGenA, u"txtGenA"},
                                                                    {c().txtGenB, u"txtGenB"},
                                                                    {c().txtGenC, u"txtGenC"},
                                                                    {c().txtBT, u"txtBT"},
                                                                    {c().txtMetr, u"txtMetr"},
                                                                    {c().txtBeatCount, u"txtBeatCount"},
                                                                    {c().lblStatus, u"lblStatus"},
                                                                    {c().lblAbout, u"lblAbout"}};
        for (const auto& [control, name] : names) {
            if (control == widget) {
                return QString::fromUtf16(name);
            }
        }
        return QStringLiteral("a control");
    }

    // Picks one user action; it runs later, at the top level or inside a pump. Loops may start in it (a click on a
    // Play button) and play to their end before it returns.
    struct Action {
        QString description;
        std::function<void()> run;
    };

    Action randomAction(bool nested)
    {
        const int kind = m_random.below(100);
        if (kind < 30) {
            return typingAction();
        }
        if (kind < 36) {
            QLineEdit* box = randomBox();
            const Qt::Key keys[] = {Qt::Key_Shift, Qt::Key_Left, Qt::Key_Home, Qt::Key_A, Qt::Key_5, Qt::Key_Control};
            const Qt::Key key = m_random.pick(keys);
            return {QStringLiteral("key release %1 in %2").arg(key).arg(nameOf(box)),
                    [box, key] { QTest::keyRelease(box, key); }};
        }
        if (kind < 62) {
            QPushButton* button = randomButton(false);
            return {QStringLiteral("click %1").arg(nameOf(button)),
                    [button] { QTest::mouseClick(button, Qt::LeftButton); }};
        }
        if (kind < 72) {
            return {QStringLiteral("click cmdTAP"), [this] { QTest::mouseClick(c().cmdTAP, Qt::LeftButton); }};
        }
        if (kind < 78) {
            QLineEdit* box = randomBox();
            return {QStringLiteral("Enter in %1").arg(nameOf(box)), [box] { QTest::keyClick(box, Qt::Key_Return); }};
        }
        if (kind < 84) {
            QPushButton* button = randomButton(false);
            const bool space = m_random.percent(50);
            return {QStringLiteral("%1 on %2").arg(space ? u"Space" : u"Enter").arg(nameOf(button)), [button, space] {
                        button->setFocus();
                        QTest::keyClick(button, space ? Qt::Key_Space : Qt::Key_Return);
                    }};
        }
        if (kind < 88) {
            QWidget* target = m_random.percent(50) ? static_cast<QWidget*>(randomBox()) : randomButton(true);
            return {QStringLiteral("Tab from %1").arg(nameOf(target)), [target] {
                        target->setFocus();
                        QTest::keyClick(target, Qt::Key_Tab);
                    }};
        }
        if (kind < 92 && !nested) {
            return timeAction();
        }
        return {QStringLiteral("click cmdReset"), [this] { QTest::mouseClick(c().cmdReset, Qt::LeftButton); }};
    }

    Action typingAction()
    {
        QLineEdit* box = randomBox();
        const QString text = randomText();
        const QString shown = text.size() > 24 ? text.left(24) + QStringLiteral("... (%1)").arg(text.size()) : text;
        switch (m_random.below(7)) {
        case 0:
        case 1:
        case 2:
            return {QStringLiteral("type over %1: \"%2\"").arg(nameOf(box), shown), [box, text] {
                        box->selectAll();
                        typeKeys(box, text);
                        if (text.isEmpty()) {
                            QTest::keyClick(box, Qt::Key_Delete);
                        }
                    }};
        case 3:
            return {QStringLiteral("type at the end of %1: \"%2\"").arg(nameOf(box), shown), [box, text] {
                        box->end(false);
                        typeKeys(box, text);
                    }};
        case 4:
            return {QStringLiteral("type at the start of %1: \"%2\"").arg(nameOf(box), shown), [box, text] {
                        QTest::keyClick(box, Qt::Key_Home);
                        typeKeys(box, text);
                    }};
        case 5: {
            const int count = 1 + m_random.below(4);
            return {QStringLiteral("%1 x Backspace in %2").arg(count).arg(nameOf(box)), [box, count] {
                        box->end(false);
                        for (int i = 0; i < count; ++i) {
                            QTest::keyClick(box, Qt::Key_Backspace);
                        }
                    }};
        }
        default:
            return {QStringLiteral("undo in %1").arg(nameOf(box)),
                    [box] { QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier); }};
        }
    }

    Action timeAction()
    {
        const int kind = m_random.below(100);
        if (kind < 80) {
            const double seconds = m_random.uniform(0.0, 5.0);
            return {QStringLiteral("%1 s pass").arg(seconds), [this, seconds] { m_fake.advance(seconds); }};
        }
        if (kind < 90) {
            const double seconds = m_random.uniform(60.0, 7200.0);
            return {QStringLiteral("%1 s pass").arg(seconds), [this, seconds] { m_fake.advance(seconds); }};
        }
        const double before = m_random.uniform(0.0, 3.0);
        return {QStringLiteral("the clock moves to %1 s before midnight").arg(before), [this, before] {
                    const double midnight = (std::floor(m_fake.now() / 86400.0) + 1) * 86400.0;
                    m_fake.setNow(std::max(m_fake.now(), midnight - before));
                }};
    }

    Action exitAction()
    {
        switch (m_random.below(3)) {
        case 0:
            return {QStringLiteral("click cmdEnd"), [this] {
                        markExit();
                        QTest::mouseClick(c().cmdEnd, Qt::LeftButton);
                    }};
        case 1: {
            QWidget* target = m_random.percent(50) ? static_cast<QWidget*>(randomBox()) : randomButton(false);
            return {QStringLiteral("Esc in %1").arg(nameOf(target)), [this, target] {
                        markExit();
                        QTest::keyClick(target, Qt::Key_Escape);
                    }};
        }
        default:
            return {QStringLiteral("close the window"), [this] {
                        markExit();
                        m_window->close();
                    }};
        }
    }

    void markExit()
    {
        m_exited = true;
        m_beatsToldAtExit = m_fake.beatsTold();
    }

    // --- running actions

    void perform(const Action& action, int depth)
    {
        if (finished()) {
            return;
        }
        ++progress;
        if (depth == 0) {
            m_fake.pumpsSinceTopLevel = 0;
        }
        const QString where = depth == 0 ? QStringLiteral("top") : QStringLiteral("nested %1").arg(depth);
        m_log.push_back(QStringLiteral("%1 s [%2] %3").arg(m_fake.now(), 0, 'f', 3).arg(where, action.description));
        if (qEnvironmentVariableIntValue("TICKWRIGHT_SOAK_TRACE") > 1) {
            std::fprintf(stderr, "  %s\n", qPrintable(m_log.back()));
        }
        if (m_log.size() > 40) {
            m_log.pop_front();
        }
        action.run();
        afterAction(action.description);
    }

    // Schedules `action` `delay` seconds from now, for the current episode only: what is left of an episode
    // when its loops have ended is dropped, so that it does not pour into the next one at its first pump.
    void schedule(double delay, Action action)
    {
        const int episode = m_episode;
        ++m_live;
        m_fake.after(delay, [this, episode, action = std::move(action)] {
            if (episode == m_episode) {
                --m_live;
                ++m_depth;
                perform(action, m_depth);
                --m_depth;
            }
        });
    }

    void scheduleStopper()
    {
        schedule(1.5, {QStringLiteral("stop everything and Reset (keeper)"), [this] {
                           if (c().cmdPlay->text() == Stop) {
                               QTest::mouseClick(c().cmdPlay, Qt::LeftButton);
                           }
                           if (c().cmdPreview->text() == Stop) {
                               QTest::mouseClick(c().cmdPreview, Qt::LeftButton);
                           }
                           QTest::mouseClick(c().cmdReset, Qt::LeftButton);
                       }});
    }

    // Starts a loop at the top level with actions scheduled to arrive inside its pumps, some of them starting
    // loops of their own nested in it; returns when every loop has ended.
    void episode(bool withExit)
    {
        ++m_episode;
        m_live = 0;
        const int scheduled = 1 + m_random.below(16);
        double latest = 0;
        for (int i = 0; i < scheduled; ++i) {
            const double delay = m_random.percent(80) ? m_random.uniform(0.0, 3.0) : m_random.uniform(3.0, 30.0);
            latest = std::max(latest, delay);
            schedule(delay, randomAction(true));
        }
        if (withExit) {
            schedule(latest + m_random.uniform(0.0, 1.0), exitAction());
        }
        QPushButton* starter = m_random.percent(55) ? c().cmdPlay : c().cmdPreview;
        if (m_random.percent(80)) {
            perform({QStringLiteral("click %1").arg(nameOf(starter)),
                     [starter] { QTest::mouseClick(starter, Qt::LeftButton); }},
                    0);
        } else {
            perform({QStringLiteral("Space on %1").arg(nameOf(starter)),
                     [starter] {
                         starter->setFocus();
                         QTest::keyClick(starter, Qt::Key_Space);
                     }},
                    0);
        }
        ++m_episode; // what is left is dropped
        m_live = 0;
    }

    void topLevelStep()
    {
        if (m_random.percent(15)) {
            episode(false);
        } else if (m_random.percent(12)) {
            perform(timeAction(), 0);
        } else {
            perform(randomAction(false), 0);
        }
    }

    void exitAtTheEnd()
    {
        if (m_random.percent(50)) {
            episode(true);
            if (!finished()) {
                perform(exitAction(), 0); // every loop ended before the exit came
            }
        } else {
            perform(exitAction(), 0);
        }
        if (!m_failure && !m_fake.ended()) {
            fail("the program did not end on Exit");
        }
    }

    // --- checks

    void afterAction(const QString& description)
    {
        if (m_failure) {
            return;
        }
        ++m_actions;
        if (const std::optional<QString> broken = checkWindow()) {
            fail((*broken + QStringLiteral(" after: ") + description).toStdString());
        }
    }

    std::optional<QString> checkWindow()
    {
        if (m_fake.spin) {
            return QStringLiteral("a wait spins without the clock moving");
        }
        if (m_fake.stalls() != 0) {
            return QStringLiteral("a wait stalled with nothing to wake it, which ended the program");
        }
        if (m_fake.ended() && !m_exited && !m_fake.runaway) {
            return QStringLiteral("the program ended without Exit or closing");
        }
        for (QPushButton* button : {c().cmdPlay, c().cmdPreview}) {
            if (button->text() != Play && button->text() != Stop) {
                return QStringLiteral("%1 reads \"%2\"").arg(nameOf(button), button->text());
            }
        }
        // "inf" and "nan" as words: the about text says "more info".
        static const QRegularExpression notFinite(QStringLiteral("(?<![a-z])(inf|nan)(?![a-z])"),
                                                  QRegularExpression::CaseInsensitiveOption);
        for (const QLineEdit* box : m_window->findChildren<QLineEdit*>()) {
            if (box->text().contains(notFinite)) {
                return QStringLiteral("%1 shows \"%2\"").arg(nameOf(box), box->text().left(60));
            }
        }
        for (const QLabel* label : m_window->findChildren<QLabel*>()) {
            if (label->text().contains(notFinite)) {
                return QStringLiteral("%1 shows \"%2\"").arg(nameOf(label), label->text().left(60));
            }
        }
        const std::pair<const char16_t*, QLineEdit*> stored[] = {
            {u"TapTot", c().txtBeatCount}, {u"GenA", c().txtGenA}, {u"GenB", c().txtGenB}, {u"GenC", c().txtGenC}};
        for (const auto& [key, box] : stored) {
            const QString name = QStringLiteral("Tickwright/Settings/") + QString::fromUtf16(key);
            if (!m_fake.has(name) || m_fake.stored(name) != box->text()) {
                return QStringLiteral("stored %1 \"%2\" differs from %3 \"%4\"")
                    .arg(QString::fromUtf16(key), m_fake.stored(name).left(40), nameOf(box), box->text().left(40));
            }
        }
        const WindowState& state = m_window->state();
        if (const auto* text = std::get_if<QString>(&state.TapTotal); text && *text != c().txtBeatCount->text()) {
            return QStringLiteral("TapTotal \"%1\" differs from txtBeatCount").arg(text->left(40));
        }
        if (c().cmdTrans->isEnabled() && !c().lblStatus->text().endsWith(QStringLiteral(" bpm"))) {
            return QStringLiteral("cmdTrans is enabled with no tempo on show: \"%1\"").arg(c().lblStatus->text());
        }
        return std::nullopt;
    }

    QString describeWindow() const
    {
        QString text = QStringLiteral("clock %1 s (reading %2), BeatStart %3 on the steady clock, FpsValue %4;")
                           .arg(m_fake.now(), 0, 'f', 6)
                           .arg(toTimeStamp(std::fmod(m_fake.now(), SecondsPerDay)), 0, 'f', 6)
                           .arg(m_window->state().BeatStart, 0, 'f', 6)
                           .arg(m_window->state().FpsValue.value_or(-1));
        for (const QLineEdit* box :
             {c().txtFPS, c().txtBT, c().txtMetr, c().txtGenA, c().txtGenB, c().txtGenC, c().txtBeatCount}) {
            text += QStringLiteral(" %1 \"%2\"").arg(nameOf(box), box->text().left(40));
        }
        text += QStringLiteral("; cmdPlay %1, cmdPreview %2").arg(c().cmdPlay->text(), c().cmdPreview->text());
        return text;
    }

    void fail(const std::string& what)
    {
        if (m_failure) {
            return;
        }
        std::string report = "seed " + std::to_string(m_seed) + ", action " + std::to_string(m_actions) + ": " + what +
                             "\n" + describeWindow().toStdString() + "\nlast actions:\n";
        for (const QString& line : m_log) {
            report += "  " + line.toStdString() + "\n";
        }
        m_failure = report;
        // Unwinds every loop that is playing.
        m_fake.programEnd();
    }

    const uint64_t m_seed;
    const int m_steps;
    Random m_random;
    SoakPlatform m_fake;
    std::unique_ptr<frmTickwright> m_window;
    double m_start = 0;
    long long m_actions = 0;
    int m_episode = 0;
    int m_live = 0; // actions of the current episode still to come
    int m_depth = 0;
    bool m_exited = false;
    long long m_beatsToldAtExit = 0;
    std::deque<QString> m_log;
    std::optional<std::string> m_failure;
};

long long environmentNumber(const char* name, long long fallback)
{
    bool ok = false;
    const long long value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

constexpr int StepsPerSeed = 150;

TEST(WindowSoak, RandomActionsKeepTheWindowSound)
{
    const long long budget = environmentNumber("TICKWRIGHT_SOAK_ACTIONS", 12'000);
    const auto firstSeed = static_cast<uint64_t>(environmentNumber("TICKWRIGHT_SOAK_SEED", 1));
    long long actions = 0;
    int seeds = 0;
    int runaways = 0;
    int failures = 0;
    double simulated = 0;
    const HangWatchdog watchdog(std::chrono::seconds(20),
                                "soak: a loop runs without pumping, taking beats or waiting "
                                "(replay with TICKWRIGHT_SOAK_SEED, TICKWRIGHT_SOAK_TRACE=2)");
    for (uint64_t seed = firstSeed; actions < budget && failures < 5; ++seed, ++seeds) {
        if (qEnvironmentVariableIsSet("TICKWRIGHT_SOAK_TRACE")) {
            std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
        }
        seedInProgress = seed;
        const SeedResult result = SoakRun(seed, StepsPerSeed).run();
        actions += result.actions;
        runaways += result.runaway ? 1 : 0;
        simulated += result.simulatedSeconds;
        if (result.failure) {
            ++failures;
            ADD_FAILURE() << *result.failure;
        }
    }
    std::printf("soak: %d seeds from %llu, %lld actions, %.0f s simulated, %d runaway loops ended by the soak\n", seeds,
                static_cast<unsigned long long>(firstSeed), actions, simulated, runaways);
}

// Faults the soak found, shown on the plain fake.
class SoakFinding : public testing::WindowTest {};

// A measure of no beats (txtGenA reading below 1) used to send the measure loop of the preview round without a
// tone, a wait or a pump, so that nothing could stop it: with a huge txtGenC (1e300, or anything past 2^53, where
// the counter no longer grows) the Click handler never returned and the window hung for good.
TEST_F(SoakFinding, PreviewOfNoBeatsPerMeasureEndsWhateverTheMeasureCount)
{
    loadAndShow();
    typeOver(c().txtGenA, QStringLiteral("0"));
    typeOver(c().txtGenC, QStringLiteral("1e300"));
    const HangWatchdog watchdog(std::chrono::seconds(60), "the preview of no beats per measure never returned");
    click(c().cmdPreview);
    EXPECT_EQ(c().cmdPreview->text(), Play);
    EXPECT_TRUE(fake.tones().empty());
}

// Seeds that broke a check, replayed as they ran then.
struct RegressionSeed {
    uint64_t seed;
    const char* fault;
};

// Keeps the test names that CTest lists short.
void PrintTo(const RegressionSeed& seed, std::ostream* out)
{
    *out << "seed " << seed.seed;
}

class WindowSoakRegression : public ::testing::TestWithParam<RegressionSeed> {};

TEST_P(WindowSoakRegression, SeedStaysSound)
{
    const HangWatchdog watchdog(std::chrono::seconds(20), "soak regression: a loop runs without pumping");
    seedInProgress = GetParam().seed;
    const SeedResult result = SoakRun(GetParam().seed, StepsPerSeed).run();
    EXPECT_FALSE(result.failure) << GetParam().fault << "\n" << result.failure.value_or("");
}

// The preview hung on a pattern of no beats per measure and a huge measure count (see
// PreviewOfNoBeatsPerMeasureEndsWhateverTheMeasureCount).
constexpr const char* PreviewHang = "the preview hung on no beats per measure and a huge measure count";
const RegressionSeed previewHangSeeds[] = {{28, PreviewHang}, {39, PreviewHang}, {71, PreviewHang}, {162, PreviewHang}};

INSTANTIATE_TEST_SUITE_P(PreviewHang, WindowSoakRegression, ::testing::ValuesIn(previewHangSeeds),
                         [](const auto& info) { return "Seed" + std::to_string(info.param.seed); });

} // namespace
} // namespace tickwright::reliability
