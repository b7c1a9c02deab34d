// SPDX-License-Identifier: MIT
#include "platform/sound/alsa_tone_stream.h"

#include <QtGlobal>
#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace tickwright {

namespace {

constexpr unsigned AskedRate = 48000;
// How far ahead of the listener the stream is kept written, and how much is written at a time: a beat already
// written sounds after a stop, and the thread wakes once a period. Longer periods cost less (through PulseAudio, 20 ms
// periods cost the program about half the processor time of 10 ms ones). A sound server behind ALSA's plugin runs at
// the stream's period: the period is the server's cycle.
constexpr unsigned AskedBufferUs = 64000;
constexpr unsigned AskedPeriodUs = ServerCycleUs;

// Without a device every tone tries to open it again, and ALSA would print its reasons each time; the stream
// reports once itself instead.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

struct StreamShape {
    unsigned rate = 0;
    unsigned channels = 0;
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
};

// Mono S16 at 48 kHz where the device has it; otherwise the rate and the channel count it offers nearest.
int configure(snd_pcm_t* pcm, StreamShape& shape)
{
    snd_pcm_hw_params_t* rawHw = nullptr;
    if (const int err = snd_pcm_hw_params_malloc(&rawHw); err < 0) {
        return err;
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(rawHw);
    int err = snd_pcm_hw_params_any(pcm, hw.get());
    if (err >= 0) {
        err = snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (err >= 0) {
        err = snd_pcm_hw_params_set_format(pcm, hw.get(), SND_PCM_FORMAT_S16);
    }
    unsigned channels = 1;
    if (err >= 0) {
        err = snd_pcm_hw_params_set_channels_near(pcm, hw.get(), &channels);
    }
    unsigned rate = AskedRate;
    if (err >= 0) {
        err = snd_pcm_hw_params_set_rate_near(pcm, hw.get(), &rate, nullptr);
    }
    if (err < 0) {
        return err;
    }
    // Sizes the device cannot meet are left to it: a longer buffer only adds to the lead.
    unsigned bufferUs = AskedBufferUs;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &bufferUs, nullptr);
    unsigned periodUs = AskedPeriodUs;
    snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &periodUs, nullptr);
    if (err = snd_pcm_hw_params(pcm, hw.get()); err < 0) {
        return err;
    }
    snd_pcm_hw_params_get_rate(hw.get(), &rate, nullptr);
    snd_pcm_hw_params_get_channels(hw.get(), &channels);
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_hw_params_get_buffer_size(hw.get(), &bufferFrames);
    snd_pcm_hw_params_get_period_size(hw.get(), &periodFrames, nullptr);

    snd_pcm_sw_params_t* rawSw = nullptr;
    if (err = snd_pcm_sw_params_malloc(&rawSw); err < 0) {
        return err;
    }
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(rawSw);
    err = snd_pcm_sw_params_current(pcm, sw.get());
    // The stream starts with the first write, which fills the buffer.
    if (err >= 0) {
        err = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), 1);
    }
    if (err >= 0) {
        err = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), periodFrames);
    }
    if (err >= 0) {
        err = snd_pcm_sw_params(pcm, sw.get());
    }
    if (err < 0) {
        return err;
    }
    shape = {rate, channels, bufferFrames, periodFrames};
    return 0;
}

} // namespace

std::string soundErrorText(int error)
{
    // snd_strerror() gives the system's words for a system error, in the user's language; ALSA's own codes have
    // English words.
    if (error < 0 && -error < SND_ERROR_BEGIN) {
        if (const char* words = strerrordesc_np(-error)) {
            return words;
        }
        return "error " + std::to_string(-error);
    }
    return snd_strerror(error);
}

AlsaToneStream::AlsaToneStream(std::string pcmName) : m_pcmName(std::move(pcmName))
{
    snd_lib_error_set_handler(quietAlsaErrors);
}

AlsaToneStream::~AlsaToneStream()
{
    close();
}

void AlsaToneStream::warn(const char* what, int error)
{
    if (!m_warned) {
        m_warned = true;
        qWarning("Tickwright: no sound through the ALSA device \"%s\": %s (%s)", m_pcmName.c_str(), what,
                 soundErrorText(error).c_str());
    }
}

std::optional<int> AlsaToneStream::open()
{
    close();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that a device held by another program makes the open fail at once instead of waiting, and
    // so that no write waits: the tone thread waits for room itself, with a bound.
    int err = snd_pcm_open(&pcm, m_pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        warn("cannot open it", err);
        // ALSA's setup chooses where "default" goes when it is read (a sound server's plugin only where the server
        // runs at that moment), and is read once unless its files change: read afresh at the next try, it finds a
        // server started after this one.
        snd_config_update_free_global();
        return std::nullopt;
    }
    StreamShape shape;
    err = configure(pcm, shape);
    if (err < 0) {
        warn("cannot set it up", err);
        snd_pcm_close(pcm);
        return std::nullopt;
    }
    m_pcm = pcm;
    m_restarted = false;
    m_channels = std::max(shape.channels, 1U);
    m_bufferFrames = static_cast<int64_t>(shape.bufferFrames);
    m_periodFrames = static_cast<int64_t>(shape.periodFrames);
    m_warned = false;
    return static_cast<int>(shape.rate);
}

void AlsaToneStream::close()
{
    if (m_pcm != nullptr) {
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
}

ToneStream::Space AlsaToneStream::space()
{
    Space space;
    if (m_pcm == nullptr) {
        space.lost = true;
        return space;
    }
    int err = 0;
    switch (snd_pcm_state(m_pcm)) {
    case SND_PCM_STATE_DISCONNECTED:
        err = -ENODEV;
        break;
    case SND_PCM_STATE_XRUN: // the thread was held up past the buffer's end
    case SND_PCM_STATE_SUSPENDED:
    case SND_PCM_STATE_SETUP:
        err = snd_pcm_prepare(m_pcm);
        space.restarted = true;
        break;
    default:
        break;
    }
    if (m_restarted) {
        space.restarted = true;
        m_restarted = false;
    }
    snd_pcm_sframes_t avail = err < 0 ? err : snd_pcm_avail_update(m_pcm);
    if (avail == -EPIPE || avail == -ESTRPIPE) {
        space.restarted = true;
        avail = snd_pcm_prepare(m_pcm) < 0 ? -ENODEV : snd_pcm_avail_update(m_pcm);
    }
    if (avail < 0 && avail != -EAGAIN) {
        warn("lost it", static_cast<int>(avail));
        space.lost = true;
        return space;
    }
    space.frames = std::max<snd_pcm_sframes_t>(avail, 0);
    return space;
}

int64_t AlsaToneStream::write(const int16_t* samples, int64_t count)
{
    const int16_t* frames = samples;
    if (m_channels > 1) {
        m_interleaved.resize(static_cast<size_t>(count) * m_channels);
        for (int64_t n = 0; n < count; ++n) {
            std::fill_n(m_interleaved.begin() + static_cast<std::ptrdiff_t>(n * m_channels), m_channels, samples[n]);
        }
        frames = m_interleaved.data();
    }
    int64_t taken = 0;
    while (taken < count) {
        const snd_pcm_sframes_t written =
            snd_pcm_writei(m_pcm, frames + taken * m_channels, static_cast<snd_pcm_uframes_t>(count - taken));
        if (written > 0) {
            taken += written;
            continue;
        }
        const int err = static_cast<int>(written);
        if (err == -EINTR) {
            continue;
        }
        if (written == 0 || err == -EAGAIN) {
            return taken; // less room than it said: the rest is given again
        }
        // Ran dry (the thread was held up past the buffer's end) or was suspended: started again, and what is
        // written from here is a fresh start.
        if ((err == -EPIPE || err == -ESTRPIPE) && !m_restarted && snd_pcm_prepare(m_pcm) >= 0) {
            m_restarted = true;
            continue;
        }
        warn("lost it", err);
        return -1;
    }
    return taken;
}

int64_t AlsaToneStream::rewind(int64_t frames)
{
    if (m_pcm == nullptr || frames <= 0 || snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING) {
        return 0;
    }
    // What the device (or the sound server behind a plugin) reads next may be on its way already: a period of it
    // stays. The application pointer goes back by what the rewind gives, and the delay with it, so that the frames
    // written next are the ones heard in their place.
    const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(m_pcm);
    const int64_t asked = std::clamp<int64_t>(static_cast<int64_t>(rewindable) - m_periodFrames, 0, frames);
    if (asked == 0) {
        return 0;
    }
    const snd_pcm_sframes_t taken = snd_pcm_rewind(m_pcm, static_cast<snd_pcm_uframes_t>(asked));
    return taken > 0 ? static_cast<int64_t>(taken) : 0;
}

std::optional<int64_t> AlsaToneStream::delay()
{
    if (m_pcm == nullptr || snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING) {
        return std::nullopt;
    }
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(m_pcm, &frames) < 0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(frames);
}

void AlsaToneStream::waitWritable(std::chrono::microseconds timeout)
{
    if (m_pcm != nullptr) {
        snd_pcm_wait(m_pcm, static_cast<int>(std::max<int64_t>((timeout.count() + 999) / 1000, 1)));
    }
}

} // namespace tickwright
