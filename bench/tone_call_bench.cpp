// SPDX-License-Identifier: MIT
// Plays real tones through ALSA's "default" PCM at a metronome's pace, on the tone thread as the program does, and
// prints how much longer each call took than its tone: what a beat's tone adds to the wait before the next beat.
// Goal: at most 15 ms while the device answers, and never more than the tone thread's margin (25 ms) whatever the
// device does: stop the sound server (kill -STOP) while it runs to see the calls that the device did not answer.
//
// Usage: tone_call_bench [tones=40] [beat ms=500] [tone ms=42] [frequency Hz=730] [idle ms=2000] [pcm=default]
// `idle` is the time between the start (prime()) and the first tone, as between starting the program and Play.

#include "platform/sound/alsa_tone_device.h"
#include "platform/sound/tone_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int argument(int argc, char* argv[], int index, int fallback)
{
    return argc > index ? std::atoi(argv[index]) : fallback;
}

const char* outcomeName(tickwright::ToneThread::Outcome outcome)
{
    switch (outcome) {
    case tickwright::ToneThread::Outcome::Played:
        return "played";
    case tickwright::ToneThread::Outcome::NoDevice:
        return "no device";
    case tickwright::ToneThread::Outcome::Late:
        return "not answered in time";
    case tickwright::ToneThread::Outcome::Stuck:
        return "device still stuck";
    }
    return "?";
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

    auto owned = std::make_unique<tickwright::AlsaToneDevice>(pcm);
    const tickwright::AlsaToneDevice& device = *owned;
    tickwright::ToneThread thread(std::move(owned));
    thread.prime(); // as the program does when it starts
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));

    std::vector<double> overshootMs;
    std::map<std::string, std::vector<double>> otherMs; // call time minus tone length, by outcome
    int failed = 0;
    for (int n = 0; n < tones; ++n) {
        const auto start = Clock::now();
        const tickwright::ToneThread::Outcome outcome = thread.play(frequencyHz, toneMs);
        const double overshoot = std::chrono::duration<double, std::milli>(Clock::now() - start).count() - toneMs;
        if (outcome == tickwright::ToneThread::Outcome::Played) {
            overshootMs.push_back(overshoot);
        } else {
            ++failed;
            otherMs[outcomeName(outcome)].push_back(overshoot);
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(beatMs));
    }

    std::printf(
        "tone_call_bench: PCM \"%s\", %d tones of %d ms at %d Hz, one every %d ms, the first %d ms after start\n",
        pcm.c_str(), tones, toneMs, frequencyHz, beatMs, idleMs);
    std::printf("  device rate %d Hz\n", device.sampleRate());
    for (const auto& [name, values] : otherMs) {
        std::printf("  %zu calls %s: call time minus tone length, ms: median %.2f  max %.2f\n", values.size(),
                    name.c_str(), percentile(values, 0.5), *std::max_element(values.begin(), values.end()));
    }
    if (overshootMs.empty()) {
        std::printf("  no tone could be played: no sound device (%d calls returned false)\n", failed);
        return 1;
    }
    std::printf("  call time minus tone length, ms: first %.2f  median %.2f  p99 %.2f  max %.2f  (%d failed)\n",
                overshootMs.front(), percentile(overshootMs, 0.5), percentile(overshootMs, 0.99),
                *std::max_element(overshootMs.begin(), overshootMs.end()), failed);
    return 0;
}
