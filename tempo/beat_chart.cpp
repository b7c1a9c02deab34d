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

// exactDecimal refuses longer digit strings, so the std::stoll that reads them can never overflow.
constexpr int MostDigits = 18; // the digits an int64_t always holds
constexpr int ExactPlaces = 6; // the places of the exact column
constexpr int SecondsPlaces = 3;
// Used for the feet+frames column: 40 frames give 40 / 16 = 2 feet and 40 % 16 = 8 frames, shown
// as "2+08".
constexpr int64_t FramesPerFoot = 16; // 35 mm film, four perforations a frame

// The exponents passed come from decimal places capped at MostDecimalPlaces and from the constants
// above. A zero or negative exponent skips the loop and gives 1.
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
    // C++ division truncates towards zero. The step below turns that into floor division, so the
    // halfway test also holds for negative numerators.
    Wide quotient = numerator / denominator;
    Wide remainder = numerator % denominator;
    if (remainder < 0) { // towards minus infinity, so that the remainder is 0 <= r < denominator
        quotient -= 1;
        remainder += denominator;
    }
    // Worked values: 7 / 2 gives quotient 3, remainder 1, and twice 2 equals the denominator with
    // 3 odd, so 4. 5 / 2 stays at 2. -7 / 2 first becomes quotient -4 with remainder 1, and stays
    // -4 because -4 is even.
    const Wide twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0)) {
        quotient += 1;
    }
    return quotient;
}

// `value` / 10^places with exactly `places` digits after the point (none and no point for 0 places).
QString fixedText(int64_t value, int places)
{
    // Example: value 5 with 3 places pads "5" to "0005" and puts the point before the last three
    // digits, giving "0.005". A value of 0 with 0 places gives "0".
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value);
    if (places > 0) {
        // The padding leaves places + 1 digits, so that there is always a digit before the point.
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
    // Example: 12500 with 6 places becomes 125 with 4 places, shown as "0.0125". 300 with 2 places
    // becomes 3 with 0 places, shown as "3". 0 ends with no places, shown as "0".
    while (places > 0 && value % 10 == 0) {
        value /= 10;
        --places;
    }
    return fixedText(value, places);
}

// Two digits at least, more where the number needs them.
QString padded(int64_t value, int width)
{
    // `width` is the least number of digits, filled with leading zeros: padded(7, 2) is "07",
    // while padded(123, 2) stays "123".
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Keeps a field's enum value, its user-facing label and its raw text together, so that every error
// names the field it came from.
struct FieldReading {
    BeatChartField field;
    QString label;
    QString text;
};

// The reason is the label, ": " and the detail joined into one line. The detail stays bare.
BeatChartError fieldError(const FieldReading& reading, const QString& detail)
{
    return {reading.field, reading.label + QStringLiteral(": ") + detail, detail};
}

// The number of a field by strict conversion, as the frame-rate field reads its text.
std::variant<double, BeatChartError> fieldNumber(const FieldReading& reading, double highest, const QString& tooLarge)
{
    // An overflow failure reports the caller's too-large message. Any other failure reports "not a
    // number.".
    const Result<double> value = strictConversion(reading.text);
    if (!value) {
        if (value.failure().number == FailureNumber::Overflow) {
            return fieldError(reading, tooLarge);
        }
        return fieldError(reading, QStringLiteral("not a number."));
    }
    // Only the upper bound is tested on the double here. Each caller tests its own lower bound.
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
    // A text such as "2.5" fails here. Past this test the value is whole and within [lowest,
    // highest], so the cast below is exact.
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
    // Written as !(x > 0) so that a NaN is refused too, not only 0 and negatives.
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
    // These bounds compare integers at the text's own scale. Example: F "23.976" has units 23976
    // at 3 places, so it is checked as 1 x 1000 <= 23976 <= 1000 x 1000.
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

// The width of the largest frame number, rate - 1, but at least 2. Rate 24 gives "23", so 2
// digits. Rate 120 gives "119", so 3 digits.
int frameDigits(int64_t rate)
{
    return std::max(2, static_cast<int>(QString::number(rate - 1).size()));
}

// The start timecode as a count of frames from 00:00:00:00, or why it is not one.
std::variant<int64_t, BeatChartError> startFrames(const FieldReading& reading, int64_t rate, int dropped)
{
    const QString text = reading.text.trimmed();
    if (text.isEmpty()) {
        return int64_t{0};
    }
    // The example in the error message follows the chosen counting.
    const QString form = dropped > 0 ? QStringLiteral("01:00:00;00") : QStringLiteral("01:00:00:00");
    const QString notOne = QStringLiteral("not a timecode like %1.").arg(form);
    const QStringList parts = text.split(QLatin1Char(':'));
    // HH:MM:SS:FF, or HH:MM:SS;FF
    QStringList fields = parts;
    bool semicolon = false;
    // "01:00:00;00" splits on ':' into three parts. Its third part, "00;00", is split again at its
    // single ';' into seconds and frames.
    if (parts.size() == 3 && parts[2].count(QLatin1Char(';')) == 1) {
        const qsizetype at = parts[2].indexOf(QLatin1Char(';'));
        fields = {parts[0], parts[1], parts[2].left(at), parts[2].mid(at + 1)};
        semicolon = true;
    }
    // Any other shape is refused, for example "1:00:00", or a ';' in the wrong part.
    if (fields.size() != 4) {
        return fieldError(reading, notOne);
    }
    int64_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const QString& field = fields[i];
        // Hours take up to 3 digits, minutes and seconds 2, and frames 4. The frames digit limit
        // allows rates up to 1000; the frame value itself is checked against the rate below.
        const qsizetype longest = i == 0 ? 3 : i == 3 ? 4 : 2;
        if (field.isEmpty() || field.size() > longest ||
            !std::all_of(field.begin(), field.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            return fieldError(reading, notOne);
        }
        values[i] = field.toLongLong();
    }
    const auto [hours, minutes, seconds, frames] = values;
    // Hours have no range check beyond their three digits.
    if (minutes > 59 || seconds > 59) {
        return fieldError(reading, notOne);
    }
    // A ';' is refused without drop-frame counting. Plain ':' is accepted with it.
    if (semicolon && dropped == 0) {
        return fieldError(reading, QStringLiteral("';' marks drop-frame timecode; use ':'."));
    }
    // Frame numbers run from 0 to rate - 1.
    if (frames >= rate) {
        return fieldError(reading, QStringLiteral("at most %1 frames to the second.").arg(rate));
    }
    const int64_t totalMinutes = hours * 60 + minutes;
    // At second 0 of every minute not divisible by 10, the numbers 0 to dropped - 1 do not exist.
    // At 29.97 that rejects 00:01:00;00 and 00:01:00;01. The hours add whole multiples of 60 to
    // totalMinutes, so they leave this test unchanged.
    if (dropped > 0 && seconds == 0 && minutes % 10 != 0 && frames < dropped) {
        return fieldError(reading, QStringLiteral("drop-frame timecode leaves out %1.").arg(text));
    }
    const int64_t count = (totalMinutes * 60 + seconds) * rate + frames;
    // The count less the numbers dropped in each minute except every tenth. Example: 00:01:00;02
    // at rate 30 with 2 dropped counts 60 x 30 + 2 = 1802, less 2 x (1 - 0), which gives 1800.
    return count - dropped * (totalMinutes - totalMinutes / 10);
}

} // namespace

int dropFramesPerMinute(ExactDecimal fps)
{
    // With fewer than two places, "30" and "30.0" are never drop-frame.
    if (fps.places < 2 || fps.places > BeatChartLimits::MostDecimalPlaces) {
        return 0;
    }
    const Wide scale = powerOfTen(fps.places);
    for (const int nominal : {30, 60}) {
        // Compares against nominal x 1000 / 1001 rounded to the text's own places. At 2 places:
        // 3000000 / 1001 = 2997.002 rounds to 2997, which is 29.97. At 3 places it rounds to
        // 29970, which is 29.970.
        if (roundedQuotient(static_cast<Wide>(nominal) * 1000 * scale, 1001) == fps.units) {
            return nominal / 15; // 2 at 29.97, 4 at 59.94
        }
    }
    return 0;
}

QString smpteTimecode(int64_t frames, int64_t rate, int dropped)
{
    int64_t label = frames; // the frame number the timecode spells, counting the left-out numbers
    if (dropped > 0) {
        // A ten-minute block holds one full minute and nine minutes that each lose `dropped`
        // numbers. At rate 30 with 2 dropped, that is 17982 frames, and 1798 frames to each
        // shortened minute.
        const int64_t perTenMinutes = rate * 600 - 9 * dropped;
        const int64_t perMinute = rate * 60 - dropped;
        const int64_t tens = frames / perTenMinutes;
        const int64_t rest = frames % perTenMinutes;
        label += 9 * dropped * tens;
        // The test keeps the numerator non-negative. Example: frames 1800 gives tens 0 and rest
        // 1800, so label becomes 1800 + 2 x (1798 / 1798) = 1802, which is 00:01:00;02. Frames
        // 17982 gives tens 1, so label becomes 18000, which is 00:10:00;00.
        if (rest > dropped) {
            label += dropped * ((rest - dropped) / perMinute);
        }
    }
    const int64_t second = label / rate;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(padded(second / 3600, 2), padded(second / 60 % 60, 2), padded(second % 60, 2),
             dropped > 0 ? QStringLiteral(";") : QStringLiteral(":"), padded(label % rate, frameDigits(rate)));
}

std::optional<ExactDecimal> exactDecimal(QStringView text, int mostPlaces)
{
    // The whole text one number, read as the number boxes read it.
    const QStringView number = withoutBlanks(text);
    const DecimalText scan = scanDecimal(number);
    // The whole text, blanks aside, must be one number with at least one digit.
    if (!scan.hasDigits || scan.end != number.size()) {
        return std::nullopt;
    }
    const bool negative = scan.negative;
    // Leading zeros are dropped. For an all-zero text find_first_not_of gives npos, and std::min
    // turns that into an empty string.
    std::string digits = scan.digits.substr(std::min(scan.digits.find_first_not_of('0'), scan.digits.size()));
    const int64_t fractionDigits = scan.fractionDigits;
    const int64_t exponent = scan.exponent;
    // value = digits x 10^-places; trailing zeros of the digits move into the power of ten.
    int64_t places = fractionDigits - exponent;
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        --places;
    }
    // Any all-zero text, of either sign, is zero at 0 places.
    if (digits.empty()) {
        return ExactDecimal{0, 0};
    }
    if (places < 0) {
        // A negative place count is a whole number ending in zeros, such as "3e4", which gives "3"
        // and -4. Its full length is checked before the zeros are written back out as "30000".
        if (static_cast<int64_t>(digits.size()) - places > MostDigits) {
            return std::nullopt;
        }
        digits.append(static_cast<size_t>(-places), '0');
        places = 0;
    }
    if (places > mostPlaces || static_cast<int64_t>(digits.size()) > MostDigits) {
        return std::nullopt;
    }
    // There are at most 18 digits here, which an int64_t always holds.
    const int64_t units = std::stoll(digits);
    return ExactDecimal{negative ? -units : units, static_cast<int>(places)};
}

// The fields are read in the order of BeatChartField, and the first failure ends the reading. The
// start timecode comes last because it needs the timecode rate and the drop-frame count.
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
    // round(F) with halfway to even: 23.976 gives 24, 29.97 gives 30, 24.5 gives 24 and 25.5 gives
    // 26.
    chart.m_timecodeRate = static_cast<int64_t>(roundedQuotient(chart.m_fps.units, powerOfTen(chart.m_fps.places)));

    const FieldReading beat{BeatChartField::Beat, QStringLiteral("Beat"), texts.beat};
    const QString longestBeat = QStringLiteral("at most %1 frames.").arg(LongestBeat);
    // A lowest of 0 leaves only B > 0 and B <= LongestBeat. The empty too-small message cannot be
    // reached, because lowest x scale is 0.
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
    // A and M are each at most MostBeats, so the product A x M stays within int64_t before this
    // limit on the total is applied.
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

    const int dropped = dropFramesPerMinute(chart.m_fps);
    // The error is filed under the DropFrame field but quotes the frame-rate text, because the
    // rate is what rules drop-frame counting out.
    if (texts.dropFrame && dropped == 0) {
        const FieldReading dropFrame{BeatChartField::DropFrame, QStringLiteral("Drop-frame timecode"), texts.fps};
        return fieldError(dropFrame,
                          QStringLiteral("only at 29.97 and 59.94 fps, not at %1.").arg(texts.fps.trimmed()));
    }
    chart.m_dropFrame = texts.dropFrame;
    chart.m_frameRounding = texts.frameRounding;

    const FieldReading start{BeatChartField::StartTimecode, QStringLiteral("Start timecode"), texts.startTimecode};
    // The dropped count is passed only when drop-frame is chosen, so a ';' in the start timecode
    // is accepted only then.
    const auto startValue = startFrames(start, chart.m_timecodeRate, chart.m_dropFrame ? dropped : 0);
    if (const auto* error = std::get_if<BeatChartError>(&startValue)) {
        return *error;
    }
    chart.m_startFrames = std::get<int64_t>(startValue);
    return chart;
}

std::variant<BeatChart, BeatChartError> BeatChart::makeOfTrack(const BeatChartTexts& texts,
                                                               const std::vector<double>& beatSeconds)
{
    BeatChartTexts grid = texts;
    // Measures is set to "1" so that make() does not judge the user's measures text. The count is
    // worked out from the beats below.
    grid.measures = QStringLiteral("1");
    std::variant<BeatChart, BeatChartError> made = make(grid);
    if (auto* chart = std::get_if<BeatChart>(&made)) {
        // The beat count is checked only after every field has been read. A wrong count is
        // reported under Measures.
        if (beatSeconds.empty() || static_cast<int64_t>(beatSeconds.size()) > BeatChartLimits::MostBeats) {
            return BeatChartError{BeatChartField::Measures,
                                  QStringLiteral("Measures: from 1 to %1 beats.").arg(BeatChartLimits::MostBeats),
                                  QStringLiteral("from 1 to %1 beats.").arg(BeatChartLimits::MostBeats)};
        }
        const auto beats = static_cast<int64_t>(beatSeconds.size());
        // Rounded up: 10 beats at 4 to a measure make 3 measures.
        chart->m_measures = (beats + chart->m_beatsPerMeasure - 1) / chart->m_beatsPerMeasure;
        // The times are held read-only behind a shared pointer, so every copy of the chart refers
        // to the same vector.
        chart->m_beatTimes = std::make_shared<const std::vector<double>>(beatSeconds);
    }
    return made;
}

double BeatChart::fpsValue() const
{
    // A double approximation, used by the track rows and the track's lengths.
    return static_cast<double>(m_fps.units) / static_cast<double>(powerOfTen(m_fps.places));
}

double BeatChart::beatValue() const
{
    return static_cast<double>(m_beat.units) / static_cast<double>(powerOfTen(m_beat.places));
}

BeatChart::Row BeatChart::trackRow(int64_t k) const
{
    const std::vector<double>& times = *m_beatTimes;
    const double fps = fpsValue();
    // The beat's time times F is its position in frames after the first frame. A negative time is
    // clamped to 0.
    const double position = std::max(0.0, times[static_cast<size_t>(k)] * fps);
    // The last beat's length runs one beat B past it. This position is not clamped.
    const double next = k + 1 < rowCount() ? times[static_cast<size_t>(k + 1)] * fps : position + beatValue();
    // The frame a beat goes on, by the chart's rounding, as the rows of a steady grid take it.
    const auto onFrame = [this](double at) {
        // Under the default rounding mode std::nearbyint rounds halfway to even, matching
        // roundedQuotient. Screen takes the floor.
        return static_cast<int64_t>(m_frameRounding == FrameRounding::Nearest ? std::nearbyint(at) : std::floor(at));
    };
    const int64_t frames = onFrame(position);
    Row row;
    row.measure = k / m_beatsPerMeasure + 1;
    row.beat = k % m_beatsPerMeasure + 1;
    row.frame = m_firstFrame + frames;
    row.length = onFrame(next) - frames;
    // A time measured from the sound is good to a hundredth of a frame at most.
    row.exact = shortestText(std::llround((static_cast<double>(m_firstFrame) + position) * 100.0), 2);
    row.seconds = fixedText(std::llround(times[static_cast<size_t>(k)] * 1000.0), SecondsPlaces);
    setFrameCounts(row, frames);
    return row;
}

int64_t BeatChart::framesAt(int64_t k) const
{
    // For Screen, truncation equals floor because the offset is not negative. Example: B = 11.52
    // (1152 at 2 places). At k = 25, 28800 / 100 is exactly 288. At k = 1, Screen gives 11 and
    // Nearest gives 12.
    const Wide offset = static_cast<Wide>(m_beat.units) * k; // B x k in units of 10^-places, not negative
    const Wide scale = powerOfTen(m_beat.places);
    return static_cast<int64_t>(m_frameRounding == FrameRounding::Nearest ? roundedQuotient(offset, scale)
                                                                          : offset / scale);
}

QString BeatChart::secondsAt(int64_t k) const
{
    // B x k / F = (units_B x k / 10^p) / (units_F / 10^q), in thousandths.
    const Wide offset = static_cast<Wide>(m_beat.units) * k;
    // Example: B = 12 and F = 24 at k = 3 give 36 x 1 x 1000 / (1 x 24) = 1500 thousandths, shown
    // as "1.500".
    const Wide thousandths = roundedQuotient(offset * powerOfTen(m_fps.places) * powerOfTen(SecondsPlaces),
                                             powerOfTen(m_beat.places) * m_fps.units);
    return fixedText(static_cast<int64_t>(thousandths), SecondsPlaces);
}

void BeatChart::setFrameCounts(Row& row, int64_t frames) const
{
    row.timecode = timecodeOf(frames);
    // Counted from the first frame at round(F) frames to a second, without drop-frame: 50 frames
    // at rate 24 give "2+02".
    row.secondsFrames = QStringLiteral("%1+%2")
                            .arg(frames / m_timecodeRate)
                            .arg(padded(frames % m_timecodeRate, frameDigits(m_timecodeRate)));
    row.feetFrames = QStringLiteral("%1+%2").arg(frames / FramesPerFoot).arg(padded(frames % FramesPerFoot, 2));
}

QString BeatChart::timecodeOf(int64_t frames) const
{
    // The start offset is added before conversion, so the drop-frame rule applies to the absolute
    // frame count.
    return smpteTimecode(m_startFrames + frames, m_timecodeRate, m_dropFrame ? dropFramesPerMinute(m_fps) : 0);
}

BeatChart::Row BeatChart::row(int64_t k) const
{
    if (m_beatTimes) {
        return trackRow(k);
    }
    const Wide beatScale = powerOfTen(m_beat.places);
    const Wide offset = static_cast<Wide>(m_beat.units) * k; // B x k in units of 10^-places
    const int64_t frames = framesAt(k);
    // Each length is the difference of two rounded frames, so the lengths add up to
    // durationFrames(). With B = 11.52 on Screen, the frames 0, 11 and 23 give lengths 11 and 12.
    const int64_t nextFrames = framesAt(k + 1);

    Row row;
    row.measure = k / m_beatsPerMeasure + 1;
    row.beat = k % m_beatsPerMeasure + 1;
    row.frame = m_firstFrame + frames;
    row.length = nextFrames - frames;

    // S + B x k, in units of 10^-places.
    const Wide exact = static_cast<Wide>(m_firstFrame) * beatScale + offset;
    // More than six places are rounded to six, halfway to even. Example: 9 places are divided by
    // 10^3.
    if (m_beat.places > ExactPlaces) {
        row.exact = shortestText(static_cast<int64_t>(roundedQuotient(exact, powerOfTen(m_beat.places - ExactPlaces))),
                                 ExactPlaces);
    } else {
        // Example: S = 1, B = 11.52 and k = 1 give 100 + 1152 = 1252, which is shown as "12.52".
        row.exact = shortestText(static_cast<int64_t>(exact), m_beat.places);
    }

    row.seconds = secondsAt(k);

    // Counted from the start timecode (00:00:00:00 unless given) at the first frame; the hours grow past 99 rather
    // than wrap, so that no two rows of a long chart share a timecode.
    setFrameCounts(row, frames);
    return row;
}

int64_t BeatChart::beatSample(int64_t k, int64_t rate) const
{
    if (m_beatTimes) {
        // For k equal to rowCount(), the end lies one beat B / F seconds after the last beat.
        // std::llround rounds halfway away from zero.
        const double seconds =
            k < rowCount() ? (*m_beatTimes)[static_cast<size_t>(k)] : m_beatTimes->back() + beatValue() / fpsValue();
        return std::llround(std::max(0.0, seconds) * static_cast<double>(rate));
    }
    // The sample is B x k x 10^q x rate / (10^p x units_F). Example: B = 12, F = 24, k = 1 at
    // 48000 give 12 x 48000 / 24 = 24000.
    const Wide numerator = static_cast<Wide>(m_beat.units) * k * powerOfTen(m_fps.places) * rate;
    return static_cast<int64_t>(roundedQuotient(numerator, powerOfTen(m_beat.places) * m_fps.units));
}

double BeatChart::lengthSeconds() const
{
    if (m_beatTimes) {
        // A track's length runs to one beat past its last beat.
        return m_beatTimes->back() + beatValue() / fpsValue();
    }
    const double frames = static_cast<double>(m_beat.units) * static_cast<double>(rowCount()) /
                          static_cast<double>(powerOfTen(m_beat.places));
    return frames / (static_cast<double>(m_fps.units) / static_cast<double>(powerOfTen(m_fps.places)));
}

QStringList BeatChart::columnNames()
{
    // The order of these names matches the order of the cells that rowTexts() gives.
    return {QStringLiteral("measure"), QStringLiteral("beat"),       QStringLiteral("frame"),
            QStringLiteral("exact"),   QStringLiteral("seconds"),    QStringLiteral("timecode"),
            QStringLiteral("length"),  QStringLiteral("sec+frames"), QStringLiteral("feet+frames")};
}

QStringList BeatChart::rowTexts(int64_t k) const
{
    // Each call works out the whole row afresh, by row(), for a grid or for a track.
    const Row r = row(k);
    return {QString::number(r.measure),
            QString::number(r.beat),
            QString::number(r.frame),
            r.exact,
            r.seconds,
            r.timecode,
            QString::number(r.length),
            r.secondsFrames,
            r.feetFrames};
}

} // namespace tickwright
