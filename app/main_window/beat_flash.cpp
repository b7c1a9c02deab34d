// SPDX-License-Identifier: MIT
#include "app/main_window/beat_flash.h"

#include "tempo/tones.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tickwright {

// Example: a 0.5 s beat with a 30 ms tone gives max(0.03, 0.05) = 0.05 s; with a 400 ms tone,
// min(0.4, 0.25) = 0.25 s.
double flashSeconds(double beatSeconds, int32_t toneMs)
{
    // The negated comparison also catches NaN; zero, negative and infinite beats give no flash.
    if (!(beatSeconds > 0.0) || !std::isfinite(beatSeconds)) {
        return 0.0;
    }
    return std::min(std::max(toneMs / 1000.0, BeatFlash::ShortestSeconds), beatSeconds / 2.0);
}

BeatFlash::BeatFlash(Clocks& clocks, EventLoop& events, PlayButton& metronome, PlayButton& pattern)
    : m_clocks(clocks), m_events(events), m_metronome(metronome), m_pattern(pattern)
{
}

BeatFlash::~BeatFlash()
{
    // The alarm's callback captures this, so it must not fire after destruction.
    m_events.cancelAlarm();
}

void BeatFlash::told(const BeatWait::Told& beat)
{
    PlayButton* button = beat.kind == BeatWait::Kind::Pattern ? &m_pattern : &m_metronome;
    // A withdrawal is handled before the enabled check, so it drops flashes even while flashing is
    // off.
    if (beat.beat.withdrawn) {
        const double now = m_clocks.steadySeconds();
        std::erase_if(m_flashes, [&](const Flash& f) {
            // Only flashes that have not begun are dropped; one already lit keeps going until its
            // end.
            return f.button == button && f.index >= beat.beat.index && f.start > now;
        });
        update();
        return;
    }
    if (!m_enabled) {
        return;
    }
    const double length = flashSeconds(beat.beatSeconds, beat.toneMs);
    if (!(length > 0.0)) {
        return;
    }
    const bool pattern = beat.kind == BeatWait::Kind::Pattern;
    // Metronome beats always light in full; pattern beats only at the accent tone.
    const bool accent = !pattern || beat.beat.frequencyHz == AccentHz;
    const double start = beat.beat.moment + m_delayMs / 1000.0;
    m_flashes.push_back({button, beat.beat.index, start, start + length,
                         accent ? PlayButton::Light::Accent : PlayButton::Light::Plain});
    update();
}

void BeatFlash::setEnabled(bool on)
{
    m_enabled = on;
    if (!on) {
        m_flashes.clear();
        update();
    }
}

void BeatFlash::setDelayMs(int32_t ms)
{
    m_delayMs = std::clamp(ms, 0, LatestDelayMs);
}

void BeatFlash::update()
{
    const double now = m_clocks.steadySeconds();
    // Ended flashes go first, so they neither light a button nor set the alarm.
    std::erase_if(m_flashes, [&](const Flash& f) { return f.end <= now; });
    double next = HUGE_VAL;
    for (PlayButton* button : {&m_metronome, &m_pattern}) {
        std::optional<PlayButton::Light> light;
        for (const Flash& f : m_flashes) {
            if (f.button != button) {
                continue;
            }
            if (f.start <= now) {
                // Flashes are in the order told, so a later begun one replaces an earlier one.
                light = f.light; // the latest begun: a later one takes over from an earlier
                next = std::min(next, f.end);
            } else {
                next = std::min(next, f.start);
            }
        }
        button->setLight(light);
    }
    // HUGE_VAL means no flash is lit or to come.
    if (next < HUGE_VAL) {
        m_events.setAlarm(next, [this] { update(); });
    } else {
        m_events.cancelAlarm();
    }
}

} // namespace tickwright
