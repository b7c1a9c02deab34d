// SPDX-License-Identifier: MIT
// The real ALSA device, with the "default" PCM written to a file: what the file holds is what a speaker would have
// been given.

#include "platform/sound/alsa_tone_device.h"
#include "platform/sound/tone_synthesis.h"
#include "tests/audio/alsa_test_home.h"
#include "tests/audio/tone_analysis.h"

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
    return "pcm.!default {\n"
           "    type file\n"
           "    slave.pcm \"null\"\n"
           "    file \"" +
           (home / "tones.raw").string() +
           "\"\n"
           "    format \"raw\"\n"
           "}\n";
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

TEST(AlsaToneDevice, TwoBeatsReachTheDeviceWholeAndAtTheirPitch)
{
    {
        AlsaToneDevice device;
        device.prime();
        ASSERT_EQ(device.sampleRate(), Rate);
        std::this_thread::sleep_for(50ms); // the window comes up; the primer's silence runs out
        ASSERT_TRUE(device.play(730, 42));
        ASSERT_TRUE(device.play(800, 0)); // a tone of no length writes nothing
        ASSERT_TRUE(device.play(800, 42));
    }
    const std::vector<int16_t> samples = writtenSamples();
    const size_t toneSamples = 2016; // 42 ms
    ASSERT_GE(samples.size(), 2 * toneSamples);

    // The file ends with the two tones, back to back, after the primer's silence. A tone's first samples round to
    // zero, so the sound may begin a few samples after the tone does.
    const size_t toneStart = samples.size() - 2 * toneSamples;
    const size_t soundStart = firstSound(samples);
    EXPECT_GE(soundStart, toneStart);
    EXPECT_LE(soundStart, toneStart + 3);
    EXPECT_LE(toneStart, static_cast<size_t>(Rate / 10)) << "more silence before the tones than a primer needs";

    const std::span<const int16_t> all(samples);
    struct Beat {
        int32_t frequencyHz;
        std::span<const int16_t> samples;
    };
    const Beat beats[] = {{730, all.subspan(toneStart, toneSamples)}, {800, all.subspan(toneStart + toneSamples)}};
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

// A tone many pieces long, played on a device that takes samples faster than it could play them.
TEST(AlsaToneDevice, ALongToneIsWrittenWholeAndTakesItsLength)
{
    const int32_t durationMs = 1500;
    std::chrono::steady_clock::duration took{};
    {
        AlsaToneDevice device;
        device.prime();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(device.play(730, durationMs));
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_GE(took, std::chrono::milliseconds(durationMs));

    const std::vector<int16_t> samples = writtenSamples();
    const auto total = static_cast<size_t>(toneSampleCount(durationMs, Rate));
    ASSERT_GE(samples.size(), total);
    const std::span<const int16_t> all(samples);
    const std::span<const int16_t> tone = all.last(total);
    EXPECT_EQ(firstSound(all.first(samples.size() - total)), samples.size() - total) << "sound before the tone";
    const std::vector<int16_t> expected = synthesizeTone(730, durationMs, Rate, 0, static_cast<int64_t>(total));
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), expected.begin()));
}

} // namespace
} // namespace tickwright
