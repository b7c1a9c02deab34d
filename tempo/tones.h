// SPDX-License-Identifier: MIT
#pragma once

// The tones every beat sounds, wherever it sounds: the metronome, the pattern preview and the click track.

#include <QStringView>
#include <cstdint>
#include <optional>

namespace tickwright {

inline constexpr int16_t BeatHz = 730;   // every beat but a measure's first
inline constexpr int16_t AccentHz = 800; // the first beat of each measure of a pattern or a chart

// A tone is one frame long: the whole-number conversion of 1000 / the strict conversion of the frame rate text, in
// ms. Nothing where the text gives no usable length: no number, 0, negative, or too long for 32 bits.
std::optional<int32_t> toneLengthMs(QStringView fpsText);

} // namespace tickwright
