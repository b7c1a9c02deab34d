// SPDX-License-Identifier: MIT
#include "tempo/export/wav.h"

#include "tempo/click_track.h"
#include "tempo/export/save_file.h"

#include <QIODevice>
#include <QStringLiteral>
#include <QtEndian>
#include <algorithm>
#include <array>

namespace tickwright {

namespace {

// Samples are made and written 65536 at a time, so memory stays the same whatever the length, and
// `progress` is called once a block; at the 48 kHz of wav.h a block is about 1.37 s of sound.
constexpr int64_t BlockSamples = 1 << 16;
constexpr int BytesPerSample = 2;

// The 44-byte header of a 16-bit mono PCM WAV file of `samples` samples.
QByteArray wavHeader(int64_t samples)
{
    // The data chunk's size, two bytes a sample: 48000 samples give 96000 bytes.
    const auto dataBytes = static_cast<uint32_t>(samples * BytesPerSample);
    QByteArray header;
    // WAV stores every number little-endian; these helpers append a value's bytes in that order
    // whatever the host's byte order.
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
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data chunk's header (8), which make 36, plus the data; 96000 data bytes give 96036, in a
    // file of 96044 bytes.
    put32(36 + dataBytes);
    header.append("WAVEfmt ", 8);
    put32(16); // the size of the format chunk
    put16(1);  // PCM
    put16(1);  // mono
    put32(ClickTrackSampleRate);
    // For mono 16-bit the byte rate is the sample rate times 2, for example 48000 × 2 = 96000.
    put32(ClickTrackSampleRate * BytesPerSample); // bytes a second
    put16(BytesPerSample);                        // bytes a sample frame
    put16(8 * BytesPerSample);                    // bits a sample
    header.append("data", 4);
    put32(dataBytes);
    return header;
}

} // namespace

ClickTrackResult writeClickTrack(const BeatChart& chart, const QString& path,
                                 const std::function<bool(double fraction)>& progress)
{
    // The refusal is checked before saveFile is reached, so a refused chart never opens anything
    // at `path`.
    if (const std::optional<QString> refusal = clickTrackRefusal(chart)) {
        return {ClickTrackOutcome::Refused, *refusal};
    }
    // The length is read once, so the header's sizes and the loop's bound agree.
    const int64_t total = clickTrackLength(chart);
    const SaveResult saved = saveFile(path, [&](QIODevice& device) {
        if (!writeAll(device, wavHeader(total))) {
            return true; // the failure is the device's, and saveFile tells it
        }
        QByteArray bytes;
        // The last block is the rest: 100000 samples go as 65536, then 34464.
        for (int64_t first = 0; first < total; first += BlockSamples) {
            const int64_t count = std::min(BlockSamples, total - first);
            const std::vector<int16_t> samples = clickTrackSamples(chart, first, count);
            bytes.resize(static_cast<qsizetype>(count * BytesPerSample));
            qToLittleEndian<int16_t>(samples.data(), static_cast<qsizetype>(count), bytes.data());
            if (!writeAll(device, bytes)) {
                return true;
            }
            // The fraction reaches exactly 1 after the last block; a false from `progress` makes
            // the writer return false, which comes back from saveFile as a cancel.
            if (progress && !progress(static_cast<double>(first + count) / static_cast<double>(total))) {
                return false;
            }
        }
        return true;
    });
    switch (saved.outcome) {
    case SaveOutcome::Written:
        return {ClickTrackOutcome::Written, {}};
    case SaveOutcome::Cancelled:
        return {ClickTrackOutcome::Cancelled, saved.message};
    case SaveOutcome::Failed:
        break;
    }
    return {ClickTrackOutcome::Failed, saved.message};
}

} // namespace tickwright
