// SPDX-License-Identifier: MIT
#include "tempo/click_track.h"

#include "platform/sound/tone_synthesis.h"
#include "tempo/tones.h"

#include <QSaveFile>
#include <QStringLiteral>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>

namespace tickwright {

namespace {

// A block of 65536 samples is 128 KiB of data; samples are rendered, written and reported to
// `progress` one block at a time.
constexpr int64_t BlockSamples = 1 << 16;
constexpr int BytesPerSample = 2;

// The metronome's tone length for the chart's frame rate, which the chart's limits keep usable (1 to 1000 ms).
int32_t toneMs(const BeatChart& chart)
{
    return toneLengthMs(chart.fpsText()).value_or(0);
}

// The 44-byte header of a 16-bit mono PCM WAV file of `samples` samples.
QByteArray wavHeader(int64_t samples)
{
    // WAV size fields are 32 bits wide. An hour, which is the most that clickTrackRefusal lets
    // through, is 172,800,000 samples or 345,600,000 bytes, well within range.
    const auto dataBytes = static_cast<uint32_t>(samples * BytesPerSample);
    QByteArray header;
    const auto put32 = [&header](uint32_t value) {
        std::array<char, 4> bytes{};
        qToLittleEndian(value, bytes.data());
        header.append(bytes.data(), 4);
    };
    const auto put16 = [&header](uint16_t value) {
        std::array<char, 2> bytes{};
        qToLittleEndian(value, bytes.data());
        header.append(bytes.data(), 2);
    };
    header.append("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 4 for "WAVE", 24 for the format chunk
    // with its header, and 8 for the data chunk's header, 36 in all.
    put32(36 + dataBytes);
    header.append("WAVEfmt ", 8);
    put32(16); // the size of the format chunk
    put16(1);  // PCM
    put16(1);  // mono
    put32(ClickTrackSampleRate);
    put32(ClickTrackSampleRate * BytesPerSample); // bytes a second
    put16(BytesPerSample);                        // bytes a sample frame
    put16(8 * BytesPerSample);                    // bits a sample
    header.append("data", 4);
    put32(dataBytes);
    return header;
}

// The whole of `bytes`: a write to a disk that fills up takes part of them first, and only the next one says why it
// takes no more.
bool writeAll(QSaveFile& file, const QByteArray& bytes)
{
    // Each pass moves `done` on by what the write took; a write that takes nothing or fails ends
    // the loop with false.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            return false;
        }
        done += static_cast<qsizetype>(written);
    }
    return true;
}

ClickTrackResult failed(const QString& path, const QString& why)
{
    return {ClickTrackOutcome::Failed, QStringLiteral("Could not write \"%1\": %2.").arg(path, why)};
}

} // namespace

std::optional<QString> clickTrackRefusal(const BeatChart& chart)
{
    // A beat below one frame has fewer units than 10^places. For example, 0.95 frames is units 95
    // with places 2, below 100, and is refused; exactly 1.00 is taken.
    const ExactDecimal beat = chart.beat();
    int64_t scale = 1;
    for (int i = 0; i < beat.places; ++i) {
        scale *= 10;
    }
    if (beat.units < scale) {
        return QStringLiteral("A click track needs a beat of at least 1 frame: its tones are a frame long.");
    }
    if (chart.rowCount() > BeatChartLimits::MostBeats) {
        return QStringLiteral("A click track has at most %1 beats.").arg(BeatChartLimits::MostBeats);
    }
    // The exact sample count decides, so that a track of exactly an hour is taken.
    if (clickTrackLength(chart) > static_cast<int64_t>(LongestClickTrackSeconds) * ClickTrackSampleRate) {
        return QStringLiteral("A click track lasts at most 1 hour; this one would last %1 minutes.")
            .arg(static_cast<int64_t>(std::ceil(chart.lengthSeconds() / 60.0)));
    }
    return std::nullopt;
}

int64_t clickTrackLength(const BeatChart& chart)
{
    // The start of the beat one past the last is where the last beat ends, and so the track's
    // length.
    return chart.beatSample(chart.rowCount(), ClickTrackSampleRate);
}

std::vector<int16_t> clickTrackSamples(const BeatChart& chart, int64_t first, int64_t count)
{
    // The vector is sized before any check, so a refused chart still gets `count` zeros, and a
    // negative count gets an empty vector.
    std::vector<int16_t> samples(static_cast<size_t>(std::max<int64_t>(count, 0)), 0);
    if (count <= 0 || clickTrackRefusal(chart)) {
        return samples;
    }
    const int64_t total = clickTrackLength(chart);
    const int64_t beats = chart.rowCount();
    const int32_t ms = toneMs(chart);
    const int64_t toneSamples = toneSampleCount(ms, ClickTrackSampleRate);
    const int64_t last = first + count;

    // The beat sounding at `first`: a guess from the mean beat, put right on the exact starts.
    const double perBeat = static_cast<double>(total) / static_cast<double>(beats);
    // Example: a total of 480000 samples over 10 beats gives 48000 a beat, so `first` = 100000
    // guesses beat 2. The two loops then walk down while that beat starts after `first`, and up
    // while the next one starts at or before it. The clamp keeps the guess inside 0..beats-1.
    int64_t k = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(first) / perBeat), 0, beats - 1);
    while (k > 0 && chart.beatSample(k, ClickTrackSampleRate) > first) {
        --k;
    }
    while (k + 1 < beats && chart.beatSample(k + 1, ClickTrackSampleRate) <= first) {
        ++k;
    }
    for (; k < beats; ++k) {
        const int64_t start = chart.beatSample(k, ClickTrackSampleRate);
        if (start >= last) {
            break;
        }
        // The tone stops at the earliest of its own length, the next beat's start and the track's
        // end, so tones never overlap and never run past the file.
        const int64_t end = std::min({start + toneSamples, chart.beatSample(k + 1, ClickTrackSampleRate), total});
        // The tone is clipped to the requested window; `from` >= `to` when it ended before
        // `first`.
        const int64_t from = std::max(start, first);
        const int64_t to = std::min(end, last);
        if (from >= to) {
            continue;
        }
        // With 4 beats a measure, beats 0, 4, 8 and so on get the accent tone.
        const int32_t hz = k % chart.beatsPerMeasure() == 0 ? AccentHz : BeatHz;
        // The synthesizer is asked for the tone's part starting `from - start` samples in, so a
        // tone cut by a block boundary is rendered in two calls, each placed at its own offset.
        const std::vector<int16_t> tone = synthesizeTone(hz, ms, ClickTrackSampleRate, from - start, to - from);
        std::copy(tone.begin(), tone.end(), samples.begin() + (from - first));
    }
    return samples;
}

ClickTrackResult writeClickTrack(const BeatChart& chart, const QString& path,
                                 const std::function<bool(double fraction)>& progress)
{
    if (const std::optional<QString> refusal = clickTrackRefusal(chart)) {
        return {ClickTrackOutcome::Refused, *refusal};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failed(path, file.errorString());
    }
    const int64_t total = clickTrackLength(chart);
    // The header goes first because the total length is known before any sample is made.
    if (!writeAll(file, wavHeader(total))) {
        const QString why = file.errorString();
        // The error text is read before cancelWriting, which discards the temporary file and
        // leaves `path` untouched.
        file.cancelWriting();
        return failed(path, why);
    }
    QByteArray bytes;
    for (int64_t first = 0; first < total; first += BlockSamples) {
        // The last block is shorter: a total of 100000 gives blocks of 65536 and 34464.
        const int64_t count = std::min(BlockSamples, total - first);
        const std::vector<int16_t> samples = clickTrackSamples(chart, first, count);
        bytes.resize(static_cast<qsizetype>(count * BytesPerSample));
        qToLittleEndian<int16_t>(samples.data(), static_cast<qsizetype>(count), bytes.data());
        if (!writeAll(file, bytes)) {
            const QString why = file.errorString();
            file.cancelWriting();
            return failed(path, why);
        }
        // After the first of those two blocks the fraction is 65536 / 100000 ≈ 0.655; the last
        // block always reports 1.0.
        if (progress && !progress(static_cast<double>(first + count) / static_cast<double>(total))) {
            file.cancelWriting();
            return {ClickTrackOutcome::Cancelled, QStringLiteral("Cancelled.")};
        }
    }
    // commit() puts the temporary file in the place of `path`; only here does the new track
    // appear.
    if (!file.commit()) {
        return failed(path, file.errorString());
    }
    return {ClickTrackOutcome::Written, {}};
}

} // namespace tickwright
