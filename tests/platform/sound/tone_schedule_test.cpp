// SPDX-License-Identifier: MIT
// Where the schedule puts tones, on a simulated stream whose device clock runs off the steady clock, as a sound
// card's does: no thread, no real time.

#include "platform/sound/tone_schedule.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <utility>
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
                        starts.push_back(schedule.written() + n);
                    }
                    m_inTone = m_inTone ? m_frames[static_cast<size_t>(n)] != 0 || n % 100 != 0
                                        : m_frames[static_cast<size_t>(n)] != 0;
                }
                schedule.advance(count);
            }
            const double wander = 24.0 * std::sin(m_now * 7.3);
            schedule.observe(m_now, schedule.written() - heard + static_cast<int64_t>(wander));
        }
    }
    // The steady moment at which the device plays `frame`.
    double heardAt(int64_t frame) const { return static_cast<double>(frame) / m_deviceRate; }
    double now() const { return m_now; }

    // Places a tone as the tone thread does: `frame` (nothing: as soon as it can), and gives the frame it went on
    // and the moment it is heard.
    std::pair<double, double> place(int32_t frequencyHz, std::optional<double> frame = std::nullopt)
    {
        const double placed = schedule.placeOnFrame(frequencyHz, 42, frame.value_or(-HUGE_VAL));
        return {placed, *schedule.heardAt(placed)};
    }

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
        auto [frame, beatStart] = stream.place(730);
        // Ten minutes of beats, each placed a whole beat of frames after the one before, 60 ms before its moment.
        for (int beat = 1; beat <= 1200; ++beat) {
            stream.runUntil(beatStart + Beat - 0.06);
            const double moment = beatStart + Beat;
            std::tie(frame, beatStart) = stream.place(730, frame + Beat * Rate);
            ASSERT_NEAR(beatStart, moment, 0.001) << "beat " << beat;
        }
        stream.runUntil(beatStart + 0.1);
        ASSERT_EQ(stream.starts.size(), 1201U);
        for (size_t k = 1; k < stream.starts.size(); ++k) {
            ASSERT_EQ(stream.starts[k] - stream.starts[k - 1], 24000) << "beat " << k;
        }
        // Replayed: the moment given for each tone against when the device plays it.
        SimulatedStream replay(ppm);
        replay.runUntil(0.05);
        std::tie(frame, beatStart) = replay.place(730);
        double previousOff = beatStart - replay.heardAt(stream.starts[0]);
        double worst = 0.0;
        double worstStep = 0.0;
        for (size_t beat = 1; beat < stream.starts.size(); ++beat) {
            replay.runUntil(beatStart + Beat - 0.06);
            std::tie(frame, beatStart) = replay.place(730, frame + Beat * Rate);
            const double off = beatStart - replay.heardAt(stream.starts[beat]);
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
    const auto [firstFrame, first] = stream.place(730);
    stream.runUntil(first + 0.3);
    // Due on a frame that has been written: it goes where the stream is written up to, late.
    const double late = stream.place(730, firstFrame + 0.25 * Rate).second;
    EXPECT_GT(late, first + 0.29);
    // A tone due inside the last one goes after it.
    const double next = stream.place(800, *stream.schedule.frameAt(late + 0.01)).second;
    EXPECT_NEAR(next, late + 0.042, 1.0 / Rate);
    stream.runUntil(next + 0.1);
    ASSERT_EQ(stream.starts.size(), 2U) << "the last two run together";
    EXPECT_NEAR(static_cast<double>(stream.starts[1] - stream.starts[0]) / Rate, late - first, 0.001);
}

// Moving back over frames written: the tones placed on them are dropped, a tone cut by it is rendered again from
// where it was cut, and the frames from there are free for tones placed anew.
TEST(ToneScheduleMoveBack, TheFramesTakenBackAreRenderedAgainWithoutTheirTones)
{
    ToneSchedule schedule(Rate, 0);
    const double first = schedule.placeOnFrame(730, 42, 100.0);
    const double second = schedule.placeOnFrame(730, 42, 10000.0);
    std::vector<int16_t> once(13000);
    schedule.render(once.data(), 13000);
    schedule.advance(13000);
    EXPECT_FALSE(schedule.tonesPending());

    schedule.moveBack(13000 - 1000); // back into the first tone: the second goes
    EXPECT_EQ(schedule.written(), 1000);
    EXPECT_TRUE(schedule.tonesPending()) << "the first tone's rest";
    EXPECT_EQ(schedule.firstFreeFrame(), 100 + 2016) << "free after the first tone";
    std::vector<int16_t> again(12000);
    schedule.render(again.data(), 12000);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 1116, once.begin() + 1000)) << "the cut tone goes on";
    EXPECT_TRUE(std::all_of(again.begin() + 1116, again.end(), [](int16_t v) { return v == 0; }))
        << "no trace of the tone taken back at " << second;
    EXPECT_EQ(schedule.placeOnFrame(800, 42, 5000.0), 5000.0) << "a frame taken back takes a tone again";
    EXPECT_EQ(first, 100.0);
}

// A soundtrack's runs are mixed over the tones (the sum held in range), each on its frame; a run placed partly in
// the frames written keeps only what is still to come; a rewind renders the runs again, whole; a cut drops what
// follows it.
TEST(ToneScheduleRuns, RunsAreMixedOverTheTonesOnTheirFramesAndCutWhereTheTrackStops)
{
    ToneSchedule schedule(Rate, 0);
    schedule.placeOnFrame(730, 10, 100.0); // frames 100..579, at half of full scale
    std::vector<int16_t> tone(1000);
    schedule.render(tone.data(), 1000);
    schedule.placeRun(50, std::vector<int16_t>(200, 1000));
    schedule.placeRun(700, std::vector<int16_t>{30000, -30000});
    schedule.placeRun(700, std::vector<int16_t>{30000, -30000}); // the sum is held in the samples' range
    std::vector<int16_t> frames(1000);
    schedule.render(frames.data(), 1000);
    EXPECT_EQ(frames[49], 0);
    EXPECT_EQ(frames[50], 1000);
    EXPECT_EQ(frames[150], tone[150] + 1000) << "mixed over the tone";
    EXPECT_EQ(frames[250], tone[250]);
    EXPECT_EQ(frames[700], 32767);
    EXPECT_EQ(frames[701], -32768);
    EXPECT_EQ(schedule.runsEnd(), 702);
    EXPECT_TRUE(schedule.tonesPending());

    schedule.advance(60);
    schedule.placeRun(40, std::vector<int16_t>(40, 7)); // frames 40..59 are written already
    schedule.moveBack(30);                               // 30..59 again: the runs stay
    std::vector<int16_t> again(80);
    schedule.render(again.data(), 80);
    EXPECT_EQ(again[19], 0) << "frame 49";
    EXPECT_EQ(again[20], 1000) << "frame 50";
    EXPECT_EQ(again[29], 1000) << "frame 59: the run placed late sounds from frame 60 only";
    EXPECT_EQ(again[30], 1007) << "frame 60";

    schedule.cutRunsFrom(70);
    EXPECT_EQ(schedule.runsEnd(), 70);
    schedule.render(again.data(), 80);
    EXPECT_EQ(again[39], 1007) << "frame 69";
    EXPECT_EQ(again[40], 0) << "frame 70";
}

} // namespace
} // namespace tickwright
