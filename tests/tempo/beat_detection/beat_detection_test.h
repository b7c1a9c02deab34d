// SPDX-License-Identifier: MIT
#pragma once

#include "tempo/beat_detection/beat_analysis.h"
#include "tests/support/rendered_tracks.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <span>
#include <sstream>

namespace tickwright::testing {

// The track fed block by block, as a reader of a file would, then analysed.
inline BeatAnalysisResult analyseTrack(const tracks::RenderedTrack& track, std::size_t block = 4096)
{
    BeatAnalyser analyser(track.sampleRate);
    const std::span<const float> samples(track.mono);
    for (std::size_t at = 0; at < samples.size(); at += block) {
        analyser.feed(samples.subspan(at, std::min(block, samples.size() - at)));
    }
    return analyser.finish();
}

// The figures the analysis must reach on a track with a steady beat: the tempo within 0.05 % (and so neither half
// nor double), the first beat within 10 ms, and each beat written matched by one found within 20 ms, no more and
// no fewer.
inline ::testing::AssertionResult meetsFigures(const BeatAnalysisResult& found, const tracks::RenderedTrack& track)
{
    if (!found.steady) {
        return ::testing::AssertionFailure() << "no steady beat found";
    }
    std::ostringstream why;
    const double tempoError = std::abs(found.bpm - track.bpm) / track.bpm;
    if (tempoError > 0.0005) {
        why << "tempo " << found.bpm << " for " << track.bpm << "; ";
    }
    const double firstError = std::abs(found.firstBeatSeconds - track.beats.front());
    if (firstError > 0.010) {
        why << "first beat " << found.firstBeatSeconds << " s for " << track.beats.front() << " s; ";
    }
    if (found.beatSeconds.size() != track.beats.size()) {
        why << found.beatSeconds.size() << " beats for " << track.beats.size() << "; ";
    } else {
        for (std::size_t i = 0; i < track.beats.size(); ++i) {
            if (std::abs(found.beatSeconds[i] - track.beats[i]) > 0.020) {
                why << "beat " << i << " at " << found.beatSeconds[i] << " s for " << track.beats[i] << " s; ";
                break;
            }
        }
    }
    if (found.confidence < 0.5 || found.confidence > 1.0) {
        why << "confidence " << found.confidence << "; ";
    }
    if (!why.str().empty()) {
        return ::testing::AssertionFailure() << why.str();
    }
    return ::testing::AssertionSuccess();
}

} // namespace tickwright::testing
