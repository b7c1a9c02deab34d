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

    // Handles pending events; when none is pending, first sleeps until an event arrives or until steadyClockSeconds()
    // reaches `moment`, whichever comes first. +inf waits for an event only. It never returns before the moment unless
    // it handled an event; a timer's wake-up comes a fraction of a millisecond after it, and on a virtual machine
    // now and then a few, which the tone stream's lead absorbs: the tones are placed on their frames by the stream,
    // not by when this wakes.
    void waitUntil(double moment);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tickwright
