// SPDX-License-Identifier: MIT
#include "app/soundtrack/soundtrack_reading.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tickwright {

namespace {

// The share of the time the reading takes of the whole; the analysis takes the rest.
constexpr double ReadingShare = 0.9;
// Frames asked for in each read. The interleaved block buffer holds `BlockFrames` x channels
// samples.
constexpr int64_t BlockFrames = 8192;
// Quieter than any recording's noise floor (-80 dB): a file of this and less holds only silence.
constexpr float SilenceLevel = 1e-4f;

// The channels' mean of each frame. Mono and stereo, nearly every soundtrack, in loops of their own that the
// compiler makes quick: the reading of a 4-minute track should take well under a second.
void downmix(const float* frames, int channels, size_t count, float* mono)
{
    // Samples are interleaved frame by frame: channel c of frame f is at f x channels + c. The
    // mono and stereo branches give the same mean as the general loop.
    if (channels == 1) {
        std::copy(frames, frames + count, mono);
    } else if (channels == 2) {
        for (size_t f = 0; f < count; ++f) {
            mono[f] = 0.5f * (frames[2 * f] + frames[2 * f + 1]);
        }
    } else {
        const float share = 1.0f / static_cast<float>(channels);
        for (size_t f = 0; f < count; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += frames[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            }
            mono[f] = sum * share;
        }
    }
}

// The reader's own problem and sentence are kept; only the outer kind is set to `File`.
SoundtrackFailure fileFailure(const SoundFileFailure& failure)
{
    return {SoundtrackProblem::File, failure.problem, failure.reason};
}

} // namespace

QString noSteadyBeatReason()
{
    return QCoreApplication::translate("Soundtrack", "No steady beat was found in it.");
}

// Control flows as: open, read blocks until a read returns 0, downmix each block, gather peaks and
// the loudest sample, and feed the analyser. After that come the silence check and `finish`.
// Cancel is looked at before every block and again after the analysis.
std::variant<Soundtrack, SoundtrackFailure> readSoundtrack(SoundFileReader& reader, const QString& path,
                                                           const std::atomic<bool>& cancel,
                                                           const std::function<void(double)>& progress)
{
    const auto cancelled = [] {
        return SoundtrackFailure{SoundtrackProblem::Cancelled, SoundFileProblem::Damaged,
                                 QCoreApplication::translate("Soundtrack", "The reading was cancelled.")};
    };
    if (auto failure = reader.open(path)) {
        return fileFailure(*failure);
    }
    Soundtrack track;
    track.path = path;
    track.sampleRate = reader.sampleRate();
    track.channels = reader.channels();
    // The stretch is at least 1 frame: a stretch of 0 would make `take` below 0 and the stretch
    // loop would never advance. At 44100 Hz it is 441 frames.
    track.framesPerPeak = std::max<int64_t>(1, std::llround(PeakSeconds * track.sampleRate));
    const int64_t stated = reader.lengthFrames();
    if (stated > 0) {
        // The stated length only sizes the reservation; reading goes on past it. For example,
        // 441000 frames / 441 + 2 = 1002 slots, with the extra two covering a partial last
        // stretch.
        const auto peaks = static_cast<size_t>(stated / track.framesPerPeak + 2);
        track.peakLow.reserve(peaks);
        track.peakHigh.reserve(peaks);
    }
    BeatAnalyser analyser(track.sampleRate);
    std::vector<float> block(static_cast<size_t>(BlockFrames * track.channels));
    std::vector<float> mono(static_cast<size_t>(BlockFrames));
    float low = 0.0f;
    float high = 0.0f;
    int64_t inPeak = 0;
    float loudest = 0.0f;
    int64_t frames = 0;
    for (;;) {
        if (cancel.load()) {
            return cancelled();
        }
        const SoundFileRead got = reader.read(block);
        if (const auto* failure = std::get_if<SoundFileFailure>(&got)) {
            return fileFailure(*failure);
        }
        const int64_t count = std::get<int64_t>(got);
        if (count == 0) {
            break;
        }
        const auto n = static_cast<size_t>(count);
        downmix(block.data(), track.channels, n, mono.data());
        // The loudest sample, and the peaks of the picture, each stretch at a time.
        for (size_t f = 0; f < n;) {
            // A stretch may span blocks. `inPeak`, `low` and `high` carry over to the next block,
            // and `take` is the smaller of what is left of the block and what completes the
            // stretch.
            const size_t take = std::min(n - f, static_cast<size_t>(track.framesPerPeak - inPeak));
            // A new stretch starts from its own first sample, not 0, so a stretch of all-positive
            // samples keeps its true low.
            if (inPeak == 0) {
                low = mono[f];
                high = mono[f];
            }
            for (size_t i = f; i < f + take; ++i) {
                const float v = mono[i];
                low = v < low ? v : low;
                high = v > high ? v : high;
            }
            // Taken over each stretch's extremes, this equals the largest absolute mixed sample
            // read so far.
            loudest = std::max({loudest, std::abs(low), std::abs(high)});
            inPeak += static_cast<int64_t>(take);
            f += take;
            // Only a full stretch is stored here; a partial one waits for the next block.
            if (inPeak == track.framesPerPeak) {
                track.peakLow.push_back(low);
                track.peakHigh.push_back(high);
                inPeak = 0;
            }
        }
        analyser.feed(std::span<const float>(mono.data(), static_cast<size_t>(count)));
        frames += count;
        if (progress) {
            // Where more frames have been read than stated, the frames read are the divisor, so
            // the figure never passes `ReadingShare`. An unknown length reports 0. For example,
            // 500 of 1000 stated frames gives 0.45.
            const double expected = stated > 0 ? static_cast<double>(std::max(stated, frames)) : 0.0;
            progress(expected > 0.0 ? ReadingShare * static_cast<double>(frames) / expected : 0.0);
        }
    }
    // A partial last stretch is still stored, so the picture reaches the track's end.
    if (inPeak > 0) {
        track.peakLow.push_back(low);
        track.peakHigh.push_back(high);
    }
    track.frames = frames;
    track.seconds = static_cast<double>(frames) / track.sampleRate;
    // Silence is judged on the mix and fails before the analysis runs.
    if (loudest < SilenceLevel) {
        return SoundtrackFailure{SoundtrackProblem::Silence, SoundFileProblem::Damaged,
                                 QCoreApplication::translate("Soundtrack", "It holds only silence.")};
    }
    // The analysis's own 0..1 is clamped and mapped onto the last tenth, 0.9..1.
    track.beats = analyser.finish(&cancel, [&](double done) {
        if (progress) {
            progress(ReadingShare + (1.0 - ReadingShare) * std::clamp(done, 0.0, 1.0));
        }
    });
    // A cancel during the analysis discards everything read.
    if (cancel.load()) {
        return cancelled();
    }
    if (progress) {
        progress(1.0);
    }
    return track;
}

} // namespace tickwright
