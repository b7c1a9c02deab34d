// SPDX-License-Identifier: MIT
#pragma once

// The flash of the Play buttons: while the metronome or the pattern plays, the button that plays it lights at each
// beat from the moment the beat is heard (the moment the sound device tells, plus the user's sound delay), for the
// tone's length or 50 ms, whichever is longer, and never more than half the beat. The pattern's accented beats light
// in full, its other beats weaker; the metronome's beats, which have no measures, light in full.
//
// The lights are switched by the platform's alarm, a precise timer that runs from whichever event loop runs (a play
// loop's wait, a message box), so a flash is on time whatever the window's thread waits for. No timer runs while no
// flash is to come.

#include "app/main_window/beat_wait.h"
#include "app/widgets/play_button.h"
#include "platform/platform.h"

#include <cstdint>
#include <deque>

namespace tickwright {

class BeatFlash {
public:
    static constexpr double ShortestSeconds = 0.05;
    static constexpr int32_t LatestDelayMs = 700;

    BeatFlash(Clocks& clocks, EventLoop& events, PlayButton& metronome, PlayButton& pattern);
    ~BeatFlash();
    BeatFlash(const BeatFlash&) = delete;
    BeatFlash& operator=(const BeatFlash&) = delete;

    // A beat the device told: its button lights when it is heard. A withdrawal drops the flashes of its loop's
    // beats from its number on that have not begun.
    void told(const BeatWait::Told& beat);

    // Off: no button lights, from the beat after on (a flash on now goes out at once).
    void setEnabled(bool on);
    bool enabled() const { return m_enabled; }
    // How long after the heard moment each flash starts, 0 to LatestDelayMs; for a device that reports less delay
    // than it has.
    void setDelayMs(int32_t ms);
    int32_t delayMs() const { return m_delayMs; }

private:
    struct Flash {
        PlayButton* button;
        int64_t index;
        double start;
        double end;
        PlayButton::Light light;
    };

    // Switches the lights for now and sets the alarm for the next switch.
    void update();

    Clocks& m_clocks;
    EventLoop& m_events;
    PlayButton& m_metronome;
    PlayButton& m_pattern;
    std::deque<Flash> m_flashes; // in the order told; each button's in the order of their starts
    bool m_enabled = true;
    int32_t m_delayMs = 0;
};

// The flash's length for a beat and its tone: the tone's, or ShortestSeconds, whichever is longer, and no more than
// half the beat. 0 for a beat of no length.
double flashSeconds(double beatSeconds, int32_t toneMs);

} // namespace tickwright
