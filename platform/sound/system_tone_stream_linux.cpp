// SPDX-License-Identifier: MIT
// The tone stream on Linux: through the sound server (PulseAudio, or PipeWire through pipewire-pulse) where one
// answers, through ALSA's "default" PCM where none runs.

#include "platform/sound/alsa_tone_stream.h"
#include "platform/sound/pulse_tone_stream.h"

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tickwright {

namespace {

// Chooses at each open(), so that a server started after the program is played through from the next Play on.
class SystemToneStream : public ToneStream {
public:
    void prepare() override { m_pulse.prepare(); }

    std::optional<int> open() override
    {
        close();
        if (const std::optional<int> rate = m_pulse.open()) {
            m_serverSeen = true;
            m_current = &m_pulse;
            return rate;
        }
        // A server that is there but gives no stream (hung, or without a sink) would be where ALSA's "default"
        // leads too. One that answered earlier in this run and has gone is waited for rather than played around:
        // a server restarting (as the desktop's session restarts it) finds its sound card held by ALSA otherwise.
        if (m_pulse.serverAnswered() || m_serverSeen) {
            return std::nullopt;
        }
        if (const std::optional<int> rate = m_alsa.open()) {
            m_current = &m_alsa;
            return rate;
        }
        return std::nullopt;
    }

    void close() override
    {
        if (m_current != nullptr) {
            m_current->close();
            m_current = nullptr;
        }
    }

    Space space() override
    {
        if (m_current == nullptr) {
            return {.lost = true};
        }
        return m_current->space();
    }
    int64_t write(const int16_t* samples, int64_t count) override
    {
        return m_current != nullptr ? m_current->write(samples, count) : -1;
    }
    // The server's stream waits a period of 50 ms; ALSA's period is a server cycle. m_pulse is there all along,
    // whichever stream plays, so that a call from the window's thread never races the choice.
    void interruptWait() override { m_pulse.interruptWait(); }
    int64_t rewind(int64_t frames) override { return m_current != nullptr ? m_current->rewind(frames) : 0; }
    std::optional<int64_t> delay() override { return m_current != nullptr ? m_current->delay() : std::nullopt; }
    void waitWritable(std::chrono::microseconds timeout) override
    {
        if (m_current != nullptr) {
            m_current->waitWritable(timeout);
        }
    }
    int64_t bufferFrames() const override { return m_current != nullptr ? m_current->bufferFrames() : 0; }
    int64_t periodFrames() const override { return m_current != nullptr ? m_current->periodFrames() : 0; }

private:
    PulseToneStream m_pulse;
    AlsaToneStream m_alsa;
    ToneStream* m_current = nullptr;
    bool m_serverSeen = false;
};

} // namespace

std::unique_ptr<ToneStream> makeSystemToneStream()
{
    // TICKWRIGHT_SOUND=alsa plays through ALSA's "default" PCM alone, as before the server's own library was used:
    // for measuring one beside the other.
    if (const char* sound = std::getenv("TICKWRIGHT_SOUND"); sound != nullptr && std::string_view(sound) == "alsa") {
        return std::make_unique<AlsaToneStream>();
    }
    return std::make_unique<SystemToneStream>();
}

} // namespace tickwright
