// SPDX-License-Identifier: MIT
// The soundtrack read through the system's reader: every kind of bad input ends in one sentence of its own, never a
// crash or a hang; and the reading's peaks, length and Cancel.

#include "app/soundtrack/soundtrack_reading.h"
#include "platform/fake/fake_sound_files.h"
#include "tests/support/cannot_run.h"
#include "tests/support/sound_files.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace tickwright {
namespace {

// The system's reader, with something done to the file after the first block has been read.
class AfterFirstBlock final : public SoundFileReader {
public:
    // Wraps the system's reader and forwards every call to it unchanged; only read differs,
    // running the stored action once, right after the first block has come back.
    explicit AfterFirstBlock(std::function<void()> action)
        : m_reader(makeSystemSoundFileReader()), m_action(std::move(action))
    {
    }
    std::optional<SoundFileFailure> open(const QString& path) override { return m_reader->open(path); }
    int sampleRate() const override { return m_reader->sampleRate(); }
    int channels() const override { return m_reader->channels(); }
    int64_t lengthFrames() const override { return m_reader->lengthFrames(); }
    SoundFileRead read(std::span<float> block) override
    {
        SoundFileRead got = m_reader->read(block);
        if (m_action) {
            // std::exchange moves the action out and leaves m_action empty before calling it, so
            // every later read skips it. The block already read is still returned whole, so the
            // harm done to the file only shows on the next read.
            std::exchange(m_action, {})();
        }
        return got;
    }

private:
    std::unique_ptr<SoundFileReader> m_reader;
    std::function<void()> m_action;
};

// Writes the low `size` bytes of value, least significant first, as the fields of a WAV header are
// stored: little(8000, 4) gives 0x40 0x1f 0x00 0x00.
QByteArray little(uint32_t value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i) {
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return bytes;
}

// A WAV header of 8-bit mono at `rate` that says its data has `dataBytes`, followed by `actualBytes` of a tone.
QByteArray wavBytes(int rate, uint32_t dataBytes, int64_t actualBytes, bool silent = false)
{
    QByteArray file("RIFF");
    // The RIFF size counts 36 header bytes plus the data. When that sum would pass 32 bits, as
    // with dataBytes of 0xffffffff, it stops at 0xffffffff rather than wrapping round to a small
    // number.
    file += little(dataBytes > 0xffffffffu - 36 ? 0xffffffffu : 36 + dataBytes, 4);
    file += "WAVEfmt ";
    // fmt chunk of 16 bytes: format 1 (integer PCM), one channel, the rate, a byte rate equal to
    // the rate because a frame is one byte, a block align of 1 and 8 bits.
    file += little(16, 4) + little(1, 2) + little(1, 2) + little(static_cast<uint32_t>(rate), 4) +
            little(static_cast<uint32_t>(rate), 4) + little(1, 2) + little(8, 2);
    file += "data";
    file += little(dataBytes, 4);
    // 8-bit WAV samples are unsigned with 128 as the middle, so the silent case is every byte at
    // 128.
    QByteArray data(static_cast<qsizetype>(actualBytes), static_cast<char>(128));
    if (!silent) {
        for (qsizetype i = 0; i < data.size(); ++i) {
            // The tone is a square wave between 188 and 68 that flips every 10 samples: a period
            // of 20 samples, which is 400 Hz at a rate of 8000.
            data[i] = static_cast<char>(128 + ((i / 10) % 2 == 0 ? 60 : -60));
        }
    }
    return file + data;
}

// ASSERT in a void helper returns only from the helper, so a failed write is reported but the case
// still runs on whatever file there is.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which cutShort would then write back as a
    // file of 0 bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One bad input. make builds the input in the folder and gives back its path. reader is built from
// that path so that a wrapping reader can act on the same file. An empty fileProblem on a File
// case accepts either CutShort or Changed.
struct BadInput {
    const char* name;
    std::function<QString(const QDir&)> make; // makes the file, gives its path
    std::function<std::unique_ptr<SoundFileReader>(const QString&)> reader;
    SoundtrackProblem problem;
    std::optional<SoundFileProblem> fileProblem;
};

TEST(SoundtrackReading, EveryBadInputEndsInOneSentenceOfItsOwn)
{
    // The truncated cases are encoded by the ffmpeg tool, so the whole table needs it.
    if (!testing::ffmpegAvailable()) {
        TICKWRIGHT_CANNOT_RUN("the ffmpeg tool, which encodes the test files (Debian ffmpeg)");
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    const auto system = [](const QString&) { return makeSystemSoundFileReader(); };
    // A track of 2 s in each lossless and lossy format, to cut short.
    const QString source = folder.filePath(QStringLiteral("source.wav"));
    testing::writeClickWav(source, 44100, 2, 2.0, 1000);
    // Returns a maker rather than a path. The inner lambda copies extension and arguments because
    // the outer call's parameters are gone by the time a case is made; source and the other
    // captures are taken by reference and outlive the loop. The encoded file keeps its header but
    // loses the second half of its bytes, so it ends early.
    const auto cutShort = [&](const char* extension, QStringList arguments) {
        return [&, extension, arguments](const QDir& in) {
            const QString path = in.filePath(QStringLiteral("cut.%1").arg(QString::fromLatin1(extension)));
            EXPECT_TRUE(testing::ffmpegEncode(source, arguments, path));
            QByteArray bytes = readBytes(path);
            writeBytes(path, bytes.left(bytes.size() / 2));
            return path;
        };
    };
    const auto file = [](const char* name, QByteArray bytes) {
        return [name, bytes](const QDir& in) {
            const QString path = in.filePath(QString::fromLatin1(name));
            writeBytes(path, bytes);
            return path;
        };
    };
    // With -movflags +faststart the MP4 index sits at the front, so half a file reads as cut
    // short; without it the index is at the end and is lost, so the file is not sound at all. The
    // huge header claims 0xffffffff data bytes but holds 4000. The 80000-byte tracks last 10 s at
    // 8000 Hz, and a resize to 9000 bytes leaves the 44-byte header plus 8956 data bytes. 8000 ×
    // 3602 bytes is 3602 s, just over an hour.
    const std::vector<BadInput> cases = {
        {"text named .wav", file("notes.wav", "Scene 12: the dog looks up at beat 3.\n"), system,
         SoundtrackProblem::File, SoundFileProblem::NotSound},
        {"text named .mp3", file("notes.mp3", QByteArray(20000, 'a')), system, SoundtrackProblem::File,
         SoundFileProblem::NotSound},
        {"image named .m4a",
         [](const QDir& in) {
             // PNG bytes under a sound extension: NotSound is expected, so the extension alone
             // does not make a file sound.
             const QString path = in.filePath(QStringLiteral("frame.m4a"));
             QImage image(64, 64, QImage::Format_RGB32);
             image.fill(Qt::red);
             EXPECT_TRUE(image.save(path, "PNG"));
             return path;
         },
         system, SoundtrackProblem::File, SoundFileProblem::NotSound},
        {"image named .flac",
         [](const QDir& in) {
             const QString path = in.filePath(QStringLiteral("frame.flac"));
             QImage image(640, 480, QImage::Format_RGB32);
             image.fill(Qt::blue);
             EXPECT_TRUE(image.save(path, "JPEG"));
             return path;
         },
         system, SoundtrackProblem::File, SoundFileProblem::NotSound},
        {"truncated WAV", cutShort("wav", {}), system, SoundtrackProblem::File, SoundFileProblem::CutShort},
        {"truncated FLAC", cutShort("flac", {}), system, SoundtrackProblem::File, SoundFileProblem::CutShort},
        {"truncated MP3", cutShort("mp3", {}), system, SoundtrackProblem::File, SoundFileProblem::CutShort},
        {"truncated M4A", cutShort("m4a", {QStringLiteral("-movflags"), QStringLiteral("+faststart")}), system,
         SoundtrackProblem::File, SoundFileProblem::CutShort},
        {"truncated M4A, index last", cutShort("m4a", {}), system, SoundtrackProblem::File, SoundFileProblem::NotSound},
        {"0 bytes", file("empty.wav", {}), system, SoundtrackProblem::File, SoundFileProblem::Empty},
        {"a header claiming 2^32 frames", file("huge.wav", wavBytes(8000, 0xffffffffu, 4000)), system,
         SoundtrackProblem::File, SoundFileProblem::CutShort},
        {"a folder",
         [](const QDir& in) {
             // A folder that has a sound file's name is expected to give Folder, not Missing or
             // NotSound.
             in.mkdir(QStringLiteral("takes.wav"));
             return in.filePath(QStringLiteral("takes.wav"));
         },
         system, SoundtrackProblem::File, SoundFileProblem::Folder},
        {"no such file", [](const QDir& in) { return in.filePath(QStringLiteral("gone.wav")); }, system,
         SoundtrackProblem::File, SoundFileProblem::Missing},
        {"vanishes while read", file("vanishes.wav", wavBytes(8000, 80000, 80000)),
         [](const QString& path) { return std::make_unique<AfterFirstBlock>([path] { QFile::remove(path); }); },
         SoundtrackProblem::File, SoundFileProblem::Changed},
        {"shrinks while read", file("shrinks.wav", wavBytes(8000, 80000, 80000)),
         [](const QString& path) { return std::make_unique<AfterFirstBlock>([path] { QFile::resize(path, 9000); }); },
         SoundtrackProblem::File, std::nullopt},
        {"over an hour", file("long.wav", wavBytes(8000, 8000 * 3602, 8000 * 3602)), system, SoundtrackProblem::File,
         SoundFileProblem::TooLong},
        {"only silence", file("silence.wav", wavBytes(8000, 16000, 16000, true)), system, SoundtrackProblem::Silence,
         std::nullopt},
    };
    // Each case gets a fresh file, its own reader and a cancel flag that stays false.
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(folder);
        std::unique_ptr<SoundFileReader> reader = c.reader(path);
        const std::atomic<bool> cancel{false};
        const auto read = readSoundtrack(*reader, path, cancel);
        // A track here fails the case; continue skips std::get below, which would throw on a
        // track.
        if (const auto* track = std::get_if<Soundtrack>(&read)) {
            ADD_FAILURE() << "read as a track of " << track->frames << " frames";
            continue;
        }
        const auto& failure = std::get<SoundtrackFailure>(read);
        EXPECT_EQ(failure.problem, c.problem);
        // Where the case names a file problem, the failure's reason is printed beside a mismatch
        // to show which sentence came instead.
        if (c.fileProblem) {
            EXPECT_EQ(failure.fileProblem, *c.fileProblem) << failure.reason.toStdString();
        } else if (c.problem == SoundtrackProblem::File) {
            // A file cut under the reader may be found short or changed, whichever it meets first.
            EXPECT_TRUE(failure.fileProblem == SoundFileProblem::Changed ||
                        failure.fileProblem == SoundFileProblem::CutShort)
                << failure.reason.toStdString();
        }
        // One sentence: a capital, one full stop at its end, no line break, no file name.
        EXPECT_FALSE(failure.reason.isEmpty());
        EXPECT_TRUE(failure.reason.at(0).isUpper()) << failure.reason.toStdString();
        EXPECT_TRUE(failure.reason.endsWith(QLatin1Char('.'))) << failure.reason.toStdString();
        EXPECT_FALSE(failure.reason.contains(QLatin1Char('\n')));
    }
}

// A 16-bit mono WAV at 44.1 kHz of a drum on every beat at `bpm` from `firstBeat` seconds for `seconds`: a low
// thump and a burst of noise.
void writeBeatWav(const QString& path, double bpm, double firstBeat, double seconds)
{
    constexpr int Rate = 44100;
    const auto frames = static_cast<int64_t>(seconds * Rate);
    QByteArray data;
    data.reserve(static_cast<qsizetype>(frames * 2));
    // A fixed seed makes the noise, and so the file, the same on every run.
    uint32_t noise = 12345;
    // Seconds per beat: 124 bpm gives 0.4839 s.
    const double beat = 60.0 / bpm;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / Rate - firstBeat;
        double v = 0.0;
        if (t >= 0.0) {
            // Seconds since the last beat. Before firstBeat, t is negative and the sample stays at
            // silence.
            const double since = std::fmod(t, beat);
            // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32.
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits of the state scaled to [0, 1), then centred to [-0.5, 0.5).
            const double hiss = static_cast<double>(noise >> 8) / double(1 << 24) - 0.5;
            // A 90 Hz sine fading as e^(-18t) plus noise fading faster as e^(-40t): 50 ms after a
            // beat the thump is at 0.41 of its start and the hiss at 0.14.
            v = 0.6 * std::sin(2.0 * 3.14159265358979 * 90.0 * since) * std::exp(-since * 18.0) +
                0.5 * hiss * std::exp(-since * 40.0);
        }
        // The sum never exceeds 0.85, and the clamp keeps it within [-1, 1] in any case; a scale
        // of 32000 stays under the int16 limit of 32767.
        const auto sample = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32000.0));
        // The two's-complement bits of the sample are stored as an unsigned 16-bit value, low byte
        // first.
        data += little(static_cast<uint16_t>(sample), 2);
    }
    QByteArray file("RIFF");
    file += little(static_cast<uint32_t>(36 + data.size()), 4);
    file += "WAVEfmt ";
    // 16-bit mono: a byte rate of Rate × 2, a block align of 2 and 16 bits a sample.
    file += little(16, 4) + little(1, 2) + little(1, 2) + little(Rate, 4) + little(Rate * 2, 4) + little(2, 2) +
            little(16, 2);
    file += "data";
    file += little(static_cast<uint32_t>(data.size()), 4);
    writeBytes(path, file + data);
}

// The system's reader and the analysis together, on Linux through FFmpeg and on Windows through Media Foundation
// (under Wine, on the host's GStreamer): a WAV written here, and an MP3 made by LAME (through the ffmpeg tool) of a
// beat at 124 bpm from 0.5 s, whose encoder delay of 1105 samples would put every beat 25 ms late were it kept.
TEST(SoundtrackReading, FindsTheBeatOfAWavAndAnMp3ThroughTheSystemsReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wav = QDir(dir.path()).filePath(QStringLiteral("beat.wav"));
    writeBeatWav(wav, 124.0, 0.5, 10.0);
    const QString mp3 =
        QDir(QStringLiteral(TICKWRIGHT_SOUNDTRACK_DATA)).filePath(QStringLiteral("beat-124-from-0.5s.mp3"));
    for (const QString& path : {wav, mp3}) {
        SCOPED_TRACE(path.toStdString());
        std::unique_ptr<SoundFileReader> reader = makeSystemSoundFileReader();
        const std::atomic<bool> cancel{false};
        const auto read = readSoundtrack(*reader, path, cancel);
        ASSERT_TRUE(std::holds_alternative<Soundtrack>(read)) << std::get<SoundtrackFailure>(read).reason.toStdString();
        const Soundtrack& track = std::get<Soundtrack>(read);
        EXPECT_EQ(track.sampleRate, 44100);
        ASSERT_TRUE(track.beats.steady);
        // 0.05 % of 124 is 0.062 bpm.
        EXPECT_NEAR(track.beats.bpm, 124.0, 124.0 * 0.0005);
        EXPECT_NEAR(track.beats.firstBeatSeconds, 0.5, 0.010);
        // 0.5 s, then every 60/124 s up to the end.
        ASSERT_EQ(track.beats.beatSeconds.size(), 20u);
        for (size_t i = 0; i < track.beats.beatSeconds.size(); ++i) {
            // Beat 19 falls at 0.5 + 19 × 0.4839 = 9.694 s; beat 20 would be at 10.18 s, past the
            // 10 s end.
            EXPECT_NEAR(track.beats.beatSeconds[i], 0.5 + static_cast<double>(i) * 60.0 / 124.0, 0.020) << i;
        }
    }
}

// The mix is the mean of the channels. For the first 4000 frames, 0.5 and -0.5 average to 0. After
// that both channels carry the same value, 0.25 on even frames and -0.75 on odd ones.
TEST(SoundtrackReading, GivesTheLengthThePeaksAndTheFormatOfTheMix)
{
    FakeSoundFiles files;
    // Left at +0.5, right at -0.5 for the first half second; the mix is silent there and loud after.
    files.add(QStringLiteral("take.wav"),
              {.rate = 8000, .channels = 2, .frames = 16000, .sample = [](int64_t f, int c) {
                   return f < 4000 ? (c == 0 ? 0.5f : -0.5f) : (f % 2 == 0 ? 0.25f : -0.75f);
               }});
    std::unique_ptr<SoundFileReader> reader = files.reader();
    const std::atomic<bool> cancel{false};
    std::vector<double> progress;
    const auto read =
        readSoundtrack(*reader, QStringLiteral("take.wav"), cancel, [&](double p) { progress.push_back(p); });
    ASSERT_TRUE(std::holds_alternative<Soundtrack>(read));
    const Soundtrack& track = std::get<Soundtrack>(read);
    EXPECT_EQ(track.frames, 16000);
    EXPECT_DOUBLE_EQ(track.seconds, 2.0);
    // 16000 frames at 80 frames a peak make 200 peaks.
    EXPECT_EQ(track.framesPerPeak, 80);
    ASSERT_EQ(track.peakHigh.size(), 200u);
    // Peak 0 covers frames 0 to 79, which are all inside the silent first half second.
    EXPECT_FLOAT_EQ(track.peakHigh[0], 0.0f);
    EXPECT_FLOAT_EQ(track.peakLow[0], 0.0f);
    // Both channels at 0.25 mix to 0.25, the highest value in the last peak.
    EXPECT_FLOAT_EQ(track.peakHigh[199], 0.5f * (0.25f + 0.25f));
    EXPECT_FLOAT_EQ(track.peakLow[199], -0.75f);
    ASSERT_FALSE(progress.empty());
    // Progress must never go back and must end at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// 600 s at 48000 Hz. The callback sets cancel once the fake has served 10 blocks, and the test
// demands that the count is still 10 afterwards: no block is read after cancel is set.
TEST(SoundtrackReading, CancelEndsASlowReadingSoon)
{
    FakeSoundFiles files;
    // Ten minutes at a block every 5 ms would take over three minutes to read.
    files.add(QStringLiteral("slow.wav"), {.rate = 48000,
                                           .channels = 1,
                                           .frames = 48000 * 600,
                                           .sample = fakeClicks(120.0, 0.5, 48000),
                                           .blockDelay = std::chrono::milliseconds(5)});
    std::unique_ptr<SoundFileReader> reader = files.reader();
    std::atomic<bool> cancel{false};
    const auto read = readSoundtrack(*reader, QStringLiteral("slow.wav"), cancel, [&](double) {
        if (files.blocks() == 10) {
            cancel = true;
        }
    });
    ASSERT_TRUE(std::holds_alternative<SoundtrackFailure>(read));
    EXPECT_EQ(std::get<SoundtrackFailure>(read).problem, SoundtrackProblem::Cancelled);
    EXPECT_EQ(files.blocks(), 10);
}

} // namespace
} // namespace tickwright
