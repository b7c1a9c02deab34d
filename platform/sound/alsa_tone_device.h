// SPDX-License-Identifier: MIT
#pragma once

// The speaker tone on Linux: one ALSA playback stream, kept open for the whole run so that every tone starts as soon
// as it is asked for.

#include "platform/sound/tone_device.h"

#include <chrono>
#include <cstdint>
#include <string>

using snd_pcm_t = struct _snd_pcm; // as <alsa/pcm.h> declares it, so that this header needs none of ALSA's

namespace tickwright {

class AlsaToneDevice : public ToneDevice {
public:
    // `pcmName` is the ALSA PCM to play on; "default" follows the user's own sound setup (PulseAudio and PipeWire
    // included). Nothing is opened yet.
    explicit AlsaToneDevice(std::string pcmName = "default");
    ~AlsaToneDevice() override;
    AlsaToneDevice(const AlsaToneDevice&) = delete;
    AlsaToneDevice& operator=(const AlsaToneDevice&) = delete;

    // Returns when the tone has been played: never before `durationMs` have passed (a file takes samples faster
    // than it plays them), and no more than a few milliseconds after however long the device's output latency;
    // a device that stops taking samples, or has not taken them all by the tone's end, has the rest of the tone
    // dropped. A call into ALSA that does not return (a hung sound server) holds this for as long: callers that
    // must not wait run it on a ToneThread. A tone of any length is made and
    // written piece by piece.
    // False when the PCM could not be opened, or was lost and could not be opened again; then the call returns
    // without waiting. While no device can be opened, every tone tries again.
    bool play(int32_t frequencyHz, int32_t durationMs) override;

    // Opens the PCM and plays a few milliseconds of silence without waiting for it: a stream's first sound starts
    // tens of milliseconds late, so it had better not be the first tone. Without a device it returns at once.
    void prime() override;

    // The sample rate the device gave, or 0 while it is not open.
    int sampleRate() const { return m_pcm != nullptr ? static_cast<int>(m_rate) : 0; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Written { All, Stalled, Lost };

    bool open();
    void close();
    bool readyForTone();
    Written writeFrames(const int16_t* frames, int64_t count, Clock::time_point giveUp);
    void waitUntilPlayed(Clock::time_point deadline);
    void warn(const char* what, int error);

    std::string m_pcmName;
    snd_pcm_t* m_pcm = nullptr;
    unsigned m_rate = 0;
    unsigned m_channels = 0;
    unsigned long m_periodFrames = 0;
    bool m_warned = false; // once per spell without a device, so that a missing card does not fill the log
};

} // namespace tickwright
