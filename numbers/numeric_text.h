// SPDX-License-Identifier: MIT
#pragma once

// The program's rules for turning texts into numbers and back. They always use "." as the decimal separator,
// whatever the user's locale, so that a number text read back gives the number it was made from.

#include "numbers/failure.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>

namespace tickwright {

// The longest number that starts at `begin` of `text`, as every reader of numbers here takes it: an optional sign,
// decimal digits with at most one ".", and an exponent ("e" or "E", an optional sign, digits) that counts only when a
// digit follows the "e" and its sign. Reading stops at the first character that cannot continue the number.
struct DecimalText {
    static constexpr int64_t MostExponent = 1'000'000'000; // an exponent beyond it is taken as this

    qsizetype end = 0;      // one past the number's last character; `begin` where no number starts there
    bool hasDigits = false; // false: no number starts there, and the rest is empty
    bool negative = false;
    std::string digits;           // every digit in the order written, the point left out (ASCII)
    qsizetype fractionDigits = 0; // how many of `digits` follow the point
    bool hasExponent = false;
    std::string exponentText; // the exponent's digits as written, "-" before a negative one
    int64_t exponent = 0;     // its value, at most MostExponent either way
};
DecimalText scanDecimal(QStringView text, qsizetype begin = 0);

// `text` without the blanks (spaces, tabs) before and after it.
QStringView withoutBlanks(QStringView text);

// Reads the number at the start of `text`: blanks (spaces, tabs) before it are skipped, then an optional sign,
// decimal digits with at most one ".", and an optional exponent ("e" or "E", an optional sign, digits). Reading
// stops at the first character that cannot continue the number; a text that does not begin with a number gives 0.
// Never fails: a number too large for a double gives the largest finite double of its sign.
double lenientReading(QStringView text);

// The whole text must be one number of the form above, with optional blanks around it; anything else fails with
// TypeMismatch, and a number too large for a double fails with Overflow.
Result<double> strictConversion(QStringView text);

// Yes exactly when strictConversion(text) succeeds.
bool numericTest(QStringView text);

// The shortest decimal text of `value` at no more than 15 significant digits: no trailing zeros, no point for whole
// values, "0" before the point between -1 and 1, "-" for negatives, no group separators. Values of 1E+15 and more,
// and below 1E-05, are written with an exponent ("1.5E+20", "2E-07"), which both readers accept. A value that is not
// finite gives the empty text: callers never show one.
QString numberText(double value);

// The nearest whole number; exactly halfway goes to the even neighbour.
double roundToWhole(double value);
float roundToWhole(float value);

// The nearest whole number, halfway to even, as a 32-bit integer; fails with Overflow outside that range (and for
// a value that is not a number).
Result<int32_t> wholeNumberConversion(double value);

} // namespace tickwright
