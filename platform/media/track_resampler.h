// SPDX-License-Identifier: MIT
#pragma once

// A soundtrack's samples made ready for the tone stream: its channels mixed to one and its rate turned into the
// stream's, through the system's library (libswresample on Linux, Media Foundation's resampler on Windows). The
// track's first sample stays the first one out: a sample at a moment of the track comes out at that moment.
//
// Used on one thread at a time, as the reader it follows is.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tickwright {

class TrackResampler {
public:
    virtual ~TrackResampler() = default;

    // Takes `frames` interleaved frames of the track's channels and appends the mono samples they give at the
    // stream's rate to `out`. False when the library fails, which ends the track's playing.
    virtual bool convert(std::span<const float> frames, std::vector<float>& out) = 0;
    // The track has ended: appends what the library still holds.
    virtual bool finish(std::vector<float>& out) = 0;
};

// Nothing where the library cannot convert these.
std::unique_ptr<TrackResampler> makeTrackResampler(int trackRate, int channels, int streamRate);

} // namespace tickwright
