// SPDX-License-Identifier: MIT
#include "platform/sound/tone_device.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(TICKWRIGHT_HAVE_ALSA)
#include "platform/sound/alsa_tone_device.h"
#endif

namespace tickwright {

void holdFor(int32_t durationMs)
{
    if (durationMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    }
}

void holdUntil(std::chrono::steady_clock::time_point until)
{
    std::this_thread::sleep_until(until);
}

namespace {

#if defined(_WIN32)

// Beep sounds the tone on the default sound device and returns when it has ended. It fails at once where there is
// none, and the caller then holds the thread itself.
class BeepToneDevice : public ToneDevice {
public:
    bool play(int32_t frequencyHz, int32_t durationMs) override
    {
        return Beep(static_cast<DWORD>(frequencyHz), static_cast<DWORD>(durationMs)) != FALSE;
    }
};

#elif !defined(TICKWRIGHT_HAVE_ALSA)

// A system without a sound interface this program knows: the tones keep their length and cannot be heard.
class SilentToneDevice : public ToneDevice {
public:
    bool play(int32_t, int32_t) override { return false; }
};

#endif

} // namespace

std::unique_ptr<ToneDevice> makeSystemToneDevice()
{
#if defined(_WIN32)
    return std::make_unique<BeepToneDevice>();
#elif defined(TICKWRIGHT_HAVE_ALSA)
    return std::make_unique<AlsaToneDevice>();
#else
    return std::make_unique<SilentToneDevice>();
#endif
}

} // namespace tickwright
