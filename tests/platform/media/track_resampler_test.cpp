// SPDX-License-Identifier: MIT
// The track made ready for the tone stream by the system's library: a moment of the track comes out at the same
// moment at the stream's rate, to a sample of the track, whatever the rates and channels, fed a block at a time as
// the tone thread feeds it.

#include "platform/media/track_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

TEST(TrackResampler, AMarkComesOutAtItsMomentAndTheLengthIsKept)
{
    struct Row {
        int rate;
        int channels;
    };
    const Row rows[] = {{44100, 2}, {48000, 2}, {22050, 1}, {96000, 6}, {8000, 1}};
    constexpr int StreamRate = 48000;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, " << row.channels << " channels");
        const std::unique_ptr<TrackResampler> resampler = makeTrackResampler(row.rate, row.channels, StreamRate);
        ASSERT_NE(resampler, nullptr);
        // One second, a short burst on every channel at a tenth of it.
        const int64_t mark = row.rate / 10;
        std::vector<float> track(static_cast<size_t>(row.rate * row.channels), 0.0f);
        for (int64_t f = mark; f < mark + row.rate / 1000; ++f) {
            for (int c = 0; c < row.channels; ++c) {
                track[static_cast<size_t>(f * row.channels + c)] = 0.8f;
            }
        }
        std::vector<float> out;
        const size_t block = static_cast<size_t>(1000 * row.channels);
        for (size_t at = 0; at < track.size(); at += block) {
            const size_t count = std::min(block, track.size() - at);
            ASSERT_TRUE(resampler->convert(std::span<const float>(track).subspan(at, count), out));
        }
        ASSERT_TRUE(resampler->finish(out));
        // The length to 2 ms: Media Foundation's resampler under Wine keeps back a few samples of its end.
        EXPECT_LE(std::abs(static_cast<int64_t>(out.size()) - StreamRate), StreamRate / 500);
        // The burst's first sample above half its level: where it began, within a sample of the track.
        const auto rise = std::find_if(out.begin(), out.end(), [](float v) { return v > 0.2f; });
        ASSERT_NE(rise, out.end());
        EXPECT_LE(std::abs(static_cast<int64_t>(rise - out.begin()) - StreamRate / 10), StreamRate / row.rate + 1);
    }
}

} // namespace
} // namespace tickwright
