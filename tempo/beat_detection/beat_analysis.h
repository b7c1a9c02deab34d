// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tickwright {

// What the analysis of a whole soundtrack found.
struct BeatAnalysisResult {
    bool steady = false;             // false: no steady beat (speech, rubato, silence); the rest is then empty
    double bpm = 0.0;                // the tempo a musician counts, 40..240
    double firstBeatSeconds = 0.0;   // from the track's first sample
    std::vector<double> beatSeconds; // every beat, in order
    double confidence = 0.0;         // 0..1
};

class OnsetEnvelope;

// Finds the steady tempo, the first beat and every beat of a track.
//
// Feed it the whole track in order, block by block, as mono float samples (-1..1) at the rate given; blocks may
// be of any length, including 0. It keeps only a reduced onset envelope (a few hundred values a second), never
// the samples, so an hour of audio costs a few megabytes. finish() then analyses it once; it runs for well under
// a second on a four-minute track and calls `progress` (0..1) now and then from the calling thread. If `cancel`
// becomes true it returns soon with an empty, unsteady result. feed() after finish() is ignored.
//
// Not thread-safe: one thread feeds and finishes (any thread, not necessarily the window's).
class BeatAnalyser {
public:
    explicit BeatAnalyser(double sampleRate);
    ~BeatAnalyser();
    BeatAnalyser(const BeatAnalyser&) = delete;
    BeatAnalyser& operator=(const BeatAnalyser&) = delete;

    void feed(std::span<const float> monoSamples);
    BeatAnalysisResult finish(const std::atomic<bool>* cancel = nullptr, std::function<void(double)> progress = {});

    // The samples fed so far, and their length in seconds.
    std::int64_t samplesFed() const { return samplesFed_; }
    double secondsFed() const;

private:
    double sampleRate_;
    std::int64_t samplesFed_ = 0;
    bool finished_ = false;
    std::unique_ptr<OnsetEnvelope> envelope_;
};

} // namespace tickwright
