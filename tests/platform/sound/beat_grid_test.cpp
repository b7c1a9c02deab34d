// SPDX-License-Identifier: MIT
// The walk through a plan of beats: the accents of each run, the gaps between runs, a new plan in place of the beats
// not begun, and the beats begun already passed over.

#include "platform/sound/beat_grid.h"

#include <gtest/gtest.h>
#include <vector>

namespace tickwright::testing {
namespace {

BeatRun run(int32_t loop, int64_t firstIndex, int64_t beats, double seconds, std::optional<double> firstGap = {})
{
    BeatRun r;
    r.loop = loop;
    r.firstIndex = firstIndex;
    r.beats = beats;
    r.firstGap = firstGap;
    r.beatSeconds = seconds;
    r.durationMs = 42;
    r.accentHz = 800;
    r.plainHz = 730;
    return r;
}

// The beats the grid gives, each begun as it is given, up to `count` of them.
std::vector<BeatGrid::Beat> walk(BeatGrid& grid, size_t count)
{
    std::vector<BeatGrid::Beat> beats;
    while (beats.size() < count && grid.next()) {
        beats.push_back(*grid.next());
        grid.begin();
    }
    return beats;
}

TEST(BeatGrid, TheFirstBeatSoundsAtOnceAndEveryLaterOneABeatAfter)
{
    BeatGrid grid;
    grid.setPlan({{run(1, 0, -1, 0.5)}});
    const std::vector<BeatGrid::Beat> beats = walk(grid, 4);
    ASSERT_EQ(beats.size(), 4u);
    EXPECT_FALSE(beats[0].after.has_value());
    for (size_t k = 1; k < beats.size(); ++k) {
        EXPECT_EQ(beats[k].index, static_cast<int64_t>(k));
        EXPECT_EQ(beats[k].after, 0.5);
    }
}

TEST(BeatGrid, AMeasureAccentsItsFirstBeatFromTheRunsPlaceInTheMeasure)
{
    struct Case {
        int64_t beatsPerMeasure;
        int64_t firstPosition;
        std::vector<int32_t> pitches;
    };
    const Case cases[] = {
        {0, 0, {730, 730, 730, 730, 730}}, // no measures: every beat plain
        {2, 0, {800, 730, 800, 730, 800}},
        {3, 1, {730, 730, 800, 730, 730}}, // starting on the measure's second beat
        {1, 0, {800, 800, 800, 800, 800}},
    };
    for (const Case& c : cases) {
        BeatRun r = run(1, 0, 5, 0.25);
        r.beatsPerMeasure = c.beatsPerMeasure;
        r.firstPosition = c.firstPosition;
        BeatGrid grid;
        grid.setPlan({{r}});
        std::vector<int32_t> pitches;
        for (const BeatGrid::Beat& beat : walk(grid, 10)) {
            pitches.push_back(beat.frequencyHz);
        }
        EXPECT_EQ(pitches, c.pitches) << c.beatsPerMeasure << " a measure from " << c.firstPosition;
    }
}

TEST(BeatGrid, AFiniteRunIsFollowedByTheNextAfterItsGap)
{
    BeatGrid grid;
    grid.setPlan({{run(2, 0, 2, 0.25), run(1, 7, -1, 0.5, 0.25)}});
    const std::vector<BeatGrid::Beat> beats = walk(grid, 4);
    ASSERT_EQ(beats.size(), 4u);
    EXPECT_EQ(beats[1].loop, 2);
    EXPECT_EQ(beats[1].after, 0.25);
    EXPECT_EQ(beats[2].loop, 1);
    EXPECT_EQ(beats[2].index, 7);
    EXPECT_EQ(beats[2].after, 0.25); // the run's gap, not its beat
    EXPECT_EQ(beats[3].after, 0.5);
}

// A plan made by a window that has not heard the last beats yet names them again: they are passed over, and the
// next beat of the new plan follows the last one begun.
TEST(BeatGrid, ANewPlanPassesOverTheBeatsBegunAndTakesThePlaceOfTheRest)
{
    BeatGrid grid;
    grid.setPlan({{run(1, 0, -1, 0.5)}});
    walk(grid, 3); // beats 0, 1 and 2 begun
    grid.setPlan({{run(1, 1, -1, 0.25, 0.25)}});
    ASSERT_TRUE(grid.next().has_value());
    EXPECT_EQ(grid.next()->index, 3);
    EXPECT_EQ(grid.next()->after, 0.25);

    grid.setPlan({});
    EXPECT_FALSE(grid.next().has_value());
}

TEST(BeatGrid, AfterForgetLastTheNextBeatSoundsAsSoonAsItCan)
{
    BeatGrid grid;
    grid.setPlan({{run(1, 0, -1, 0.5)}});
    walk(grid, 2);
    grid.forgetLast();
    ASSERT_TRUE(grid.next().has_value());
    EXPECT_EQ(grid.next()->index, 2);
    EXPECT_FALSE(grid.next()->after.has_value());
}

// Every preview is a loop of its own: an endless run of them keeps the grid's memory of begun beats bounded, and a
// recent loop's beats are still passed over.
TEST(BeatGrid, AThousandLoopsLaterTheLatestLoopsBeatsAreStillPassedOver)
{
    BeatGrid grid;
    for (int32_t loop = 1; loop <= 1000; ++loop) {
        grid.setPlan({{run(loop, 0, 2, 0.1)}});
        walk(grid, 2);
    }
    grid.setPlan({{run(1000, 0, 4, 0.1)}});
    ASSERT_TRUE(grid.next().has_value());
    EXPECT_EQ(grid.next()->index, 2);
}

} // namespace
} // namespace tickwright::testing
