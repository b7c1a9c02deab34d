// SPDX-License-Identifier: MIT
#pragma once

// The click track as a WAV file: 48 kHz, 16-bit PCM, mono, the samples of tempo/click_track.h after a 44-byte header.

#include "tempo/beat_chart.h"

#include <QString>
#include <functional>

namespace tickwright {

enum class ClickTrackOutcome { Written, Refused, Failed, Cancelled };
struct ClickTrackResult {
    ClickTrackOutcome outcome;
    QString message; // empty when written; else the one line a user reads ("Cancelled." for a cancel)
};

// Writes the WAV of `chart` to `path` ("-" for the standard output) through saveFile. `progress` is called after
// every block of samples with the fraction done (0..1) and returns false to cancel. On a refusal, a failure or a
// cancel, no file and no partial file is left at `path`, and a file that was there before is left as it was.
ClickTrackResult writeClickTrack(const BeatChart& chart, const QString& path,
                                 const std::function<bool(double fraction)>& progress = {});

} // namespace tickwright
