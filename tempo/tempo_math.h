// SPDX-License-Identifier: MIT
#pragma once

// The arithmetic of tempo: a beat of B frames at F frames per second and M beats per minute satisfy B x M = F x 60.

#include "numbers/failure.h"

#include <QStringView>
#include <optional>

namespace tickwright {

// x to the nearest hundredth: x x 100 rounded to whole (halfway to even), then divided by 100.
double hundredthsRounding(double x);

// The other form of a tempo, F x 60 / value, from the texts of the frame rate and of the beat or bpm, both read by
// strict conversion; fails where either is no number, on a zero value and on an overflow.
Result<double> otherTempoForm(QStringView fpsText, QStringView valueText);

// hundredthsRounding of otherTempoForm, or nothing where that fails or the rounding would overflow.
std::optional<double> shownOtherTempoForm(QStringView fpsText, QStringView valueText);

} // namespace tickwright
