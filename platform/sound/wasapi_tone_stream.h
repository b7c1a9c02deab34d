// SPDX-License-Identifier: MIT
#pragma once

// The tone stream on Windows: the default render endpoint through WASAPI, in shared mode and driven by the
// engine's event, in whatever format the system mixes in (32-bit float stereo, as a rule), the mono 16-bit frames
// converted on the way in and written to the front speakers. While it is open the system timer runs at 1 ms, and a
// new default device (one the user picked, headphones plugged in) makes the stream report itself lost at its next
// pause, so that the tone thread opens it again there. Plain Win32 and COM, so that it builds with the cross
// compiler alone.
//
// The object belongs to one thread: open() initialises COM on the thread that calls it, and the destructor, run on
// that same thread, balances it.

#include "platform/sound/tone_stream.h"
#include "platform/sound/wasapi_parts.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tickwright {

class WasapiToneStream : public ToneStream {
public:
    // `timerCalls`: what asks for the finer system timer while the stream is open, and gives it back.
    explicit WasapiToneStream(TimerPeriodCalls timerCalls = systemTimerPeriodCalls());
    ~WasapiToneStream() override;
    WasapiToneStream(const WasapiToneStream&) = delete;
    WasapiToneStream& operator=(const WasapiToneStream&) = delete;

    // The rate is the system's mix rate (48 or 44.1 kHz, as a rule): converting it here would add latency.
    std::optional<int> open() override;
    void close() override;
    Space space() override;
    int64_t write(const int16_t* samples, int64_t count) override;
    // The frames written less the device's position (IAudioClock), the position carried on to now from the moment
    // the device took it: the device tells where its playback is, which the padding alone does not.
    std::optional<int64_t> delay() override;
    void waitWritable(std::chrono::microseconds timeout) override;
    int64_t bufferFrames() const override { return m_bufferFrames; }
    int64_t periodFrames() const override { return m_periodFrames; }

    // The last call into WASAPI or COM that failed and its result (an HRESULT), or "" and 0 while none has: what a
    // log or a test prints when open() gave nothing or the stream was lost.
    const char* lastFailedCall() const { return m_lastFailedCall; }
    long lastFailure() const { return m_lastFailure; }

private:
    struct Device; // the COM objects and the event of an open stream
    // Where the device's playback is, in frames written: the frame playing as the device took its position, and
    // when it took it (the performance counter in 100 ns units). A device's position may also count the silence it
    // played while the stream ran dry; that is left out, so that the frames written after it line up with it.
    struct Heard {
        int64_t frames = 0;
        uint64_t stamp = 0;
    };

    bool failed(const char* call, long result);
    std::optional<Heard> heard();
    // Whether the device's position, `heardFrames`, has fallen behind the time that passed: the device was held.
    bool heldBack(int64_t heardFrames);
    // Whether the default device has moved to another and the stream is to be opened again there now.
    bool defaultMoved();

    std::unique_ptr<Device> m_device;
    int m_rate = 0;
    int64_t m_bufferFrames = 0;
    int64_t m_periodFrames = 0;
    TimerPeriodCalls m_timerCalls;
    int64_t m_written = 0;       // frames written since open()
    int64_t m_soundEnd = 0;      // the frame after the last one written that was not silent
    int64_t m_heardOffset = 0;   // the device's silence while the stream ran dry, left out of its position
    bool m_started = false;      // Start() has been called: the first write
    bool m_late = false;         // it ran dry, or the device stood still, and nothing was written since
    bool m_lateReported = false; // space() has said so
    std::chrono::steady_clock::time_point m_startedAt; // when Start() was called
    std::optional<int64_t> m_leastLag; // the least the position was behind the time since then (from a fresh start),
                                       // and when
    std::chrono::steady_clock::time_point m_leastLagAt;
    bool m_lost = false;
    long m_lastFailure = 0;
    const char* m_lastFailedCall = "";
    bool m_comInitialised = false; // CoInitializeEx succeeded on m_comThread and must be balanced
    unsigned long m_comThread = 0;
};

} // namespace tickwright
