// SPDX-License-Identifier: MIT
#include "platform/media/media_foundation_sound_file_reader.h"

#include "platform/media/mp3_gapless.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <windows.h>
// After windows.h, whose types they use.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objbase.h>

namespace tickwright {

namespace {

constexpr DWORD AudioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

template <typename T> class Com {
public:
    Com() = default;
    ~Com()
    {
        if (m_object != nullptr) {
            m_object->Release();
        }
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T** put() { return &m_object; }
    T* operator->() const { return m_object; }
    T* get() const { return m_object; }

private:
    T* m_object = nullptr;
};

} // namespace

std::unique_ptr<SoundFileReader> makeSystemSoundFileReader()
{
    return std::make_unique<MediaFoundationSoundFileReader>();
}

MediaFoundationSoundFileReader::~MediaFoundationSoundFileReader()
{
    close();
}

void MediaFoundationSoundFileReader::close()
{
    if (m_reader != nullptr) {
        m_reader->Release();
        m_reader = nullptr;
    }
    if (m_mediaFoundationStarted) {
        MFShutdown();
        m_mediaFoundationStarted = false;
    }
    if (m_comStarted) {
        CoUninitialize();
        m_comStarted = false;
    }
}

std::optional<SoundFileFailure> MediaFoundationSoundFileReader::open(const QString& path)
{
    close();
    if (auto failure = checkSoundFilePath(path)) {
        return failure;
    }
    std::optional<Mp3Gapless> gapless;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return soundFileFailure(SoundFileProblem::Unreadable);
        }
        if (auto failure = checkWavDataLength(file)) {
            return failure;
        }
        gapless = readMp3Gapless(file);
    }
    watch(path);
    // The thread's COM and Media Foundation for as long as the reader lives; a thread that has COM in another mode
    // already keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_comStarted = SUCCEEDED(com);
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET))) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    m_mediaFoundationStarted = true;
    // The file is opened as a file, by its full name, never as an address a scheme handler would take.
    const std::wstring name = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
    Com<IMFByteStream> bytes;
    if (FAILED(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, name.c_str(),
                            bytes.put()))) {
        close();
        return soundFileFailure(SoundFileProblem::Unreadable);
    }
    if (FAILED(MFCreateSourceReaderFromByteStream(bytes.get(), nullptr, &m_reader))) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    m_reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    if (FAILED(m_reader->SetStreamSelection(AudioStream, TRUE))) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    Com<IMFMediaType> wanted;
    if (FAILED(MFCreateMediaType(wanted.put())) || FAILED(wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
        FAILED(wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float)) ||
        FAILED(m_reader->SetCurrentMediaType(AudioStream, nullptr, wanted.get()))) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    Com<IMFMediaType> current;
    UINT32 rate = 0;
    UINT32 channels = 0;
    UINT32 bits = 0;
    if (FAILED(m_reader->GetCurrentMediaType(AudioStream, current.put())) ||
        FAILED(current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
        FAILED(current->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) || bits != 32) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    m_rate = static_cast<int>(std::min<UINT32>(rate, 1u << 30));
    m_channels = static_cast<int>(std::min<UINT32>(channels, 1u << 10));
    int64_t length = -1;
    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (SUCCEEDED(m_reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION,
                                                     &duration)) &&
        duration.vt == VT_UI8 && duration.uhVal.QuadPart > 0) {
        // In units of 100 ns.
        length = static_cast<int64_t>(
            std::llround(static_cast<double>(duration.uhVal.QuadPart) * 1e-7 * static_cast<double>(m_rate)));
    }
    PropVariantClear(&duration);
    if (auto failure = checkSoundFormat(m_rate, m_channels, length, QFileInfo(path).size())) {
        close();
        return failure;
    }
    // An MP3's encoder delay and padding, where its LAME header states them and the decoder keeps them (Wine's
    // Media Foundation, on the host's GStreamer, gives every frame decoded, the header's own frame aside): the
    // music's first sample is sample 0, and it ends where the header says. A decoder that takes them away itself
    // states the shorter length, and is left to it.
    int64_t skip = 0;
    if (gapless && gapless->sampleRate == m_rate && gapless->lengthFrames > 0) {
        const bool trimmed =
            length > 0 && std::llabs(length - gapless->lengthFrames) < std::llabs(length - gapless->wholeFrames);
        if (!trimmed) {
            skip = gapless->skipFrames;
            length = gapless->lengthFrames;
        }
    }
    startReading(m_rate, m_channels, length, skip);
    return std::nullopt;
}

std::optional<SoundFileFailure> MediaFoundationSoundFileReader::decodeMore()
{
    while (!hasPending() && !ended()) {
        DWORD stream = 0;
        DWORD flags = 0;
        LONGLONG time = 0;
        Com<IMFSample> sample;
        if (FAILED(m_reader->ReadSample(AudioStream, 0, &stream, &flags, &time, sample.put()))) {
            return soundFileFailure(fileChanged() ? SoundFileProblem::Changed : SoundFileProblem::Damaged);
        }
        if ((flags & MF_SOURCE_READERF_ERROR) != 0) {
            return soundFileFailure(SoundFileProblem::Damaged);
        }
        // A change of the format in the middle of the stream: the rest would not be the track the length and the
        // beats were worked out for.
        if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0) {
            Com<IMFMediaType> current;
            UINT32 rate = 0;
            UINT32 channels = 0;
            if (FAILED(m_reader->GetCurrentMediaType(AudioStream, current.put())) ||
                FAILED(current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
                FAILED(current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) || static_cast<int>(rate) != m_rate ||
                static_cast<int>(channels) != m_channels) {
                return soundFileFailure(SoundFileProblem::Damaged);
            }
        }
        if (sample.get() != nullptr) {
            Com<IMFMediaBuffer> buffer;
            if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) {
                return soundFileFailure(SoundFileProblem::Damaged);
            }
            BYTE* data = nullptr;
            DWORD bytes = 0;
            if (FAILED(buffer->Lock(&data, nullptr, &bytes))) {
                return soundFileFailure(SoundFileProblem::Damaged);
            }
            const size_t samples = bytes / sizeof(float) / static_cast<size_t>(m_channels) * m_channels;
            std::memcpy(growPending(samples), data, samples * sizeof(float));
            buffer->Unlock();
        }
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0) {
            endOfStream();
        }
    }
    return std::nullopt;
}

} // namespace tickwright
