// SPDX-License-Identifier: MIT
#include "numbers/numeric_text.h"

#include <QStringLiteral>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace tickwright {

namespace {

// Only space and tab count as blanks: a newline before a number makes lenientReading give 0 and
// strictConversion fail.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Only ASCII digits count; digits of other scripts end a number.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A scanned number as the two readers take it: its sign, its digits as a text from_chars reads, and roughly its
// power of ten, to tell an overflow from an underflow.
struct Scan {
    qsizetype end = 0;      // one past the last character of the number
    bool hasDigits = false; // false: no number starts there
    bool negative = false;
    std::string unsignedText;       // the number without its sign, in ASCII
    long long decimalMagnitude = 0; // rough power of ten of the value
};

// Rebuilds the number without its sign, because from_chars takes no leading "+". Example:
// "-12.50e3" has digits "1250", 2 of them after the point, giving "12.50e3".
Scan scanNumber(QStringView text, qsizetype begin)
{
    const DecimalText decimal = scanDecimal(text, begin);
    Scan scan;
    scan.hasDigits = decimal.hasDigits;
    if (!scan.hasDigits) {
        return scan;
    }
    scan.end = decimal.end;
    scan.negative = decimal.negative;
    const auto wholeDigits = static_cast<qsizetype>(decimal.digits.size()) - decimal.fractionDigits;
    scan.unsignedText = decimal.digits.substr(0, static_cast<size_t>(wholeDigits));
    // "5." has no fraction digits and gives "5"; ".5" has no whole digits and gives ".5".
    if (decimal.fractionDigits > 0) {
        scan.unsignedText += '.';
        scan.unsignedText += decimal.digits.substr(static_cast<size_t>(wholeDigits));
    }
    if (decimal.hasExponent) {
        scan.unsignedText += 'e';
        scan.unsignedText += decimal.exponentText;
    }
    // Significant digits before the point, or else the zeros after it before the first other digit.
    const size_t firstNonZero = decimal.digits.find_first_not_of('0');
    // With all digits zero, find_first_not_of gives npos and the count is capped at the digit
    // count. Example: "123.4" gives 3, and "0.005" gives -2 (three leading zeros, one whole
    // digit). The exponent then shifts it, and scanDecimal caps the exponent so the sum stays
    // small.
    const auto leadingZeros = static_cast<qsizetype>(std::min(firstNonZero, decimal.digits.size()));
    if (leadingZeros < wholeDigits) {
        scan.decimalMagnitude = wholeDigits - leadingZeros;
    } else {
        scan.decimalMagnitude = -(leadingZeros - wholeDigits);
    }
    scan.decimalMagnitude += decimal.exponent;
    return scan;
}

enum class Range { InRange, Overflow };

// The value of a scanned number; an underflow gives a zero of the right sign.
std::pair<double, Range> valueOf(const Scan& scan)
{
    double magnitude = 0.0;
    const char* first = scan.unsignedText.data();
    const char* last = first + scan.unsignedText.size();
    const auto [ptr, error] = std::from_chars(first, last, magnitude, std::chars_format::general);
    Range range = Range::InRange;
    // On result_out_of_range, from_chars leaves the value untouched, and the rough magnitude picks
    // the side. Example: "1e400" has magnitude 401 and gives the largest double with Overflow.
    // "1e-400" has -399 and gives 0, still InRange.
    if (error == std::errc::result_out_of_range) {
        if (scan.decimalMagnitude > 0) {
            magnitude = std::numeric_limits<double>::max();
            range = Range::Overflow;
        } else {
            magnitude = 0.0;
        }
    } else if (std::isinf(magnitude)) {
        magnitude = std::numeric_limits<double>::max();
        range = Range::Overflow;
    }
    (void)ptr;
    // The sign is applied last, so a negative underflow gives -0.0.
    return {scan.negative ? -magnitude : magnitude, range};
}

Failure typeMismatch(QStringView text)
{
    // Quotes at most 40 UTF-16 units of the text as the caller gave it, blanks included, and adds
    // "..." after a cut.
    constexpr qsizetype shown = 40;
    QString quoted = text.left(shown).toString();
    if (text.size() > shown) {
        quoted += QStringLiteral("...");
    }
    return {FailureNumber::TypeMismatch, QStringLiteral("Type mismatch: \"%1\" is not a number").arg(quoted)};
}

} // namespace

DecimalText scanDecimal(QStringView text, qsizetype begin)
{
    DecimalText scan;
    scan.end = begin;
    qsizetype i = begin;
    const qsizetype n = text.size();
    // The sign is taken before any digit is known to follow; when none does, it is undone below.
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        scan.negative = text[i] == u'-';
        ++i;
    }
    bool seenPoint = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (isDigit(c)) {
            scan.hasDigits = true;
            scan.digits.push_back(static_cast<char>(c.unicode()));
            if (seenPoint) {
                ++scan.fractionDigits;
            }
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // A lone sign or point ("-", ".", "+.") is no number: end stays at begin and negative is
    // cleared.
    if (!scan.hasDigits) {
        scan.negative = false;
        return scan;
    }
    // End is set before the exponent is read, so "2e" or "2e+" ends after the 2. Leniently that
    // reads as 2; strictly it is a TypeMismatch.
    scan.end = i;
    // An exponent counts only when at least one digit follows the "e" and its sign.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) {
            negativeExponent = text[j] == u'-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            scan.hasExponent = true;
            if (negativeExponent) {
                scan.exponentText.push_back('-');
            }
            int64_t exponent = 0;
            for (; j < n && isDigit(text[j]); ++j) {
                scan.exponentText.push_back(static_cast<char>(text[j].unicode()));
                // The value is capped at each step, so even a long run of digits stays within
                // int64 (at most 1e9 * 10 + 9). exponentText keeps every digit, so from_chars
                // still sees the true exponent.
                exponent = std::min<int64_t>(exponent * 10 + (text[j].unicode() - u'0'), DecimalText::MostExponent);
            }
            scan.exponent = negativeExponent ? -exponent : exponent;
            scan.end = j;
        }
    }
    return scan;
}

double lenientReading(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    // Blanks are skipped only before the sign: "- 3" has no digit after its sign and reads as 0.
    const Scan scan = scanNumber(text, i);
    if (!scan.hasDigits) {
        return 0.0;
    }
    return valueOf(scan).first;
}

QStringView withoutBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

Result<double> strictConversion(QStringView text)
{
    const QStringView number = withoutBlanks(text);
    const Scan scan = scanNumber(number, 0);
    // Trailing text such as "3x" or "2e" leaves end short of the trimmed size. An empty or
    // all-blank text has no digits.
    if (!scan.hasDigits || scan.end != number.size()) {
        return typeMismatch(text);
    }
    const auto [value, range] = valueOf(scan);
    // Only overflow fails: an underflow such as "1e-400" succeeds with a zero.
    if (range == Range::Overflow) {
        return Failure{FailureNumber::Overflow, QStringLiteral("Overflow: the number is too large")};
    }
    return value;
}

bool numericTest(QStringView text)
{
    return strictConversion(text).ok();
}

QString numberText(double value)
{
    if (!std::isfinite(value)) {
        return {};
    }
    // This also catches -0.0, which is written "0" without a sign.
    if (value == 0.0) {
        return QStringLiteral("0");
    }
    // Rounded to 15 digits, the largest doubles would give a text beyond the largest double, which reads back as an
    // overflow: they get the largest 15-digit text that reads back.
    constexpr double LargestReadBack = 1.79769313486231e308;
    if (std::abs(value) > LargestReadBack) {
        value = std::copysign(LargestReadBack, value);
    }
    // 15 significant digits: one before the point and 14 after it, in scientific form.
    char buffer[64];
    // Scientific form with 14 digits after the point always gives 15 rounded significant digits.
    // Example: 1234.5 gives "1.23450000000000e+03".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    (void)error;
    const std::string scientific(buffer, end);
    const auto ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos); // "-d.dddddddddddddd"
    // to_chars writes the exponent with its sign and at least two digits, such as "+03", which
    // stoi reads as 3.
    const int exponent = std::stoi(scientific.substr(ePos + 1));

    const bool negative = mantissa.front() == '-';
    std::string digits;
    for (char c : mantissa) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    // Trailing zeros go, but one digit always stays: 1234.5 leaves "12345", and 1000 leaves "1".
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string out = negative ? "-" : "";
    // Example: 1.5e20 gives "1.5E+20" and 2e-7 gives "2E-07", with the exponent padded to two
    // digits.
    if (exponent >= 15 || exponent < -5) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "E-" : "E+";
        const std::string magnitude = std::to_string(std::abs(exponent));
        out += magnitude.size() < 2 ? "0" + magnitude : magnitude;
    } else if (exponent < 0) {
        // Example: 0.00123 has exponent -3, so two zeros follow the point: "0.00123".
        out += "0.";
        out += std::string(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Exponent 3 means four whole digits: "12345" splits as "1234.5", and 1500's "15" is
        // padded to "1500".
        const auto wholeDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= wholeDigits) {
            out += digits;
            out += std::string(wholeDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, wholeDigits);
            out += '.';
            out += digits.substr(wholeDigits);
        }
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// Example: 2.5 gives 2, 3.5 gives 4, and -0.5 gives -0.
double roundToWhole(double value)
{
    // The default rounding mode rounds halfway cases to even.
    return std::nearbyint(value);
}

float roundToWhole(float value)
{
    return std::nearbyint(value);
}

Result<int32_t> wholeNumberConversion(double value)
{
    const double whole = roundToWhole(value);
    // Written negated so that a nan, for which both comparisons are false, also fails. Example:
    // 2147483647.5 rounds to the even 2147483648 and fails, while -2147483648.5 rounds to
    // -2147483648 and fits.
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
        return Failure{FailureNumber::Overflow, QStringLiteral("Overflow: the number does not fit in 32 bits")};
    }
    return static_cast<int32_t>(whole);
}

} // namespace tickwright
