// SPDX-License-Identifier: MIT
// Plays the metronome in the real window, on the real clock and event loop, and prints how well its beats keep
// time and what the wait between them costs: once with the platform's sleeping wait and once with a wait that
// only pumps events, as a loop that polls the timer without sleeping would.
//
// Usage: metronome_bench [beats] [both|wait|poll]   (default: 40 beats of 12 frames at 24 fps, both waits)

#include "app/frmtickwright.h"
#include "bench/bench_application.h"
#include "platform/fake/scripted_tone_stream.h"
#include "platform/qt/qt_platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QStringLiteral>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace tickwright {
namespace {

constexpr double FramesPerSecond = 24.0;
constexpr double BeatFrames = 12.0;
constexpr double BeatSeconds = BeatFrames / FramesPerSecond;

double seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

timespec clockNow(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto tv = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

struct ToneCall {
    timespec monotonic; // when the window asked for the tone, on the clock the beat waits measure with
    double cpu;
    double askFrom; // the moment from which the window should ask for it: the beat's end less the tone lead
    double sounds;  // the moment the tone sounds in the stream
};

// What the tone stand-in saw. Once the last tone has begun, it asks the window to end the program through Exit,
// so that the loop unwinds at its next pump.
class ToneLog {
public:
    explicit ToneLog(int tones) : m_tones(tones) { m_calls.reserve(static_cast<size_t>(tones)); }

    void watch(const frmTickwright& window) { m_window = &window; }

    void record(const timespec& asked, double askFrom, double sounds)
    {
        m_calls.push_back({asked, cpuSeconds(), askFrom, sounds});
        if (static_cast<int>(m_calls.size()) == m_tones) {
            QTimer::singleShot(0, m_window->controls().cmdEnd, &QPushButton::click);
        }
    }

    const std::vector<ToneCall>& calls() const { return m_calls; }

private:
    int m_tones;
    const frmTickwright* m_window = nullptr;
    std::vector<ToneCall> m_calls;
};

// The real platform on a scripted stream that plays on the steady clock, noting each tone the window asks for.
// With `busyPoll` the wait only pumps events, as a loop that polls the timer without sleeping would.
class RecordingPlatform : public QtPlatform {
public:
    RecordingPlatform(ToneLog& log, bool busyPoll)
        : QtPlatform(std::make_unique<ScriptedToneStream>(std::make_shared<ScriptedToneStream::Device>())), m_log(log),
          m_busyPoll(busyPoll)
    {
    }

    double speakerTone(int32_t frequencyHz, int32_t durationMs, double moment) override
    {
        const timespec asked = clockNow(CLOCK_MONOTONIC);
        const double askFrom = moment - toneLead();
        const double sounds = QtPlatform::speakerTone(frequencyHz, durationMs, moment);
        m_log.record(asked, askFrom, sounds);
        return sounds;
    }
    void waitForEvents(double moment) override
    {
        if (m_busyPoll) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            QtPlatform::waitForEvents(moment);
        }
    }

private:
    ToneLog& m_log;
    bool m_busyPoll;
};

enum class Wait { Sleeping, BusyPoll };

struct Spread {
    double median = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

// Nearest-rank percentiles.
Spread spreadOf(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&](double p) {
        const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    };
    return {rank(0.5), rank(0.99), values.back()};
}

struct Figures {
    int beats = 0;
    Spread intervalErrorMs; // |interval - beat length|
    double shortestIntervalMs = 0.0;
    double longestIntervalMs = 0.0;
    Spread latenessMs;
    double driftMs = 0.0;
    double bpm = 0.0;
    double cpuPercent = 0.0;
};

Figures figuresOf(const std::vector<ToneCall>& calls)
{
    Figures f;
    f.beats = static_cast<int>(calls.size()) - 1;
    std::vector<double> intervalErrors;
    std::vector<double> lateness;
    f.shortestIntervalMs = HUGE_VAL;
    f.longestIntervalMs = -HUGE_VAL;
    for (size_t k = 1; k < calls.size(); ++k) {
        const ToneCall& previous = calls[k - 1];
        const ToneCall& call = calls[k];
        const double intervalMs = (call.sounds - previous.sounds) * 1000.0;
        intervalErrors.push_back(std::abs(intervalMs - BeatSeconds * 1000.0));
        f.shortestIntervalMs = std::min(f.shortestIntervalMs, intervalMs);
        f.longestIntervalMs = std::max(f.longestIntervalMs, intervalMs);
        // The wait for this tone's beat could first end when the clock reached the beat's end less the lead.
        lateness.push_back((seconds(call.monotonic) - call.askFrom) * 1000.0);
    }
    f.intervalErrorMs = spreadOf(intervalErrors);
    f.latenessMs = spreadOf(lateness);
    const double total = calls.back().sounds - calls.front().sounds;
    f.driftMs = (total - f.beats * BeatSeconds) * 1000.0;
    f.bpm = 60.0 * f.beats / total;
    f.cpuPercent = (calls.back().cpu - calls.front().cpu) /
                   (seconds(calls.back().monotonic) - seconds(calls.front().monotonic)) * 100.0;
    return f;
}

// Plays `beats` beats (beats + 1 tones) in a fresh window and returns what the tones saw.
std::optional<Figures> play(Wait wait, int beats)
{
    ToneLog log(beats + 1);
    const auto platform = std::make_unique<RecordingPlatform>(log, wait == Wait::BusyPoll);
    frmTickwright window(*platform);
    log.watch(window);
    window.Form_Load();
    if (platform->ended()) {
        std::fprintf(stderr, "the program ended during start-up\n");
        return std::nullopt;
    }
    window.show();
    QTimer::singleShot(0, window.controls().cmdPlay, &QPushButton::click);
    const Watchdog watchdog(static_cast<int>((beats * BeatSeconds * 2.0 + 10.0) * 1000.0),
                            "the run took far longer than its beats");
    QApplication::exec();
    if (static_cast<int>(log.calls().size()) < beats + 1) {
        std::fprintf(stderr, "%zu tones sounded, %d expected\n", log.calls().size(), beats + 1);
        return std::nullopt;
    }
    return figuresOf(log.calls());
}

void printRow(const char* name, const std::optional<Figures>& a, const std::optional<Figures>& b,
              double (*value)(const Figures&), const char* format)
{
    std::printf("  %-34s", name);
    for (const std::optional<Figures>* figures : {&a, &b}) {
        if (*figures) {
            char cell[32];
            std::snprintf(cell, sizeof cell, format, value(**figures));
            std::printf(" %14s", cell);
        } else {
            std::printf(" %14s", "-");
        }
    }
    std::printf("\n");
}

void printGoal(const char* goal, bool met)
{
    std::printf("  %-60s %s\n", goal, met ? "met" : "MISSED");
}

void report(const std::optional<Figures>& sleeping, const std::optional<Figures>& busy)
{
    const Figures& any = sleeping ? *sleeping : *busy;
    std::printf("%d beats of %g frames at %g fps (%g bpm)\n\n", any.beats, BeatFrames, FramesPerSecond,
                60.0 / BeatSeconds);
    std::printf("  %-34s %14s %14s\n", "", "sleeping wait", "busy poll");
    printRow(
        "beat interval error, median (ms)", sleeping, busy, [](const Figures& f) { return f.intervalErrorMs.median; },
        "%.3f");
    printRow(
        "beat interval error, p99 (ms)", sleeping, busy, [](const Figures& f) { return f.intervalErrorMs.p99; },
        "%.3f");
    printRow(
        "beat interval error, max (ms)", sleeping, busy, [](const Figures& f) { return f.intervalErrorMs.max; },
        "%.3f");
    printRow(
        "shortest interval (ms)", sleeping, busy, [](const Figures& f) { return f.shortestIntervalMs; }, "%.3f");
    printRow(
        "longest interval (ms)", sleeping, busy, [](const Figures& f) { return f.longestIntervalMs; }, "%.3f");
    printRow(
        "wait lateness, median (ms)", sleeping, busy, [](const Figures& f) { return f.latenessMs.median; }, "%.3f");
    printRow(
        "wait lateness, p99 (ms)", sleeping, busy, [](const Figures& f) { return f.latenessMs.p99; }, "%.3f");
    printRow(
        "wait lateness, max (ms)", sleeping, busy, [](const Figures& f) { return f.latenessMs.max; }, "%.3f");
    printRow(
        "drift over the run (ms)", sleeping, busy, [](const Figures& f) { return f.driftMs; }, "%+.3f");
    printRow(
        "tempo over the run (bpm)", sleeping, busy, [](const Figures& f) { return f.bpm; }, "%.4f");
    printRow(
        "CPU (% of one core)", sleeping, busy, [](const Figures& f) { return f.cpuPercent; }, "%.2f");
    if (!sleeping) {
        return;
    }
    std::printf("\nGoals for the sleeping wait:\n");
    printGoal("CPU at most 1% of a core", sleeping->cpuPercent <= 1.0);
    printGoal("median lateness at most 0.25 ms", sleeping->latenessMs.median <= 0.25);
    if (busy) {
        printGoal("p99 lateness at most the busy poll's + 0.5 ms",
                  sleeping->latenessMs.p99 <= busy->latenessMs.p99 + 0.5);
    }
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    using namespace tickwright;
    BenchApplication application(argc, argv);
    // The frame rate and beat that the figures are worked out for.
    if (!application.writeSettings(QByteArrayLiteral("FPS=") + QByteArray::number(FramesPerSecond) +
                                   QByteArrayLiteral("\nBT=") + QByteArray::number(BeatFrames) + '\n')) {
        std::fprintf(stderr, "cannot write the settings file\n");
        return EXIT_FAILURE;
    }

    int beats = 40;
    std::string_view which = "both";
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        bool isNumber = false;
        const int number = arguments[i].toInt(&isNumber);
        if (isNumber && number > 0) {
            beats = number;
        } else if (arguments[i] == QStringLiteral("wait")) {
            which = "wait";
        } else if (arguments[i] == QStringLiteral("poll")) {
            which = "poll";
        } else if (arguments[i] != QStringLiteral("both")) {
            std::fprintf(stderr, "usage: metronome_bench [beats] [both|wait|poll]\n");
            return EXIT_FAILURE;
        }
    }

    std::optional<Figures> sleeping;
    std::optional<Figures> busy;
    if (which != "poll") {
        sleeping = play(Wait::Sleeping, beats);
        if (!sleeping) {
            return EXIT_FAILURE;
        }
    }
    if (which != "wait") {
        busy = play(Wait::BusyPoll, beats);
        if (!busy) {
            return EXIT_FAILURE;
        }
    }
    report(sleeping, busy);
    return EXIT_SUCCESS;
}
