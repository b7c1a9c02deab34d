// SPDX-License-Identifier: MIT
// The system's reader on the committed files of the sound file fuzz corpus, a small file of every format with one
// click on a known sample: on Linux through FFmpeg, on Windows through Media Foundation (under Wine, through the
// host's GStreamer, which reads WAV and MP3 here).

#include "platform/media/sound_file_reader.h"

#include <QDir>
#include <QString>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

struct CorpusFile {
    const char* name;
    int rate;
    int64_t frames;
    int64_t click;      // the click's first sample
    int64_t clickSlack; // how far a lossy codec may move the click's loudest half
    // The formats the Windows tests check: Wine's Media Foundation, on the host's GStreamer, takes no 64-bit float
    // WAV, and its Ogg, Opus, FLAC and AAC depend on the host's plugins.
    bool readOnWindows;
};

TEST(SoundFileCorpus, EveryFileReadsAtItsRateAndLengthWithTheClickOnItsSample)
{
    const std::vector<CorpusFile> files = {
        {"click-u8.wav", 8000, 2400, 1000, 1, true},    {"click-s16le.wav", 8000, 2400, 1000, 1, true},
        {"click-s24le.wav", 8000, 2400, 1000, 1, true}, {"click-s32le.wav", 8000, 2400, 1000, 1, true},
        {"click-f32le.wav", 8000, 2400, 1000, 1, true}, {"click-f64le.wav", 8000, 2400, 1000, 1, false},
        {"click.flac", 8000, 2400, 1000, 1, false},     {"click.ogg", 44100, 13230, 5000, 44, false},
        {"click.opus", 48000, 14400, 5442, 48, false},  {"click.mp3", 44100, 13230, 5000, 44, true},
        {"click.m4a", 44100, 13230, 5000, 44, false},
    };
    const QDir corpus(QStringLiteral(TICKWRIGHT_SOUND_FILE_CORPUS));
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (const CorpusFile& file : files) {
        if (windows && !file.readOnWindows) {
            continue;
        }
        SCOPED_TRACE(file.name);
        std::unique_ptr<SoundFileReader> reader = makeSystemSoundFileReader();
        const auto failure = reader->open(corpus.filePath(QString::fromLatin1(file.name)));
        ASSERT_FALSE(failure.has_value()) << failure->reason.toStdString();
        EXPECT_EQ(reader->sampleRate(), file.rate);
        ASSERT_EQ(reader->channels(), 1);
        std::vector<float> samples;
        std::vector<float> block(1000);
        for (;;) {
            const SoundFileRead got = reader->read(block);
            ASSERT_TRUE(std::holds_alternative<int64_t>(got)) << std::get<SoundFileFailure>(got).reason.toStdString();
            const int64_t frames = std::get<int64_t>(got);
            if (frames == 0) {
                break;
            }
            samples.insert(samples.end(), block.begin(), block.begin() + frames);
        }
        // Wine's Media Foundation decodes an MP3 through the host's GStreamer, which keeps LAME's encoder delay of
        // 1105 samples (576 + 529) and its padding: the reader takes them away as the LAME header states them.
        const int64_t kept = 0;
        const int64_t frames = file.frames;
        // The last packet of a lossy codec may come out a little short or long.
        EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames), 0.01 * file.rate);
        float loudest = 0.0f;
        for (const float sample : samples) {
            loudest = std::max(loudest, std::abs(sample));
        }
        ASSERT_GT(loudest, 0.3f);
        int64_t first = -1;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(samples[i]) >= loudest / 2) {
                first = static_cast<int64_t>(i);
                break;
            }
        }
        EXPECT_NEAR(static_cast<double>(first), static_cast<double>(file.click + kept),
                    static_cast<double>(file.clickSlack));
    }
}

} // namespace
} // namespace tickwright
