// SPDX-License-Identifier: MIT
// The beat wait on its own, on the scripted clock: the window state it reads and loops whose beats the test gives.

#include "app/main_window/beat_wait.h"
#include "platform/fake/fake_platform.h"

#include <gtest/gtest.h>

namespace tickwright::testing {
namespace {

// The beats are measured on the steady clock: they end where they should, to the microsecond.
constexpr double Exact = 1e-6;

class BeatWaitTest : public ::testing::Test {
protected:
    static LoopBeats endless(double seconds, const BeatWait::Loop& loop)
    {
        BeatRun run;
        run.firstIndex = loop.heard();
        if (loop.heard() > 0) {
            run.firstGap = seconds;
        }
        run.beatSeconds = seconds;
        run.durationMs = 42;
        run.accentHz = 730;
        run.plainHz = 730;
        return {{run}, LoopBeats::Then::Continue, seconds};
    }

    FakePlatform fake;
    WindowState state;
    BeatWait wait{state, fake, fake, fake, fake, fake};
};

TEST_F(BeatWaitTest, ABeatWithNoneToComeRunsOutOnTheFrameRateAndBeatReadAnewAtEveryWake)
{
    state.FpsValue = 24;
    double frames = 12;
    // One beat, then none: the beat in progress runs out.
    BeatWait::Loop loop(wait, BeatWait::Kind::Metronome, [&](const BeatWait::Loop& l) {
        LoopBeats beats = endless(beatSeconds(frames, state), l);
        if (l.heard() > 0) {
            beats.runs.clear();
            beats.then = LoopBeats::Then::End;
        }
        return beats;
    });
    ASSERT_TRUE(wait.nextBeat(loop));
    const double begin = fake.now();
    fake.after(0.1, [&] { state.FpsValue = 48; }); // the end moves from 0.5 to 0.25
    wait.runOut(loop);
    EXPECT_NEAR(fake.now() - begin, 0.25, Exact);

    state.BeatStart = fake.steadySeconds();
    fake.after(0.1, [&] { frames = 0; });
    const double second = fake.now();
    EXPECT_FALSE(wait.nextBeat(loop)) << "no beat to come: it gives nothing when the beat has run out";
    EXPECT_NEAR(fake.now() - second, 0.1, Exact);
}

TEST_F(BeatWaitTest, BeatsAcrossLocalMidnightAndAWallClockStepComeOnTheSteadyClock)
{
    fake.setNow(86399.9);
    fake.after(0.2, [&] { fake.stepWallClock(-3600.0); });
    BeatWait::Loop loop(wait, BeatWait::Kind::Metronome, [](const BeatWait::Loop& l) { return endless(0.5, l); });
    std::vector<double> heard;
    for (int k = 0; k < 4; ++k) {
        const std::optional<HeardBeat> beat = wait.nextBeat(loop);
        ASSERT_TRUE(beat);
        EXPECT_EQ(beat->index, k);
        EXPECT_EQ(state.BeatStart, beat->moment);
        heard.push_back(beat->moment);
    }
    for (size_t k = 1; k < heard.size(); ++k) {
        EXPECT_NEAR(heard[k] - heard[k - 1], 0.5, Exact) << k;
    }
    EXPECT_EQ(fake.stalls(), 0);
}

// A loop on top plays first; a finite one is followed by the loop beneath it, whose first beat comes no sooner
// than both loops' beats after the last beat begun.
TEST_F(BeatWaitTest, ThePlanIsTheLoopOnTopThenTheLoopsBeneathIt)
{
    BeatWait::Loop below(wait, BeatWait::Kind::Metronome, [](const BeatWait::Loop& l) { return endless(0.5, l); });
    wait.nextBeat(below);
    BeatWait::Loop above(wait, BeatWait::Kind::Pattern, [](const BeatWait::Loop& l) {
        LoopBeats beats = endless(0.75, l);
        beats.runs.front().beats = 3;
        return beats;
    });
    wait.replan();
    ASSERT_FALSE(fake.plans().empty());
    const BeatPlan& plan = fake.plans().back();
    ASSERT_EQ(plan.runs.size(), 2u);
    EXPECT_EQ(plan.runs[0].beats, 3);
    EXPECT_FALSE(plan.runs[0].firstGap) << "the pattern's first beat sounds at once";
    EXPECT_EQ(plan.runs[1].firstIndex, 1) << "the metronome goes on from its next beat";
    EXPECT_EQ(plan.runs[1].firstGap, 0.75);
    EXPECT_NE(plan.runs[0].loop, plan.runs[1].loop);
}

// A loop that has heard no beat has nothing to run out; one whose program has ended gets no further beat.
TEST_F(BeatWaitTest, RunOutWithNoBeatHeardReturnsAtOnceAndAnEndedProgramGivesNoBeat)
{
    state.FpsValue = 24;
    BeatWait::Loop loop(wait, BeatWait::Kind::Metronome, [](const BeatWait::Loop& l) { return endless(0.5, l); });
    const double begin = fake.now();
    wait.runOut(loop);
    EXPECT_EQ(fake.now(), begin);

    ASSERT_TRUE(wait.nextBeat(loop).has_value());
    fake.programEnd();
    EXPECT_FALSE(wait.nextBeat(loop).has_value());
}

} // namespace
} // namespace tickwright::testing
