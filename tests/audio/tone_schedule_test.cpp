// SPDX-License-Identifier: MIT
// Where the schedule puts tones, on a simulated stream whose device clock runs off the steady clock, as a sound
// card's does: no thread, no real time.

#include "platform/sound/tone_schedule.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

constexpr int Rate = 48000;
constexpr double Beat = 0.5;

// A stream written a buffer ahead of what its device plays, the device running `partsPerMillion` fast against the
// steady clock, its delay readings wandering by up to half a millisecond.
class SimulatedStream {
public:
    explicit SimulatedStream(double partsPerMillion) : m_deviceRate(Rate * (1.0 + partsPerMillion * 1e-6)) {}

    // Runs the stream up to `moment`, a period at a time, as the tone thread does.
    void runUntil(double moment)
    {
        while (m_now + Period <= moment) {
            m_now += Period;
            const auto heard = static_cast<int64_t>(m_now * m_deviceRate);
            const int64_t count = heard + Buffer - schedule.written();
            if (count > 0) {
                m_frames.resize(static_cast<size_t>(count));
                schedule.render(m_frames.data(), count);
                for (int64_t n = 0; n < count; ++n) {
                    if (m_frames[static_cast<size_t>(n)] != 0 && !m_inTone) {
                        starts.push_back(schedule.written() - count + n);
                    }
                    m_inTone = m_inTone ? m_frames[static_cast<size_t>(n)] != 0 || n % 100 != 0
                                        : m_frames[static_cast<size_t>(n)] != 0;
                }
            }
            const double wander = 24.0 * std::sin(m_now * 7.3);
            schedule.observe(m_now, schedule.written() - heard + static_cast<int64_t>(wander));
        }
    }
    // The steady moment at which the device plays `frame`.
    double heardAt(int64_t frame) const { return static_cast<double>(frame) / m_deviceRate; }
    double now() const { return m_now; }

    ToneSchedule schedule{Rate, 960};
    std::vector<int64_t> starts; // the first loud frame of each tone

private:
    static constexpr double Period = 0.01;
    static constexpr int64_t Buffer = 1920;
    double m_deviceRate;
    double m_now = 0.0;
    std::vector<int16_t> m_frames;
    bool m_inTone = false;
};

TEST(ToneSchedule, BeatsStayExactlyABeatApartInFramesAndTheirMomentsFollowTheDeviceClock)
{
    for (const double ppm : {0.0, 60.0, -60.0}) {
        SCOPED_TRACE(ppm);
        SimulatedStream stream(ppm);
        stream.runUntil(0.05);
        std::optional<double> beatStart = stream.schedule.place(730, 42, stream.now());
        ASSERT_TRUE(beatStart);
        std::vector<double> offMs; // how far each moment given stands from when the device plays the tone
        // Ten minutes of beats, each asked for 60 ms before its moment, as the beat wait does.
        for (int beat = 1; beat <= 1200; ++beat) {
            const double moment = *beatStart + Beat;
            stream.runUntil(moment - 0.06);
            beatStart = stream.schedule.place(730, 42, moment);
            ASSERT_TRUE(beatStart);
            ASSERT_NEAR(*beatStart, moment, 0.001) << "beat " << beat;
        }
        stream.runUntil(*beatStart + 0.1);
        ASSERT_EQ(stream.starts.size(), 1201U);
        for (size_t k = 1; k < stream.starts.size(); ++k) {
            ASSERT_EQ(stream.starts[k] - stream.starts[k - 1], 24000) << "beat " << k;
        }
        // Replayed: the moment given for each tone against when the device plays it.
        SimulatedStream replay(ppm);
        replay.runUntil(0.05);
        beatStart = replay.schedule.place(730, 42, replay.now());
        double previousOff = *beatStart - replay.heardAt(stream.starts[0]);
        double worst = 0.0;
        double worstStep = 0.0;
        for (size_t beat = 1; beat < stream.starts.size(); ++beat) {
            const double moment = *beatStart + Beat;
            replay.runUntil(moment - 0.06);
            beatStart = replay.schedule.place(730, 42, moment);
            const double off = *beatStart - replay.heardAt(stream.starts[beat]);
            worst = std::max(worst, std::abs(off));
            worstStep = std::max(worstStep, std::abs(off - previousOff));
            previousOff = off;
        }
        // Ten minutes at 60 ppm part the clocks by 36 ms: the moments follow the device instead.
        EXPECT_LT(worst, 0.002) << "the beats drift from the device";
        // The first fit, after five seconds, takes over from the nominal rate: its step is the drift of those
        // seconds, a third of a millisecond at 60 ppm, and moves the window's waits alone, never a tone's frame.
        EXPECT_LT(worstStep, 0.0005) << "a beat's moment jumps";
    }
}

TEST(ToneSchedule, ATonePastItsFrameGoesOnTheFirstFreeOneAndNoToneOverlapsTheLast)
{
    SimulatedStream stream(0.0);
    stream.runUntil(0.05);
    const double first = *stream.schedule.place(730, 42, stream.now());
    stream.runUntil(first + 0.3);
    // Asked after its moment has been written: it goes where the stream is written up to, late.
    const double late = *stream.schedule.place(730, 42, first + 0.25);
    EXPECT_GT(late, first + 0.29);
    // A tone asked for inside the last one goes after it.
    const double next = *stream.schedule.place(800, 42, late + 0.01);
    EXPECT_NEAR(next, late + 0.042, 1.0 / Rate);
    stream.runUntil(next + 0.1);
    ASSERT_EQ(stream.starts.size(), 2U) << "the last two run together";
    EXPECT_NEAR(static_cast<double>(stream.starts[1] - stream.starts[0]) / Rate, late - first, 0.001);
}

} // namespace
} // namespace tickwright
