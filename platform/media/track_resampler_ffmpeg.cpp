// SPDX-License-Identifier: MIT
#include "platform/media/track_resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace tickwright {

namespace {

// Holds one SwrContext set up to turn the track's interleaved float frames into mono float samples
// at the stream's rate. It frees the context when destroyed, so copying and assigning are deleted
// to keep that free from happening twice.
class SwrTrackResampler final : public TrackResampler {
public:
    SwrTrackResampler(SwrContext* context, int channels) : m_context(context), m_channels(channels) {}
    ~SwrTrackResampler() override { swr_free(&m_context); }
    SwrTrackResampler(const SwrTrackResampler&) = delete;
    SwrTrackResampler& operator=(const SwrTrackResampler&) = delete;

    bool convert(std::span<const float> frames, std::vector<float>& out) override
    {
        // Only whole frames are counted, and a trailing partial frame is dropped: 10 floats of 3
        // channels give 3 frames.
        const auto count = static_cast<int>(frames.size() / static_cast<size_t>(m_channels));
        return run(count == 0 ? nullptr : reinterpret_cast<const uint8_t*>(frames.data()), count, out);
    }

    bool finish(std::vector<float>& out) override { return run(nullptr, 0, out); }

private:
    bool run(const uint8_t* in, int count, std::vector<float>& out)
    {
        // The bound covers the new input plus what the context already buffers. `out` is grown by
        // that much, and then cut back to the samples actually made.
        const int room = swr_get_out_samples(m_context, count);
        if (room < 0) {
            return false;
        }
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(room));
        auto* to = reinterpret_cast<uint8_t*>(out.data() + at);
        // A null input, as finish() passes, makes swr_convert give out what it still holds.
        const int made = swr_convert(m_context, &to, room, in == nullptr ? nullptr : &in, count);
        if (made < 0) {
            // On failure `out` goes back to its earlier size, so no unwritten room is left in it.
            out.resize(at);
            return false;
        }
        out.resize(at + static_cast<size_t>(made));
        return true;
    }

    SwrContext* m_context;
    int m_channels;
};

} // namespace

std::unique_ptr<TrackResampler> makeTrackResampler(int trackRate, int channels, int streamRate)
{
    AVChannelLayout in{};
    av_channel_layout_default(&in, channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* context = nullptr;
    // The `&&` runs swr_init only when the allocation succeeded. Both sides are float, so only the
    // layout and the rate change.
    const bool made = swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, streamRate, &in, AV_SAMPLE_FMT_FLT,
                                          trackRate, 0, nullptr) >= 0 &&
                      swr_init(context) >= 0;
    av_channel_layout_uninit(&in);
    if (!made) {
        // Frees whatever context the allocation made before the failure, so a failed setup leaves
        // nothing behind.
        swr_free(&context);
        return nullptr;
    }
    return std::make_unique<SwrTrackResampler>(context, channels);
}

} // namespace tickwright
