// SPDX-License-Identifier: MIT
#pragma once

// A tone stream for tests and benchmarks: a device that plays its frames on the steady clock at its rate, records
// every frame it is given, and can be made to stall, to hang in its calls, to lose its device or to have none.
// The test keeps the Device, which outlives the stream that the tone thread owns.

#include "platform/clock/steady_clock.h"
#include "platform/sound/tone_stream.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tickwright {

class ScriptedToneStream : public ToneStream {
public:
    struct Device {
        int rate = 48000;
        int64_t bufferFrames = 1920; // 40 ms
        int64_t periodFrames = 480;  // 10 ms
        int64_t latencyFrames = 480; // what the device adds after the buffer, as a sound server does
        // What it can take back of the frames written and not played, at the most; what it plays next (its first
        // `heldFrames` of them) it holds itself and never gives back.
        bool rewinds = true;
        int64_t heldFrames = 480;
        int64_t rewound = 0; // frames taken back in all
        // The clock it plays on and sleeps by, which must outlive it: the tone thread's.
        ThreadClock* clock = &steadyThreadClock();

        std::mutex mutex;
        std::condition_variable changed;
        bool present = true;  // false: open() finds no device
        bool lost = false;    // the device has gone: every call says so
        bool stalled = false; // it takes no more frames (a frozen sound server)
        bool hung = false;    // every call blocks until this is false again
        int opens = 0;
        int closes = 0;
        bool open = false;
        // Every frame written, stream after stream, and where each stream began in it.
        std::vector<int16_t> frames;
        std::vector<size_t> streamStarts;

        // The first frame of each tone in `frames`: a non-zero frame after at least `gap` frames of silence, less
        // the one zero a tone begins with (its sine starts at 0).
        std::vector<size_t> toneStarts(size_t gap = 100) const;
    };

    explicit ScriptedToneStream(std::shared_ptr<Device> device) : m_device(std::move(device)) {}

    std::optional<int> open() override;
    void close() override;
    Space space() override;
    int64_t write(const int16_t* samples, int64_t count) override;
    int64_t rewind(int64_t frames) override;
    std::optional<int64_t> delay() override;
    void waitWritable(std::chrono::microseconds timeout) override;
    int64_t bufferFrames() const override { return m_device->bufferFrames; }
    int64_t periodFrames() const override { return m_device->periodFrames; }

private:
    // The frames played by now; past the last one written the stream has run dry.
    int64_t played(double now) const;
    std::unique_lock<std::mutex> enter();

    std::shared_ptr<Device> m_device;
    bool m_started = false;
    double m_startedAt = 0.0;
    int64_t m_playedBefore = 0; // frames played before the stall or the restart that the clock counts from
    double m_stalledAt = 0.0;
    bool m_wasStalled = false;
    int64_t m_written = 0;
};

} // namespace tickwright
