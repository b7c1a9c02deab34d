// SPDX-License-Identifier: MIT
#include "platform/sound/tone_synthesis.h"
#include "tests/support/tone_analysis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace tickwright {
namespace {

using test::largestStep;
using test::meanSquare;
using test::peakMagnitude;
using test::zeroCrossingFrequency;

constexpr int FullScale = 32767;

std::vector<int16_t> wholeTone(int32_t frequencyHz, int32_t durationMs, int sampleRate)
{
    return synthesizeTone(frequencyHz, durationMs, sampleRate, 0, toneSampleCount(durationMs, sampleRate));
}

TEST(ToneSampleCount, IsTheDurationAtTheRateRoundedToTheNearestSample)
{
    struct Case {
        int32_t durationMs;
        int sampleRate;
        int64_t samples;
    };
    const Case cases[] = {
        {42, 48000, 2016}, // one frame at 24 frames per second
        {40, 48000, 1920}, // one frame at 25
        {33, 44100, 1455}, // 1455.3
        {1, 44100, 44},    // 44.1
        {17, 44100, 750},  // 749.7
        {0, 48000, 0},     {-42, 48000, 0},
        {42, 0, 0},        {std::numeric_limits<int32_t>::max(), 48000, int64_t{2147483647} * 48},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toneSampleCount(c.durationMs, c.sampleRate), c.samples) << c.durationMs << " ms at " << c.sampleRate;
    }
}

TEST(ToneSynthesis, SoundsTheAskedPitch)
{
    struct Case {
        int32_t frequencyHz;
        int32_t durationMs;
        int sampleRate;
    };
    const Case cases[] = {
        {730, 42, 48000}, {800, 42, 48000}, {730, 40, 48000}, {730, 1000, 48000}, {800, 42, 44100}, {730, 33, 44100},
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> tone = wholeTone(c.frequencyHz, c.durationMs, c.sampleRate);
        // The fades are left out; the pitch must hold between them.
        const size_t fade = static_cast<size_t>(ToneFadeMs * c.sampleRate / 1000.0) + 1;
        const std::span<const int16_t> steady(tone.data() + fade, tone.size() - 2 * fade);
        EXPECT_NEAR(zeroCrossingFrequency(steady, c.sampleRate), c.frequencyHz, 1.0)
            << c.frequencyHz << " Hz, " << c.durationMs << " ms at " << c.sampleRate;
    }
}

TEST(ToneSynthesis, IsLoudWithoutClipping)
{
    for (const int32_t frequencyHz : {730, 800}) {
        const int peak = peakMagnitude(wholeTone(frequencyHz, 42, 48000));
        EXPECT_GT(peak, FullScale / 4) << frequencyHz;
        EXPECT_LT(peak, FullScale * 9 / 10) << frequencyHz;
    }
}

// A tone that starts or stops at a sample far from zero clicks; so does any jump inside it.
TEST(ToneSynthesis, StartsAndStopsWithoutAStep)
{
    struct Case {
        int32_t frequencyHz;
        int32_t durationMs;
        int sampleRate;
    };
    const Case cases[] = {
        {730, 42, 48000}, {800, 42, 48000}, {730, 40, 48000}, {800, 1000, 44100},
        {730, 1, 48000},  {800, 2, 48000},  {730, 5, 44100},  {800, 6, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequencyHz << " Hz, " << c.durationMs << " ms at " << c.sampleRate);
        const std::vector<int16_t> tone = wholeTone(c.frequencyHz, c.durationMs, c.sampleRate);
        ASSERT_FALSE(tone.empty());
        // Near silence: a thousandth of full scale (the shortest tones fade over fewer samples).
        EXPECT_LE(std::abs(tone.front()), FullScale / 1000);
        EXPECT_LE(std::abs(tone.back()), FullScale / 1000);
        // No step larger than the sine itself takes between two samples, with some room for the fade's slope.
        const double sineStep = 0.5 * FullScale * 2.0 * std::sin(std::numbers::pi * c.frequencyHz / c.sampleRate);
        EXPECT_LE(largestStep(tone), 1.5 * sineStep);
    }
}

TEST(ToneSynthesis, FadesInAndOut)
{
    const std::vector<int16_t> tone = wholeTone(730, 42, 48000);
    const size_t ms = 48;
    const std::span<const int16_t> all(tone);
    const double middle = meanSquare(all.subspan(tone.size() / 2 - ms / 2, ms));
    EXPECT_LT(meanSquare(all.first(ms)), 0.1 * middle);
    EXPECT_LT(meanSquare(all.last(ms)), 0.1 * middle);
    // Past the fade the tone is at its full level.
    EXPECT_GT(meanSquare(all.subspan(static_cast<size_t>(ToneFadeMs) * ms, ms)), 0.8 * middle);
}

TEST(ToneSynthesis, PiecesJoinIntoTheWholeTone)
{
    struct Case {
        int32_t frequencyHz;
        int32_t durationMs;
        int sampleRate;
        std::vector<int64_t> pieceSizes; // the last piece takes the rest
    };
    const Case cases[] = {
        {730, 42, 48000, {1, 7, 1000}},
        {800, 42, 48000, {2015}},
        {730, 1000, 48000, {2400, 2400, 1, 10000, 4799}},
        {800, 1500, 44100, {44100, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequencyHz << " Hz, " << c.durationMs << " ms at " << c.sampleRate);
        const int64_t total = toneSampleCount(c.durationMs, c.sampleRate);
        std::vector<int16_t> joined;
        int64_t first = 0;
        for (const int64_t size : c.pieceSizes) {
            const std::vector<int16_t> piece = synthesizeTone(c.frequencyHz, c.durationMs, c.sampleRate, first, size);
            ASSERT_EQ(static_cast<int64_t>(piece.size()), size);
            joined.insert(joined.end(), piece.begin(), piece.end());
            first += size;
        }
        const std::vector<int16_t> rest =
            synthesizeTone(c.frequencyHz, c.durationMs, c.sampleRate, first, total - first);
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, wholeTone(c.frequencyHz, c.durationMs, c.sampleRate));
    }
}

TEST(ToneSynthesis, PiecesOutsideTheToneAreCutToIt)
{
    EXPECT_EQ(synthesizeTone(730, 42, 48000, 2016, 10).size(), 0u);
    EXPECT_EQ(synthesizeTone(730, 42, 48000, 5000, 10).size(), 0u);
    EXPECT_EQ(synthesizeTone(730, 42, 48000, 2010, 100).size(), 6u);
    EXPECT_EQ(synthesizeTone(730, 42, 48000, 0, -1).size(), 0u);
    EXPECT_EQ(synthesizeTone(730, 0, 48000, 0, 10).size(), 0u);
    EXPECT_EQ(synthesizeTone(730, -42, 48000, 0, 10).size(), 0u);
}

// The longest tone a caller can ask for lasts 2^31 ms, some 10^11 samples: its pitch must not drift however far in,
// and it must still end without a click.
TEST(ToneSynthesis, TheLongestToneKeepsItsPitchAndEndsQuietly)
{
    const int32_t longest = std::numeric_limits<int32_t>::max();
    const int64_t total = toneSampleCount(longest, 48000);
    const std::vector<int16_t> farIn = synthesizeTone(730, longest, 48000, total - 48000 * 10, 4800);
    EXPECT_NEAR(zeroCrossingFrequency(farIn, 48000), 730.0, 1.0);
    EXPECT_GT(peakMagnitude(farIn), FullScale / 4);

    const std::vector<int16_t> end = synthesizeTone(730, longest, 48000, total - 4, 10);
    ASSERT_EQ(end.size(), 4u);
    EXPECT_LE(std::abs(end.back()), 2);
}

} // namespace
} // namespace tickwright
