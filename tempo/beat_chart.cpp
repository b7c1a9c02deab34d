// SPDX-License-Identifier: MIT
#include "tempo/beat_chart.h"

#include "numbers/numeric_text.h"

#include <QLatin1Char>
#include <QStringLiteral>
#include <algorithm>
#include <cmath>
#include <string>

namespace tickwright {

namespace {

// The products of the chart: B's units times a beat number times F's power of ten times a sample rate reach about
// 10^34, beyond 64 bits and well within 128.
__extension__ typedef __int128 Wide;

constexpr int MostDigits = 18; // the digits an int64_t always holds
constexpr int ExactPlaces = 6; // the places of the exact column
constexpr int SecondsPlaces = 3;

Wide powerOfTen(int exponent)
{
    Wide value = 1;
    for (int i = 0; i < exponent; ++i) {
        value *= 10;
    }
    return value;
}

// numerator / denominator to the nearest whole number, halfway to even; the denominator is positive.
Wide roundedQuotient(Wide numerator, Wide denominator)
{
    Wide quotient = numerator / denominator;
    Wide remainder = numerator % denominator;
    if (remainder < 0) { // towards minus infinity, so that the remainder is 0 <= r < denominator
        quotient -= 1;
        remainder += denominator;
    }
    const Wide twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0)) {
        quotient += 1;
    }
    return quotient;
}

// `value` / 10^places with exactly `places` digits after the point (none and no point for 0 places).
QString fixedText(int64_t value, int places)
{
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value);
    if (places > 0) {
        if (digits.size() <= places) {
            digits = QString(places + 1 - digits.size(), QLatin1Char('0')) + digits;
        }
        digits.insert(digits.size() - places, QLatin1Char('.'));
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

// The same with the trailing zeros of the fraction dropped, and the point with them when nothing is left after it.
QString shortestText(int64_t value, int places)
{
    while (places > 0 && value % 10 == 0) {
        value /= 10;
        --places;
    }
    return fixedText(value, places);
}

// Two digits at least, more where the number needs them.
QString padded(int64_t value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

struct FieldReading {
    BeatChartField field;
    QString label;
    QString text;
};

BeatChartError fieldError(const FieldReading& reading, const QString& detail)
{
    return {reading.field, reading.label + QStringLiteral(": ") + detail, detail};
}

// The number of a field by strict conversion, as the frame-rate field reads its text.
std::variant<double, BeatChartError> fieldNumber(const FieldReading& reading, double highest, const QString& tooLarge)
{
    const Result<double> value = strictConversion(reading.text);
    if (!value) {
        if (value.failure().number == FailureNumber::Overflow) {
            return fieldError(reading, tooLarge);
        }
        return fieldError(reading, QStringLiteral("not a number."));
    }
    if (*value > highest) {
        return fieldError(reading, tooLarge);
    }
    return *value;
}

// A whole number in [lowest, highest].
std::variant<int64_t, BeatChartError> wholeField(const FieldReading& reading, int64_t lowest, int64_t highest,
                                                 const QString& outOfRange)
{
    const std::variant<double, BeatChartError> number = fieldNumber(reading, static_cast<double>(highest), outOfRange);
    if (const auto* error = std::get_if<BeatChartError>(&number)) {
        return *error;
    }
    const double value = std::get<double>(number);
    if (value < static_cast<double>(lowest)) {
        return fieldError(reading, outOfRange);
    }
    if (value != std::floor(value)) {
        return fieldError(reading, QStringLiteral("must be a whole number."));
    }
    return static_cast<int64_t>(value);
}

// An exact decimal above 0 and at most `highest`, with `lowest` as its smallest value where that is above 0.
std::variant<ExactDecimal, BeatChartError> exactField(const FieldReading& reading, int64_t lowest, int64_t highest,
                                                      const QString& tooSmall, const QString& tooLarge)
{
    const std::variant<double, BeatChartError> number = fieldNumber(reading, static_cast<double>(highest), tooLarge);
    if (const auto* error = std::get_if<BeatChartError>(&number)) {
        return *error;
    }
    if (!(std::get<double>(number) > 0.0)) {
        return fieldError(reading, QStringLiteral("must be more than 0."));
    }
    const std::optional<ExactDecimal> exact = exactDecimal(reading.text, BeatChartLimits::MostDecimalPlaces);
    if (!exact) {
        return fieldError(reading,
                          QStringLiteral("at most %1 decimal places.").arg(BeatChartLimits::MostDecimalPlaces));
    }
    // The bounds once more on the exact value, which the double's rounding could have moved across them.
    const Wide scale = powerOfTen(exact->places);
    if (exact->units <= 0) {
        return fieldError(reading, QStringLiteral("must be more than 0."));
    }
    if (exact->units < lowest * scale) {
        return fieldError(reading, tooSmall);
    }
    if (exact->units > highest * scale) {
        return fieldError(reading, tooLarge);
    }
    return *exact;
}

} // namespace

std::optional<ExactDecimal> exactDecimal(QStringView text, int mostPlaces)
{
    // The whole text one number, read as the number boxes read it.
    const QStringView number = withoutBlanks(text);
    const DecimalText scan = scanDecimal(number);
    if (!scan.hasDigits || scan.end != number.size()) {
        return std::nullopt;
    }
    const bool negative = scan.negative;
    std::string digits = scan.digits.substr(std::min(scan.digits.find_first_not_of('0'), scan.digits.size()));
    const int64_t fractionDigits = scan.fractionDigits;
    const int64_t exponent = scan.exponent;
    // value = digits x 10^-places; trailing zeros of the digits move into the power of ten.
    int64_t places = fractionDigits - exponent;
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        --places;
    }
    if (digits.empty()) {
        return ExactDecimal{0, 0};
    }
    if (places < 0) {
        if (static_cast<int64_t>(digits.size()) - places > MostDigits) {
            return std::nullopt;
        }
        digits.append(static_cast<size_t>(-places), '0');
        places = 0;
    }
    if (places > mostPlaces || static_cast<int64_t>(digits.size()) > MostDigits) {
        return std::nullopt;
    }
    const int64_t units = std::stoll(digits);
    return ExactDecimal{negative ? -units : units, static_cast<int>(places)};
}

std::variant<BeatChart, BeatChartError> BeatChart::make(const BeatChartTexts& texts)
{
    using namespace BeatChartLimits;
    BeatChart chart;

    const FieldReading fps{BeatChartField::Fps, QStringLiteral("Frame rate"), texts.fps};
    const auto fpsValue = exactField(fps, LowestFps, HighestFps, QStringLiteral("at least %1.").arg(LowestFps),
                                     QStringLiteral("at most %1.").arg(HighestFps));
    if (const auto* error = std::get_if<BeatChartError>(&fpsValue)) {
        return *error;
    }
    chart.m_fps = std::get<ExactDecimal>(fpsValue);
    chart.m_fpsText = texts.fps;
    chart.m_timecodeRate = static_cast<int64_t>(roundedQuotient(chart.m_fps.units, powerOfTen(chart.m_fps.places)));

    const FieldReading beat{BeatChartField::Beat, QStringLiteral("Beat"), texts.beat};
    const QString longestBeat = QStringLiteral("at most %1 frames.").arg(LongestBeat);
    const auto beatValue = exactField(beat, 0, LongestBeat, {}, longestBeat);
    if (const auto* error = std::get_if<BeatChartError>(&beatValue)) {
        return *error;
    }
    chart.m_beat = std::get<ExactDecimal>(beatValue);

    const QString mostBeats = QStringLiteral("from 1 to %1.").arg(MostBeats);
    const FieldReading perMeasure{BeatChartField::BeatsPerMeasure, QStringLiteral("Beats per measure"),
                                  texts.beatsPerMeasure};
    const auto perMeasureValue = wholeField(perMeasure, 1, MostBeats, mostBeats);
    if (const auto* error = std::get_if<BeatChartError>(&perMeasureValue)) {
        return *error;
    }
    chart.m_beatsPerMeasure = std::get<int64_t>(perMeasureValue);

    const FieldReading measures{BeatChartField::Measures, QStringLiteral("Measures"), texts.measures};
    const auto measuresValue = wholeField(measures, 1, MostBeats, mostBeats);
    if (const auto* error = std::get_if<BeatChartError>(&measuresValue)) {
        return *error;
    }
    chart.m_measures = std::get<int64_t>(measuresValue);
    if (chart.rowCount() > MostBeats) {
        return fieldError(measures, QStringLiteral("at most %1 beats in all.").arg(MostBeats));
    }

    const FieldReading first{BeatChartField::FirstFrame, QStringLiteral("First frame"), texts.firstFrame};
    const auto firstValue =
        wholeField(first, -FurthestFirstFrame, FurthestFirstFrame,
                   QStringLiteral("from %1 to %2.").arg(-FurthestFirstFrame).arg(FurthestFirstFrame));
    if (const auto* error = std::get_if<BeatChartError>(&firstValue)) {
        return *error;
    }
    chart.m_firstFrame = std::get<int64_t>(firstValue);
    return chart;
}

BeatChart::Row BeatChart::row(int64_t k) const
{
    const Wide beatScale = powerOfTen(m_beat.places);
    const Wide offset = static_cast<Wide>(m_beat.units) * k; // B x k in units of 10^-places
    const Wide nextOffset = offset + m_beat.units;
    // Non-negative, so that the division rounds down.
    const auto frames = static_cast<int64_t>(offset / beatScale);
    const auto nextFrames = static_cast<int64_t>(nextOffset / beatScale);

    Row row;
    row.measure = k / m_beatsPerMeasure + 1;
    row.beat = k % m_beatsPerMeasure + 1;
    row.frame = m_firstFrame + frames;
    row.length = nextFrames - frames;

    const Wide exact = static_cast<Wide>(m_firstFrame) * beatScale + offset;
    if (m_beat.places > ExactPlaces) {
        row.exact = shortestText(static_cast<int64_t>(roundedQuotient(exact, powerOfTen(m_beat.places - ExactPlaces))),
                                 ExactPlaces);
    } else {
        row.exact = shortestText(static_cast<int64_t>(exact), m_beat.places);
    }

    // B x k / F = (units_B x k / 10^p) / (units_F / 10^q), in thousandths.
    const Wide thousandths =
        roundedQuotient(offset * powerOfTen(m_fps.places) * powerOfTen(SecondsPlaces), beatScale * m_fps.units);
    row.seconds = fixedText(static_cast<int64_t>(thousandths), SecondsPlaces);

    // Counted from 00:00:00:00 at the first frame; the hours grow past 99 rather than wrap, so that no two rows of a
    // long chart share a timecode.
    const int64_t second = frames / m_timecodeRate;
    const int frameDigits = std::max(2, static_cast<int>(QString::number(m_timecodeRate - 1).size()));
    row.timecode = QStringLiteral("%1:%2:%3:%4")
                       .arg(padded(second / 3600, 2), padded(second / 60 % 60, 2), padded(second % 60, 2),
                            padded(frames % m_timecodeRate, frameDigits));
    return row;
}

int64_t BeatChart::beatSample(int64_t k, int64_t rate) const
{
    const Wide numerator = static_cast<Wide>(m_beat.units) * k * powerOfTen(m_fps.places) * rate;
    return static_cast<int64_t>(roundedQuotient(numerator, powerOfTen(m_beat.places) * m_fps.units));
}

double BeatChart::lengthSeconds() const
{
    const double frames = static_cast<double>(m_beat.units) * static_cast<double>(rowCount()) /
                          static_cast<double>(powerOfTen(m_beat.places));
    return frames / (static_cast<double>(m_fps.units) / static_cast<double>(powerOfTen(m_fps.places)));
}

QStringList BeatChart::columnNames()
{
    return {QStringLiteral("measure"), QStringLiteral("beat"),     QStringLiteral("frame"), QStringLiteral("exact"),
            QStringLiteral("seconds"), QStringLiteral("timecode"), QStringLiteral("length")};
}

QStringList BeatChart::rowTexts(int64_t k) const
{
    const Row r = row(k);
    return {
        QString::number(r.measure), QString::number(r.beat), QString::number(r.frame), r.exact, r.seconds, r.timecode,
        QString::number(r.length)};
}

QString BeatChart::joined(QChar separator) const
{
    QString text = columnNames().join(separator) + QLatin1Char('\n');
    text.reserve(static_cast<qsizetype>((rowCount() + 1) * 48));
    for (int64_t k = 0; k < rowCount(); ++k) {
        text += rowTexts(k).join(separator);
        text += QLatin1Char('\n');
    }
    return text;
}

QString BeatChart::csv() const
{
    return joined(QLatin1Char(','));
}

QString BeatChart::tabText() const
{
    return joined(QLatin1Char('\t'));
}

} // namespace tickwright
