// SPDX-License-Identifier: MIT
#pragma once

// The beats on a thread of their own. While the metronome or the pattern plays, the thread keeps one stream of the
// sound device running, writes silence between the tones, and keeps the beats' time itself: it walks the plan of
// beats that the window hands it (at Play and again at every edit) and puts each beat's tone on its frame, a whole
// number of frames after the one before, so that the listener hears the beats exactly their length apart whatever
// the window's thread is doing. It tells the window of every beat it begins, with the moment it is heard. An idle
// program holds no stream, so that the sound server can let its device rest.
//
// Where no stream can be played (no device, a device that stopped taking frames), the thread keeps the beats on the
// steady clock, silently, tells them all the same, and tries the device again at every beat.
//
// A sound server that stops answering can hold a call into a sound library for as long as it stays so; the window's
// thread never waits for this thread, so it answers whatever the device does.

#include "platform/clock/steady_clock.h"
#include "platform/platform.h"
#include "platform/sound/tone_stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tickwright {

class ToneThread {
public:
    // A stream that takes no frame for this long while it should play has stalled (a frozen sound server). A sink
    // that takes its frames in blocks (PulseAudio's null sink with nothing recording it takes half a second at a
    // time) must not count.
    static constexpr double StallSeconds = 1.0;
    // A thread in one call into the device for this long does not answer (a hung server).
    static constexpr double StuckSeconds = 0.5;

    enum class Fault {
        NoDevice,     // no stream could be opened for a beat, or the device went
        NotAnswering, // the stream stopped taking frames, or the thread is held in a call into the device
        Over,         // after one of the above: a stream takes frames again
    };

    // Called on the tone thread, or on the caller's, whenever a beat or a fault is there to be taken: it must be
    // safe to call from any thread, and only wake the window's thread.
    using Wake = std::function<void()>;

    // Starts the thread; `stream` is used on that thread only, from here until it is closed there. The thread keeps
    // time and sleeps by `clock` (the steady clock; tests give one of their own), which must outlive it.
    explicit ToneThread(std::unique_ptr<ToneStream> stream, Wake wake = {}, ThreadClock& clock = steadyThreadClock());
    // Ends the thread and closes the stream there. A thread still in a call into the device is left to itself
    // (it closes the stream and ends when the call returns, if ever), so that a hung server cannot hold the exit.
    ~ToneThread();
    ToneThread(const ToneThread&) = delete;
    ToneThread& operator=(const ToneThread&) = delete;

    // While at least one hold is on, the stream is opened and kept running; when the last is let go, the stream
    // is closed as soon as the last tone has been heard. Both return at once.
    void hold();
    void release();

    // The beats to play from here on, in place of those not begun yet. Returns at once.
    void play(BeatPlan plan);

    // A soundtrack to play in the stream, in place of the one playing (see SoundOut::playTrack). The thread opens
    // its reader, reads it a buffer ahead of the frames written, and holds the stream while it plays.
    void playTrack(TrackPlay play);
    void stopTrack();
    void setTrackClicks(bool on);
    // Where the track playing is heard; nothing once it has ended.
    std::optional<TrackHeard> trackHeard();

    // The oldest beat begun and not taken yet.
    std::optional<HeardBeat> takeHeard();

    // The oldest fault not taken yet, or the word that the faults before are over; a thread held in a call into the
    // device counts too.
    std::optional<Fault> takeFault();

private:
    struct Shared;
    class Worker;

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace tickwright
