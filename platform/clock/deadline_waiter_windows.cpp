// SPDX-License-Identifier: MIT
#include "platform/clock/deadline_waiter.h"
#include "platform/clock/steady_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <cmath>
// <timeapi.h> needs the types of <windows.h> before it, an order that sorting would undo.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

namespace tickwright {

// MinGW's steady_clock reads QueryPerformanceCounter (through clock_gettime of winpthreads): a monotonic clock to a
// fraction of a microsecond, unaffected by changes of the system clock.
namespace {

// Older SDK headers (and MinGW's) may not have the flag of Windows 10 1803 and later.
constexpr DWORD HighResolutionTimer = 0x00000002; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

} // namespace

// A waitable timer, set for the time left until the moment, ends the sleep. Qt's own timers round to whole
// milliseconds (and may wake on the system tick); a high-resolution waitable timer wakes within a fraction of one.
// Where the system has no high-resolution timer (before Windows 10 1803) a plain one is taken, with the system's
// tick shortened to a millisecond while the waiter lives.
//
// The thread sleeps in MsgWaitForMultipleObjectsEx on the timer's handle and the thread's message queue, which
// every window event, Qt timer and event posted to the thread reaches, and then lets Qt handle what came. Qt's own
// sleep, processEvents(WaitForMoreEvents), with a QWinEventNotifier on the timer was tried first: under Wine it
// slept on past the notifier's signal and past Qt's own timers when called outside exec(), as the beat waits call
// it.
struct DeadlineWaiter::Impl {
    bool coarse = false; // set by createTimer(), so declared before the timer
    HANDLE timer = nullptr;

    Impl() : timer(createTimer()) {}
    ~Impl()
    {
        if (timer != nullptr) {
            CancelWaitableTimer(timer);
            CloseHandle(timer);
        }
        if (coarse) {
            timeEndPeriod(1);
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    HANDLE createTimer()
    {
        // A synchronization (auto-reset) timer: the wait that sees it fire takes the signal, so that it does not stay
        // signalled for the next wait.
        if (HANDLE fine = CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer, TIMER_ALL_ACCESS)) {
            return fine;
        }
        coarse = true;
        timeBeginPeriod(1);
        return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }

    // A relative due time, so that a change of the system clock (which an absolute one follows) moves nothing.
    void arm(double moment) const
    {
        const double hundredsOfNs = std::ceil((moment - steadyClockSeconds()) * 1e7);
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(std::max(1.0, hundredsOfNs));
        SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    }
    void disarm() const { CancelWaitableTimer(timer); }
};

DeadlineWaiter::DeadlineWaiter() : m_impl(std::make_unique<Impl>()) {}
DeadlineWaiter::~DeadlineWaiter() = default;

void DeadlineWaiter::waitUntil(double moment)
{
    // What is pending is handled without a sleep, as Qt's own wait would; without a timer, or with the moment come,
    // that is all.
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (dispatcher->processEvents(QEventLoop::AllEvents) || m_impl->timer == nullptr ||
        steadyClockSeconds() >= moment) {
        return;
    }
    // The timer's clock is not quite the steady clock: a wake-up a hair before the moment sleeps again for the rest.
    for (;;) {
        if (std::isfinite(moment)) {
            m_impl->arm(moment);
        }
        // Input already in the queue, seen or not, ends the wait at once.
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &m_impl->timer, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        m_impl->disarm(); // a late expiry must not wake a later, unrelated wait
        const bool handled = dispatcher->processEvents(QEventLoop::AllEvents);
        if (woke != WAIT_OBJECT_0 || handled || steadyClockSeconds() >= moment) {
            return;
        }
    }
}

} // namespace tickwright
