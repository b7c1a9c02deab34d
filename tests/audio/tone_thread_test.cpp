// SPDX-License-Identifier: MIT
// The tone thread on a scripted stream that plays on the steady clock and records every frame: the window's side
// asks for tones the way the beat wait does, and the frames show where each one landed.

#include "platform/fake/scripted_tone_stream.h"
#include "platform/sound/tone_thread.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace tickwright {
namespace {

using Outcome = ToneThread::Outcome;
using Device = ScriptedToneStream::Device;

constexpr int32_t ToneHz = 730;
constexpr int32_t ToneMs = 42;
constexpr double Beat = 0.25; // seconds: 12000 frames at 48 kHz

void sleepUntil(double moment)
{
    const double left = moment - ToneThread::now();
    if (left > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

class ToneThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<Device> device = std::make_shared<Device>();
    std::unique_ptr<ToneThread> thread = std::make_unique<ToneThread>(std::make_unique<ScriptedToneStream>(device));

    ~ToneThreadTest() override
    {
        {
            const std::scoped_lock lock(device->mutex);
            device->hung = false;
        }
        device->changed.notify_all();
        thread.reset();
    }

    // Plays a tone as the window does: asks for it at `askAt`, then holds until it has ended.
    ToneThread::Placed tone(double moment, double askAt)
    {
        sleepUntil(askAt);
        const ToneThread::Placed placed = thread->play(ToneHz, ToneMs, moment);
        sleepUntil((placed.outcome == Outcome::Played ? placed.moment : moment) + ToneMs / 1000.0);
        return placed;
    }

    std::vector<size_t> starts()
    {
        const std::scoped_lock lock(device->mutex);
        return device->toneStarts();
    }
    std::vector<int64_t> intervals()
    {
        const std::vector<size_t> s = starts();
        std::vector<int64_t> between;
        for (size_t k = 1; k < s.size(); ++k) {
            between.push_back(static_cast<int64_t>(s[k] - s[k - 1]));
        }
        return between;
    }
    template <typename Predicate> bool deviceBecomes(Predicate predicate, double within = 2.0)
    {
        const double giveUp = ToneThread::now() + within;
        while (ToneThread::now() < giveUp) {
            {
                const std::scoped_lock lock(device->mutex);
                if (predicate(*device)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(ToneThreadTest, TonesLandABeatApartInFramesHoweverEarlyOrLateWithinTheLeadTheyAreAskedFor)
{
    thread->hold();
    const ToneThread::Placed first = tone(ToneThread::now(), 0.0);
    ASSERT_EQ(first.outcome, Outcome::Played);
    double beatStart = first.moment;
    // How late each ask comes after the moment the beat wait ends: early, on time, and up to a little less than
    // the lead late (the room it leaves for a late wake-up).
    const double lead = thread->lead();
    const double roomForLateness = lead - (device->bufferFrames + device->periodFrames + device->latencyFrames) /
                                              static_cast<double>(device->rate);
    ASSERT_GT(roomForLateness, 0.002) << "lead " << lead;
    for (const double lateness : {-0.03, 0.0, 0.5 * roomForLateness, 0.9 * roomForLateness, 0.0, -0.01}) {
        const double moment = beatStart + Beat;
        const ToneThread::Placed placed = tone(moment, moment - thread->lead() + lateness);
        ASSERT_EQ(placed.outcome, Outcome::Played);
        EXPECT_DOUBLE_EQ(placed.moment, moment) << "asked " << lateness * 1000 << " ms after the beat wait ended";
        beatStart = placed.moment;
    }
    sleepUntil(beatStart + 0.1);
    const std::vector<int64_t> between = intervals();
    ASSERT_EQ(between.size(), 6U);
    for (const int64_t frames : between) {
        EXPECT_EQ(frames, 12000);
    }
    thread->release();
}

TEST_F(ToneThreadTest, AToneAskedForPastItsLeadSoundsLateOnceAndTheBeatsGoOnFromThereWithoutCatchingUp)
{
    thread->hold();
    double beatStart = tone(ToneThread::now(), 0.0).moment;
    beatStart = tone(beatStart + Beat, beatStart + Beat - thread->lead()).moment;
    // A stall: the window's thread wakes 60 ms after the beat's moment.
    const double due = beatStart + Beat;
    const ToneThread::Placed late = tone(due, due + 0.06);
    ASSERT_EQ(late.outcome, Outcome::Played);
    EXPECT_GT(late.moment, due + 0.06);
    beatStart = late.moment;
    for (int beat = 0; beat < 2; ++beat) {
        const ToneThread::Placed placed = tone(beatStart + Beat, beatStart + Beat - thread->lead());
        EXPECT_DOUBLE_EQ(placed.moment, beatStart + Beat);
        beatStart = placed.moment;
    }
    sleepUntil(beatStart + 0.1);
    const std::vector<int64_t> between = intervals();
    ASSERT_EQ(between.size(), 4U);
    EXPECT_EQ(between[0], 12000);
    EXPECT_GT(between[1], 12000 + 48 * 60) << "the late beat";
    EXPECT_EQ(between[2], 12000) << "no catching up after the late beat";
    EXPECT_EQ(between[3], 12000);
    thread->release();
}

TEST_F(ToneThreadTest, OneStreamWhileHeldClosedSoonAfterTheLastToneAndNoneWhileIdle)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device->opens, 0) << "an idle program holds no stream";
    thread->hold();
    thread->hold(); // a pattern inside the metronome
    double beatStart = tone(ToneThread::now(), 0.0).moment;
    for (int beat = 0; beat < 3; ++beat) {
        beatStart = tone(beatStart + Beat, beatStart + Beat - thread->lead()).moment;
    }
    thread->release(); // the pattern ends; the metronome plays on in the same stream
    beatStart = tone(beatStart + Beat, beatStart + Beat - thread->lead()).moment;
    const double end = ToneThread::now();
    thread->release();
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return !d.open; }));
    EXPECT_LT(ToneThread::now() - end, 0.1);
    EXPECT_EQ(device->opens, 1);
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(starts().size(), 5U);

    // The next Play takes a stream anew, whose first tone sounds at once.
    thread->hold();
    const double asked = ToneThread::now();
    const ToneThread::Placed again = tone(asked, 0.0);
    ASSERT_EQ(again.outcome, Outcome::Played);
    EXPECT_LT(again.moment - asked, 0.05);
    thread->release();
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.closes == 2; }));
}

TEST_F(ToneThreadTest, NoDeviceIsSaidAtOnceAndEveryToneTriesAgain)
{
    {
        const std::scoped_lock lock(device->mutex);
        device->present = false;
    }
    thread->hold();
    const double asked = ToneThread::now();
    EXPECT_EQ(thread->play(ToneHz, ToneMs, asked).outcome, Outcome::NoDevice);
    EXPECT_LT(ToneThread::now() - asked, 0.02);
    {
        const std::scoped_lock lock(device->mutex);
        device->present = true; // a sound server started after the program
    }
    EXPECT_EQ(thread->play(ToneHz, ToneMs, ToneThread::now()).outcome, Outcome::Played);
    thread->release();
}

TEST_F(ToneThreadTest, ALostDeviceIsOpenedAgainAndAStalledOrHungOneIsToldWithoutHoldingTheCaller)
{
    thread->hold();
    double beatStart = tone(ToneThread::now(), 0.0).moment;
    {
        const std::scoped_lock lock(device->mutex);
        device->lost = true; // a sound server restarted: a fresh stream is opened at once
    }
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.opens == 2; }));
    beatStart = tone(beatStart + Beat, beatStart + Beat - thread->lead()).moment;
    EXPECT_EQ(starts().size(), 2U);

    {
        const std::scoped_lock lock(device->mutex);
        device->stalled = true; // a frozen server that takes no frame
    }
    // It is given one fresh stream, which stalls too: from then on a tone is told at once that it cannot sound.
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.opens == 3; }));
    std::this_thread::sleep_for(std::chrono::duration<double>(ToneThread::StallSeconds + 0.05));
    double asked = ToneThread::now();
    EXPECT_EQ(thread->play(ToneHz, ToneMs, asked).outcome, Outcome::Stuck);
    EXPECT_LT(ToneThread::now() - asked, 0.01);
    {
        const std::scoped_lock lock(device->mutex);
        device->stalled = false;
    }
    ASSERT_TRUE(deviceBecomes([&](const Device&) { return thread->play(ToneHz, 1, 0.0).outcome != Outcome::Stuck; }));

    {
        const std::scoped_lock lock(device->mutex);
        device->hung = true; // every call blocks, as one into a sound library with its server stopped
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    asked = ToneThread::now();
    const ToneThread::Placed first = thread->play(ToneHz, ToneMs, asked);
    const double took = ToneThread::now() - asked;
    EXPECT_EQ(first.outcome, Outcome::Late);
    EXPECT_LT(took, ToneMs / 1000.0 + ToneThread::MarginSeconds + 0.05);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    asked = ToneThread::now();
    EXPECT_EQ(thread->play(ToneHz, ToneMs, asked).outcome, Outcome::Stuck);
    EXPECT_LT(ToneThread::now() - asked, 0.01);
    thread->release();
}

} // namespace
} // namespace tickwright
