// SPDX-License-Identifier: MIT
#pragma once

// A clock for a thread under test that moves only when the test moves it: the thread runs at full speed between
// its sleeps, and the test lets time pass up to the moment the thread sleeps until. A test of a second of beats takes
// the thread's work, not a second.
//
// One thread sleeps on it at a time (the tone thread, and the scripted stream's waits on that thread); the test that
// moves it is the only other thread that calls notify() or moves it.

#include "platform/clock/steady_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace tickwright {

class ScriptedThreadClock final : public ThreadClock {
public:
    explicit ScriptedThreadClock(double start = 1000.0) : m_now(start) {}

    double now() override { return m_now.load(); }
    void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, double moment,
                   const std::function<bool()>& woken) override;
    void notify(std::condition_variable& changed) override;
    void sleepUntil(double moment) override;

    // Moves the clock to `moment` (never back), waking the thread if its moment has come.
    void moveTo(double moment);
    void advance(double seconds) { moveTo(now() + seconds); }

    // Waits, in real time up to `patience`, until the thread sleeps with nothing to do before a moment, then moves
    // the clock to that moment or to `limit`, whichever is sooner. False when the clock did not reach the thread's
    // moment: the thread did not go to sleep in time (it is held in a call), or it sleeps until it is woken (the
    // clock stays), or its moment lies past `limit`.
    bool runToNextWake(double limit, std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
    // Waits, in real time up to `patience`, until the thread sleeps: what it was woken for is done.
    bool asleep(std::chrono::milliseconds patience = std::chrono::milliseconds(2000));
    // Lets time pass to `moment`, the thread running through every wake on the way.
    void runUntil(double moment);

private:
    struct Sleeper {
        double moment;
        std::condition_variable* changed; // null for sleepUntil()
        std::mutex* mutex;
        bool awake = false; // woken, and not asleep again yet
    };

    std::atomic<double> m_now;
    std::mutex m_mutex;
    std::condition_variable m_changed; // for sleepUntil() and for the test waiting for a sleeper
    std::list<Sleeper*> m_sleepers;
};

} // namespace tickwright
