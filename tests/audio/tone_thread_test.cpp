// SPDX-License-Identifier: MIT
// The tone device on its own thread, with a device that can be made to stop answering: the window's side must get
// its tones back in time, be told once, never queue tones behind the stuck call, and use the device again as soon
// as it answers.

#include "platform/sound/speaker_tone.h"
#include "platform/sound/tone_thread.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tickwright {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the test and the device share: while `held`, every call into the device blocks, as a call into a sound
// library does while its server is stopped. Kept by both, as the device may outlive its ToneThread.
struct Server {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int plays = 0;  // calls to play() with a tone of some length, those in progress included
    int primes = 0; // calls to prime(), those in progress included
    int inCall = 0; // calls blocked right now
    bool closed = false;
    std::thread::id closedOn;

    void hold()
    {
        const std::scoped_lock lock(mutex);
        held = true;
    }
    void answer()
    {
        const std::scoped_lock lock(mutex);
        held = false;
        changed.notify_all();
    }
    template <typename Predicate> bool waitFor(Predicate predicate)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, predicate);
    }
};

class HeldToneDevice : public ToneDevice {
public:
    explicit HeldToneDevice(std::shared_ptr<Server> server) : m_server(std::move(server)) {}
    ~HeldToneDevice() override
    {
        const std::scoped_lock lock(m_server->mutex);
        m_server->closed = true;
        m_server->closedOn = std::this_thread::get_id();
        m_server->changed.notify_all();
    }
    bool play(int32_t, int32_t durationMs) override
    {
        int probes = 0;
        call(durationMs > 0 ? m_server->plays : probes);
        return true;
    }
    void prime() override { call(m_server->primes); }

private:
    void call(int& count)
    {
        std::unique_lock lock(m_server->mutex);
        ++count;
        ++m_server->inCall;
        m_server->changed.notify_all();
        m_server->changed.wait(lock, [this] { return !m_server->held; });
        --m_server->inCall;
        m_server->changed.notify_all();
    }

    std::shared_ptr<Server> m_server;
};

// Generous against a loaded machine: what matters is that the call comes back while the device is still held.
constexpr auto Slack = 500ms;
constexpr int32_t ToneMs = 42;

struct Call {
    ToneThread::Outcome outcome;
    Clock::duration took;
};

Call timedPlay(ToneThread& thread, int32_t durationMs = ToneMs)
{
    const auto start = Clock::now();
    const ToneThread::Outcome outcome = thread.play(730, durationMs);
    return {outcome, Clock::now() - start};
}

// Once a stuck device has answered, its thread takes a moment to be free again: tones of no length (which the
// device does not count) until one is taken.
bool waitUntilTaken(ToneThread& thread)
{
    const auto giveUp = Clock::now() + 10s;
    while (thread.play(730, 0) == ToneThread::Outcome::Stuck) {
        if (Clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ToneThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::unique_ptr<ToneThread> thread = std::make_unique<ToneThread>(std::make_unique<HeldToneDevice>(server));

    ~ToneThreadTest() override
    {
        server->answer();
        thread.reset();
    }
};

TEST_F(ToneThreadTest, AStuckDeviceCostsEachToneItsDeadlineAtMostAndIsUsedAgainWhenItAnswers)
{
    ASSERT_EQ(timedPlay(*thread).outcome, ToneThread::Outcome::Played);

    server->hold();
    const Call late = timedPlay(*thread);
    EXPECT_EQ(late.outcome, ToneThread::Outcome::Late);
    EXPECT_GE(late.took, std::chrono::milliseconds(ToneMs) + ToneThread::Margin);
    EXPECT_LT(late.took, std::chrono::milliseconds(ToneMs) + ToneThread::Margin + Slack);

    // While the device is in that call, tones come back at once and reach it not at all, not even later.
    for (int beat = 0; beat < 3; ++beat) {
        const Call stuck = timedPlay(*thread, 10'000);
        EXPECT_EQ(stuck.outcome, ToneThread::Outcome::Stuck);
        EXPECT_LT(stuck.took, Slack);
    }
    EXPECT_EQ(server->plays, 2);

    server->answer();
    ASSERT_TRUE(waitUntilTaken(*thread));
    EXPECT_EQ(timedPlay(*thread).outcome, ToneThread::Outcome::Played);
    EXPECT_EQ(server->plays, 3) << "a tone given while the device was stuck was played after it";
}

TEST_F(ToneThreadTest, AToneWaitsForASlowPrimeWithinItsOwnDeadline)
{
    server->hold();
    thread->prime();
    ASSERT_TRUE(server->waitFor([&] { return server->inCall == 1; }));
    std::thread answerSoon([&] {
        std::this_thread::sleep_for(20ms);
        server->answer();
    });
    // A long tone, so that a loaded machine answers well within its deadline.
    const Call call = timedPlay(*thread, 2000);
    answerSoon.join();
    EXPECT_EQ(call.outcome, ToneThread::Outcome::Played);
    EXPECT_EQ(server->primes, 1);
    EXPECT_EQ(server->plays, 1);
}

TEST_F(ToneThreadTest, APrimeThatNeverReturnsMakesTheTonesSilentOnceItsTimeIsUp)
{
    server->hold();
    thread->prime();
    EXPECT_EQ(timedPlay(*thread, 1).outcome, ToneThread::Outcome::Late);
    std::this_thread::sleep_for(ToneThread::PrimeLimit);
    const Call stuck = timedPlay(*thread, 10'000);
    EXPECT_EQ(stuck.outcome, ToneThread::Outcome::Stuck);
    EXPECT_LT(stuck.took, Slack);
    EXPECT_EQ(server->plays, 0);
}

TEST_F(ToneThreadTest, EndingWithTheDeviceStuckDoesNotWaitForIt)
{
    server->hold();
    EXPECT_EQ(timedPlay(*thread).outcome, ToneThread::Outcome::Late);
    const auto start = Clock::now();
    thread.reset();
    EXPECT_LT(Clock::now() - start, Slack);
    EXPECT_FALSE(server->closed);

    // Once the call returns, the thread closes the device itself.
    server->answer();
    EXPECT_TRUE(server->waitFor([&] { return server->closed; }));
    EXPECT_NE(server->closedOn, std::this_thread::get_id());
}

TEST_F(ToneThreadTest, EndingWithTheDeviceIdleClosesItOnItsThread)
{
    EXPECT_EQ(timedPlay(*thread).outcome, ToneThread::Outcome::Played);
    thread.reset();
    EXPECT_TRUE(server->closed);
    EXPECT_NE(server->closedOn, std::this_thread::get_id());
}

// The speaker tone over a device that stops answering, twice: told once, every tone keeps its length.
TEST_F(ToneThreadTest, TheUserIsToldOnceAndEveryToneEndsOnTime)
{
    std::vector<std::string> log;
    auto callStart = Clock::now();
    SpeakerTone tone(
        *thread, [&](const MessageBoxRequest& request) { log.push_back(request.text.left(34).toStdString()); },
        [&](Clock::time_point until) {
            // A hold that ends where the tone does, or has nothing left when the call already took the tone's time.
            const auto left = until - Clock::now();
            log.emplace_back(left > 0ms ? "hold to the end" : "no time left");
            EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(until - callStart).count(), ToneMs);
        });
    const auto sound = [&] {
        callStart = Clock::now();
        tone.sound(730, ToneMs);
    };

    sound();
    server->hold();
    sound(); // not answered in time: silent, no word yet
    sound(); // still in that call: now the user hears of it
    sound();
    server->answer();
    ASSERT_TRUE(waitUntilTaken(*thread));
    sound();
    server->hold();
    sound();
    sound();
    server->answer();

    const std::vector<std::string> expected = {
        "no time left",    "The sound device stopped answering", "hold to the end", "hold to the end", "no time left",
        "hold to the end",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(server->plays, 4);
}

} // namespace
} // namespace tickwright
