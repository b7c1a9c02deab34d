// SPDX-License-Identifier: MIT
#pragma once

// Measures on a buffer of mono samples, for the tests of the speaker tone.

#include <cstdint>
#include <span>

namespace tickwright::test {

// The frequency in Hz from the first to the last rising zero crossing, each placed between its two samples; exact
// to a small fraction of a hertz over a few tens of cycles.
double zeroCrossingFrequency(std::span<const int16_t> samples, int sampleRate);

// The largest magnitude of any sample.
int peakMagnitude(std::span<const int16_t> samples);

// The largest jump between neighbouring samples, silence before the first and after the last included: a tone
// that starts or stops without a fade shows here as a click.
int largestStep(std::span<const int16_t> samples);

// The mean square of the samples, a measure of loudness.
double meanSquare(std::span<const int16_t> samples);

} // namespace tickwright::test
