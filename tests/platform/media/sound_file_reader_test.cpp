// SPDX-License-Identifier: MIT
// The system's reader on every format it takes, and the music's first sample at sample 0: files encoded at test
// time by the ffmpeg tool from a WAV whose one click falls on a known sample.

#include "platform/media/sound_file_reader.h"
#include "tests/support/cannot_run.h"
#include "tests/support/sound_files.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

struct Decoded {
    int rate = 0;
    int channels = 0;
    int64_t stated = -1;
    int64_t frames = 0;
    int64_t firstLoud = -1; // the first frame at half the loudest sample or more
    std::optional<SoundFileFailure> failure;
};

Decoded decodeAll(const QString& path)
{
    Decoded decoded;
    std::unique_ptr<SoundFileReader> reader = makeSystemSoundFileReader();
    if (auto failure = reader->open(path)) {
        decoded.failure = failure;
        return decoded;
    }
    decoded.rate = reader->sampleRate();
    decoded.channels = reader->channels();
    decoded.stated = reader->lengthFrames();
    std::vector<float> all;
    std::vector<float> block(4096 * static_cast<size_t>(decoded.channels));
    for (;;) {
        const SoundFileRead got = reader->read(block);
        if (const auto* failure = std::get_if<SoundFileFailure>(&got)) {
            decoded.failure = *failure;
            return decoded;
        }
        const int64_t frames = std::get<int64_t>(got);
        if (frames == 0) {
            break;
        }
        // The first channel is enough: every channel holds the same click.
        for (int64_t f = 0; f < frames; ++f) {
            all.push_back(block[static_cast<size_t>(f * decoded.channels)]);
        }
        decoded.frames += frames;
    }
    float loudest = 0.0f;
    for (const float sample : all) {
        loudest = std::max(loudest, std::abs(sample));
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (loudest > 0.0f && std::abs(all[i]) >= loudest / 2) {
            decoded.firstLoud = static_cast<int64_t>(i);
            break;
        }
    }
    return decoded;
}

class SoundFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::ffmpegAvailable()) {
            TICKWRIGHT_CANNOT_RUN("the ffmpeg tool, which encodes the test files (Debian ffmpeg)");
        }
        ASSERT_TRUE(m_dir.isValid());
    }
    QString file(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

struct FormatCase {
    const char* name;
    const char* extension;
    QStringList arguments;
    int rate;
    int channels;
    // How far the click may move: a lossless format keeps it on its sample; a lossy one smears the attack a little.
    int64_t slackFrames;
};

TEST_F(SoundFileReaderTest, ReadsEveryFormatAtItsRateAndChannelsWithTheFirstSampleAtZero)
{
    const auto args = [](std::initializer_list<const char*> words) {
        QStringList list;
        for (const char* word : words) {
            list.append(QString::fromLatin1(word));
        }
        return list;
    };
    const std::vector<FormatCase> cases = {
        {"wav-u8", "wav", args({"-c:a", "pcm_u8"}), 44100, 2, 1},
        {"wav-s16", "wav", args({"-c:a", "pcm_s16le"}), 44100, 2, 0},
        {"wav-s24", "wav", args({"-c:a", "pcm_s24le"}), 44100, 2, 0},
        {"wav-s32", "wav", args({"-c:a", "pcm_s32le"}), 44100, 2, 0},
        {"wav-f32", "wav", args({"-c:a", "pcm_f32le"}), 44100, 2, 0},
        {"wav-f64", "wav", args({"-c:a", "pcm_f64le"}), 44100, 2, 0},
        {"wav-8k-mono", "wav", args({"-c:a", "pcm_s16le", "-ar", "8000", "-ac", "1"}), 8000, 1, 1},
        {"wav-192k-8ch", "wav", args({"-c:a", "pcm_s24le", "-ar", "192000", "-ac", "8"}), 192000, 8, 1},
        {"flac", "flac", args({"-c:a", "flac"}), 44100, 2, 0},
        {"flac-96k-6ch", "flac", args({"-c:a", "flac", "-ar", "96000", "-ac", "6"}), 96000, 6, 1},
        {"vorbis", "ogg", args({"-c:a", "libvorbis", "-q:a", "5"}), 44100, 2, 44},
        {"opus", "opus", args({"-c:a", "libopus", "-b:a", "128k"}), 48000, 2, 48},
        {"mp3", "mp3", args({"-c:a", "libmp3lame", "-b:a", "192k"}), 44100, 2, 44},
        {"mp3-vbr-mono", "mp3", args({"-c:a", "libmp3lame", "-q:a", "4", "-ac", "1"}), 44100, 1, 44},
        {"mp3-22k", "mp3", args({"-c:a", "libmp3lame", "-ar", "22050"}), 22050, 2, 22},
        {"aac-m4a", "m4a", args({"-c:a", "aac", "-b:a", "192k"}), 44100, 2, 44},
        {"aac-m4a-48k-mono", "m4a", args({"-c:a", "aac", "-ar", "48000", "-ac", "1"}), 48000, 1, 48},
    };
    // The click half a second in: an encoder's delay (LAME's 1105 samples, AAC's 1024 or 2112, Opus's 312) would
    // show as tens of milliseconds.
    const QString source = file(QStringLiteral("source.wav"));
    testing::writeClickWav(source, 44100, 2, 2.0, 22050);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            file(QStringLiteral("%1.%2").arg(QString::fromLatin1(c.name), QString::fromLatin1(c.extension)));
        ASSERT_TRUE(testing::ffmpegEncode(source, c.arguments, path));
        const Decoded decoded = decodeAll(path);
        ASSERT_FALSE(decoded.failure.has_value()) << decoded.failure->reason.toStdString();
        EXPECT_EQ(decoded.rate, c.rate);
        EXPECT_EQ(decoded.channels, c.channels);
        EXPECT_NEAR(static_cast<double>(decoded.frames), 2.0 * c.rate, 0.01 * c.rate);
        const auto clickAt = static_cast<int64_t>(0.5 * c.rate);
        EXPECT_NEAR(static_cast<double>(decoded.firstLoud), static_cast<double>(clickAt),
                    static_cast<double>(c.slackFrames));
    }
}

TEST_F(SoundFileReaderTest, TakesAwayTheEncoderDelayOfAnMp3AndAnM4aWhateverTheClickSample)
{
    // A click on an odd sample near the start, inside the encoder's delay were it kept.
    for (const int64_t click : {int64_t{0}, int64_t{333}, int64_t{4801}}) {
        const QString source = file(QStringLiteral("click-%1.wav").arg(click));
        testing::writeClickWav(source, 48000, 2, 1.0, click);
        for (const char* extension : {"mp3", "m4a"}) {
            SCOPED_TRACE(std::string(extension) + " click at " + std::to_string(click));
            const QString path = file(QStringLiteral("click-%1.%2").arg(click).arg(QString::fromLatin1(extension)));
            ASSERT_TRUE(testing::ffmpegEncode(source, {QStringLiteral("-b:a"), QStringLiteral("192k")}, path));
            const Decoded decoded = decodeAll(path);
            ASSERT_FALSE(decoded.failure.has_value()) << decoded.failure->reason.toStdString();
            EXPECT_NEAR(static_cast<double>(decoded.firstLoud), static_cast<double>(click), 24.0);
            // The padding at the end is gone too: the track is as long as the WAV it was made from.
            EXPECT_NEAR(static_cast<double>(decoded.frames), 48000.0, 48.0);
        }
    }
}

} // namespace
} // namespace tickwright
