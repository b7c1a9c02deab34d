// SPDX-License-Identifier: MIT
#pragma once

// The click track of a beat chart: a WAV file to lay under the picture in an animation or editing program.
//
// 48 kHz, 16-bit PCM, mono. Beat k's tone starts at sample round(B x k / F x 48000), counted from sample 0 at the
// first frame; it is the metronome's tone (one frame long by the metronome's length rule, with its fades), 800 Hz
// on each measure's first beat and 730 Hz on the others. A tone longer than its beat (a beat of barely more than a
// frame, since the tone's whole milliseconds can be a little longer than the frame) ends where the next one starts,
// so that every tone starts on its sample and sounds alone; the file lasts B x A x M frames exactly, and the last
// tone ends there at the latest.

#include "tempo/beat_chart.h"

#include <QString>
#include <functional>
#include <optional>

namespace tickwright {

inline constexpr int ClickTrackSampleRate = 48000;
inline constexpr double LongestClickTrackSeconds = 3600.0;

// Why this chart cannot be a click track (beat below 1 frame, longer than 1 hour, more than 100000 beats), or
// nothing when it can. One line a user reads.
std::optional<QString> clickTrackRefusal(const BeatChart& chart);

enum class ClickTrackOutcome { Written, Refused, Failed, Cancelled };
struct ClickTrackResult {
    ClickTrackOutcome outcome;
    QString message; // empty when written; else the one line a user reads ("Cancelled." for a cancel)
};

// Writes the WAV of `chart` to `path` through a temporary file beside it, renamed over it at the end (QSaveFile).
// `progress` is called after every block of samples with the fraction done (0..1) and returns false to cancel. On a
// refusal, a failure or a cancel, no file and no partial file is left at `path`, and a file that was there before is
// left as it was.
ClickTrackResult writeClickTrack(const BeatChart& chart, const QString& path,
                                 const std::function<bool(double fraction)>& progress = {});

// The samples [first, first + count) of the click track of `chart`, as the file holds them after its header; a
// chart that clickTrackRefusal refuses gives silence.
std::vector<int16_t> clickTrackSamples(const BeatChart& chart, int64_t first, int64_t count);

// The number of samples of the click track of `chart`: round(B x A x M / F x 48000).
int64_t clickTrackLength(const BeatChart& chart);

} // namespace tickwright
