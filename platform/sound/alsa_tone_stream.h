// SPDX-License-Identifier: MIT
#pragma once

// The tone stream on Linux: an ALSA playback stream, through whatever the user's "default" PCM leads to
// (PulseAudio and PipeWire included).

#include "platform/sound/tone_stream.h"

#include <string>
#include <vector>

using snd_pcm_t = struct _snd_pcm; // as <alsa/pcm.h> declares it, so that this header needs none of ALSA's

namespace tickwright {

class AlsaToneStream : public ToneStream {
public:
    // `pcmName` is the ALSA PCM to play on; "default" follows the user's own sound setup. Nothing is opened yet.
    explicit AlsaToneStream(std::string pcmName = "default");
    ~AlsaToneStream() override;
    AlsaToneStream(const AlsaToneStream&) = delete;
    AlsaToneStream& operator=(const AlsaToneStream&) = delete;

    std::optional<int> open() override;
    void close() override;
    Space space() override;
    int64_t write(const int16_t* samples, int64_t count) override;
    // snd_pcm_rewind over what snd_pcm_rewindable() allows, less the period the device plays from.
    int64_t rewind(int64_t frames) override;
    std::optional<int64_t> delay() override;
    void waitWritable(std::chrono::microseconds timeout) override;
    int64_t bufferFrames() const override { return m_bufferFrames; }
    int64_t periodFrames() const override { return m_periodFrames; }

private:
    void warn(const char* what, int error);

    std::string m_pcmName;
    snd_pcm_t* m_pcm = nullptr;
    unsigned m_channels = 1;
    int64_t m_bufferFrames = 0;
    int64_t m_periodFrames = 0;
    std::vector<int16_t> m_interleaved;
    bool m_restarted = false; // started again inside a write, not told yet
    bool m_warned = false;    // once per spell without a device, so that a missing card does not fill the log
};

// The words of an ALSA or system error code, in English whatever the user's language, so that the one-line
// warning reads in one language.
std::string soundErrorText(int error);

} // namespace tickwright
