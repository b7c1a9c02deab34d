// SPDX-License-Identifier: MIT
// The real ALSA device, with the "default" PCM written to a file: what the file holds is what a speaker would have
// been given.

#include "platform/clock/steady_clock.h"
#include "platform/sound/alsa_tone_stream.h"
#include "platform/sound/tone_synthesis.h"
#include "platform/sound/tone_thread.h"
#include "tests/platform/sound/alsa_test_home.h"
#include "tests/support/tone_analysis.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <span>
#include <thread>
#include <vector>

namespace tickwright {

std::string test::asoundrcFor(const std::filesystem::path& home)
{
    return test::fileAsoundrc(home / "tones.raw");
}

namespace {

using namespace std::chrono_literals;

constexpr int Rate = 48000;
constexpr int FullScale = 32767;

// Mono S16 in this machine's byte order, as the device writes it.
std::vector<int16_t> writtenSamples()
{
    std::ifstream file(test::testHome() / "tones.raw", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::copy_n(bytes.data(), samples.size() * sizeof(int16_t), reinterpret_cast<char*>(samples.data()));
    return samples;
}

// The index of the first sample that is not silence, or the size when all are.
size_t firstSound(std::span<const int16_t> samples)
{
    return static_cast<size_t>(std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }) -
                               samples.begin());
}

// Plays beats on a ToneThread over the real ALSA stream, as the window hands them over, and waits until the stream
// has closed.
class AlsaFileTest : public ::testing::Test {
protected:
    // Plays `run` to its end; gives the moments its beats were told to sound.
    static std::vector<double> play(const BeatRun& run)
    {
        std::vector<double> moments;
        ToneThread thread(std::make_unique<AlsaToneStream>());
        thread.hold();
        thread.play({{run}});
        const double giveUp = steadyClockSeconds() + 5.0;
        while (moments.size() < static_cast<size_t>(run.beats) && steadyClockSeconds() < giveUp) {
            while (const std::optional<HeardBeat> beat = thread.takeHeard()) {
                moments.push_back(beat->moment);
            }
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(moments.size(), static_cast<size_t>(run.beats));
        if (!moments.empty()) {
            std::this_thread::sleep_for(
                std::chrono::duration<double>(moments.back() + run.durationMs / 1000.0 - steadyClockSeconds()));
        }
        thread.release();
        std::this_thread::sleep_for(100ms);
        return moments;
    }
};

// A sound server behind ALSA's plugin (PipeWire's) runs its whole graph at the stream's period: one of a few
// milliseconds has a busy machine miss cycles, and whole blocks are heard late. The stream asks for 1024 frames at
// the least, and keeps two periods at the least, so that the thread can wake a period late.
TEST_F(AlsaFileTest, ThePeriodIsNoLessThanAThousandFramesAndTheBufferHoldsTwo)
{
    AlsaToneStream stream;
    ASSERT_EQ(stream.open(), Rate);
    EXPECT_GE(stream.periodFrames(), 1024);
    EXPECT_GE(stream.bufferFrames(), 2 * stream.periodFrames());
    stream.close();
}

TEST_F(AlsaFileTest, TwoBeatsReachTheDeviceWholeAtTheirPitchAndExactlyABeatApart)
{
    BeatRun run;
    run.beats = 2;
    run.beatSeconds = 0.25;
    run.durationMs = 42;
    run.plainHz = 730;
    run.accentHz = 800;
    run.beatsPerMeasure = 2;
    run.firstPosition = 1;
    play(run);
    const std::vector<int16_t> samples = writtenSamples();
    const size_t toneSamples = 2016; // 42 ms
    const std::span<const int16_t> all(samples);

    // A stream begins with a little silence, then the first tone; the second stands a beat (12000 frames) after
    // it. A tone's first samples round to zero, so the sound may begin a few samples after the tone does.
    const size_t soundStart = firstSound(all);
    ASSERT_LT(soundStart, static_cast<size_t>(Rate / 10)) << "more silence before the first tone than a stream needs";
    const size_t secondStart = soundStart + toneSamples + firstSound(all.subspan(soundStart + toneSamples));
    EXPECT_EQ(secondStart - soundStart, 12000U);
    ASSERT_GE(samples.size(), secondStart + toneSamples);

    struct Beat {
        int32_t frequencyHz;
        std::span<const int16_t> samples;
    };
    const Beat beats[] = {{730, all.subspan(soundStart - 1, toneSamples)},
                          {800, all.subspan(secondStart - 1, toneSamples)}};
    for (const Beat& beat : beats) {
        SCOPED_TRACE(beat.frequencyHz);
        EXPECT_NEAR(test::zeroCrossingFrequency(beat.samples.subspan(200, toneSamples - 400), Rate), beat.frequencyHz,
                    1.0);
        EXPECT_GT(test::peakMagnitude(beat.samples), FullScale / 4);
        EXPECT_LT(test::peakMagnitude(beat.samples), FullScale * 9 / 10);
        EXPECT_LE(std::abs(beat.samples.front()), 2);
        EXPECT_LE(std::abs(beat.samples.back()), 2);
    }
}

// A tone many periods long, on a device that takes samples faster than it could play them: the stream is still fed
// at the pace of its rate, and the tone is written whole.
TEST_F(AlsaFileTest, ALongToneIsWrittenWholeAtThePaceOfItsRate)
{
    const int32_t durationMs = 1500;
    BeatRun run;
    run.beats = 1;
    run.durationMs = durationMs;
    run.plainHz = 730;
    play(run);

    const std::vector<int16_t> samples = writtenSamples();
    const auto total = static_cast<size_t>(toneSampleCount(durationMs, Rate));
    const std::span<const int16_t> all(samples);
    // A tone's first samples round to zero: it starts where the samples match it, a few before the first sound.
    const std::vector<int16_t> expected = synthesizeTone(730, durationMs, Rate, 0, static_cast<int64_t>(total));
    size_t start = firstSound(all);
    ASSERT_GE(samples.size(), start + total);
    while (start > 0 && !std::equal(expected.begin(), expected.end(), all.subspan(start).begin())) {
        --start;
    }
    // Fed at its rate: no more than the tone, a buffer and the time taken to close, not as fast as a file takes it.
    EXPECT_LT(samples.size(), start + total + static_cast<size_t>(Rate) / 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), all.subspan(start).begin())) << "not written whole";
    EXPECT_GE(start + 3, firstSound(all));
    EXPECT_EQ(firstSound(all.subspan(start + total)), samples.size() - start - total) << "sound after the tone";
}

} // namespace
} // namespace tickwright
