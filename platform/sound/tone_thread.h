// SPDX-License-Identifier: MIT
#pragma once

// The tone device on a thread of its own. A sound server that stops answering (hung, or stopped with SIGSTOP) can
// hold a call into the sound library for as long as it stays so; the window's thread hands each tone to this
// thread and waits for it only until the tone's end plus a small margin, so that it never waits longer than that,
// whatever the device does.

#include "platform/sound/tone_device.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace tickwright {

class ToneThread {
public:
    using Clock = std::chrono::steady_clock;

    // How long past a tone's end play() waits for the device: the device itself returns within a few milliseconds
    // of the end (its output latency), so only a device that does not answer takes longer.
    static constexpr std::chrono::milliseconds Margin{25};
    // How long the start-up prime may take before tones stop waiting for it.
    static constexpr std::chrono::milliseconds PrimeLimit{1000};

    enum class Outcome {
        Played,   // the device played the tone
        NoDevice, // the device could not play it (none, or lost): it said so in time
        Late,     // handed over, or waiting for the prime, and not done by the deadline; it goes on without the caller
        Stuck,    // not handed over: the device is still in a call that overran its own deadline
    };

    // Starts the thread; `device` is used on that thread only, from here until it is closed there.
    explicit ToneThread(std::unique_ptr<ToneDevice> device);
    // Ends the thread and closes the device there. A thread still in a call into the device is left to itself
    // (it closes the device and ends when the call returns, if ever), so that a hung server cannot hold the exit.
    ~ToneThread();
    ToneThread(const ToneThread&) = delete;
    ToneThread& operator=(const ToneThread&) = delete;

    // Hands the device's prime to the thread and returns at once.
    void prime();

    // Plays the tone on the thread and says how that went. Returns no later than `durationMs` + Margin after the
    // call, at once when the device is stuck; never queues a tone behind a call that has not returned.
    Outcome play(int32_t frequencyHz, int32_t durationMs);

private:
    struct Shared;
    static void work(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace tickwright
