// SPDX-License-Identifier: MIT
#include "tests/support/sound_files.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <numbers>

namespace tickwright::testing {

namespace {

void putLittle(QByteArray& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

} // namespace

void writeClickWav(const QString& path, int rate, int channels, double seconds, int64_t clickFrame)
{
    // The frame count is rounded to the nearest whole frame, so 1.5 s at 44100 gives 66150 frames.
    const auto frames = static_cast<int64_t>(std::llround(seconds * rate));
    QByteArray data;
    data.reserve(static_cast<qsizetype>(frames * channels * 2));
    // The length is truncated: 0.002 × 44100 = 88.2 becomes 88 frames. At 8000 Hz it is 16 frames.
    const auto clickLength = static_cast<int64_t>(0.002 * rate);
    for (int64_t f = 0; f < frames; ++f) {
        double value = 0.0;
        if (f >= clickFrame && f < clickFrame + clickLength) {
            const double t = static_cast<double>(f - clickFrame) / rate;
            // The quarter-turn phase makes this a cosine. The click's first frame is already at
            // the full 0.8, so the onset falls sharply on clickFrame and not one sample later.
            value = 0.8 * std::sin(2.0 * std::numbers::pi * 3000.0 * t + std::numbers::pi / 2.0);
        }
        // 0.8 × 32767 = 26213.6, which rounds to a peak sample of 26214. Frames outside the click
        // stay at 0.
        const auto sample = static_cast<int16_t>(std::lround(value * 32767.0));
        for (int c = 0; c < channels; ++c) {
            // The same sample goes to every channel, so the data is interleaved frame by frame as
            // PCM WAV expects.
            putLittle(data, static_cast<uint16_t>(sample), 2);
        }
    }
    QByteArray file("RIFF");
    // The RIFF size counts everything after this field: the 4 bytes of "WAVE", the 24-byte fmt
    // chunk and the 8-byte data header make the 36, plus the samples.
    putLittle(file, static_cast<uint32_t>(36 + data.size()), 4);
    file.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long. In it, format 1 is integer PCM, then come the channels, the
    // rate, the bytes per second, the bytes per frame and the 16 bits per sample.
    putLittle(file, 16, 4);
    putLittle(file, 1, 2);
    putLittle(file, static_cast<uint32_t>(channels), 2);
    putLittle(file, static_cast<uint32_t>(rate), 4);
    putLittle(file, static_cast<uint32_t>(rate * channels * 2), 4);
    putLittle(file, static_cast<uint32_t>(channels * 2), 2);
    putLittle(file, 16, 2);
    file.append("data");
    putLittle(file, static_cast<uint32_t>(data.size()), 4);
    file.append(data);
    QFile out(path);
    // If the file cannot be opened, nothing is written and nothing is reported. The caller finds
    // out only when it reads the path.
    if (out.open(QIODevice::WriteOnly)) {
        out.write(file);
    }
}

bool ffmpegAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

bool ffmpegEncode(const QString& input, const QStringList& arguments, const QString& output)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-v"),
                                                       QStringLiteral("error"), QStringLiteral("-i"), input} +
                                               arguments + QStringList{output});
    // This gives false on a timeout after 60 s, on a crash, on a nonzero exit, and when ffmpeg
    // cannot be started at all, because then the wait returns false.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace tickwright::testing
