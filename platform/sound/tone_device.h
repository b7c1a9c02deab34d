// SPDX-License-Identifier: MIT
#pragma once

// What sounds the speaker tone: the sound card where there is one.

#include <chrono>
#include <cstdint>
#include <memory>

namespace tickwright {

class ToneDevice {
public:
    virtual ~ToneDevice() = default;

    // Plays the tone and returns when it has been played. False when no sound device could be used for it; the
    // caller then still holds the thread for the tone's length.
    virtual bool play(int32_t frequencyHz, int32_t durationMs) = 0;

    // Gets the device ready for a first tone without delay. Shows nothing and must not block for long.
    virtual void prime() {}
};

// The device of this platform: ALSA's "default" PCM on Linux, Beep on Windows.
std::unique_ptr<ToneDevice> makeSystemToneDevice();

// Holds the thread for `durationMs` without sound.
void holdFor(int32_t durationMs);

// Holds the thread until `until` without sound; returns at once when it has passed.
void holdUntil(std::chrono::steady_clock::time_point until);

} // namespace tickwright
