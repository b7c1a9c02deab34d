// SPDX-License-Identifier: MIT
// Plays the metronome in the real window, on the real clock and event loop, into a scripted stream that plays on
// the steady clock, and prints how well its beats keep time, how late the window's thread takes each beat after the
// moment it is heard, where the tones land in the stream and what the wait between beats costs: once with the
// platform's sleeping wait and once with a wait that only pumps events, as a loop that polls the timer without
// sleeping would.
//
// Usage: metronome_bench [beats] [both|wait|poll]   (default: 40 beats of 12 frames at 24 fps, both waits)

#include "app/main_window/frmtickwright.h"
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace tickwright {
namespace {

constexpr double FramesPerSecond = 24.0;
constexpr double BeatFrames = 12.0;
constexpr double BeatSeconds = BeatFrames / FramesPerSecond;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto tv = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

// A beat as the window's thread took it: the moment its tone is heard, and when the thread had it.
struct Take {
    double moment; // the beat's moment, as the sound device told it (BeatStart)
    double taken;  // steadySeconds() when the beat wait had given the beat to the metronome
    double cpu;
};

// The beats the window took. Once it has taken the last, it asks the window to end the program through Exit, so
// that the loop unwinds at its next pump.
class TakeLog {
public:
    explicit TakeLog(int beats) : m_beats(beats) { m_takes.reserve(static_cast<size_t>(beats)); }

    void watch(const frmTickwright& window)
    {
        m_window = &window;
        m_lastStart = window.state().BeatStart;
    }

    // The metronome pumps once after each beat it is given, and the beat wait sets BeatStart to the beat's moment
    // as it gives it: a BeatStart not seen before is a beat just taken.
    void notice(double now)
    {
        if (m_window == nullptr || static_cast<int>(m_takes.size()) >= m_beats) {
            return;
        }
        const double start = m_window->state().BeatStart;
        if (start == m_lastStart) {
            return;
        }
        m_lastStart = start;
        m_takes.push_back({start, now, cpuSeconds()});
        if (static_cast<int>(m_takes.size()) == m_beats) {
            QTimer::singleShot(0, m_window->controls().cmdEnd, &QPushButton::click);
        }
    }

    const std::vector<Take>& takes() const { return m_takes; }

private:
    int m_beats;
    const frmTickwright* m_window = nullptr;
    double m_lastStart = 0.0;
    std::vector<Take> m_takes;
};

// The real platform on a scripted stream that plays on the steady clock, noting each beat the window takes.
// With `busyPoll` the wait only pumps events, as a loop that polls the timer without sleeping would.
class RecordingPlatform : public QtPlatform {
public:
    RecordingPlatform(std::shared_ptr<ScriptedToneStream::Device> device, TakeLog& log, bool busyPoll)
        : QtPlatform(std::make_unique<ScriptedToneStream>(std::move(device))), m_log(log), m_busyPoll(busyPoll)
    {
    }

    void pumpEvents() override
    {
        m_log.notice(steadySeconds());
        QtPlatform::pumpEvents();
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
    TakeLog& m_log;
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
    Spread intervalErrorMs; // |interval - beat length| between the moments told
    double shortestIntervalMs = 0.0;
    double longestIntervalMs = 0.0;
    Spread latenessMs; // the window's thread taking a beat after its moment
    double driftMs = 0.0;
    double bpm = 0.0;
    double cpuPercent = 0.0;
    double beatFrames = 0.0; // a beat's length in the stream's frames
    int64_t shortestFrames = 0;
    int64_t longestFrames = 0;
    double driftFrames = 0.0;
};

// `takes` and `toneStarts` (the first frame of each tone in the stream) of the same beats.
Figures figuresOf(const std::vector<Take>& takes, const std::vector<size_t>& toneStarts, int rate)
{
    Figures f;
    f.beats = static_cast<int>(takes.size()) - 1;
    std::vector<double> intervalErrors;
    std::vector<double> lateness;
    f.shortestIntervalMs = HUGE_VAL;
    f.longestIntervalMs = -HUGE_VAL;
    for (size_t k = 1; k < takes.size(); ++k) {
        const double intervalMs = (takes[k].moment - takes[k - 1].moment) * 1000.0;
        intervalErrors.push_back(std::abs(intervalMs - BeatSeconds * 1000.0));
        f.shortestIntervalMs = std::min(f.shortestIntervalMs, intervalMs);
        f.longestIntervalMs = std::max(f.longestIntervalMs, intervalMs);
        // The first beat of a fresh stream is told only once the stream has said when it sounds; the later ones
        // are told well ahead, so that the wait could end on the moment itself.
        lateness.push_back((takes[k].taken - takes[k].moment) * 1000.0);
    }
    f.intervalErrorMs = spreadOf(intervalErrors);
    f.latenessMs = spreadOf(lateness);
    const double total = takes.back().moment - takes.front().moment;
    f.driftMs = (total - f.beats * BeatSeconds) * 1000.0;
    f.bpm = 60.0 * f.beats / total;
    f.cpuPercent = (takes.back().cpu - takes.front().cpu) / (takes.back().taken - takes.front().taken) * 100.0;

    f.beatFrames = BeatSeconds * rate;
    f.shortestFrames = INT64_MAX;
    f.longestFrames = INT64_MIN;
    for (size_t k = 1; k < toneStarts.size(); ++k) {
        const auto apart = static_cast<int64_t>(toneStarts[k] - toneStarts[k - 1]);
        f.shortestFrames = std::min(f.shortestFrames, apart);
        f.longestFrames = std::max(f.longestFrames, apart);
    }
    f.driftFrames = static_cast<double>(toneStarts.back() - toneStarts.front()) - f.beats * f.beatFrames;
    return f;
}

// Plays `beats` beats (beats + 1 tones) in a fresh window and returns what the window took and the stream held.
std::optional<Figures> play(Wait wait, int beats)
{
    const auto device = std::make_shared<ScriptedToneStream::Device>();
    TakeLog log(beats + 1);
    {
        RecordingPlatform platform(device, log, wait == Wait::BusyPoll);
        frmTickwright window(platform);
        window.Form_Load();
        if (platform.ended()) {
            std::fprintf(stderr, "the program ended during start-up\n");
            return std::nullopt;
        }
        log.watch(window);
        window.show();
        QTimer::singleShot(0, window.controls().cmdPlay, &QPushButton::click);
        const Watchdog watchdog(static_cast<int>((beats * BeatSeconds * 2.0 + 10.0) * 1000.0),
                                "the run took far longer than its beats");
        QApplication::exec();
    }
    if (static_cast<int>(log.takes().size()) < beats + 1) {
        std::fprintf(stderr, "the window took %zu beats, %d expected\n", log.takes().size(), beats + 1);
        return std::nullopt;
    }
    // The stream is closed with the platform: every frame it was given is there.
    const std::lock_guard lock(device->mutex);
    const std::vector<size_t> starts = device->toneStarts();
    if (starts.size() != static_cast<size_t>(beats + 1)) {
        std::fprintf(stderr, "%zu tones in the stream, %d expected\n", starts.size(), beats + 1);
        return std::nullopt;
    }
    return figuresOf(log.takes(), starts, device->rate);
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
    std::printf("%d beats of %g frames at %g fps (%g bpm), %g frames of the stream apart\n\n", any.beats, BeatFrames,
                FramesPerSecond, 60.0 / BeatSeconds, any.beatFrames);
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
        "beat taken late, median (ms)", sleeping, busy, [](const Figures& f) { return f.latenessMs.median; }, "%.3f");
    printRow(
        "beat taken late, p99 (ms)", sleeping, busy, [](const Figures& f) { return f.latenessMs.p99; }, "%.3f");
    printRow(
        "beat taken late, max (ms)", sleeping, busy, [](const Figures& f) { return f.latenessMs.max; }, "%.3f");
    printRow(
        "drift over the run (ms)", sleeping, busy, [](const Figures& f) { return f.driftMs; }, "%+.3f");
    printRow(
        "tempo over the run (bpm)", sleeping, busy, [](const Figures& f) { return f.bpm; }, "%.4f");
    printRow(
        "CPU (% of one core)", sleeping, busy, [](const Figures& f) { return f.cpuPercent; }, "%.2f");
    printRow(
        "tones apart in the stream, fewest", sleeping, busy,
        [](const Figures& f) { return static_cast<double>(f.shortestFrames); }, "%.0f");
    printRow(
        "tones apart in the stream, most", sleeping, busy,
        [](const Figures& f) { return static_cast<double>(f.longestFrames); }, "%.0f");
    printRow(
        "drift in the stream (frames)", sleeping, busy, [](const Figures& f) { return f.driftFrames; }, "%+.0f");
    if (!sleeping) {
        return;
    }
    std::printf("\nGoals for the sleeping wait:\n");
    printGoal("CPU at most 1% of a core", sleeping->cpuPercent <= 1.0);
    printGoal("each beat taken a median of at most 0.25 ms late", sleeping->latenessMs.median <= 0.25);
    if (busy) {
        printGoal("p99 of beats taken late at most the busy poll's + 0.5 ms",
                  sleeping->latenessMs.p99 <= busy->latenessMs.p99 + 0.5);
    }
    const auto beatFrames = static_cast<int64_t>(std::llround(sleeping->beatFrames));
    printGoal("every tone a beat of frames after the one before",
              sleeping->shortestFrames == beatFrames && sleeping->longestFrames == beatFrames);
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
