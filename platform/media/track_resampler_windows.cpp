// SPDX-License-Identifier: MIT
// The track's samples through Media Foundation's audio resampler (the Audio Resampler DSP), which converts the rate.
// The channels are mixed to one before it, their mean: Wine's resampler takes no more than two.
#include "platform/media/track_resampler.h"

#include <cstring>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>
#include <windows.h>
#include <wmcodecdsp.h>

namespace tickwright {

namespace {

// Owns one COM reference. put() releases the held object first and hands out its slot for a
// creating call to fill. Copying is deleted so each reference is released exactly once, in reset()
// or the destructor.
template <typename T> class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    void reset()
    {
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
    }
    T** put()
    {
        reset();
        return &m_object;
    }
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object = nullptr;
};

// Fills `*type` with packed 32-bit float audio. The block is channels × 4 bytes, and the byte rate
// is block × rate: 1 channel at 44100 Hz gives 4 and 176400. The caller's Com owns the type even
// when a setter fails.
bool floatType(IMFMediaType** type, int rate, int channels)
{
    if (FAILED(MFCreateMediaType(type))) {
        return false;
    }
    IMFMediaType* t = *type;
    const auto block = static_cast<UINT32>(channels * sizeof(float));
    return SUCCEEDED(t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) &&
           SUCCEEDED(t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(channels))) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(rate))) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, block * static_cast<UINT32>(rate))) &&
           SUCCEEDED(t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32)) &&
           SUCCEEDED(t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE));
}

// Mixes the channels to their mean itself, then feeds the mono samples to the resampler transform
// when the rates differ. With equal rates no transform exists, and the mix goes straight to `out`.
class MediaFoundationTrackResampler final : public TrackResampler {
public:
    MediaFoundationTrackResampler() = default;
    ~MediaFoundationTrackResampler() override
    {
        // The transform is released before MFShutdown and CoUninitialize, while Media Foundation
        // is still running.
        m_transform.reset();
        if (m_mediaFoundationStarted) {
            MFShutdown();
        }
        if (m_comStarted) {
            CoUninitialize();
        }
    }
    MediaFoundationTrackResampler(const MediaFoundationTrackResampler&) = delete;
    MediaFoundationTrackResampler& operator=(const MediaFoundationTrackResampler&) = delete;

    bool start(int trackRate, int channels, int streamRate)
    {
        m_channels = channels;
        // With equal rates neither COM nor Media Foundation is started. convert() only mixes, and
        // finish() adds nothing.
        if (trackRate == streamRate) {
            return true; // the mix alone
        }
        // The result is kept so that CoUninitialize only balances an initialization that
        // succeeded; S_FALSE counts as success.
        m_comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        m_mediaFoundationStarted = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET));
        // When Media Foundation fails to start, start() returns false, and the destructor still
        // undoes COM if it was started.
        if (!m_mediaFoundationStarted) {
            return false;
        }
        m_outRate = streamRate;
        Com<IMFMediaType> in;
        Com<IMFMediaType> out;
        // Both media types are mono because mixing happens before the transform. The chain stops
        // at the first failure, and BEGIN_STREAMING is sent last, once both types are accepted.
        return SUCCEEDED(CoCreateInstance(CLSID_CResamplerMediaObject, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                          reinterpret_cast<void**>(m_transform.put()))) &&
               floatType(in.put(), trackRate, 1) && floatType(out.put(), streamRate, 1) &&
               SUCCEEDED(m_transform->SetInputType(0, in.get(), 0)) &&
               SUCCEEDED(m_transform->SetOutputType(0, out.get(), 0)) &&
               SUCCEEDED(m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    }

    bool convert(std::span<const float> interleaved, std::vector<float>& out) override
    {
        if (interleaved.empty()) {
            return true;
        }
        // Each frame's mean: stereo 0.5 and -0.25 give 0.125. The frame count is truncated, as in
        // the FFmpeg converter.
        std::vector<float> frames(interleaved.size() / static_cast<size_t>(m_channels));
        for (size_t f = 0; f < frames.size(); ++f) {
            float sum = 0.0f;
            for (int c = 0; c < m_channels; ++c) {
                sum += interleaved[f * static_cast<size_t>(m_channels) + static_cast<size_t>(c)];
            }
            frames[f] = sum / static_cast<float>(m_channels);
        }
        if (m_transform.get() == nullptr) {
            out.insert(out.end(), frames.begin(), frames.end());
            return true;
        }
        const auto bytes = static_cast<DWORD>(frames.size() * sizeof(float));
        Com<IMFMediaBuffer> buffer;
        Com<IMFSample> sample;
        BYTE* data = nullptr;
        // The buffer holds exactly the mixed bytes. After the copy, SetCurrentLength marks them
        // valid for the transform.
        if (FAILED(MFCreateMemoryBuffer(bytes, buffer.put())) || FAILED(buffer->Lock(&data, nullptr, nullptr))) {
            return false;
        }
        std::memcpy(data, frames.data(), bytes);
        buffer->Unlock();
        if (FAILED(buffer->SetCurrentLength(bytes)) || FAILED(MFCreateSample(sample.put())) ||
            FAILED(sample->AddBuffer(buffer.get()))) {
            return false;
        }
        // A transform that holds output takes no input until it is read.
        HRESULT taken = m_transform->ProcessInput(0, sample.get(), 0);
        if (taken == MF_E_NOTACCEPTING) {
            if (!drain(out)) {
                return false;
            }
            // The input is retried once after draining. A second refusal is a failing HRESULT, so
            // convert() returns false.
            taken = m_transform->ProcessInput(0, sample.get(), 0);
        }
        // Output is drained after every input, so `out` receives whatever the transform has ready
        // at once.
        return SUCCEEDED(taken) && drain(out);
    }

    bool finish(std::vector<float>& out) override
    {
        if (m_transform.get() == nullptr) {
            return true;
        }
        // The drain command makes the transform release its held samples, which drain() then
        // collects until it asks for more input.
        return SUCCEEDED(m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0)) && drain(out);
    }

private:
    // Reads every sample the transform has ready.
    bool drain(std::vector<float>& out)
    {
        for (;;) {
            // Each pass offers a tenth of a second at the output rate: 48000 Hz gives 4800
            // samples, 19200 bytes. The loop repeats while the transform keeps giving output.
            const DWORD room = static_cast<DWORD>(m_outRate / 10 * sizeof(float));
            Com<IMFMediaBuffer> buffer;
            Com<IMFSample> sample;
            if (FAILED(MFCreateMemoryBuffer(room, buffer.put())) || FAILED(MFCreateSample(sample.put())) ||
                FAILED(sample->AddBuffer(buffer.get()))) {
                return false;
            }
            MFT_OUTPUT_DATA_BUFFER output{};
            output.pSample = sample.get();
            DWORD status = 0;
            const HRESULT made = m_transform->ProcessOutput(0, 1, &output, &status);
            // The transform may hand back an event collection that the caller must release.
            if (output.pEvents != nullptr) {
                output.pEvents->Release();
            }
            // Needing more input means everything ready has been read, which is the loop's normal
            // end.
            if (made == MF_E_TRANSFORM_NEED_MORE_INPUT) {
                return true;
            }
            if (FAILED(made)) {
                return false;
            }
            BYTE* data = nullptr;
            DWORD length = 0;
            if (FAILED(buffer->Lock(&data, nullptr, &length))) {
                return false;
            }
            const size_t at = out.size();
            // `length` is in bytes, and only whole floats are appended.
            out.resize(at + length / sizeof(float));
            std::memcpy(out.data() + at, data, length / sizeof(float) * sizeof(float));
            buffer->Unlock();
        }
    }

    Com<IMFTransform> m_transform;
    // Set in start() before any transform exists, so drain() never uses the default.
    int m_outRate = 48000;
    // The divisor of the mix, set first in start() on both paths.
    int m_channels = 1;
    bool m_comStarted = false;
    bool m_mediaFoundationStarted = false;
};

} // namespace

// Returns null when start() fails; destroying the object undoes whatever start() had already set
// up.
std::unique_ptr<TrackResampler> makeTrackResampler(int trackRate, int channels, int streamRate)
{
    auto resampler = std::make_unique<MediaFoundationTrackResampler>();
    if (!resampler->start(trackRate, channels, streamRate)) {
        return nullptr;
    }
    return resampler;
}

} // namespace tickwright
