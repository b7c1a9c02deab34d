// SPDX-License-Identifier: MIT
// The real wait on the steady clock: it never returns past an event it should have handled, and a caller that
// polls it until a moment never sees the moment before it has come.

#include "platform/clock/deadline_waiter.h"
#include "platform/clock/steady_clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace tickwright {
namespace {

TEST(DeadlineWaiter, PollingUntilAMomentEndsAtOrAfterIt)
{
    DeadlineWaiter waiter;
    // Far enough to sleep, a few microseconds ahead, and already past.
    for (const double ahead : {0.003, 0.0004, 0.00001, 0.0, -0.001}) {
        SCOPED_TRACE(ahead);
        const double moment = steadyClockSeconds() + ahead;
        int polls = 0;
        while (steadyClockSeconds() < moment) {
            waiter.waitUntil(moment);
            ++polls;
        }
        EXPECT_GE(steadyClockSeconds(), moment);
        EXPECT_LE(polls, 2) << "it sleeps to the moment instead of polling for it";
    }
}

TEST(DeadlineWaiter, AnEventEndsTheSleepLongBeforeTheMoment)
{
    DeadlineWaiter waiter;
    bool handled = false;
    QTimer::singleShot(1, [&] { handled = true; });
    const double moment = steadyClockSeconds() + 3600.0;
    while (!handled) {
        waiter.waitUntil(moment);
    }
    EXPECT_LT(steadyClockSeconds(), moment);
}

} // namespace
} // namespace tickwright
