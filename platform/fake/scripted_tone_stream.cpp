// SPDX-License-Identifier: MIT
#include "platform/fake/scripted_tone_stream.h"

#include <algorithm>
#include <cstdlib>

namespace tickwright {

std::vector<size_t> ScriptedToneStream::Device::toneStarts(size_t gap) const
{
    std::vector<size_t> starts;
    // Starting at `gap` lets a tone at the very start of `frames` count.
    size_t silent = gap;
    for (size_t n = 0; n < frames.size(); ++n) {
        if (frames[n] == 0) {
            ++silent;
            continue;
        }
        if (silent >= gap) {
            // With gap 100, 150 zeros and then a non-zero frame at 150 give a start at 149, the
            // tone's leading zero.
            starts.push_back(n - 1);
        }
        // Any non-zero frame resets the count, so quiet stretches shorter than `gap` inside a tone
        // do not split it.
        silent = 0;
    }
    return starts;
}

std::unique_lock<std::mutex> ScriptedToneStream::enter()
{
    std::unique_lock lock(m_device->mutex);
    // Blocks while hung; a test that clears `hung` must notify `changed` for the waiting call to
    // go on.
    m_device->changed.wait(lock, [this] { return !m_device->hung; });
    return lock;
}

int64_t ScriptedToneStream::played(double now) const
{
    if (!m_started) {
        return m_playedBefore;
    }
    // During a stall the elapsed time is frozen at the stall's start. At 48000 Hz, 10 ms after the
    // start with nothing played before gives 480 frames, capped at those written.
    const double since = (m_wasStalled ? m_stalledAt : now) - m_startedAt;
    return std::min(m_written, m_playedBefore + static_cast<int64_t>(since * m_device->rate));
}

std::optional<int> ScriptedToneStream::open()
{
    const auto lock = enter();
    if (!m_device->present) {
        return std::nullopt;
    }
    // A missing device returns before this point, so only opens that find a device are counted.
    ++m_device->opens;
    m_device->open = true;
    m_device->lost = false;
    // The stream's first frame is an offset into the device's frames, which keep every stream's
    // frames.
    m_device->streamStarts.push_back(m_device->frames.size());
    m_started = false;
    m_written = 0;
    m_playedBefore = 0;
    m_wasStalled = false;
    return m_device->rate;
}

void ScriptedToneStream::close()
{
    const auto lock = enter();
    if (m_device->open) {
        ++m_device->closes;
        m_device->open = false;
        m_device->changed.notify_all();
    }
}

ToneStream::Space ScriptedToneStream::space()
{
    const auto lock = enter();
    Space space;
    if (m_device->lost || !m_device->open) {
        space.lost = true;
        return space;
    }
    const double now = m_device->clock->now();
    // A stall begins or ends at the first space() call that sees the flag change, not when the
    // test sets it. When a stall ends, played() still uses the frozen time, so the position
    // carries on from where it stopped.
    if (m_device->stalled != m_wasStalled) {
        // A stall holds the play position where it is; when it ends, playing goes on from there.
        m_playedBefore = played(now);
        m_startedAt = now;
        m_stalledAt = now;
        m_wasStalled = m_device->stalled;
    }
    // The uncapped position is compared, so reaching exactly the last frame written is not yet a
    // run dry.
    if (m_started && !m_wasStalled && m_playedBefore + (now - m_startedAt) * m_device->rate > m_written) {
        // Ran dry: it starts again at the next write, as a sound card's stream does after an underrun.
        m_started = false;
        m_playedBefore = m_written;
        space.restarted = true;
    }
    // Buffer 1920, written 2400, played 960: 1920 - 1440 = 480 frames free.
    space.frames = m_device->bufferFrames - (m_written - played(now));
    return space;
}

int64_t ScriptedToneStream::write(const int16_t* samples, int64_t count)
{
    const auto lock = enter();
    if (m_device->lost || !m_device->open) {
        return -1;
    }
    // Writing is what starts the play clock, after open() or after a run dry.
    if (!m_started && count > 0) {
        m_started = true;
        m_startedAt = m_device->clock->now();
    }
    // Every frame is taken, whatever space() reported.
    m_device->frames.insert(m_device->frames.end(), samples, samples + count);
    m_written += count;
    m_device->changed.notify_all();
    return count;
}

int64_t ScriptedToneStream::rewind(int64_t frames)
{
    const auto lock = enter();
    if (!m_device->rewinds || m_device->lost || !m_device->open || frames <= 0) {
        return 0;
    }
    const int64_t unplayed = m_written - played(m_device->clock->now());
    // Written 1920, played 480: 1440 unplayed, less 480 held, so at most 960 frames, and no more
    // than asked.
    const int64_t taken = std::clamp<int64_t>(unplayed - m_device->heldFrames, 0, frames);
    // The frames taken back come off the end of the recorded frames.
    m_device->frames.resize(m_device->frames.size() - static_cast<size_t>(taken));
    m_written -= taken;
    m_device->rewound += taken;
    return taken;
}

std::optional<int64_t> ScriptedToneStream::delay()
{
    const auto lock = enter();
    // No delay before the first write of a stream or after a run dry, since the clock is not
    // running then.
    if (!m_started || m_device->lost) {
        return std::nullopt;
    }
    return m_written - played(m_device->clock->now()) + m_device->latencyFrames;
}

void ScriptedToneStream::waitWritable(std::chrono::microseconds timeout)
{
    const double until = m_device->clock->now() + timeout.count() / 1e6;
    for (;;) {
        double now = 0.0;
        {
            // Locks the mutex directly rather than through enter(), so a hung device does not
            // block this wait.
            const std::scoped_lock lock(m_device->mutex);
            now = m_device->clock->now();
            // A hung device holds its other calls; this wait is bounded by its timeout whatever the device does.
            if (now >= until || m_device->lost ||
                m_device->bufferFrames - (m_written - played(now)) >= m_device->periodFrames) {
                return;
            }
        }
        // Until the moment a period has room, or the timeout, whichever comes first (a stall or a hang that
        // ends meanwhile is seen at the next call).
        double wake = until;
        {
            const std::scoped_lock lock(m_device->mutex);
            if (m_started && !m_wasStalled) {
                // A period has room once played >= written - buffer + period. With 1920 written, a
                // 1920 buffer, a 480 period and 0 played before, that is 480 frames, or 10 ms
                // after the start at 48000 Hz.
                const int64_t needed = m_written - m_device->bufferFrames + m_device->periodFrames - m_playedBefore;
                wake = std::min(until, m_startedAt + static_cast<double>(needed) / m_device->rate);
            }
        }
        // At least half a millisecond ahead, so a wake already due cannot turn the loop into a
        // spin.
        m_device->clock->sleepUntil(std::max(wake, now + 0.0005));
    }
}

} // namespace tickwright
