// SPDX-License-Identifier: MIT
#include "platform/clock/deadline_lead.h"

#include "platform/clock/deadline_waiter.h"

#include <algorithm>

namespace tickwright {

bool DeadlineLead::watchClockUntil(double moment)
{
    // When the moment is more than 20 us away, the caller keeps polling.
    if (moment - DeadlineWaiter::now() > ClockWatchSeconds) {
        return false;
    }
    // This busy wait lasts at most about 20 us, as bounded by the check above.
    while (DeadlineWaiter::now() < moment) {
    }
    return true;
}

double DeadlineLead::pollFrom(double moment)
{
    if (moment != m_moment) {
        m_moment = moment;
        // Keeps clamp's bounds in order when the shortest lead exceeds 3 ms. Example: 0.5 s ahead
        // gives 4 ms, which is clamped to 3 ms.
        const double longest = std::max(m_shortestLead, LongestPollLead);
        m_pollFrom = moment - std::clamp((moment - DeadlineWaiter::now()) * PollLeadShare, m_shortestLead, longest);
    }
    return m_pollFrom;
}

} // namespace tickwright
