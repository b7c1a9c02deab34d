// SPDX-License-Identifier: MIT
#include "tempo/tones.h"

#include "numbers/arithmetic.h"
#include "numbers/numeric_text.h"

namespace tickwright {

std::optional<int32_t> toneLengthMs(QStringView fpsText)
{
    const Result<double> fps = strictConversion(fpsText);
    if (!fps) {
        return std::nullopt;
    }
    // For example, 25 fps gives 1000 / 25 = 40 ms.
    const Result<double> ms = checkedDivide(1000.0, *fps);
    if (!ms) {
        return std::nullopt;
    }
    const Result<int32_t> whole = wholeNumberConversion(*ms);
    // A negative frame rate gives a negative length, and a very high one gives a length that
    // converts to 0; neither can sound.
    if (!whole || *whole <= 0) {
        return std::nullopt;
    }
    return *whole;
}

} // namespace tickwright
