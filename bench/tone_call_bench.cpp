// Plays real tones through ALSA's "default" PCM at a metronome's pace and prints how much longer each call took
// than its tone: what a beat's tone adds to the wait before the next beat. Goal: at most 15 ms.
//
// Usage: tone_call_bench [tones=40] [beat ms=500] [tone ms=42] [frequency Hz=730] [idle ms=2000] [pcm=default]
// `idle` is the time between the start (prime()) and the first tone, as between starting the program and Play.

#include "platform/qt/alsa_tone_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int argument(int argc, char* argv[], int index, int fallback)
{
    return argc > index ? std::atoi(argv[index]) : fallback;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char* argv[])
{
    const int tones = std::max(argument(argc, argv, 1, 40), 1);
    const int beatMs = argument(argc, argv, 2, 500);
    const int toneMs = argument(argc, argv, 3, 42);
    const int frequencyHz = argument(argc, argv, 4, 730);
    const int idleMs = argument(argc, argv, 5, 2000);
    const std::string pcm = argc > 6 ? argv[6] : "default";

    tickwright::AlsaToneDevice device(pcm);
    const auto primeStart = Clock::now();
    device.prime(); // as the program does when it starts
    const double primeMs = std::chrono::duration<double, std::milli>(Clock::now() - primeStart).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));

    std::vector<double> overshootMs;
    int failed = 0;
    for (int n = 0; n < tones; ++n) {
        const auto start = Clock::now();
        const bool played = device.play(frequencyHz, toneMs);
        const auto end = Clock::now();
        if (played) {
            overshootMs.push_back(std::chrono::duration<double, std::milli>(end - start).count() - toneMs);
        } else {
            ++failed;
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(beatMs));
    }

    std::printf(
        "tone_call_bench: PCM \"%s\", %d tones of %d ms at %d Hz, one every %d ms, the first %d ms after start\n",
        pcm.c_str(), tones, toneMs, frequencyHz, beatMs, idleMs);
    std::printf("  device rate %d Hz, prime() took %.2f ms\n", device.sampleRate(), primeMs);
    if (overshootMs.empty()) {
        std::printf("  no tone could be played: no sound device (%d calls returned false)\n", failed);
        return 1;
    }
    std::printf("  call time minus tone length, ms: first %.2f  median %.2f  p99 %.2f  max %.2f  (%d failed)\n",
                overshootMs.front(), percentile(overshootMs, 0.5), percentile(overshootMs, 0.99),
                *std::max_element(overshootMs.begin(), overshootMs.end()), failed);
    return 0;
}
