// SPDX-License-Identifier: MIT
#include "platform/clock/deadline_waiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tickwright {

double DeadlineWaiter::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A timerfd armed at an absolute moment of the monotonic clock wakes the event loop through a socket notifier. Qt's
// own timers round to whole milliseconds; this wakes within a fraction of one. The monotonic clock is the one that
// std::chrono::steady_clock reads on Linux, so now() and the timer agree.
struct DeadlineWaiter::Impl {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    double moment = HUGE_VAL; // the moment of the last wait, and when its polls begin
    double pollFrom = HUGE_VAL;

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

namespace {

// A thread woken by a timer runs a tenth of a millisecond or more after the timer's moment, and on a virtual machine
// now and then milliseconds after it, when the host is slow to run the sleeping processor again; the event
// dispatcher adds its own share before the caller sees the wake-up. So the wait sleeps only until a lead before the
// moment, and for the rest the caller's polls, one pump each, catch the moment itself. The lead is a small share of
// the sleep, within bounds, so that the busy time it costs is about that share of a core at any tempo: 0.8% gives
// 3 ms of lead to a beat of half a second, 2.3 ms to one of a third and 0.5 ms to one of a fifteenth.
constexpr double PollLeadShare = 0.008;
constexpr double ShortestPollLead = 0.0005;
constexpr double LongestPollLead = 0.003;
// A pump takes a few microseconds, so a poll notices the moment on average half a pump late. For the last stretch
// the wait watches the clock alone and returns at the moment; the caller handles what came meanwhile at its next
// pump.
constexpr double ClockWatchSeconds = 0.00002;

bool watchClockUntil(double moment)
{
    if (moment - DeadlineWaiter::now() > ClockWatchSeconds) {
        return false;
    }
    while (DeadlineWaiter::now() < moment) {
    }
    return true;
}

} // namespace

DeadlineWaiter::DeadlineWaiter() : m_impl(std::make_unique<Impl>()) {}
DeadlineWaiter::~DeadlineWaiter() = default;

void DeadlineWaiter::waitUntil(double moment)
{
    if (watchClockUntil(moment)) {
        return;
    }
    // The lead is worked out at the first call for a moment: later calls for it, after an event, sleep no further
    // than that, so that the lead stays as long as the whole sleep asked for.
    if (moment != m_impl->moment) {
        m_impl->moment = moment;
        m_impl->pollFrom = moment - std::clamp((moment - now()) * PollLeadShare, ShortestPollLead, LongestPollLead);
    }
    // Without a timerfd, or too close to the moment to sleep, poll as the loop would without this class.
    if (m_impl->fd < 0 || now() >= m_impl->pollFrom) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    m_impl->arm(m_impl->pollFrom);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_impl->arm(HUGE_VAL); // disarmed: a late expiry must not wake a later, unrelated wait
    m_impl->drain();
}

} // namespace tickwright
