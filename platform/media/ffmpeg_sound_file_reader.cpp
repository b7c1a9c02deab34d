// SPDX-License-Identifier: MIT
#include "platform/media/ffmpeg_sound_file_reader.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace tickwright {

namespace {

// Only the containers and codecs of the formats the program reads: every other demuxer FFmpeg has (playlists that
// open further files or addresses, images, subtitles) is never tried on what the user hands over.
constexpr const char* Containers = "wav,w64,flac,ogg,mp3,mov,aac,aiff";
constexpr const char* Codecs = "pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_f32le,"
                               "pcm_f32be,pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw,flac,vorbis,libvorbis,opus,"
                               "libopus,mp3,mp3float,aac,aac_fixed,alac";
// A guess that a format's probe makes from a few bytes (an MP3 frame header found in a JPEG) scores below this; a
// file that really is one scores higher, or is named by its extension as well.
constexpr int LeastProbeScore = AVPROBE_SCORE_EXTENSION / 2;
constexpr int IoBufferBytes = 64 * 1024;

} // namespace

std::unique_ptr<SoundFileReader> makeSystemSoundFileReader()
{
    // The libraries' own log would print their notes on a damaged file to the standard error, beside the one
    // sentence the program says.
    // Set once, by the first reader made (a static's initialisation is thread-safe; std::call_once would make the
    // program need the dynamic loader's thread-local storage by name).
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    static_cast<void>(quiet);
    return std::make_unique<FfmpegSoundFileReader>();
}

FfmpegSoundFileReader::~FfmpegSoundFileReader()
{
    close();
}

void FfmpegSoundFileReader::close()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_resampler);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    if (m_io != nullptr) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_file.close();
}

int FfmpegSoundFileReader::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* reader = static_cast<FfmpegSoundFileReader*>(opaque);
    const qint64 got = reader->m_file.read(reinterpret_cast<char*>(buffer), size);
    if (got < 0) {
        reader->m_readError = true;
        return AVERROR(EIO);
    }
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t FfmpegSoundFileReader::seek(void* opaque, int64_t offset, int whence)
{
    auto* reader = static_cast<FfmpegSoundFileReader*>(opaque);
    QFile& file = reader->m_file;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return file.size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += file.pos();
        break;
    case SEEK_END:
        offset += file.size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (offset < 0 || !file.seek(offset)) {
        return AVERROR(EIO);
    }
    return offset;
}

std::optional<SoundFileFailure> FfmpegSoundFileReader::open(const QString& path)
{
    close();
    if (auto failure = checkSoundFilePath(path)) {
        return failure;
    }
    // The file is read through our own handle, never by name: FFmpeg would take "subfile,...", "concat:..." or an
    // address in a name as a protocol of its own.
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        return soundFileFailure(SoundFileProblem::Unreadable);
    }
    watch(path);
    if (auto failure = checkWavDataLength(m_file)) {
        close();
        return failure;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(IoBufferBytes));
    m_io = avio_alloc_context(buffer, IoBufferBytes, 0, this, &FfmpegSoundFileReader::readPacket, nullptr,
                              &FfmpegSoundFileReader::seek);
    m_format = avformat_alloc_context();
    if (buffer == nullptr || m_io == nullptr || m_format == nullptr) {
        close();
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", Containers, 0);
    av_dict_set(&options, "codec_whitelist", Codecs, 0);
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // The name only lends its extension to the probes; the bytes come through m_io.
    const QByteArray name = QFile::encodeName(path);
    int status = avformat_open_input(&m_format, name.constData(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) {
        // avformat_open_input() frees the context it was given when it fails.
        // A header that runs into the end of the file was cut short; anything else is not a format read here.
        m_format = nullptr;
        close();
        if (m_readError) {
            return soundFileFailure(SoundFileProblem::Changed);
        }
        return soundFileFailure(status == AVERROR_EOF ? SoundFileProblem::CutShort : SoundFileProblem::NotSound);
    }
    if (m_format->probe_score < LeastProbeScore) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    if (avformat_find_stream_info(m_format, nullptr) < 0) {
        close();
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    const AVCodec* decoder = nullptr;
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m_stream < 0 || decoder == nullptr) {
        close();
        return soundFileFailure(m_stream == AVERROR_DECODER_NOT_FOUND ? SoundFileProblem::NotSound
                                                                      : SoundFileProblem::NotSound);
    }
    AVStream* stream = m_format->streams[m_stream];
    m_codec = avcodec_alloc_context3(decoder);
    if (m_codec == nullptr || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0) {
        close();
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    m_codec->pkt_timebase = stream->time_base;
    AVDictionary* codecOptions = nullptr;
    av_dict_set(&codecOptions, "codec_whitelist", Codecs, 0);
    status = avcodec_open2(m_codec, decoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (status < 0) {
        close();
        return soundFileFailure(SoundFileProblem::NotSound);
    }
    m_rate = m_codec->sample_rate;
    m_channels = m_codec->ch_layout.nb_channels;
    // The stated length: the stream's own where it has one, the container's where it was read from the file and
    // not guessed from the bit rate.
    // A length guessed from the bit rate (an MP3 without a LAME or Xing header) is no length at all.
    int64_t length = -1;
    if (m_format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        // none
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, std::max(m_rate, 1)});
    } else if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
        length = av_rescale_q(m_format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, std::max(m_rate, 1)});
    }
    if (auto failure = checkSoundFormat(m_rate, m_channels, length, m_file.size())) {
        close();
        return failure;
    }
    // Interleaved float at the file's own rate and channels: nothing is resampled or mixed here.
    if (swr_alloc_set_opts2(&m_resampler, &m_codec->ch_layout, AV_SAMPLE_FMT_FLT, m_rate, &m_codec->ch_layout,
                            m_codec->sample_fmt, m_rate, 0, nullptr) < 0 ||
        swr_init(m_resampler) < 0) {
        close();
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (m_packet == nullptr || m_frame == nullptr) {
        close();
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    m_badPackets = 0;
    m_goodPackets = 0;
    m_readError = false;
    m_demuxed = false;
    // libavcodec takes away the encoder's delay and padding itself (the LAME header, the edit list, Opus's pre-skip).
    startReading(m_rate, m_channels, length);
    return std::nullopt;
}

std::optional<SoundFileFailure> FfmpegSoundFileReader::convertFrame()
{
    // The frame's format may change in the middle of a stream (a chained Ogg, an MP3 of mixed rates): the rest would
    // not be the track the length and the beats were worked out for.
    if (m_frame->sample_rate != m_rate || m_frame->ch_layout.nb_channels != m_channels) {
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    const int frames = m_frame->nb_samples;
    if (frames <= 0) {
        return std::nullopt;
    }
    const size_t start = pendingSamples();
    auto* out = reinterpret_cast<uint8_t*>(growPending(static_cast<size_t>(frames) * m_channels));
    const int converted =
        swr_convert(m_resampler, &out, frames, const_cast<const uint8_t**>(m_frame->extended_data), frames);
    if (converted < 0) {
        keepPending(start);
        return soundFileFailure(SoundFileProblem::Damaged);
    }
    keepPending(start + static_cast<size_t>(converted) * m_channels);
    return std::nullopt;
}

std::optional<SoundFileFailure> FfmpegSoundFileReader::decodeMore()
{
    while (!hasPending()) {
        const int received = avcodec_receive_frame(m_codec, m_frame);
        if (received == 0) {
            auto failure = convertFrame();
            av_frame_unref(m_frame);
            if (failure) {
                return failure;
            }
            continue;
        }
        if (received == AVERROR_EOF) {
            endOfStream();
            return std::nullopt;
        }
        if (received != AVERROR(EAGAIN)) {
            ++m_badPackets;
            if (received != AVERROR_INVALIDDATA) {
                return soundFileFailure(SoundFileProblem::Damaged);
            }
            continue;
        }
        if (m_demuxed) {
            endOfStream();
            return std::nullopt;
        }
        const int status = av_read_frame(m_format, m_packet);
        if (status < 0) {
            if (m_readError) {
                return soundFileFailure(SoundFileProblem::Changed);
            }
            // The end of the file, or a container damaged from here on: the decoder is drained, and a file that
            // ends early says so when its length is compared at the end.
            m_demuxed = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_stream) {
            const int sent = avcodec_send_packet(m_codec, m_packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                ++m_badPackets;
            } else {
                ++m_goodPackets;
            }
        }
        av_packet_unref(m_packet);
        // A file of nothing but broken packets is not a sound file, however it began.
        if (m_badPackets > 16 && m_badPackets > m_goodPackets) {
            return soundFileFailure(decodedFrames() == 0 ? SoundFileProblem::NotSound : SoundFileProblem::Damaged);
        }
    }
    return std::nullopt;
}

SoundFileProblem FfmpegSoundFileReader::nothingDecoded() const
{
    return m_goodPackets == 0 ? SoundFileProblem::NotSound : SoundFileProblem::Damaged;
}

} // namespace tickwright
