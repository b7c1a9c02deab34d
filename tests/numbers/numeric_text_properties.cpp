// SPDX-License-Identifier: MIT
#include "tests/numbers/numeric_text_properties.h"

#include "numbers/numeric_text.h"

#include <QString>
#include <cmath>
#include <cstring>
#include <limits>

namespace tickwright::reliability {

namespace {

// Collects a message for each broken property in violations and never throws. Text checks run the
// three readers against each other, and number checks run the writer and the rounding. A check
// returns early only where the checks after it would merely repeat a failure already reported.
class Checker {
public:
    void checkText(const QString& text)
    {
        const Result<double> strict = strictConversion(text);
        // numericTest must accept exactly the texts that strictConversion accepts.
        if (numericTest(text) != strict.ok()) {
            fail("numericTest disagrees with strictConversion", text);
        }
        const double lenient = lenientReading(text);
        // Returning here avoids a second, follow-on report, since a value that is not finite could
        // not pass the round trip below.
        if (!std::isfinite(lenient)) {
            fail("lenientReading gave a value that is not finite", text);
            return;
        }
        if (strict.ok()) {
            if (!std::isfinite(*strict)) {
                fail("strictConversion gave a value that is not finite", text);
                return;
            }
            // A text that is one number starts with that number.
            if (lenient != *strict) {
                fail("lenientReading reads another number than strictConversion", text);
            }
            checkRoundTrip(*strict);
        } else {
            const Failure& failure = strict.failure();
            // Only two failure numbers are expected. For a text such as "1e400", strict reading
            // fails with Overflow, and the lenient reading must then be exactly plus or minus the
            // largest double.
            if (failure.number == FailureNumber::Overflow) {
                // The same number read leniently saturates.
                if (std::abs(lenient) != std::numeric_limits<double>::max()) {
                    fail("an overflow in strictConversion is no saturation in lenientReading", text);
                }
            } else if (failure.number != FailureNumber::TypeMismatch) {
                fail("strictConversion failed with an unexpected number", text);
            }
            if (failure.description.isEmpty()) {
                fail("strictConversion failed without a description", text);
            }
        }
        // Runs whether or not the strict reading succeeded, so the value read from every text is
        // written and read back.
        checkRoundTrip(lenient);
    }

    void checkDouble(double value)
    {
        // For values that are not finite, only the empty-text rule applies. checkRounding still
        // runs on them; NaN and the infinities fall outside the 32-bit range there, so
        // wholeNumberConversion must fail on them.
        if (!std::isfinite(value)) {
            if (!numberText(value).isEmpty()) {
                fail("numberText of a value that is not finite is not empty", numberText(value));
            }
        } else {
            checkRoundTrip(value);
        }
        checkRounding(value);
    }

    void checkFloat(float value)
    {
        // Rounds in float precision first; widening to double is exact, so the double checks then
        // see the same value.
        const float whole = roundToWhole(value);
        if (std::isfinite(value) && !isRoundedToEven(value, whole)) {
            fail("roundToWhole(float) is not the nearest whole number, halfway to even",
                 QString::number(value, 'g', 9));
        }
        checkDouble(value);
    }

    std::vector<std::string> violations;

private:
    void fail(const char* what, const QString& about)
    {
        // Control characters and long texts stay readable in a report.
        QString shown;
        for (const QChar c : about.left(80)) {
            shown += c.isPrint() ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
        violations.push_back(std::string(what) + ": \"" + shown.toStdString() + "\"" +
                             (about.size() > 80 ? " (" + std::to_string(about.size()) + " characters)" : ""));
    }

    // 17 significant digits are enough to tell any two doubles apart in the report.
    void fail(const char* what, double value) { fail(what, QString::number(value, 'g', 17)); }

    // numberText read back, strictly and leniently, gives the same text: the value to 15 significant digits.
    void checkRoundTrip(double value)
    {
        const QString text = numberText(value);
        if (!hasNumberTextShape(text)) {
            fail("numberText is not a plain decimal of at most 15 significant digits", value);
            return;
        }
        const Result<double> strict = strictConversion(text);
        if (!strict.ok()) {
            fail("strictConversion cannot read numberText back", value);
            return;
        }
        // Writing the value read back must give the same text, so numberText(strictConversion(t))
        // reproduces t.
        if (numberText(*strict) != text) {
            fail("numberText read back strictly gives another text", value);
        }
        if (numberText(lenientReading(text)) != text) {
            fail("numberText read back leniently gives another text", value);
        }
        // 15 significant digits hold the value within half a unit of the 15th digit; reading the digits back
        // adds up to half a unit of the double's last bit.
        const double allowed = (5e-15 + std::numeric_limits<double>::epsilon()) * std::abs(value) +
                               std::numeric_limits<double>::denorm_min();
        // The negated form also fails when the value read back is NaN. For value 1.0, the allowed
        // distance is about 5.2e-15. For 0, only denorm_min is allowed, which lets the tiniest
        // subnormals pass where the relative bound is zero.
        if (!(std::abs(*strict - value) <= allowed)) {
            fail("numberText is further from the value than 15 significant digits allow", value);
        }
    }

    // "-", then "0", or digits without a leading zero, then "." and digits without a trailing zero; or a
    // mantissa of one digit (and fraction) with "E", a sign and at least two exponent digits.
    static bool hasNumberTextShape(const QString& text)
    {
        qsizetype i = 0;
        const qsizetype n = text.size();
        const auto isDigit = [&](qsizetype at) { return at < n && text[at] >= u'0' && text[at] <= u'9'; };
        if (i < n && text[i] == u'-') {
            ++i;
        }
        const qsizetype wholeStart = i;
        while (isDigit(i)) {
            ++i;
        }
        const qsizetype wholeDigits = i - wholeStart;
        // Rejects "05" and a bare "-", and accepts "0.5".
        if (wholeDigits == 0 || (wholeDigits > 1 && text[wholeStart] == u'0')) {
            return false;
        }
        qsizetype fractionDigits = 0;
        if (i < n && text[i] == u'.') {
            ++i;
            const qsizetype fractionStart = i;
            while (isDigit(i)) {
                ++i;
            }
            fractionDigits = i - fractionStart;
            // Rejects "1." and "1.50".
            if (fractionDigits == 0 || text[i - 1] == u'0') {
                return false;
            }
        }
        // Zeros before the first other digit are no significant digits.
        qsizetype significant = 0;
        // Counts the digits of the whole and the fraction parts only, not the exponent. "0.000123"
        // counts 3, and "-120.5" counts 4.
        for (qsizetype d = wholeStart; d < i; ++d) {
            if (text[d] != u'.' && (significant > 0 || text[d] != u'0')) {
                ++significant;
            }
        }
        if (significant > 15) {
            return false;
        }
        if (i < n && text[i] == u'E') {
            // An exponent form needs a single non-zero leading digit, as in "1.5E+20"; "0.5E-03"
            // and "15E+02" fail.
            if (wholeDigits != 1 || text[wholeStart] == u'0') {
                return false;
            }
            ++i;
            if (i >= n || (text[i] != u'+' && text[i] != u'-')) {
                return false;
            }
            ++i;
            const qsizetype exponentStart = i;
            while (isDigit(i)) {
                ++i;
            }
            // Needs at least two exponent digits, so "1E+05" passes and "1E+5" fails.
            if (i - exponentStart < 2) {
                return false;
            }
        }
        if (i != n) {
            return false;
        }
        // Zero is "0", never "-0", "0.0" or "0E+00".
        if (text[wholeStart] == u'0' && wholeDigits == 1 && fractionDigits == 0) {
            return text == QStringLiteral("0");
        }
        return true;
    }

    template <typename T> static bool isRoundedToEven(T value, T whole)
    {
        // Rejects a result that is not whole, such as 2.5 itself.
        if (whole != std::trunc(whole)) {
            return false;
        }
        const T distance = std::abs(whole - value);
        if (distance > T(0.5)) {
            return false;
        }
        // At exactly halfway, only the even neighbour counts: 2.5 may round to 2 but not to 3, and
        // -0.5 to 0.
        return distance < T(0.5) || std::fmod(whole, T(2)) == 0;
    }

    void checkRounding(double value)
    {
        const double whole = roundToWhole(value);
        if (std::isfinite(value) && !isRoundedToEven(value, whole)) {
            fail("roundToWhole is not the nearest whole number, halfway to even", value);
        }
        const Result<int32_t> converted = wholeNumberConversion(value);
        // A NaN result makes both comparisons false, so it never fits. 2147483647.4 rounds to
        // 2147483647 and fits, while 2147483647.5 rounds to the even 2147483648 and does not.
        const bool fits = whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max();
        if (converted.ok() != fits) {
            fail("wholeNumberConversion fails exactly outside the 32-bit range: it does not", value);
        } else if (converted.ok() && *converted != whole) {
            fail("wholeNumberConversion differs from roundToWhole", value);
        }
    }
};

template <typename T> T fromBytes(std::span<const uint8_t> bytes)
{
    // Copying the bytes avoids reading a misaligned or differently typed object through the span.
    // Callers pass at least sizeof(T) bytes.
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

} // namespace

// Reads the same input four ways: as UTF-8 text, as UTF-16 text, as up to two doubles and as one
// float.
std::vector<std::string> numericTextViolations(std::span<const uint8_t> input)
{
    Checker checker;
    const auto* chars = reinterpret_cast<const char*>(input.data());
    const auto size = static_cast<qsizetype>(input.size());
    checker.checkText(QString::fromUtf8(chars, size));
    // Every 16-bit character, lone surrogates included.
    QString wide(size / 2, Qt::Uninitialized);
    if (!wide.isEmpty()) {
        // An odd last byte is dropped, so 5 bytes give 2 characters.
        std::memcpy(wide.data(), input.data(), static_cast<size_t>(size / 2) * 2);
    }
    checker.checkText(wide);

    // A few numbers from the first bytes: more would only slow the fuzzer, which varies those bytes anyway.
    constexpr size_t Doubles = 2;
    // A 20-byte input yields doubles at offsets 0 and 8. A 12-byte input yields only the one at 0.
    for (size_t at = 0; at + sizeof(double) <= input.size() && at < Doubles * sizeof(double); at += sizeof(double)) {
        checker.checkDouble(fromBytes<double>(input.subspan(at, sizeof(double))));
    }
    if (input.size() >= sizeof(float)) {
        // The float overlaps the first double's bytes.
        checker.checkFloat(fromBytes<float>(input.first(sizeof(float))));
    }
    return std::move(checker.violations);
}

} // namespace tickwright::reliability
