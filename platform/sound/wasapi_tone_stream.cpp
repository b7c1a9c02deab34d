// SPDX-License-Identifier: MIT
#include "platform/sound/wasapi_tone_stream.h"

#include "platform/sound/wasapi_parts.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the headers of COM and of the audio engine need its types.
#include <algorithm>
#include <audioclient.h>
#include <avrt.h>
#include <cstdio>
#include <cstring>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <objbase.h>
#include <thread>

namespace tickwright {

namespace {

// REFERENCE_TIME counts 100 ns.
constexpr int64_t TicksPerSecond = 10000000;
// The buffer asked of the engine: 60 ms, six of its usual 10 ms periods, as the Linux streams keep. A shared-mode
// stream cannot take back what it was given, so after Stop or an edit the beats already in the buffer play: the
// buffer bounds that tail. A shorter one (30 ms was tried) leaves a tone thread that is held up a moment (Wine's
// audio threads, a busy machine) too little margin: under Wine beats came 40-50 ms late and a first tone broke in
// two, on an idle machine too.
constexpr REFERENCE_TIME AskedBufferTicks = 600000;
// A position the device took longer ago than this, while frames it has not played are waiting, is a device that
// has stopped playing: its delay is not known.
constexpr int64_t StalePositionMs = 200;
// A device whose position falls this far behind the time that has passed was held (a hung audio service, a sound
// server stopped): far more than the engine's period, at which its position moves on.
constexpr int64_t HeldBackMs = 150;
// How far a device's clock may run slower than this computer's without being taken for held: 1/500, 0.2 %, many
// times what a sound card's crystal is off by.
constexpr int64_t ClockDriftDivisor = 500;

// Holds one reference to a COM object and releases it when it goes.
template <typename T> class ComHeld {
public:
    ComHeld() = default;
    ~ComHeld() { reset(); }
    ComHeld(const ComHeld&) = delete;
    ComHeld& operator=(const ComHeld&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Where a call that gives an object writes it, as void** for the calls that take any interface.
    void** put()
    {
        reset();
        return reinterpret_cast<void**>(&m_object);
    }
    T** putTyped()
    {
        reset();
        return &m_object;
    }
    void reset()
    {
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
    }

private:
    T* m_object = nullptr;
};

struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// The GUID of every KSDATAFORMAT_SUBTYPE_ made of a wave format tag, with 0 for the tag.
constexpr GUID SubFormatBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

enum class SampleType { Float32, Int16, Int24, Int32 };

struct MixShape {
    SampleType type = SampleType::Float32;
    int channels = 0;
    int blockAlign = 0;
    int bytesPerSample = 0;
    uint32_t toneChannels = 0; // the channels that carry the tone, bit n for channel n (toneChannels())
};

// The engine's mix format as this stream writes it, or nothing for one it does not know. Shared mode mixes in
// 32-bit float as a rule; integer formats are met with some older drivers' formats.
std::optional<MixShape> shapeOf(const WAVEFORMATEX& format)
{
    WORD tag = format.wFormatTag;
    uint32_t speakerMask = 0; // not said
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
            return std::nullopt;
        }
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        // KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT are the format tag in the first field of one GUID; compared
        // here so that the build needs no library of GUIDs.
        GUID base = extensible.SubFormat;
        base.Data1 = 0;
        if (!IsEqualGUID(base, SubFormatBase) ||
            (extensible.SubFormat.Data1 != WAVE_FORMAT_PCM && extensible.SubFormat.Data1 != WAVE_FORMAT_IEEE_FLOAT)) {
            return std::nullopt;
        }
        tag = static_cast<WORD>(extensible.SubFormat.Data1);
        speakerMask = extensible.dwChannelMask;
    }
    MixShape shape;
    shape.channels = format.nChannels;
    shape.blockAlign = format.nBlockAlign;
    shape.bytesPerSample = format.wBitsPerSample / 8;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32) {
        shape.type = SampleType::Float32;
    } else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16) {
        shape.type = SampleType::Int16;
    } else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 24) {
        shape.type = SampleType::Int24;
    } else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 32) {
        shape.type = SampleType::Int32; // 24 valid bits in a 32-bit container included: the low bits are zero
    } else {
        return std::nullopt;
    }
    if (shape.channels < 1 || shape.blockAlign != shape.channels * shape.bytesPerSample) {
        return std::nullopt;
    }
    shape.toneChannels = toneChannels(speakerMask, shape.channels);
    return shape;
}

// One mono sample in the mix format, copied to each channel of the frame at `frame` that carries the tone, the
// others silent (zero, in every format). memcpy, because the engine's buffer promises no alignment for a 24-bit
// format.
void putFrame(BYTE* frame, int16_t sample, const MixShape& shape)
{
    BYTE bytes[4] = {};
    switch (shape.type) {
    case SampleType::Float32: {
        const float value = static_cast<float>(sample) / 32768.0f;
        std::memcpy(bytes, &value, sizeof value);
        break;
    }
    case SampleType::Int16:
        std::memcpy(bytes, &sample, sizeof sample);
        break;
    case SampleType::Int24: {
        const auto value = static_cast<uint16_t>(sample);
        bytes[1] = static_cast<BYTE>(value & 0xff);
        bytes[2] = static_cast<BYTE>(value >> 8);
        break;
    }
    case SampleType::Int32: {
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(sample)) << 16);
        std::memcpy(bytes, &value, sizeof value);
        break;
    }
    }
    for (int channel = 0; channel < shape.channels; ++channel) {
        const bool tone = channel < 32 && (shape.toneChannels & (1u << channel)) != 0;
        if (tone) {
            std::memcpy(frame + channel * shape.bytesPerSample, bytes, static_cast<size_t>(shape.bytesPerSample));
        } else {
            std::memset(frame + channel * shape.bytesPerSample, 0, static_cast<size_t>(shape.bytesPerSample));
        }
    }
}

// `count` units of a clock running at `frequency` a second, in frames at `rate`, without the product overflowing
// after a long run.
int64_t toFrames(uint64_t count, uint64_t frequency, int rate)
{
    const auto perSecond = static_cast<uint64_t>(rate);
    return static_cast<int64_t>(count / frequency * perSecond + count % frequency * perSecond / frequency);
}

// The performance counter in 100 ns units, as IAudioClock stamps its positions.
uint64_t performanceTicksNow()
{
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const auto count = static_cast<uint64_t>(counter.QuadPart);
    const auto perSecond = static_cast<uint64_t>(frequency.QuadPart);
    return count / perSecond * TicksPerSecond + count % perSecond * TicksPerSecond / perSecond;
}

} // namespace

struct WasapiToneStream::Device {
    // The finer timer first, so that it is given back last, once nothing waits on the stream any more.
    std::optional<FinerTimer> timer;
    // The event next, so that it outlives the client that signals it.
    HANDLE event = nullptr;
    ComHeld<IMMDeviceEnumerator> enumerator;
    DefaultDeviceWatch* watch = nullptr; // one reference; registered with the enumerator while `watching`
    bool watching = false;
    ComHeld<IAudioClient> client;
    ComHeld<IAudioRenderClient> render;
    ComHeld<IAudioClock> clock;
    uint64_t clockFrequency = 1;
    MixShape shape;
    HANDLE mmTask = nullptr; // the thread's "Pro Audio" scheduling while the stream is open

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device()
    {
        // Stopped and emptied before the client goes, so that nothing already queued plays on: the session
        // ends with the release.
        if (client) {
            client->Stop();
            client->Reset();
        }
        clock.reset();
        render.reset();
        client.reset();
        // Unregistered, the system calls the watch no more; it goes with its last reference.
        if (watching) {
            enumerator->UnregisterEndpointNotificationCallback(watch);
        }
        if (watch != nullptr) {
            watch->Release();
        }
        enumerator.reset();
        if (event != nullptr) {
            CloseHandle(event);
        }
        if (mmTask != nullptr) {
            AvRevertMmThreadCharacteristics(mmTask);
        }
    }
};

WasapiToneStream::WasapiToneStream(TimerPeriodCalls timerCalls) : m_timerCalls(timerCalls) {}

WasapiToneStream::~WasapiToneStream()
{
    close();
    // COM counts its initialisations per thread; on another thread this would end someone else's.
    if (m_comInitialised && m_comThread == GetCurrentThreadId()) {
        CoUninitialize();
    }
}

bool WasapiToneStream::failed(const char* call, long result)
{
    if (FAILED(result)) {
        m_lastFailure = result;
        m_lastFailedCall = call;
        return true;
    }
    return false;
}

std::optional<int> WasapiToneStream::open()
{
    if (m_device) {
        return m_rate;
    }
    if (!m_comInitialised) {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(result)) {
            m_comInitialised = true;
            m_comThread = GetCurrentThreadId();
        } else if (result != RPC_E_CHANGED_MODE) {
            // RPC_E_CHANGED_MODE: the thread is in an apartment already, which serves the audio objects as well.
            failed("CoInitializeEx", result);
            return std::nullopt;
        }
    }

    auto device = std::make_unique<Device>();
    ComHeld<IMMDeviceEnumerator>& enumerator = device->enumerator;
    if (failed("CoCreateInstance", CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                                    __uuidof(IMMDeviceEnumerator), enumerator.put()))) {
        return std::nullopt;
    }
    // No endpoint (none plugged in, or the audio service not running) fails here at once.
    ComHeld<IMMDevice> endpoint;
    if (failed("GetDefaultAudioEndpoint",
               enumerator->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.putTyped()))) {
        return std::nullopt;
    }
    // The default device may move to another while the stream plays (headphones plugged in, a Bluetooth device
    // connected); the watch tells, and the stream then closes at its next pause so that it is opened on the new one.
    // Without its id or the watch, the stream plays on the device it has until that one goes.
    LPWSTR endpointId = nullptr;
    if (SUCCEEDED(endpoint->GetId(&endpointId)) && endpointId != nullptr) {
        device->watch = new DefaultDeviceWatch(endpointId);
        CoTaskMemFree(endpointId);
        device->watching = SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(device->watch));
    }
    if (failed("Activate",
               endpoint->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, device->client.put()))) {
        return std::nullopt;
    }
    WAVEFORMATEX* rawFormat = nullptr;
    if (failed("GetMixFormat", device->client->GetMixFormat(&rawFormat))) {
        return std::nullopt;
    }
    const std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer> mixFormat(rawFormat);
    const std::optional<MixShape> shape = shapeOf(*mixFormat);
    if (!shape) {
        failed("GetMixFormat", AUDCLNT_E_UNSUPPORTED_FORMAT); // a format written here is not known
        return std::nullopt;
    }
    device->shape = *shape;
    const int rate = static_cast<int>(mixFormat->nSamplesPerSec);

    REFERENCE_TIME defaultPeriod = 0;
    REFERENCE_TIME minimumPeriod = 0;
    if (failed("GetDevicePeriod", device->client->GetDevicePeriod(&defaultPeriod, &minimumPeriod))) {
        return std::nullopt;
    }
    // The mix format itself, so that the engine converts nothing; the channels are filled here.
    if (failed("Initialize", device->client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                        AskedBufferTicks, 0, mixFormat.get(), nullptr))) {
        return std::nullopt;
    }
    UINT32 bufferFrames = 0;
    if (failed("GetBufferSize", device->client->GetBufferSize(&bufferFrames))) {
        return std::nullopt;
    }
    // Auto-reset: the engine sets it once a period, as it takes a period's frames.
    device->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (device->event == nullptr) {
        failed("CreateEventW", HRESULT_FROM_WIN32(GetLastError()));
        return std::nullopt;
    }
    if (failed("SetEventHandle", device->client->SetEventHandle(device->event)) ||
        failed("GetService", device->client->GetService(__uuidof(IAudioRenderClient), device->render.put())) ||
        failed("GetService", device->client->GetService(__uuidof(IAudioClock), device->clock.put()))) {
        return std::nullopt;
    }
    UINT64 clockFrequency = 0;
    if (failed("GetFrequency", device->clock->GetFrequency(&clockFrequency))) {
        return std::nullopt;
    }
    device->clockFrequency = clockFrequency > 0 ? clockFrequency : 1;
    // The tone thread feeds the engine every period; the multimedia class scheduler keeps it from being held up
    // by busier threads. Without it (the service disabled) the stream plays all the same.
    DWORD taskIndex = 0;
    device->mmTask = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    device->timer.emplace(m_timerCalls);

    m_device = std::move(device);
    m_rate = rate;
    m_bufferFrames = bufferFrames;
    m_periodFrames = std::clamp<int64_t>((defaultPeriod * rate + TicksPerSecond / 2) / TicksPerSecond, 1, bufferFrames);
    m_written = 0;
    m_soundEnd = 0;
    m_heardOffset = 0;
    m_started = false;
    m_late = false;
    m_lateReported = false;
    m_lost = false;
    return rate;
}

void WasapiToneStream::close()
{
    m_device.reset();
    m_started = false;
}

std::optional<WasapiToneStream::Heard> WasapiToneStream::heard()
{
    UINT64 position = 0;
    UINT64 stamp = 0;
    if (failed("GetPosition", m_device->clock->GetPosition(&position, &stamp))) {
        m_lost = true;
        return std::nullopt;
    }
    return Heard{toFrames(position, m_device->clockFrequency, m_rate) - m_heardOffset, stamp};
}

bool WasapiToneStream::heldBack(int64_t heardFrames)
{
    // Some devices take a while to start playing at all; until they do, only a stall (waitWritable() timing out)
    // tells that one never does.
    if (heardFrames <= 0) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto framesSince = [this, now](std::chrono::steady_clock::time_point then) {
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
        return toFrames(static_cast<uint64_t>(std::max<int64_t>(nanoseconds, 0)), 1000000000, m_rate);
    };
    // How far the position is behind the time since the start. A device that plays on time keeps it where it was
    // at its least; one that was held has it grow by as long as it was held. The least is let follow a device whose
    // clock runs a little slow, so that hours of play are not taken for a hold.
    const int64_t lag = framesSince(m_startedAt) - heardFrames;
    const int64_t allowed = m_leastLag ? *m_leastLag + framesSince(m_leastLagAt) / ClockDriftDivisor : lag;
    if (lag <= allowed) {
        m_leastLag = lag;
        m_leastLagAt = now;
        return false;
    }
    return lag - allowed > int64_t{m_rate} * HeldBackMs / 1000;
}

bool WasapiToneStream::defaultMoved()
{
    const DefaultDeviceWatch* watch = m_device->watch;
    if (watch == nullptr || !watch->moved()) {
        return false;
    }
    if (!m_started) {
        return true; // nothing plays yet
    }
    const std::optional<Heard> heard = this->heard();
    return !heard || followDefaultNow(heard->frames, m_soundEnd, std::chrono::steady_clock::now() - watch->movedAt());
}

ToneStream::Space WasapiToneStream::space()
{
    Space space;
    if (!m_device || m_lost) {
        space.lost = true;
        return space;
    }
    UINT32 padding = 0;
    if (failed("GetCurrentPadding", m_device->client->GetCurrentPadding(&padding))) {
        m_lost = true;
        space.lost = true;
        return space;
    }
    space.frames = m_bufferFrames - static_cast<int64_t>(padding);
    if (defaultMoved()) {
        // Reported as a lost device, which the tone thread opens again at once: on the new default.
        std::fprintf(stderr, "Tickwright: the default output device changed; the tones move to the new one\n");
        m_lost = true;
        space.lost = true;
        return space;
    }
    if (m_started && !m_late) {
        const std::optional<Heard> heard = this->heard();
        if (!heard) {
            space.lost = true;
            return space;
        }
        // A device that was held plays on from where it was: what it plays now, it plays late.
        m_late = heldBack(heard->frames);
        // Shared mode does not stop when the stream runs dry; the engine plays silence and takes the next frames
        // written whenever they come. The device's position reaching the frames written tells that it did.
        m_late = m_late || heard->frames >= m_written;
    }
    if (m_late && !m_lateReported) {
        m_lateReported = true;
        space.restarted = true;
    }
    return space;
}

int64_t WasapiToneStream::write(const int16_t* samples, int64_t count)
{
    if (!m_device || m_lost) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    if (m_started) {
        // The silence the device has played since the stream ran dry is left out of its position from here on.
        const std::optional<Heard> heard = this->heard();
        if (!heard) {
            return -1;
        }
        if (heard->frames > m_written) {
            m_heardOffset += heard->frames - m_written;
        }
        if (m_late) {
            m_leastLag.reset(); // a fresh start, from which the device is on time again
        }
        m_late = false;
        m_lateReported = false;
    }
    BYTE* buffer = nullptr;
    // More than space() gave fails here (AUDCLNT_E_BUFFER_TOO_LARGE), and the stream is then treated as lost:
    // writing a part would move every later frame.
    if (failed("GetBuffer", m_device->render->GetBuffer(static_cast<UINT32>(count), &buffer))) {
        m_lost = true;
        return -1;
    }
    const MixShape& shape = m_device->shape;
    for (int64_t n = 0; n < count; ++n) {
        putFrame(buffer + n * shape.blockAlign, samples[n], shape);
        if (samples[n] != 0) {
            m_soundEnd = m_written + n + 1;
        }
    }
    if (failed("ReleaseBuffer", m_device->render->ReleaseBuffer(static_cast<UINT32>(count), 0))) {
        m_lost = true;
        return -1;
    }
    m_written += count;
    if (!m_started) {
        if (failed("Start", m_device->client->Start())) {
            m_lost = true;
            return -1;
        }
        m_started = true;
        m_startedAt = std::chrono::steady_clock::now();
        m_leastLag.reset();
    }
    return count;
}

std::optional<int64_t> WasapiToneStream::delay()
{
    if (!m_device || m_lost || !m_started) {
        return std::nullopt;
    }
    const std::optional<Heard> heard = this->heard();
    if (!heard) {
        return std::nullopt;
    }
    if (heard->frames >= m_written) {
        return 0; // run dry: the next frame written plays as soon as the engine takes it
    }
    // The position is the one the device took at its stamp; it has played on since.
    const uint64_t now = performanceTicksNow();
    const uint64_t age = now > heard->stamp ? now - heard->stamp : 0;
    if (age > static_cast<uint64_t>(StalePositionMs) * (TicksPerSecond / 1000)) {
        return std::nullopt;
    }
    return std::max<int64_t>(m_written - heard->frames - toFrames(age, TicksPerSecond, m_rate), 0);
}

void WasapiToneStream::waitWritable(std::chrono::microseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    if (!m_device || m_lost) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    for (;;) {
        UINT32 padding = 0;
        if (failed("GetCurrentPadding", m_device->client->GetCurrentPadding(&padding))) {
            m_lost = true;
            return;
        }
        if (m_bufferFrames - static_cast<int64_t>(padding) >= m_periodFrames) {
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        // The event may have been set for a period already written over; the padding is asked again.
        if (WaitForSingleObject(m_device->event, static_cast<DWORD>(left)) == WAIT_FAILED) {
            std::this_thread::sleep_until(deadline);
            return;
        }
    }
}

std::unique_ptr<ToneStream> makeSystemToneStream()
{
    return std::make_unique<WasapiToneStream>();
}

} // namespace tickwright
