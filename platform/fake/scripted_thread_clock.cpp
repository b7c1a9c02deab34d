// SPDX-License-Identifier: MIT
#include "platform/fake/scripted_thread_clock.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tickwright {

void ScriptedThreadClock::waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, double moment,
                                    const std::function<bool()>& woken)
{
    // Lists this sleeper with the caller's condition variable and mutex, so moveTo() and notify()
    // can mark it awake and signal it.
    Sleeper me{moment, &changed, lock.mutex()};
    // A std::list iterator stays valid while other sleepers come and go, so this entry can be
    // erased at the end.
    const auto listed = [&] {
        const std::scoped_lock own(m_mutex);
        m_sleepers.push_back(&me);
        // Lets a test waiting in asleep() see the new sleeper, which starts not awake.
        m_changed.notify_all();
        return std::prev(m_sleepers.end());
    }();
    // Both woken() and the clock are read under the caller's lock, which changed.wait() releases
    // while sleeping.
    while (!woken() && now() < moment) {
        {
            // A wake-up that left nothing to do: asleep again.
            const std::scoped_lock own(m_mutex);
            if (me.awake) {
                me.awake = false;
                m_changed.notify_all();
            }
        }
        changed.wait(lock);
    }
    const std::scoped_lock own(m_mutex);
    m_sleepers.erase(listed);
}

// Marks every sleeper on this condition variable awake, so asleep() waits until it has handled the
// wake and slept again.
void ScriptedThreadClock::notify(std::condition_variable& changed)
{
    {
        const std::scoped_lock own(m_mutex);
        for (Sleeper* sleeper : m_sleepers) {
            if (sleeper->changed == &changed) {
                sleeper->awake = true;
            }
        }
    }
    changed.notify_all();
}

void ScriptedThreadClock::sleepUntil(double moment)
{
    std::unique_lock own(m_mutex);
    Sleeper me{moment, nullptr, nullptr};
    m_sleepers.push_back(&me);
    const auto listed = std::prev(m_sleepers.end());
    m_changed.notify_all();
    // Woken by the notify_all in moveTo(), which holds m_mutex while it moves the clock.
    m_changed.wait(own, [&] { return now() >= moment; });
    m_sleepers.erase(listed);
}

void ScriptedThreadClock::moveTo(double moment)
{
    std::vector<std::pair<std::mutex*, std::condition_variable*>> due;
    {
        const std::scoped_lock own(m_mutex);
        // Rejects moves backwards, moves to the same moment, and NaN.
        if (!(moment > m_now.load())) {
            return;
        }
        m_now = moment;
        for (Sleeper* sleeper : m_sleepers) {
            // Only sleepers whose moment has come are marked awake; those with later moments stay
            // asleep.
            if (sleeper->moment <= moment) {
                sleeper->awake = true;
                if (sleeper->changed) {
                    due.emplace_back(sleeper->mutex, sleeper->changed);
                }
            }
        }
        m_changed.notify_all();
    }
    // The sleeper checks the clock under its own mutex: taking it once orders the new reading before its next look.
    for (const auto& [mutex, changed] : due) {
        {
            const std::scoped_lock theirs(*mutex);
        }
        changed->notify_all();
    }
}

bool ScriptedThreadClock::asleep(std::chrono::milliseconds patience)
{
    std::unique_lock own(m_mutex);
    // True as soon as any listed sleeper is not awake; with no sleepers it waits the whole
    // patience and gives false.
    return m_changed.wait_for(own, patience, [&] {
        return std::any_of(m_sleepers.begin(), m_sleepers.end(), [](const Sleeper* s) { return !s->awake; });
    });
}

bool ScriptedThreadClock::runToNextWake(double limit, std::chrono::milliseconds patience)
{
    if (!asleep(patience)) {
        return false;
    }
    double next = HUGE_VAL;
    {
        const std::scoped_lock own(m_mutex);
        for (const Sleeper* sleeper : m_sleepers) {
            if (!sleeper->awake) {
                next = std::min(next, sleeper->moment);
            }
        }
    }
    if (!std::isfinite(next)) {
        // This return is reached only if every sleeper is already awake by the time they are
        // counted.
        return false; // nothing happens until it is woken
    }
    // With a sleeper at 1000.25 and limit 1000.1, the clock moves to 1000.1 and the call gives
    // false.
    moveTo(std::min(next, limit));
    // What the thread does at the moment is done before the caller looks.
    return asleep(patience) && next <= limit;
}

void ScriptedThreadClock::runUntil(double moment)
{
    while (now() < moment) {
        if (!runToNextWake(moment)) {
            moveTo(moment);
            asleep();
            return;
        }
    }
}

} // namespace tickwright
