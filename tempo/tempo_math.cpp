// SPDX-License-Identifier: MIT
#include "tempo/tempo_math.h"

#include "numbers/arithmetic.h"
#include "numbers/numeric_text.h"

#include <cmath>

namespace tickwright {

// For example 130.2083 gives 13020.83, rounded to 13021, which gives 130.21.
double hundredthsRounding(double x)
{
    return roundToWhole(x * 100.0) / 100;
}

Result<double> otherTempoForm(QStringView fpsText, QStringView valueText)
{
    const Result<double> fps = strictConversion(fpsText);
    if (!fps) {
        return fps.failure();
    }
    // 25 fps gives 1500 frames a minute.
    const Result<double> perMinute = checkedMultiply(*fps, 60.0);
    if (!perMinute) {
        return perMinute.failure();
    }
    const Result<double> value = strictConversion(valueText);
    if (!value) {
        return value.failure();
    }
    // 1500 / 11.52 = 130.208…; a value of 0 fails in checkedDivide rather than giving infinity.
    return checkedDivide(*perMinute, *value);
}

std::optional<double> shownOtherTempoForm(QStringView fpsText, QStringView valueText)
{
    const Result<double> other = otherTempoForm(fpsText, valueText);
    if (!other) {
        return std::nullopt;
    }
    const double shown = hundredthsRounding(*other);
    // A huge finite result can overflow to infinity when it is multiplied by 100, so a non-finite
    // rounding gives nothing.
    return std::isfinite(shown) ? std::optional<double>(shown) : std::nullopt;
}

} // namespace tickwright
