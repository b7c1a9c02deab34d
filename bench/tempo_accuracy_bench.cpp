// SPDX-License-Identifier: MIT
// Plays the metronome in the real window, on the real clock and event loop with a tone stand-in, for a table of
// frame rates and beats, and prints how closely the tempo played matches the one on screen: the beat asked, the
// mean beat played, the tempo error, the median and the worst single beat, and the drift over the run.
//
// Usage: tempo_accuracy_bench [beats]   (default 200 beats a row)
// Run it once more with TZ set so that the local time is late in the day (TZ=LATE-21 gives 21:00 at 00:00 UTC):
// a clock that depends on the time of day shows its coarser steps there.

#include "app/frmtickwright.h"
#include "bench/bench_application.h"
#include "platform/qt/qt_platform.h"
#include "platform/sound/tone_device.h"

#include <QApplication>
#include <QPushButton>
#include <QStringLiteral>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace tickwright {
namespace {

struct Row {
    const char* fps;
    const char* beat;
};

constexpr Row Rows[] = {
    {"24", "12"}, {"24", "8"}, {"24", "7"}, {"23.976", "12"}, {"25", "12"}, {"30", "10"}, {"29.97", "10"}, {"60", "4"},
};

using Clock = std::chrono::steady_clock;

// Sounds nothing and holds the thread for the tone's length, as the sound card would, and notes when each tone
// began. Once the last one has begun it asks the window to end the program through Exit, so that the loop unwinds.
class RecordingToneDevice : public ToneDevice {
public:
    RecordingToneDevice(std::vector<Clock::time_point>& starts, int tones) : m_starts(starts), m_tones(tones) {}
    void watch(const frmTickwright& window) { m_window = &window; }

    bool play(int32_t, int32_t durationMs) override
    {
        m_starts.push_back(Clock::now());
        if (static_cast<int>(m_starts.size()) == m_tones) {
            QTimer::singleShot(0, m_window->controls().cmdEnd, &QPushButton::click);
        }
        holdFor(durationMs);
        return true;
    }

private:
    std::vector<Clock::time_point>& m_starts;
    int m_tones;
    const frmTickwright* m_window = nullptr;
};

// Plays `beats` beats (beats + 1 tones) in a fresh window and gives the moments the tones began.
std::optional<std::vector<Clock::time_point>> play(int beats, double beatSeconds)
{
    std::vector<Clock::time_point> starts;
    starts.reserve(static_cast<size_t>(beats) + 1);
    auto device = std::make_unique<RecordingToneDevice>(starts, beats + 1);
    RecordingToneDevice& recorder = *device;
    QtPlatform platform(std::move(device));
    frmTickwright window(platform);
    recorder.watch(window);
    window.Form_Load();
    if (platform.ended()) {
        std::fprintf(stderr, "the program ended during start-up\n");
        return std::nullopt;
    }
    window.show();
    QTimer::singleShot(0, window.controls().cmdPlay, &QPushButton::click);
    const Watchdog watchdog(static_cast<int>((beats * beatSeconds * 2.0 + 10.0) * 1000.0),
                            "the run took far longer than its beats");
    QApplication::exec();
    if (static_cast<int>(starts.size()) != beats + 1) {
        std::fprintf(stderr, "%zu tones sounded, %d expected\n", starts.size(), beats + 1);
        return std::nullopt;
    }
    return starts;
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    using namespace tickwright;
    BenchApplication application(argc, argv);
    int beats = 200;
    if (argc > 1) {
        beats = std::atoi(argv[1]);
        if (beats < 2) {
            std::fprintf(stderr, "usage: tempo_accuracy_bench [beats]\n");
            return EXIT_FAILURE;
        }
    }

    const std::time_t wall = std::time(nullptr);
    char localTime[64];
    std::strftime(localTime, sizeof localTime, "%H:%M:%S %Z", std::localtime(&wall));
    std::printf("%d beats a row, started at local time %s\n\n", beats, localTime);
    std::printf("%8s %6s %8s %12s %12s %10s %16s %16s %10s\n", "fps", "beat", "bpm", "asked (ms)", "played (ms)",
                "error (%)", "median beat (us)", "worst beat (ms)", "drift (ms)");
    bool allMet = true;
    for (const Row& row : Rows) {
        const double fps = std::atof(row.fps);
        const double frames = std::atof(row.beat);
        const double askedMs = frames / fps * 1000.0;
        if (!application.writeSettings(QByteArrayLiteral("FPS=") + row.fps + QByteArrayLiteral("\nBT=") + row.beat +
                                       '\n')) {
            std::fprintf(stderr, "cannot write the settings file\n");
            return EXIT_FAILURE;
        }
        const auto starts = play(beats, askedMs / 1000.0);
        if (!starts) {
            return EXIT_FAILURE;
        }
        double worst = 0.0;
        std::vector<double> beatErrors;
        for (size_t k = 1; k < starts->size(); ++k) {
            const double error = msBetween((*starts)[k - 1], (*starts)[k]) - askedMs;
            worst = std::abs(error) > std::abs(worst) ? error : worst;
            beatErrors.push_back(error);
        }
        // The typical beat, apart from the few that a busy or virtual machine holds up.
        std::nth_element(beatErrors.begin(), beatErrors.begin() + beatErrors.size() / 2, beatErrors.end());
        const double medianUs = beatErrors[beatErrors.size() / 2] * 1000.0;
        const double totalMs = msBetween(starts->front(), starts->back());
        const double playedMs = totalMs / beats;
        const double errorPercent = (playedMs - askedMs) / askedMs * 100.0;
        const double driftMs = totalMs - beats * askedMs;
        allMet = allMet && std::abs(errorPercent) <= 0.01 && std::abs(driftMs) <= 2.0;
        std::printf("%8s %6s %8.2f %12.3f %12.3f %+10.4f %+16.1f %+16.3f %+10.3f\n", row.fps, row.beat,
                    fps * 60.0 / frames, askedMs, playedMs, errorPercent, medianUs, worst, driftMs);
        std::fflush(stdout);
    }
    std::printf("\nGoal |tempo error| <= 0.01%% and |drift| <= 2 ms on every row: %s\n", allMet ? "met" : "MISSED");
    return EXIT_SUCCESS;
}
