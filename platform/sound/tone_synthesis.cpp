// SPDX-License-Identifier: MIT
#include "platform/sound/tone_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tickwright {

namespace {

constexpr double Amplitude = 0.5 * 32767.0;

} // namespace

int64_t toneSampleCount(int32_t durationMs, int sampleRate)
{
    if (durationMs <= 0 || sampleRate <= 0) {
        return 0;
    }
    return (static_cast<int64_t>(durationMs) * sampleRate + 500) / 1000;
}

std::vector<int16_t> synthesizeTone(int32_t frequencyHz, int32_t durationMs, int sampleRate, int64_t first,
                                    int64_t count)
{
    const int64_t total = toneSampleCount(durationMs, sampleRate);
    first = std::clamp<int64_t>(first, 0, total);
    count = std::clamp<int64_t>(count, 0, total - first);
    // A short tone fades over half its length at most, so the two fades never overlap.
    const double fade = std::min(ToneFadeMs * sampleRate / 1000.0, total / 2.0);
    const double step = 2.0 * std::numbers::pi * frequencyHz / sampleRate;

    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        const int64_t n = first + k;
        // Measured from the middle of each sample, so that the first and last samples are equally small.
        const double fromStart = static_cast<double>(n) + 0.5;
        const double fromEnd = static_cast<double>(total - n) - 0.5;
        const double edge = std::min(fromStart, fromEnd);
        const double gain = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
        const double phase = step * static_cast<double>(n % sampleRate); // whole seconds are whole cycles
        samples[static_cast<size_t>(k)] = static_cast<int16_t>(std::lround(Amplitude * gain * std::sin(phase)));
    }
    return samples;
}

} // namespace tickwright
