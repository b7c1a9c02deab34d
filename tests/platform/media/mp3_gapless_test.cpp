// SPDX-License-Identifier: MIT
// The encoder's delay and padding read from an MP3's LAME header, which the Windows reader takes away where Media
// Foundation keeps them: on the corpus's MP3 (made by LAME through the ffmpeg tool), behind an ID3v2 tag, and
// nothing for what is not such a file.

#include "platform/media/mp3_gapless.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tickwright {
namespace {

QByteArray corpusFile(const char* name)
{
    QFile file(QDir(QStringLiteral(TICKWRIGHT_SOUND_FILE_CORPUS)).filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<Mp3Gapless> gaplessOf(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const qint64 at = std::min<qint64>(7, bytes.size());
    buffer.seek(at);
    std::optional<Mp3Gapless> gapless = readMp3Gapless(buffer);
    EXPECT_EQ(buffer.pos(), at) << "the file is left where it was";
    return gapless;
}

TEST(Mp3Gapless, ReadsTheDelayAndTheLengthOfTheMusicFromTheLameHeader)
{
    const QByteArray mp3 = corpusFile("click.mp3");
    ASSERT_FALSE(mp3.isEmpty());
    // 0.3 s at 44.1 kHz, LAME's delay of 576 and the decoder's 529 before it.
    const auto expect = [](const std::optional<Mp3Gapless>& gapless) {
        ASSERT_TRUE(gapless.has_value());
        EXPECT_EQ(gapless->sampleRate, 44100);
        EXPECT_EQ(gapless->skipFrames, 576 + 529);
        EXPECT_EQ(gapless->lengthFrames, 13230);
        EXPECT_EQ(gapless->wholeFrames % 1152, 0);
        EXPECT_GE(gapless->wholeFrames, 13230 + 576);
    };
    expect(gaplessOf(mp3));
    // Behind an ID3v2 tag of 300 bytes (its size in 7-bit bytes), as a tagged file has it.
    QByteArray tag("ID3\x04\x00\x00", 6);
    tag += QByteArray("\x00\x00\x02\x2c", 4); // 2 x 128 + 44 = 300
    tag += QByteArray(300, '\0');
    expect(gaplessOf(tag + mp3));
}

TEST(Mp3Gapless, FindsNothingInWhatIsNotAnMp3WithALameHeader)
{
    const QByteArray mp3 = corpusFile("click.mp3");
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, QByteArray>>{
             {"a WAV", corpusFile("click-s16le.wav")},
             {"an .m4a", corpusFile("click.m4a")},
             {"the first frame's header alone", mp3.left(24)},
             {"text", QByteArray(5000, 'a')},
             {"nothing", QByteArray()},
             {"sync bytes and no header", QByteArray(5000, '\xff')},
         }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(gaplessOf(bytes).has_value());
    }
}

} // namespace
} // namespace tickwright
