// SPDX-License-Identifier: MIT
#pragma once

// The tone stream on a thread of its own. While the metronome or the pattern plays, the thread keeps one stream of
// the sound device running, writes silence between the tones and puts each tone on the frame of its moment (see
// ToneSchedule), so that the listener hears the beats exactly a beat apart. An idle program holds no stream, so that
// the sound server can let its device rest.
//
// A sound server that stops answering (hung, or stopped with SIGSTOP) can hold a call into the sound library for
// as long as it stays so; the window's thread only hands each tone over, and waits for the answer no longer than
// the tone's end plus a small margin, whatever the device does.

#include "platform/sound/tone_stream.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace tickwright {

class ToneThread {
public:
    // How long past a tone's end play() waits for the thread to answer.
    static constexpr double MarginSeconds = 0.025;
    // A stream that takes no frame for this long while it should play has stalled (a frozen sound server). A sink
    // that takes its frames in blocks (PulseAudio's null sink with nothing recording it takes half a second at a
    // time) must not count.
    static constexpr double StallSeconds = 1.0;

    enum class Outcome {
        Played,   // the tone is on its frame in a running stream
        NoDevice, // no stream could be opened for it, or the device went: it said so in time
        Late,     // handed over and not answered by its end: it goes on without the caller, and will not sound
        Stuck,    // not handed over: the thread is still in a call that overran, or the stream has stalled
    };
    struct Placed {
        Outcome outcome = Outcome::NoDevice;
        double moment = 0.0; // when Played: the steady moment at which the tone starts sounding
    };

    // Starts the thread; `stream` is used on that thread only, from here until it is closed there.
    explicit ToneThread(std::unique_ptr<ToneStream> stream);
    // Ends the thread and closes the stream there. A thread still in a call into the device is left to itself
    // (it closes the stream and ends when the call returns, if ever), so that a hung server cannot hold the exit.
    ~ToneThread();
    ToneThread(const ToneThread&) = delete;
    ToneThread& operator=(const ToneThread&) = delete;

    // While at least one hold is on, the stream is opened and kept running; when the last is let go, the stream
    // is closed as soon as the last tone has been heard. Both return at once.
    void hold();
    void release();

    // How long before its moment a tone must be handed over so that it sounds on that moment, in seconds: how far
    // ahead of the listener the stream is written, and some room for the window's thread to wake late.
    double lead() const;

    // Hands the tone over for `moment` (steady seconds; one that has passed means as soon as possible) and says
    // where it went. Returns when the thread has placed it, no later than the tone's end plus MarginSeconds, and
    // at once when the thread is stuck. It does not wait for the tone to sound.
    Placed play(int32_t frequencyHz, int32_t durationMs, double moment);

    // The steady clock that moments are on, in seconds: std::chrono::steady_clock, as the window's waits read it.
    static double now();

private:
    struct Shared;
    static void work(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace tickwright
