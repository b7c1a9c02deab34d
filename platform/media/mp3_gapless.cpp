// SPDX-License-Identifier: MIT
#include "platform/media/mp3_gapless.h"

#include <QByteArray>
#include <cstring>

namespace tickwright {

namespace {

// The decoder's own delay, which LAME's header leaves out: 528 frames of the synthesis filter bank and one more.
constexpr int64_t DecoderDelay = 529;
// How far into the file the first frame may be looked for, past an ID3v2 tag.
constexpr qint64 SearchBytes = 4096;

uint32_t bigEndian(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

struct FrameHeader {
    int sampleRate = 0;
    int samplesPerFrame = 0;
    int sideInfoBytes = 0;
};

// A Layer III frame header at `p`, or nothing.
std::optional<FrameHeader> frameHeader(const unsigned char* p)
{
    const uint32_t h = bigEndian(p, 4);
    if ((h & 0xffe00000u) != 0xffe00000u) {
        return std::nullopt;
    }
    const uint32_t version = (h >> 19) & 3u; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const uint32_t layer = (h >> 17) & 3u;   // 1: Layer III
    const uint32_t bitrate = (h >> 12) & 15u;
    const uint32_t rate = (h >> 10) & 3u;
    const bool mono = ((h >> 6) & 3u) == 3u;
    if (version == 1 || layer != 1 || bitrate == 15 || rate == 3) {
        return std::nullopt;
    }
    constexpr int Rates[] = {44100, 48000, 32000};
    FrameHeader header;
    header.sampleRate = Rates[rate] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    header.samplesPerFrame = version == 3 ? 1152 : 576;
    header.sideInfoBytes = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return header;
}

} // namespace

std::optional<Mp3Gapless> readMp3Gapless(QIODevice& file)
{
    const qint64 was = file.pos();
    const auto restore = [&] { file.seek(was); };
    if (!file.seek(0)) {
        return std::nullopt;
    }
    qint64 start = 0;
    const QByteArray tag = file.read(10);
    if (tag.size() == 10 && tag.startsWith("ID3")) {
        const auto* t = reinterpret_cast<const unsigned char*>(tag.constData());
        // Its size in 7-bit bytes, after its 10-byte header, and a 10-byte footer where its flags say.
        start = 10 + ((qint64{t[6] & 0x7f} << 21) | (qint64{t[7] & 0x7f} << 14) | (qint64{t[8] & 0x7f} << 7) |
                      qint64{t[9] & 0x7f});
        if ((t[5] & 0x10) != 0) {
            start += 10;
        }
    }
    if (!file.seek(start)) {
        restore();
        return std::nullopt;
    }
    const QByteArray bytes = file.read(SearchBytes + 512);
    restore();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<qint64>(bytes.size());
    for (qint64 at = 0; at + 4 <= std::min(size, SearchBytes); ++at) {
        const std::optional<FrameHeader> header = frameHeader(data + at);
        if (!header) {
            continue;
        }
        // The first frame found is the one the header would be in: the file's music begins there.
        const qint64 xing = at + 4 + header->sideInfoBytes;
        if (xing + 8 > size || (std::memcmp(data + xing, "Xing", 4) != 0 && std::memcmp(data + xing, "Info", 4) != 0)) {
            return std::nullopt;
        }
        const uint32_t flags = bigEndian(data + xing + 4, 4);
        qint64 field = xing + 8;
        int64_t frames = -1;
        if ((flags & 1u) != 0) {
            if (field + 4 > size) {
                return std::nullopt;
            }
            frames = bigEndian(data + field, 4);
            field += 4;
        }
        field += ((flags & 2u) != 0 ? 4 : 0) + ((flags & 4u) != 0 ? 100 : 0) + ((flags & 8u) != 0 ? 4 : 0);
        // The LAME extension: the encoder's name in 9 bytes, 12 bytes of settings, then the delay and the padding,
        // 12 bits each.
        if (field + 24 > size) {
            return std::nullopt;
        }
        if (std::memcmp(data + field, "LAME", 4) != 0 && std::memcmp(data + field, "Lavf", 4) != 0 &&
            std::memcmp(data + field, "Lavc", 4) != 0) {
            return std::nullopt;
        }
        const uint32_t gaps = bigEndian(data + field + 21, 3);
        const int64_t delay = gaps >> 12;
        const int64_t padding = gaps & 0xfffu;
        Mp3Gapless gapless;
        gapless.sampleRate = header->sampleRate;
        gapless.skipFrames = delay + DecoderDelay;
        if (frames > 0) {
            gapless.wholeFrames = frames * header->samplesPerFrame;
            gapless.lengthFrames = std::max<int64_t>(0, frames * header->samplesPerFrame - delay - padding);
        }
        return gapless;
    }
    return std::nullopt;
}

} // namespace tickwright
