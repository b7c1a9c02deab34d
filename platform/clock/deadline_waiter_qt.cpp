// SPDX-License-Identifier: MIT
// The wait on Qt's own timers, for systems without a finer one: they wake at whole milliseconds.
#include "platform/clock/deadline_waiter.h"
#include "platform/clock/steady_clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tickwright {

struct DeadlineWaiter::Impl {
    QTimer timer;
};

DeadlineWaiter::DeadlineWaiter() : m_impl(std::make_unique<Impl>())
{
    m_impl->timer.setSingleShot(true);
    m_impl->timer.setTimerType(Qt::PreciseTimer);
}
DeadlineWaiter::~DeadlineWaiter() = default;

void DeadlineWaiter::waitUntil(double moment)
{
    const double remainingMs = (moment - steadyClockSeconds()) * 1000.0;
    if (std::isfinite(remainingMs)) {
        // Qt's timers wake at whole milliseconds: wake just before and let the caller poll the rest.
        m_impl->timer.start(static_cast<int>(std::clamp(std::floor(remainingMs), 0.0, 2.0e9)));
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_impl->timer.stop();
}

} // namespace tickwright
