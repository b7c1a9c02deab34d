// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tickwright {

// The onset envelope of a track, built as the samples come: the spectral flux of its short spectra (how much the
// log magnitude of each frequency rises from one frame to the next, summed over the frequencies), a few hundred
// values a second. The samples are first averaged down to 16..24 kHz, where the attacks of notes and drums still
// stand out, and then cut into Hann windows of about 23 ms, a quarter window apart.
//
// Frame i's window ends at internal sample (i + 1) * hop; the track is taken to be silent before its first
// sample, so an attack at sample 0 is seen.
class OnsetEnvelope {
public:
    explicit OnsetEnvelope(double sampleRate);

    void feed(std::span<const float> samples);

    // The flux of each frame so far, and the seconds between frames.
    const std::vector<float>& flux() const { return flux_; }
    double frameSeconds() const { return hop_ / rate_; }
    // The time of frame i's onset: where an attack stands that makes frame i's flux rise most.
    double onsetSeconds(double frame) const;
    // The internal rate and window, for the tests.
    double internalRate() const { return rate_; }
    int windowSize() const { return size_; }

private:
    void addInternal(float sample);
    void analyseFrame();

    double rate_ = 0.0;       // the internal rate, after averaging
    int decimation_ = 1;      // input samples averaged into one internal sample
    int size_ = 512;          // the window, a power of 2
    int hop_ = 128;           // size_ / 4
    float sum_ = 0.0f;        // of the input samples being averaged
    int summed_ = 0;          // how many
    std::vector<float> ring_; // the last size_ internal samples, ring_[written_ % size_] the oldest
    std::int64_t written_ = 0;
    int sinceFrame_ = 0;
    std::vector<float> window_;
    std::vector<float> previous_;                // last frame's log magnitudes
    std::vector<float> levels_;                  // this frame's
    std::vector<float> work_;                    // the windowed frame, then the spectrum
    std::vector<float> cosines_, sines_;         // the complex transform's turns, of size_ / 2 points
    std::vector<float> realCosines_, realSines_; // the turns that make its halves one real spectrum
    std::vector<int> reversed_;
    std::vector<float> flux_;
};

} // namespace tickwright
