// SPDX-License-Identifier: MIT
// Plays the metronome in the real window, on the real clock and event loop, into a scripted stream that plays on
// the steady clock, for a table of frame rates and beats, and prints how closely the tempo written into the stream
// matches the one on screen: the beat asked, the mean beat played, the tempo error, the median and the worst single
// beat, and the drift over the run, all from where the tones stand in the stream's frames.
//
// Usage: tempo_accuracy_bench [beats]   (default 200 beats a row)
// Run it once more with TZ set so that the local time is late in the day (TZ=LATE-21 gives 21:00 at 00:00 UTC):
// a clock that depends on the time of day shows its coarser steps there.

#include "app/main_window/frmtickwright.h"
#include "bench/bench_application.h"
#include "platform/fake/scripted_tone_stream.h"
#include "platform/qt/qt_platform.h"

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

// The real platform on a scripted stream. Once the window has been told of the last beat, which the device tells as
// it writes the beat's tone, it asks the window to end the program through Exit, so that the loop unwinds.
class CountingPlatform : public QtPlatform {
public:
    CountingPlatform(std::shared_ptr<ScriptedToneStream::Device> device, int tones)
        : QtPlatform(std::make_unique<ScriptedToneStream>(device)), m_tones(tones)
    {
    }
    void watch(const frmTickwright& window) { m_window = &window; }

    std::optional<HeardBeat> takeHeardBeat() override
    {
        std::optional<HeardBeat> beat = QtPlatform::takeHeardBeat();
        if (beat && ++m_told == m_tones) {
            QTimer::singleShot(0, m_window->controls().cmdEnd, &QPushButton::click);
        }
        return beat;
    }

private:
    int m_tones;
    int m_told = 0;
    const frmTickwright* m_window = nullptr;
};

// Plays `beats` beats (beats + 1 tones) in a fresh window and gives the moments the tones begin in the stream, in
// seconds from its start.
std::optional<std::vector<double>> play(int beats, double beatSeconds)
{
    const auto device = std::make_shared<ScriptedToneStream::Device>();
    std::optional<std::vector<double>> starts;
    {
        CountingPlatform platform(device, beats + 1);
        frmTickwright window(platform);
        platform.watch(window);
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
    }
    const std::lock_guard lock(device->mutex);
    std::vector<double> seconds;
    for (const size_t frame : device->toneStarts()) {
        seconds.push_back(static_cast<double>(frame) / device->rate);
    }
    if (static_cast<int>(seconds.size()) != beats + 1) {
        std::fprintf(stderr, "%zu tones sounded, %d expected\n", seconds.size(), beats + 1);
        return std::nullopt;
    }
    return seconds;
}

double msBetween(double a, double b)
{
    return (b - a) * 1000.0;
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
