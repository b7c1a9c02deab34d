// SPDX-License-Identifier: MIT
#pragma once

// The tone stream through the sound server's own client library: PulseAudio's, which PipeWire serves too (through
// pipewire-pulse). Its main loop runs on the tone thread alone, inside these calls, so the stream adds no thread of
// its own; every wait in it has a bound, so that a server that does not answer cannot hold the tone thread for long.

#include "platform/sound/tone_stream.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace tickwright {

class PulseToneStream : public ToneStream {
public:
    // The names the desktop's volume control shows for the program and its stream, and that the server keeps the
    // stream's volume by from run to run.
    static constexpr const char* ApplicationName = "Tickwright";
    static constexpr const char* ApplicationId = "org.example.tickwright";
    static constexpr const char* IconName = "tickwright";
    static constexpr const char* StreamName = "Metronome";
    // Audio production tools: a server's policies leave this role alone (a call corks "music" and "video" streams,
    // and "event" follows the volume of the system's sounds).
    static constexpr const char* MediaRole = "production";
    // How long open() waits for the server, connecting included. A server that answers does so within milliseconds,
    // and one that refuses at once; one that took the connection and does not answer is stopped or hung, and the
    // wait ends the moment it answers again. Longer than the half second after which the tone thread takes a call
    // for one into a server that does not answer, so that the user is told so rather than that there is no device;
    // bounded, so that each try connects afresh.
    static constexpr std::chrono::milliseconds OpenLimit{2000};

    PulseToneStream();
    ~PulseToneStream() override;
    PulseToneStream(const PulseToneStream&) = delete;
    PulseToneStream& operator=(const PulseToneStream&) = delete;

    // Connects to the server, without a stream, so that the first open() only has the stream to make.
    void prepare() override;
    std::optional<int> open() override;
    void close() override;
    Space space() override;
    int64_t write(const int16_t* samples, int64_t count) override;
    // Takes back what the stream's buffer and the sink hold beyond the sink's own cycle: the server rewinds the sink
    // over it (see the comment on rewind() in the source).
    int64_t rewind(int64_t frames) override;
    std::optional<int64_t> delay() override;
    void waitWritable(std::chrono::microseconds timeout) override;
    // Wakes the main loop's poll (pa_mainloop_wakeup, which may be called from any thread).
    void interruptWait() override;
    int64_t bufferFrames() const override { return m_bufferFrames; }
    int64_t periodFrames() const override { return m_periodFrames; }

    // Whether a server answered at the last attempt to connect (prepare() or open()): one that refused or was not
    // there at all leaves it false; one that took the connection and then did not answer in time leaves it true.
    bool serverAnswered() const { return m_serverAnswered; }

private:
    using Clock = std::chrono::steady_clock;

    bool connect(Clock::time_point deadline);
    void disconnect();
    // Runs the main loop until `done` holds or `deadline` passes; false when it passed or the loop failed.
    template <typename Done> bool runUntil(Clock::time_point deadline, Done done);
    // Handles what has come from the server, without waiting.
    void dispatchPending();
    bool usable() const;
    void warn(const std::string& what);

    static void onUnderflow(pa_stream* stream, void* self);
    static void onSuspended(pa_stream* stream, void* self);
    static void onStarted(pa_stream* stream, void* self);
    static void onTimingUpdated(pa_stream* stream, int success, void* self);

    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    bool m_serverAnswered = false;
    int m_rate = 0;
    int64_t m_bufferFrames = 0;
    int64_t m_periodFrames = 0;
    bool m_restarted = false; // ran dry or was suspended since space() last said so
    bool m_suspended = false;
    // The library's timing comes from the server after the stream last started: until then what it fills in from
    // the steady clock counts a pause (running dry, a suspended sink) as played.
    bool m_timingKnown = false;
    bool m_warned = false; // once per spell without a stream, so that the log is not filled
    // Frames taken back whose place the next write takes: the write index the server and the library keep stands
    // this far past the frames the tone thread counts written, until that write moves it back.
    int64_t m_takenBack = 0;
    std::vector<int16_t> m_silence;         // written over the frames taken back
    std::atomic<bool> m_interrupted{false}; // set by interruptWait(), from any thread
};

} // namespace tickwright
