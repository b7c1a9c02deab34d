// SPDX-License-Identifier: MIT
#pragma once

// Walks a plan of beats one beat at a time, for whoever keeps the beats' time (the tone thread, the scripted
// platform). A new plan takes the place of the beats not begun yet; the beats of a loop up to the last one begun are
// passed over, so a plan may begin with beats that were begun already.

#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <optional>

namespace tickwright {

class BeatGrid {
public:
    struct Beat {
        int32_t loop = 0;
        int64_t index = 0;
        int32_t frequencyHz = 0;
        int32_t durationMs = 0;
        // Seconds after the start of the last beat begun; nothing: as soon as it can sound (also where no beat
        // has begun yet).
        std::optional<double> after;
    };

    void setPlan(BeatPlan plan);

    // The next beat to begin, or nothing when the plan has no more.
    const std::optional<Beat>& next() const { return m_next; }

    // The beat next() gave has begun.
    void begin();

    // The beats of `loop` from `index` on were taken back before they sounded: they count as not begun, and the
    // plan is walked again from its start.
    void takeBack(int32_t loop, int64_t index);

    // Nothing plays any more: the next beat has no beat before it to follow, and sounds as soon as it can.
    void forgetLast();

private:
    void seek();

    BeatPlan m_plan;
    size_t m_run = 0;
    int64_t m_offset = 0; // of the next beat within its run
    // Each loop's last beat begun, for the loops that began one most lately: far more than can play at once.
    static constexpr size_t KeptLoops = 256;
    std::map<int32_t, int64_t> m_begun;
    bool m_begunAny = false;
    std::optional<Beat> m_next;
};

} // namespace tickwright
