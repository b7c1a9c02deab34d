// SPDX-License-Identifier: MIT
#pragma once

// One playback stream of the system's sound device, as the tone thread drives it: opened when the metronome or the
// pattern starts, fed without a break (silence between the tones) while it plays, closed when it ends. Each system
// has its own (ALSA on Linux, WASAPI on Windows); tests use a scripted one.
//
// Every call is made on the tone thread, and none may block for long: a device that does not answer must make
// waitWritable() time out rather than hold the thread. A call that does block (a sound library held by a hung
// server) is survived, since the window's thread never waits for the tone thread past a tone's end, but the
// stream is then reported as not answering.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tickwright {

// The least cycle a stream asks of a sound server behind it: 1024 frames at 48 kHz, PipeWire's own default quantum.
// PipeWire runs its whole graph, every program's streams with it, at the least latency any stream asks for, and a
// busy machine misses some of its cycles of a few milliseconds (the server's own copy from the stream among them):
// whole blocks are then heard late.
inline constexpr unsigned ServerCycleUs = 21334;

class ToneStream {
public:
    virtual ~ToneStream() = default;

    // Called once on the tone thread before anything else, while no stream is wanted yet: a stream may make ready
    // what lets its first open() be quick (a connection to the sound server), without opening a stream.
    virtual void prepare() {}

    // Opens a mono 16-bit stream at the device's rate, 48 kHz where it has it, not started yet. Gives the rate, or
    // nothing when no device can be opened now (none, held by another program, a sound server not running). A
    // stream that a device can only give with more channels duplicates each sample itself.
    virtual std::optional<int> open() = 0;

    // Stops the stream at once, dropping what it has not played, and closes it, so that the system can let its
    // device rest. Nothing happens when it is not open.
    virtual void close() = 0;

    struct Space {
        int64_t frames = 0;     // how many frames write() takes now without blocking
        bool restarted = false; // the stream ran dry (or was suspended) and was started again: what was written
                                // before did not all play on time, and the frames from here on are a fresh start
        bool lost = false;      // the device has gone (unplugged, a sound server restarted): close and open again
    };
    // How much the stream takes now. The frames it keeps buffered at the most are bufferFrames().
    virtual Space space() = 0;

    // Writes `count` mono frames, no more than space() gave; the first write after open() starts the stream. Gives
    // how many it took: all of them, unless the device had less room than it said (the rest is given again), or
    // -1 when the device has gone. A stream that ran dry and had to be started again inside the write says so at
    // the next space().
    virtual int64_t write(const int16_t* samples, int64_t count) = 0;

    // Takes back up to `frames` of the last frames written and not played yet, so that the next write goes in their
    // place: the frames the device holds itself and can no longer change stay. Gives how many it took back, from 0
    // (a stream that cannot take any back) to `frames`.
    virtual int64_t rewind(int64_t frames)
    {
        (void)frames;
        return 0;
    }

    // How many frames written so far have not been heard yet: the next frame written sounds this many frames from
    // now. Nothing while the stream cannot tell (not started yet, or the device does not answer).
    virtual std::optional<int64_t> delay() = 0;

    // Sleeps until the stream takes at least a period more, or for `timeout`, whichever comes first.
    virtual void waitWritable(std::chrono::microseconds timeout) = 0;

    // Ends the waitWritable() in progress at once, or the next one if none is: the tone thread has a new plan to
    // take. The one call that comes from another thread (the window's), at any time while the stream exists; it
    // never blocks. A stream whose wait is short (a period of a few milliseconds) need not have it.
    virtual void interruptWait() {}

    // The frames the stream buffers at the most, and the frames it takes at a time (its period); both known once
    // open() has given a rate.
    virtual int64_t bufferFrames() const = 0;
    virtual int64_t periodFrames() const = 0;
};

// The stream of this system's default output device (each system's file defines it): ALSA's "default" PCM on
// Linux, the default render endpoint through WASAPI on Windows. Nothing is opened yet.
std::unique_ptr<ToneStream> makeSystemToneStream();

} // namespace tickwright
