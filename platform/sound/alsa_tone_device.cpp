// SPDX-License-Identifier: MIT
#include "platform/sound/alsa_tone_device.h"

#include "platform/sound/tone_synthesis.h"

#include <QtGlobal>
#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace tickwright {

namespace {

constexpr unsigned AskedRate = 48000;
// How long past a tone's end play() waits for the device's output latency.
constexpr int LateLimitMs = 10;
// A device that takes no sample for this long, or has not taken the whole tone by its end plus LateLimitMs, has
// stalled (a sound server's sink without a clock can); the rest of the tone is dropped rather than hold the
// metronome.
constexpr int StallLimitMs = 100;
// A short buffer keeps the time from write to sound small: through PulseAudio's plugin, 5 ms periods in a 20 ms
// buffer sound a tone within a fraction of a millisecond of its first write.
constexpr unsigned AskedBufferUs = 20000;
constexpr unsigned AskedPeriodUs = 5000;
// The piece of a tone made and written at a time: 50 ms, so that even a tone of weeks needs little memory.
constexpr unsigned PiecesPerSecond = 20;

// Without a device every tone tries to open it again, and ALSA would print its reasons each time; the device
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
    // Sizes the device cannot meet are left to it: a longer buffer only adds latency.
    unsigned bufferUs = AskedBufferUs;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &bufferUs, nullptr);
    unsigned periodUs = AskedPeriodUs;
    snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &periodUs, nullptr);
    if (err = snd_pcm_hw_params(pcm, hw.get()); err < 0) {
        return err;
    }
    snd_pcm_uframes_t periodFrames = 0;
    snd_pcm_hw_params_get_rate(hw.get(), &rate, nullptr);
    snd_pcm_hw_params_get_channels(hw.get(), &channels);
    snd_pcm_hw_params_get_period_size(hw.get(), &periodFrames, nullptr);

    snd_pcm_sw_params_t* rawSw = nullptr;
    if (err = snd_pcm_sw_params_malloc(&rawSw); err < 0) {
        return err;
    }
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(rawSw);
    err = snd_pcm_sw_params_current(pcm, sw.get());
    // The stream starts with the first frame written; by default it would wait for a full buffer, which a short
    // tone never fills, and then start only when drained.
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
    shape = {rate, channels, periodFrames};
    return 0;
}

} // namespace

AlsaToneDevice::AlsaToneDevice(std::string pcmName) : m_pcmName(std::move(pcmName))
{
    snd_lib_error_set_handler(quietAlsaErrors);
}

AlsaToneDevice::~AlsaToneDevice()
{
    close();
}

bool AlsaToneDevice::open()
{
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that a device held by another program makes the open fail at once instead of waiting.
    int err = snd_pcm_open(&pcm, m_pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        warn("cannot open it", err);
        // ALSA's setup chooses where "default" goes when it is read (a sound server's plugin only where the server
        // runs at that moment), and is read once unless its files change: read afresh at the next try, it finds a
        // server started after this one.
        snd_config_update_free_global();
        return false;
    }
    // It stays non-blocking: every wait for the device is bounded by the tone's end (see play()).
    StreamShape shape;
    err = configure(pcm, shape);
    if (err < 0) {
        warn("cannot set it up", err);
        snd_pcm_close(pcm);
        return false;
    }
    m_pcm = pcm;
    m_rate = shape.rate;
    m_channels = shape.channels;
    m_periodFrames = shape.periodFrames;
    m_warned = false;
    return true;
}

void AlsaToneDevice::close()
{
    if (m_pcm != nullptr) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
}

void AlsaToneDevice::warn(const char* what, int error)
{
    if (!m_warned) {
        m_warned = true;
        qWarning("Tickwright: no sound through the ALSA device \"%s\": %s (%s)", m_pcmName.c_str(), what,
                 snd_strerror(error));
    }
}

void AlsaToneDevice::prime()
{
    if (m_pcm == nullptr && !open()) {
        return;
    }
    // One period fits the empty buffer, so this returns at once; the stream runs dry after it, and the first tone
    // prepares it again.
    const std::vector<int16_t> silence(static_cast<size_t>(m_periodFrames) * m_channels, 0);
    snd_pcm_writei(m_pcm, silence.data(), m_periodFrames);
}

bool AlsaToneDevice::readyForTone()
{
    if (m_pcm == nullptr) {
        return open();
    }
    int err = 0;
    switch (snd_pcm_state(m_pcm)) {
    case SND_PCM_STATE_PREPARED:
    case SND_PCM_STATE_RUNNING: // the primer's silence is still playing
        return true;
    case SND_PCM_STATE_DISCONNECTED:
        err = -ENODEV;
        break;
    default: // set up after a drain, run dry after the primer, or suspended
        err = snd_pcm_prepare(m_pcm);
        break;
    }
    if (err >= 0) {
        return true;
    }
    warn("lost it", err);
    close();
    return open();
}

AlsaToneDevice::Written AlsaToneDevice::writeFrames(const int16_t* frames, int64_t count, Clock::time_point giveUp)
{
    bool reopened = false;
    while (count > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, frames, static_cast<snd_pcm_uframes_t>(count));
        if (written >= 0) {
            frames += written * m_channels;
            count -= written;
            continue;
        }
        const int err = static_cast<int>(written);
        if (err == -EAGAIN) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now()).count();
            if (left <= 0 || snd_pcm_wait(m_pcm, static_cast<int>(std::min<int64_t>(left, StallLimitMs))) == 0) {
                return Written::Stalled;
            }
            continue;
        }
        if (err == -EINTR) {
            continue;
        }
        // An underrun (the thread was held up) or a suspend: start the stream again and go on with the tone.
        if ((err == -EPIPE || err == -ESTRPIPE) && snd_pcm_prepare(m_pcm) >= 0) {
            continue;
        }
        // The device has gone (unplugged, or the sound server restarted): try one fresh stream per tone.
        warn("lost it", err);
        close();
        if (reopened || !open()) {
            return Written::Lost;
        }
        reopened = true;
    }
    return Written::All;
}

void AlsaToneDevice::waitUntilPlayed(Clock::time_point deadline)
{
    snd_pcm_sframes_t before = std::numeric_limits<snd_pcm_sframes_t>::max();
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        // A sound card's stream ends in an underrun once its last sample is out; a sound server's plugin reports
        // one when the server has taken the last sample, a moment before it sounds, and leaves its delay standing.
        if (snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING) {
            return;
        }
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(m_pcm, &delay) < 0 || delay <= 0 || delay >= before) {
            return;
        }
        before = delay;
        const auto delayTime = std::chrono::microseconds(delay * 1000000 / m_rate);
        std::this_thread::sleep_for(std::min<Clock::duration>(delayTime, deadline - now));
    }
}

bool AlsaToneDevice::play(int32_t frequencyHz, int32_t durationMs)
{
    if (durationMs <= 0) {
        return true;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(durationMs);
    if (!readyForTone()) {
        return false;
    }
    const int rate = static_cast<int>(m_rate);
    const int64_t total = toneSampleCount(durationMs, rate);
    const int64_t piece = std::max<int64_t>(rate / PiecesPerSecond, 1);
    std::vector<int16_t> interleaved;
    for (int64_t first = 0; first < total; first += piece) {
        const std::vector<int16_t> samples =
            synthesizeTone(frequencyHz, durationMs, rate, first, std::min(piece, total - first));
        const int16_t* frames = samples.data();
        if (m_channels > 1) {
            interleaved.resize(samples.size() * m_channels);
            for (size_t n = 0; n < samples.size(); ++n) {
                std::fill_n(interleaved.begin() + static_cast<std::ptrdiff_t>(n * m_channels), m_channels, samples[n]);
            }
            frames = interleaved.data();
        }
        const Written written =
            writeFrames(frames, static_cast<int64_t>(samples.size()), end + std::chrono::milliseconds(LateLimitMs));
        if (written == Written::Lost) {
            return false;
        }
        if (written == Written::Stalled) {
            // What it has not played yet would only make the next tone late.
            snd_pcm_drop(m_pcm);
            std::this_thread::sleep_until(end);
            return true;
        }
    }
    // Not snd_pcm_drain(): through a sound server it waits for the server's whole output latency, without bound.
    // Past the tone's end the rest plays out on its own; the next tone starts the stream again, or follows on.
    waitUntilPlayed(end + std::chrono::milliseconds(LateLimitMs));
    // A device that takes samples faster than it plays them (a file, a null sink) must not shorten the tone.
    std::this_thread::sleep_until(end);
    return true;
}

} // namespace tickwright
