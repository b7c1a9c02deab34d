// SPDX-License-Identifier: MIT
#pragma once

// Floating arithmetic that reports a division by zero or an overflow as a failure instead of giving inf or nan.

#include "numbers/failure.h"

namespace tickwright {

Result<double> checkedMultiply(double a, double b);
// Fails with DivisionByZero when `divisor` is 0, with Overflow when the quotient is not finite.
Result<double> checkedDivide(double dividend, double divisor);

} // namespace tickwright
