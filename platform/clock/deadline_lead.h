// SPDX-License-Identifier: MIT
#pragma once

// The part of DeadlineWaiter::waitUntil() that every system shares: how long before a moment the sleep ends and the
// caller's polls take over, and the last few microseconds, in which the wait watches the clock alone.

#include <cmath>

namespace tickwright {

// A thread woken by a timer runs a tenth of a millisecond or more after the timer's moment, and on a virtual machine
// now and then milliseconds after it, when the host is slow to run the sleeping processor again; the event
// dispatcher adds its own share before the caller sees the wake-up. So the wait sleeps only until a lead before the
// moment, and for the rest the caller's polls, one pump each, catch the moment itself. The lead is a small share of
// the sleep, within bounds, so that the busy time it costs is about that share of a core at any tempo: 0.8% gives
// 3 ms of lead to a beat of half a second, 2.3 ms to one of a third and 0.5 ms to one of a fifteenth.
inline constexpr double PollLeadShare = 0.008;
inline constexpr double ShortestPollLead = 0.0005;
inline constexpr double LongestPollLead = 0.003;
// A pump takes a few microseconds, so a poll notices the moment on average half a pump late. For the last stretch
// the wait watches the clock alone and returns at the moment; the caller handles what came meanwhile at its next
// pump.
inline constexpr double ClockWatchSeconds = 0.00002;

class DeadlineLead {
public:
    // A timer that cannot wake finer than a millisecond needs a longer shortest lead than a fine one.
    explicit DeadlineLead(double shortestLead = ShortestPollLead) : m_shortestLead(shortestLead) {}

    // When the moment is no more than the last stretch away: watches DeadlineWaiter::now() until the moment and
    // returns true. Otherwise returns false at once.
    static bool watchClockUntil(double moment);

    // Where the sleep for `moment` ends and the polls begin. The lead is worked out at the first call for a moment:
    // later calls for it, after an event, sleep no further than that, so that the lead stays as long as the whole
    // sleep asked for.
    double pollFrom(double moment);

private:
    double m_shortestLead;
    double m_moment = HUGE_VAL; // the moment of the last wait, and when its polls begin
    double m_pollFrom = HUGE_VAL;
};

} // namespace tickwright
