// SPDX-License-Identifier: MIT
#include "numbers/arithmetic.h"

#include <QStringLiteral>
#include <cmath>

namespace tickwright {

namespace {

Result<double> finiteOrOverflow(double value)
{
    // Any inf or nan becomes Overflow, including a nan from inf * 0; a result that underflows to
    // zero or to a subnormal passes unchanged.
    if (!std::isfinite(value)) {
        return Failure{FailureNumber::Overflow, QStringLiteral("Overflow: the result is too large")};
    }
    return value;
}

} // namespace

Result<double> checkedMultiply(double a, double b)
{
    return finiteOrOverflow(a * b);
}

Result<double> checkedDivide(double dividend, double divisor)
{
    // This is checked before dividing, so 0/0, 1/0 and a divisor of -0.0 all report
    // DivisionByZero, not Overflow.
    if (divisor == 0.0) {
        return Failure{FailureNumber::DivisionByZero, QStringLiteral("Division by zero")};
    }
    return finiteOrOverflow(dividend / divisor);
}

} // namespace tickwright
