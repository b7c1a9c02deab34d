// SPDX-License-Identifier: MIT
#include "platform/clock/steady_clock.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tickwright {

namespace {

// Turns seconds since the steady clock's epoch back into its time_point; duration_cast truncates
// toward zero at the clock's tick, so the point may fall a tick short of the moment.
std::chrono::steady_clock::time_point timePoint(double seconds)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

class SteadyThreadClock final : public ThreadClock {
public:
    double now() override { return steadyClockSeconds(); }

    void waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, double moment,
                   const std::function<bool()>& woken) override
    {
        // An infinite moment cannot become a time_point, so +inf waits on woken() alone.
        if (std::isfinite(moment)) {
            changed.wait_until(lock, timePoint(moment), woken);
        } else {
            changed.wait(lock, woken);
        }
    }

    void notify(std::condition_variable& changed) override { changed.notify_all(); }

    void sleepUntil(double moment) override
    {
        // Only a finite moment sleeps; any other returns at once.
        if (std::isfinite(moment)) {
            std::this_thread::sleep_until(timePoint(moment));
        }
    }
};

} // namespace

double steadyClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ThreadClock& steadyThreadClock()
{
    // A function-local static, built once on the first call, even from several threads, and kept
    // to the program's end.
    static SteadyThreadClock clock;
    return clock;
}

} // namespace tickwright
