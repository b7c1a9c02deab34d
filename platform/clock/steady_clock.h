// SPDX-License-Identifier: MIT
#pragma once

// The program's one steady clock, and the clock a thread keeps its own time by.
//
// steadyClockSeconds() is the only read of the steady clock: the window's waits, the platform's steadySeconds() and
// the tone thread's moments all come from it, so that a moment the tone thread reports is one the window's wait
// can sleep until.

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tickwright {

// Seconds on std::chrono::steady_clock (CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on Windows): it only moves
// forward and never steps when the wall clock is set. Only differences of readings mean anything.
double steadyClockSeconds();

// The time a thread keeps and the sleeps it takes, as one object, so that tests can run a thread on a clock of
// their own that moves only when the thread has nothing to do until a moment.
class ThreadClock {
public:
    virtual ~ThreadClock() = default;

    virtual double now() = 0;

    // Sleeps on `changed`, with `lock` held on entry and on return, until `woken()` holds (checked under the lock)
    // or now() reaches `moment`; +inf waits for `woken()` alone. Whoever makes `woken()` true calls notify().
    virtual void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, double moment,
                           const std::function<bool()>& woken) = 0;

    // Wakes the threads in waitUntil() on `changed`, to look at `woken()` again.
    virtual void notify(std::condition_variable& changed) = 0;

    // Sleeps, holding no lock, until now() reaches `moment`.
    virtual void sleepUntil(double moment) = 0;
};

// The steady clock, with real sleeps; it lives for the whole program.
ThreadClock& steadyThreadClock();

} // namespace tickwright
