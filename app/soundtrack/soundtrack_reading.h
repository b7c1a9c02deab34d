// SPDX-License-Identifier: MIT
#pragma once

// A soundtrack read and analysed in one pass over its file: its format and length, the peaks its picture is drawn
// from, and its beat. The samples themselves are never kept: an hour costs the analysis's envelope and the peaks.
// Runs on any thread; the window runs it off its own.

#include "platform/media/sound_file_reader.h"
#include "tempo/beat_detection/beat_analysis.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace tickwright {

struct Soundtrack {
    QString path;
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;
    double seconds = 0.0;
    // The lowest and highest sample of the channels' mix in each stretch of framesPerPeak frames, in order.
    int64_t framesPerPeak = 1;
    std::vector<float> peakLow;
    std::vector<float> peakHigh;
    BeatAnalysisResult beats; // not steady: no steady beat found, which the caller tells
};

enum class SoundtrackProblem { File, Silence, Cancelled };

struct SoundtrackFailure {
    SoundtrackProblem problem = SoundtrackProblem::File;
    SoundFileProblem fileProblem = SoundFileProblem::Damaged; // for SoundtrackProblem::File
    QString reason;                                           // one sentence, without the file's name
};

// A stretch of a peak: a hundredth of a second, which draws an hour in 360000 pairs (under 3 MB).
inline constexpr double PeakSeconds = 0.01;

// Reads `path` with `reader` to its end, feeding the analysis as it goes, then analyses it. `progress` is told
// 0..1 now and then (from the calling thread); when `cancel` becomes true it ends soon with Cancelled.
std::variant<Soundtrack, SoundtrackFailure> readSoundtrack(SoundFileReader& reader, const QString& path,
                                                           const std::atomic<bool>& cancel,
                                                           const std::function<void(double)>& progress = {});

// The sentence for a track without a steady beat.
QString noSteadyBeatReason();

} // namespace tickwright
