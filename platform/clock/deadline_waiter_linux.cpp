// SPDX-License-Identifier: MIT
#include "platform/clock/deadline_waiter.h"
#include "platform/clock/steady_clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <cmath>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tickwright {

// A timerfd armed at an absolute moment of the monotonic clock wakes the event loop through a socket notifier. Qt's
// own timers round to whole milliseconds; this wakes within a fraction of one. The monotonic clock is the one that
// std::chrono::steady_clock reads on Linux, so steadyClockSeconds() and the timer agree.
struct DeadlineWaiter::Impl {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;

    Impl()
    {
        // A timerfd's expiry takes no slack, but the dispatcher's own poll timeouts, for Qt's timers, would each
        // take the kernel's default 50 us.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { drain(); });
        }
    }
    ~Impl()
    {
        notifier.reset();
        if (fd >= 0) {
            close(fd);
        }
    }
    void drain() const
    {
        uint64_t expirations = 0;
        [[maybe_unused]] const auto n = read(fd, &expirations, sizeof expirations);
    }
    void arm(double moment) const
    {
        itimerspec spec{};
        if (std::isfinite(moment)) {
            const double whole = std::floor(moment);
            spec.it_value.tv_sec = static_cast<time_t>(whole);
            spec.it_value.tv_nsec = static_cast<long>((moment - whole) * 1e9);
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
                spec.it_value.tv_nsec = 1; // all zero would disarm the timer
            }
        }
        timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }
};

DeadlineWaiter::DeadlineWaiter() : m_impl(std::make_unique<Impl>()) {}
DeadlineWaiter::~DeadlineWaiter() = default;

void DeadlineWaiter::waitUntil(double moment)
{
    // Without a timerfd, or with the moment come, handle what is pending as the loop would without this class.
    if (m_impl->fd < 0 || steadyClockSeconds() >= moment) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    m_impl->arm(moment);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_impl->arm(HUGE_VAL); // disarmed: a late expiry must not wake a later, unrelated wait
    m_impl->drain();
}

} // namespace tickwright
