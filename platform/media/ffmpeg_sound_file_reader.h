// SPDX-License-Identifier: MIT
#pragma once

// The reader on FFmpeg's libraries: libavformat finds the stream, libavcodec decodes it and libswresample turns
// its samples into interleaved float.

#include "platform/media/decoded_sound_file_reader.h"

#include <QFile>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

namespace tickwright {

class FfmpegSoundFileReader final : public DecodedSoundFileReader {
public:
    FfmpegSoundFileReader() = default;
    ~FfmpegSoundFileReader() override;
    FfmpegSoundFileReader(const FfmpegSoundFileReader&) = delete;
    FfmpegSoundFileReader& operator=(const FfmpegSoundFileReader&) = delete;

    std::optional<SoundFileFailure> open(const QString& path) override;

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    // Decodes packets until there are converted samples waiting, or the stream has ended; a failure ends it.
    std::optional<SoundFileFailure> decodeMore() override;
    SoundFileProblem nothingDecoded() const override;
    void close() override;
    std::optional<SoundFileFailure> convertFrame();

    QFile m_file;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int m_rate = 0;
    int m_channels = 0;
    int64_t m_badPackets = 0;
    int64_t m_goodPackets = 0;
    bool m_readError = false;
    bool m_demuxed = false; // every packet read and sent
};

} // namespace tickwright
