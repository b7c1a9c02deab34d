// SPDX-License-Identifier: MIT
#include "platform/sound/pulse_tone_stream.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <memory>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

namespace tickwright {

namespace {

constexpr int Rate = 48000;
constexpr size_t FrameBytes = sizeof(int16_t);
// The stream is kept this far ahead of the listener, the sink's own latency included, and the server asks for a
// period at a time. The tone thread keeps the beats itself and wakes once a period, so a long period costs the
// processor least (50 ms: about half the time of 20 ms periods); what the stream holds beyond a period is the room
// the thread has to wake late before the stream runs dry. What an edit or a stop changes of it is taken back
// (rewind()), so that the lead costs nothing there.
//
// With PA_STREAM_ADJUST_LATENCY the server runs the sink at (target - 2 periods) / 2 and keeps the rest in the
// stream's buffer: the sink's share is the server's cycle.
constexpr uint32_t PeriodUs = 50000;
constexpr uint32_t TargetUs = 2 * PeriodUs + 2 * ServerCycleUs;
// The server starts the stream once this much is written: the first write starts it, and after running dry it
// starts again with the next write, whatever its size (the server's own choice would wait for most of a buffer).
constexpr uint32_t StartBytes = FrameBytes;
// Beyond what the sink held at the last timing update, what it may have rendered since: a rewind stops short of it.
constexpr pa_usec_t HeldMarginUs = 2000;

uint32_t bytesFor(uint32_t us)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(us) * Rate / 1000000) * FrameBytes;
}

int64_t framesFor(pa_usec_t us, int rate)
{
    return std::llround(static_cast<double>(us) * rate / 1e6);
}

struct ProplistFree {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

bool ended(pa_context_state_t state)
{
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool ended(pa_stream_state_t state)
{
    return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

} // namespace

PulseToneStream::PulseToneStream() : m_loop(pa_mainloop_new()) {}

PulseToneStream::~PulseToneStream()
{
    close();
    disconnect();
    pa_mainloop_free(m_loop);
}

void PulseToneStream::warn(const std::string& what)
{
    if (!m_warned) {
        m_warned = true;
        qWarning("Tickwright: no sound through the sound server: %s", what.c_str());
    }
}

template <typename Done> bool PulseToneStream::runUntil(Clock::time_point deadline, Done done)
{
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (pa_mainloop_prepare(m_loop, static_cast<int>(std::min<int64_t>(left.count(), 1000000))) < 0 ||
            pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0) {
            return false;
        }
    }
    return true;
}

void PulseToneStream::dispatchPending()
{
    // One round handles everything that has come: each round costs a poll(), and the tone thread looks at the
    // stream tens of times a second.
    pa_mainloop_iterate(m_loop, 0, nullptr);
}

bool PulseToneStream::connect(Clock::time_point deadline)
{
    if (m_context != nullptr) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY) {
            return true;
        }
        if (ended(state)) {
            disconnect();
        }
    }
    if (m_context == nullptr) {
        const Proplist names(pa_proplist_new());
        pa_proplist_sets(names.get(), PA_PROP_APPLICATION_NAME, ApplicationName);
        pa_proplist_sets(names.get(), PA_PROP_APPLICATION_ID, ApplicationId);
        pa_proplist_sets(names.get(), PA_PROP_APPLICATION_ICON_NAME, IconName);
        m_context = pa_context_new_with_proplist(pa_mainloop_get_api(m_loop), ApplicationName, names.get());
        m_serverAnswered = false;
        // Never starts a server of its own: where none runs, the program plays through ALSA.
        if (m_context == nullptr || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            disconnect();
            return false;
        }
    }
    // Connecting runs through the loop: refused at once where no server listens, ready within a few milliseconds
    // where one answers.
    const bool settled = runUntil(deadline, [&] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || ended(state);
    });
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_serverAnswered = true;
        return true;
    }
    // A server that took the connection and answers no more than that is still there: it is not one to play
    // around. One that refused it, or whose socket is not there, is not.
    m_serverAnswered = !settled || pa_context_errno(m_context) != PA_ERR_CONNECTIONREFUSED;
    if (m_serverAnswered) {
        warn(settled ? pa_strerror(pa_context_errno(m_context)) : "the server does not answer");
    }
    disconnect();
    return false;
}

void PulseToneStream::disconnect()
{
    if (m_context != nullptr) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

void PulseToneStream::prepare()
{
    connect(Clock::now() + OpenLimit);
}

std::optional<int> PulseToneStream::open()
{
    close();
    const Clock::time_point deadline = Clock::now() + OpenLimit;
    if (!connect(deadline)) {
        return std::nullopt;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16NE, Rate, 1};
    const Proplist names(pa_proplist_new());
    pa_proplist_sets(names.get(), PA_PROP_MEDIA_NAME, StreamName);
    pa_proplist_sets(names.get(), PA_PROP_MEDIA_ROLE, MediaRole);
    pa_proplist_sets(names.get(), PA_PROP_MEDIA_ICON_NAME, IconName);
    m_stream = pa_stream_new_with_proplist(m_context, StreamName, &spec, nullptr, names.get());
    if (m_stream == nullptr) {
        warn(pa_strerror(pa_context_errno(m_context)));
        return std::nullopt;
    }
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
    pa_stream_set_suspended_callback(m_stream, onSuspended, this);
    pa_stream_set_started_callback(m_stream, onStarted, this);
    const pa_buffer_attr asked{static_cast<uint32_t>(-1), bytesFor(TargetUs), StartBytes, bytesFor(PeriodUs),
                               static_cast<uint32_t>(-1)};
    // The library keeps the stream's timing up to date itself, at growing intervals up to 1.5 s, and fills in
    // between from the steady clock: a delay() costs no call to the server.
    // Not monotonic: after a pause the time the library filled in ran ahead, and the delay must come back at once.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(m_stream, nullptr, &asked, flags, nullptr, nullptr) < 0) {
        warn(pa_strerror(pa_context_errno(m_context)));
        close();
        return std::nullopt;
    }
    runUntil(deadline, [&] {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || ended(state) || ended(pa_context_get_state(m_context));
    });
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        const bool answered = ended(pa_stream_get_state(m_stream));
        warn(answered ? pa_strerror(pa_context_errno(m_context)) : "the server does not answer");
        close();
        if (!answered) {
            // A server that does not make the stream in time is taken to be hung: the next open() connects anew
            // rather than wait behind what it has not answered.
            disconnect();
            m_serverAnswered = true;
        }
        return std::nullopt;
    }
    const pa_buffer_attr* given = pa_stream_get_buffer_attr(m_stream);
    m_rate = static_cast<int>(pa_stream_get_sample_spec(m_stream)->rate);
    // The frames in the stream's care at the most are its own buffer and what the sink holds: the server fits the
    // two into the latency asked for, give or take, and asks for more as the sink takes from the buffer.
    m_periodFrames = std::max<int64_t>(static_cast<int64_t>(given->minreq / FrameBytes), 1);
    m_bufferFrames = std::max(static_cast<int64_t>(given->tlength / FrameBytes),
                              static_cast<int64_t>(bytesFor(TargetUs) / FrameBytes)) +
                     m_periodFrames;
    m_restarted = false;
    m_suspended = pa_stream_is_suspended(m_stream) == 1;
    m_timingKnown = false;
    m_warned = false;
    m_takenBack = 0;
    return m_rate;
}

void PulseToneStream::close()
{
    if (m_stream == nullptr) {
        return;
    }
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
    pa_stream_set_started_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    // Sent now rather than at the next open(), so that the server lets the device rest at once: a round writes one
    // message of those waiting, and one that has nothing left to do dispatches nothing.
    for (int round = 0; round < 8 && pa_mainloop_iterate(m_loop, 0, nullptr) > 0; ++round) {
    }
}

bool PulseToneStream::usable() const
{
    return m_stream != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY &&
           pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

ToneStream::Space PulseToneStream::space()
{
    Space space;
    if (m_stream == nullptr) {
        space.lost = true;
        return space;
    }
    dispatchPending();
    if (!usable()) {
        // The server went (killed, restarted) or dropped the stream: a fresh connection at the next open().
        warn(pa_strerror(pa_context_errno(m_context)));
        space.lost = true;
        return space;
    }
    space.restarted = m_restarted;
    m_restarted = false;
    const size_t writable = pa_stream_writable_size(m_stream);
    space.frames = writable == static_cast<size_t>(-1) ? 0 : static_cast<int64_t>(writable / FrameBytes);
    // The library counts the frames taken back as still written until the next write goes back over them.
    space.frames += m_takenBack;
    return space;
}

int64_t PulseToneStream::write(const int16_t* samples, int64_t count)
{
    // The write goes where the frames taken back began; the server and the library move the write index back by
    // as much, so that frame n of the stream stays the n-th frame heard.
    const int64_t back = -m_takenBack * static_cast<int64_t>(FrameBytes);
    if (!usable() || pa_stream_write(m_stream, samples, static_cast<size_t>(count) * FrameBytes, nullptr, back,
                                     PA_SEEK_RELATIVE) < 0) {
        return -1;
    }
    m_takenBack = 0;
    // Onto the socket now: the thread may sleep next without running the loop.
    dispatchPending();
    return count;
}

// A write that moves the write index back (a seek relative to it, negative) overwrites what the stream's buffer
// holds, and where the sink has rendered some of it already the server rewinds the sink and renders it again. The
// seek is relative to the write index and not to the read index (PA_SEEK_RELATIVE_ON_READ) nor a flush: both of
// those put the next frame where the server's read index happens to be when the message arrives, which the
// library does not know, so that the frames after them would no longer be where the tone thread counts them, and
// the beats after an edit would sound off their grid. Silence goes over the frames at once, so that what was taken
// back is gone whatever the thread writes next, and the write index stands where it stood; the next write goes
// back again to put the new frames in their place.
//
// What the sink has rendered and may be playing (its latency as the server last told it, the time its message took,
// and a margin) stays: a rewind into it would find frames that the sink may not take back, and its read index past
// the write.
int64_t PulseToneStream::rewind(int64_t frames)
{
    if (frames <= 0 || !usable() || !m_timingKnown) {
        return 0;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    pa_usec_t latency = 0;
    int negative = 0;
    if (timing == nullptr || timing->playing == 0 || pa_stream_get_latency(m_stream, &latency, &negative) < 0 ||
        negative != 0) {
        return 0;
    }
    const int64_t unheard = framesFor(latency, m_rate) - m_takenBack;
    // PipeWire's server says its sink holds nothing, though its graph has taken a cycle's frames from the stream:
    // a cycle, as the stream asks the server to run at.
    const pa_usec_t sinkUs = timing->sink_usec > 0 ? timing->sink_usec : ServerCycleUs;
    const int64_t held = framesFor(sinkUs + timing->transport_usec + HeldMarginUs, m_rate);
    const int64_t taken = std::clamp<int64_t>(unheard - held, 0, frames);
    if (taken == 0) {
        return 0;
    }
    const int64_t silent = m_takenBack + taken;
    m_silence.resize(std::max(m_silence.size(), static_cast<size_t>(silent)));
    if (pa_stream_write(m_stream, m_silence.data(), static_cast<size_t>(silent) * FrameBytes, nullptr,
                        -silent * static_cast<int64_t>(FrameBytes), PA_SEEK_RELATIVE) < 0) {
        return 0;
    }
    m_takenBack = silent;
    dispatchPending();
    return taken;
}

std::optional<int64_t> PulseToneStream::delay()
{
    // What the server has sent was handled at the last space() or wait: the library fills in the time since.
    if (!usable() || !m_timingKnown) {
        return std::nullopt;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (timing == nullptr || timing->playing == 0) {
        return std::nullopt;
    }
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) < 0) {
        return std::nullopt;
    }
    // Negative: the frames written have all played, and the next one sounds at once.
    if (negative != 0) {
        return 0;
    }
    return std::max<int64_t>(framesFor(latency, m_rate) - m_takenBack, 0);
}

void PulseToneStream::waitWritable(std::chrono::microseconds timeout)
{
    const auto period = static_cast<size_t>(m_periodFrames) * FrameBytes;
    runUntil(Clock::now() + timeout, [&] {
        if (m_interrupted.exchange(false) || !usable() || m_restarted) {
            return true;
        }
        const size_t writable = pa_stream_writable_size(m_stream);
        return writable != static_cast<size_t>(-1) && writable >= period;
    });
}

void PulseToneStream::interruptWait()
{
    m_interrupted = true;
    pa_mainloop_wakeup(m_loop);
}

void PulseToneStream::onUnderflow(pa_stream*, void* self)
{
    auto& me = *static_cast<PulseToneStream*>(self);
    me.m_restarted = true;
    me.m_timingKnown = false;
}

void PulseToneStream::onSuspended(pa_stream* stream, void* self)
{
    auto& me = *static_cast<PulseToneStream*>(self);
    const bool suspended = pa_stream_is_suspended(stream) == 1;
    if (me.m_suspended && !suspended) {
        me.m_restarted = true; // the sink stopped and went on: what was written before did not play on time
        me.m_timingKnown = false;
    }
    me.m_suspended = suspended;
}

void PulseToneStream::onStarted(pa_stream* stream, void* self)
{
    // Playing from here: the delay is known after one round trip instead of at the next timing update.
    if (pa_operation* asked = pa_stream_update_timing_info(stream, onTimingUpdated, self)) {
        pa_operation_unref(asked);
    }
}

void PulseToneStream::onTimingUpdated(pa_stream* stream, int success, void* self)
{
    auto& me = *static_cast<PulseToneStream*>(self);
    // The answer may come for a stream closed since (the update holds on to it).
    if (stream == me.m_stream && success != 0) {
        me.m_timingKnown = true;
    }
}

} // namespace tickwright
