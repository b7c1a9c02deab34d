// SPDX-License-Identifier: MIT
#include "platform/sound/wasapi_parts.h"

#include <mmreg.h>
#include <mmsystem.h>

namespace tickwright {

namespace {

// How long a move to a new default device waits for a pause in the sound.
constexpr auto LongestFollowWait = std::chrono::seconds(1);

uint32_t firstChannels(int channels)
{
    return channels >= 2 ? 0x3u : 0x1u;
}

} // namespace

uint32_t toneChannels(uint32_t speakerMask, int channels)
{
    if (channels < 1) {
        return 0;
    }
    const bool hasSides = (speakerMask & (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT)) != 0;
    const uint32_t wanted =
        hasSides ? speakerMask & (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT) : speakerMask & SPEAKER_FRONT_CENTER;
    uint32_t tone = 0;
    int channel = 0;
    for (int bit = 0; bit < 32 && channel < channels; ++bit) {
        const uint32_t speaker = 1u << bit;
        if ((speakerMask & speaker) == 0) {
            continue;
        }
        if ((wanted & speaker) != 0) {
            tone |= 1u << channel;
        }
        ++channel;
    }
    return tone != 0 ? tone : firstChannels(channels);
}

namespace {

unsigned beginPeriod(unsigned milliseconds)
{
    return timeBeginPeriod(milliseconds);
}

unsigned endPeriod(unsigned milliseconds)
{
    return timeEndPeriod(milliseconds);
}

} // namespace

TimerPeriodCalls systemTimerPeriodCalls()
{
    return {beginPeriod, endPeriod};
}

FinerTimer::FinerTimer(TimerPeriodCalls calls) : m_calls(calls)
{
    // Refused (a period the timer cannot give), the stream plays all the same, its waits rounded up.
    m_held = m_calls.begin != nullptr && m_calls.begin(1) == TIMERR_NOERROR;
}

FinerTimer::~FinerTimer()
{
    if (m_held && m_calls.end != nullptr) {
        m_calls.end(1);
    }
}

DefaultDeviceWatch::DefaultDeviceWatch(std::wstring openId) : m_openId(std::move(openId)) {}

std::chrono::steady_clock::time_point DefaultDeviceWatch::movedAt() const
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_movedAtNs.load(std::memory_order_acquire)));
}

HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::QueryInterface(REFIID id, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(IMMNotificationClient))) {
        *object = static_cast<IMMNotificationClient*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DefaultDeviceWatch::AddRef()
{
    return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE DefaultDeviceWatch::Release()
{
    const ULONG left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT STDMETHODCALLTYPE DefaultDeviceWatch::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR newId)
{
    // The system tells each role in turn (console, multimedia, communications); the stream opened the console's,
    // as the system's sound settings set it. No id: no output device is left at all, which reopening tells.
    if (flow != eRender || role != eConsole || (newId != nullptr && m_openId == newId)) {
        return S_OK;
    }
    if (!m_moved.load(std::memory_order_acquire)) {
        m_movedAtNs.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count(),
            std::memory_order_release);
        m_moved.store(true, std::memory_order_release);
    }
    return S_OK;
}

bool followDefaultNow(int64_t heardFrames, int64_t soundEnd, std::chrono::steady_clock::duration waited)
{
    return heardFrames >= soundEnd || waited >= LongestFollowWait;
}

} // namespace tickwright
