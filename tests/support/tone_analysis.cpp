// SPDX-License-Identifier: MIT
#include "tests/support/tone_analysis.h"

#include <algorithm>
#include <cstdlib>

namespace tickwright::test {

double zeroCrossingFrequency(std::span<const int16_t> samples, int sampleRate)
{
    // These hold positions in fractional sample indices, not seconds. They are converted by
    // sampleRate only at the end.
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (size_t n = 1; n < samples.size(); ++n) {
        const double before = samples[n - 1];
        const double after = samples[n];
        if (before < 0.0 && after >= 0.0) {
            // The crossing is placed by linear interpolation between the two samples. With before
            // = -100 and after = 300 it lands a quarter of the way, at n - 1 + 0.25.
            const double at = static_cast<double>(n - 1) + before / (before - after);
            if (crossings == 0) {
                first = at;
            }
            last = at;
            ++crossings;
        }
    }
    // At least two rising crossings are needed to span one whole cycle. Silence, a constant level
    // or a single crossing give 0.
    if (crossings < 2) {
        return 0.0;
    }
    // There are crossings − 1 whole cycles over last − first samples. For example, 11 crossings
    // spanning 100 samples at 48000 Hz give 10 / 100 × 48000 = 4800 Hz.
    return (crossings - 1) / (last - first) * sampleRate;
}

int peakMagnitude(std::span<const int16_t> samples)
{
    int peak = 0;
    for (const int16_t sample : samples) {
        // Widening to int before abs lets -32768 give 32768, which an int16_t cannot hold.
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

int largestStep(std::span<const int16_t> samples)
{
    int step = 0;
    int previous = 0;
    for (const int16_t sample : samples) {
        // previous starts at 0, so the first sample's own magnitude counts as a step up from
        // silence. The subtraction is done in int, so -32768 to 32767 does not overflow.
        step = std::max(step, std::abs(sample - previous));
        previous = sample;
    }
    // The last sample's magnitude counts as the step down to silence. An empty span gives 0.
    return std::max(step, std::abs(previous));
}

double meanSquare(std::span<const int16_t> samples)
{
    double sum = 0.0;
    for (const int16_t sample : samples) {
        // Squaring in double keeps 32767² and the running sum clear of integer overflow.
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

} // namespace tickwright::test
