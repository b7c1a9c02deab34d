// SPDX-License-Identifier: MIT
#pragma once

// The parts of the WASAPI tone stream that decide something on their own, apart from the device, so that their
// rules can be tried without one: which channels of the mix format carry the tone, the finer system timer while
// a stream is open, and following the default output device when the user picks another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the audio engine's header needs its types.
#include <mmdeviceapi.h>

namespace tickwright {

// The interleaved channels of a frame that carry the tone, bit n for channel n, in a mix format of `channels`
// channels whose speakers are `speakerMask` (WAVEFORMATEXTENSIBLE's dwChannelMask: the channels follow the bits set,
// lowest first). The front left and right speakers, or the front centre where the format has neither; the
// subwoofer and the surround speakers stay silent. A mask that names no front speaker (0: "not said", as a format
// without the extensible part is too) gives the first two channels, or the first one of a mono format, which is
// where every layout puts its front speakers.
uint32_t toneChannels(uint32_t speakerMask, int channels);

// The calls that ask the system timer for a finer period and give it back (timeBeginPeriod and timeEndPeriod);
// a test puts its own in their place.
struct TimerPeriodCalls {
    unsigned (*begin)(unsigned milliseconds) = nullptr;
    unsigned (*end)(unsigned milliseconds) = nullptr;
};
TimerPeriodCalls systemTimerPeriodCalls();

// Holds the system timer at a 1 ms period for as long as it lives. Windows rounds every sleep and timed wait up to
// its timer's tick, 15.6 ms unless a program asks for less: the tone thread's pacing sleeps and the window's waits
// would overshoot by that much.
class FinerTimer {
public:
    explicit FinerTimer(TimerPeriodCalls calls);
    ~FinerTimer();
    FinerTimer(const FinerTimer&) = delete;
    FinerTimer& operator=(const FinerTimer&) = delete;

private:
    TimerPeriodCalls m_calls;
    bool m_held = false; // the period was granted, and is given back
};

// Told by the system of each change of the default devices, on a thread of its own; keeps whether the default
// render device of the console role, the one the stream opened, is now another than the stream's. A COM object
// counted by its references: made with one, which its maker gives back with Release().
class DefaultDeviceWatch final : public IMMNotificationClient {
public:
    // `openId`: the id of the device the stream plays on (IMMDevice::GetId).
    explicit DefaultDeviceWatch(std::wstring openId);

    // The default moved to another device (or to none) since the stream opened.
    bool moved() const { return m_moved.load(std::memory_order_acquire); }
    // When moved() first held (steady clock), to bound how long a move waits for a tone to end.
    std::chrono::steady_clock::time_point movedAt() const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR newId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    ~DefaultDeviceWatch() = default;

    const std::wstring m_openId;
    std::atomic<ULONG> m_references{1};
    std::atomic<bool> m_moved{false};
    std::atomic<int64_t> m_movedAtNs{0};
};

// Whether a stream whose default device moved is to be closed now, so that the tone thread opens it again on the
// new default: once the last tone written has been heard (`heardFrames` has reached `soundEnd`, the frame after
// its last sound), so that no tone is cut in two, and the next tone sounds on the new device; or, where sound goes
// on without a pause, once the move has waited a second.
bool followDefaultNow(int64_t heardFrames, int64_t soundEnd, std::chrono::steady_clock::duration waited);

} // namespace tickwright
