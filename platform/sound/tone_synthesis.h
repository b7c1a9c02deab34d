// SPDX-License-Identifier: MIT
#pragma once

// The samples of one speaker tone.

#include <cstdint>
#include <vector>

namespace tickwright {

// Length of the raised-cosine fade at each end of a tone, so that it starts and stops without a click.
inline constexpr double ToneFadeMs = 3.0;

// The number of samples of a tone `durationMs` long at `sampleRate` (rounded to the nearest sample).
int64_t toneSampleCount(int32_t durationMs, int sampleRate);

// Mono 16-bit samples [first, first + count) of a sine at `frequencyHz` that lasts `durationMs`, faded in and out.
// Made in pieces so that a long tone needs no buffer of its whole length.
std::vector<int16_t> synthesizeTone(int32_t frequencyHz, int32_t durationMs, int sampleRate, int64_t first,
                                    int64_t count);

} // namespace tickwright
