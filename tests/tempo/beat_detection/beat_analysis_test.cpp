// SPDX-License-Identifier: MIT
// The beat analysis on tracks made here: clicks at every rate and tempo, what has no steady beat, the same result
// whatever the blocks it is fed in, cancelling, and the envelope's size.

#include "tempo/beat_detection/beat_analysis.h"
#include "tempo/beat_detection/onset_envelope.h"
#include "tests/support/rendered_tracks.h"
#include "tests/tempo/beat_detection/beat_detection_test.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tickwright {
namespace {

using testing::analyseTrack;
using testing::meetsFigures;

tracks::RenderedTrack clicks(double bpm, double leadIn, double seconds, int rate)
{
    std::string error;
    auto track = tracks::render({"clicks", tracks::Style::Clicks, bpm, leadIn, seconds, rate}, {}, &error);
    EXPECT_TRUE(track.has_value()) << error;
    return track.value_or(tracks::RenderedTrack{});
}

TEST(BeatAnalysis, FindsClicksAtEveryRateAndTempo)
{
    struct Row {
        double bpm, leadIn, seconds;
        int rate;
    };
    // The ends of the range, non-whole tempos, lead-ins of silence, and the rates from 8 to 192 kHz.
    const Row rows[] = {{100.0, 0.5, 20.0, 44100},  {83.5, 2.0, 20.0, 48000},  {151.3, 0.0, 15.0, 22050},
                        {60.0, 0.0, 20.0, 8000},    {240.0, 1.0, 10.0, 96000}, {40.0, 0.3, 30.0, 16000},
                        {123.45, 0.0, 10.0, 192000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bpm << " bpm at " << row.rate << " Hz");
        const tracks::RenderedTrack track = clicks(row.bpm, row.leadIn, row.seconds, row.rate);
        EXPECT_TRUE(meetsFigures(analyseTrack(track), track));
    }
}

TEST(BeatAnalysis, GivesTheSameBeatsWhateverTheBlocks)
{
    const tracks::RenderedTrack track = clicks(97.0, 0.25, 12.0, 44100);
    const BeatAnalysisResult whole = analyseTrack(track, track.mono.size());
    ASSERT_TRUE(whole.steady);
    for (const std::size_t block : {std::size_t{1}, std::size_t{441}, std::size_t{4096}}) {
        const BeatAnalysisResult blocks = analyseTrack(track, block);
        EXPECT_EQ(blocks.bpm, whole.bpm) << block;
        EXPECT_EQ(blocks.beatSeconds, whole.beatSeconds) << block;
    }
}

TEST(BeatAnalysis, InventsNoTempoWhereThereIsNoSteadyBeat)
{
    std::string error;
    const auto speech = tracks::render({"speech", tracks::Style::Speech, 0.0, 0.0, 30.0}, {}, &error);
    const auto hiss = tracks::render({"silence", tracks::Style::Silence, 0.0, 0.0, 20.0}, {}, &error);
    ASSERT_TRUE(speech && hiss) << error;
    tracks::RenderedTrack zeros;
    zeros.mono.assign(20 * 44100, 0.0f);
    tracks::RenderedTrack noise;
    noise.mono.resize(20 * 44100);
    std::uint32_t state = 1;
    for (float& v : noise.mono) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 0.2f;
    }
    tracks::RenderedTrack nothing;
    // Four clicks: too few beats to count a tempo.
    const tracks::RenderedTrack fewClicks = clicks(120.0, 0.0, 2.0, 44100);
    tracks::RenderedTrack broken = clicks(120.0, 0.0, 10.0, 44100);
    for (std::size_t i = 0; i < broken.mono.size(); i += 3) {
        broken.mono[i] = std::numeric_limits<float>::quiet_NaN();
    }
    const std::pair<const char*, const tracks::RenderedTrack*> rows[] = {
        {"speech", &*speech},    {"hiss at -90 dB", &*hiss}, {"digital silence", &zeros},
        {"white noise", &noise}, {"nothing", &nothing},      {"four clicks", &fewClicks},
    };
    for (const auto& [name, track] : rows) {
        const BeatAnalysisResult found = analyseTrack(*track);
        EXPECT_FALSE(found.steady) << name << ": " << found.bpm << " bpm";
        EXPECT_EQ(found.bpm, 0.0) << name;
        EXPECT_TRUE(found.beatSeconds.empty()) << name;
        EXPECT_EQ(found.confidence, 0.0) << name;
    }
    // Samples that are not numbers count as silence: no crash, no NaN in what comes out.
    const BeatAnalysisResult found = analyseTrack(broken);
    EXPECT_TRUE(std::isfinite(found.bpm) && std::isfinite(found.confidence));
}

TEST(BeatAnalysis, StopsWhenCancelledAndReportsProgressUpToTheEnd)
{
    const tracks::RenderedTrack track = clicks(110.0, 0.0, 20.0, 44100);
    {
        BeatAnalyser analyser(track.sampleRate);
        analyser.feed(track.mono);
        std::vector<double> reports;
        const BeatAnalysisResult found = analyser.finish(nullptr, [&](double share) { reports.push_back(share); });
        EXPECT_TRUE(found.steady);
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_GE(reports.front(), 0.0);
        EXPECT_EQ(reports.back(), 1.0);
        // Fed after the end, it keeps what it found.
        analyser.feed(track.mono);
        EXPECT_EQ(analyser.samplesFed(), static_cast<std::int64_t>(track.mono.size()));
    }
    {
        // Cancelled before it starts.
        BeatAnalyser analyser(track.sampleRate);
        analyser.feed(track.mono);
        const std::atomic<bool> cancel{true};
        const BeatAnalysisResult found = analyser.finish(&cancel);
        EXPECT_FALSE(found.steady);
        EXPECT_TRUE(found.beatSeconds.empty());
    }
    {
        // Cancelled while it runs: at the first report of progress.
        BeatAnalyser analyser(track.sampleRate);
        analyser.feed(track.mono);
        std::atomic<bool> cancel{false};
        int reportsAfterCancel = 0;
        const BeatAnalysisResult found = analyser.finish(&cancel, [&](double) {
            if (cancel) {
                ++reportsAfterCancel;
            }
            cancel = true;
        });
        EXPECT_FALSE(found.steady);
        EXPECT_EQ(found.bpm, 0.0);
        EXPECT_EQ(reportsAfterCancel, 0);
    }
}

TEST(OnsetEnvelope, KeepsAFewHundredValuesASecondAtEveryRate)
{
    // What an hour costs: a few hundred floats a second, whatever the rate, never the samples.
    for (const int rate : {8000, 11025, 22050, 44100, 48000, 96000, 192000}) {
        OnsetEnvelope envelope(rate);
        const std::vector<float> second(static_cast<std::size_t>(rate), 0.0f);
        for (int i = 0; i < 10; ++i) {
            envelope.feed(second);
        }
        const double perSecond = static_cast<double>(envelope.flux().size()) / 10.0;
        EXPECT_GE(perSecond, 100.0) << rate;
        EXPECT_LE(perSecond, 200.0) << rate;
        EXPECT_NEAR(perSecond * envelope.frameSeconds(), 1.0, 0.01) << rate;
    }
}

} // namespace
} // namespace tickwright
