// SPDX-License-Identifier: MIT
#pragma once

// Sleeps in the Qt event loop until the next event or a moment of the steady clock, whichever comes first.

#include <QObject>
#include <memory>

namespace tickwright {

class DeadlineWaiter {
public:
    DeadlineWaiter();
    ~DeadlineWaiter();
    DeadlineWaiter(const DeadlineWaiter&) = delete;
    DeadlineWaiter& operator=(const DeadlineWaiter&) = delete;

    // The steady clock it waits on, in seconds: monotonic, unaffected by changes of the wall clock.
    static double now();

    // Handles pending events; when none is pending, first sleeps until an event arrives or until shortly before
    // now() reaches `moment`, whichever comes first. +inf waits for an event only. For a lead before the moment, a
    // small share of the sleep asked for at the first call for that moment, from half a millisecond to three, it
    // does not sleep at all: it handles what is pending and returns, so that a caller that calls it in a loop until
    // the moment polls the clock for that short time. In the last few microseconds it handles nothing: it watches
    // the clock and returns at the moment.
    void waitUntil(double moment);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tickwright
