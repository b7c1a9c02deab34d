// SPDX-License-Identifier: MIT
// The click track read back from its file: the header, every tone on its sample with its pitch, silence between
// them; the refusals, and what a failed or cancelled write leaves behind.

#include "platform/sound/tone_synthesis.h"
#include "tempo/click_track.h"
#include "tests/support/tone_analysis.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace tickwright {
namespace {

// The fifth field is fixed at 1. If make returns an error, the expectation fails and std::get then
// throws std::bad_variant_access, which gtest reports as a failure of the test.
BeatChart chartOf(const char* fps, const char* beat, const char* perMeasure = "4", const char* measures = "4")
{
    const std::variant<BeatChart, BeatChartError> made =
        BeatChart::make({QString::fromLatin1(fps), QString::fromLatin1(beat), QString::fromLatin1(perMeasure),
                         QString::fromLatin1(measures), QStringLiteral("1")});
    EXPECT_TRUE(std::holds_alternative<BeatChart>(made));
    return std::get<BeatChart>(made);
}

// The file split the way readWav reads it: the first 44 bytes as they stand, and every byte after
// them as 16-bit samples.
struct Wav {
    QByteArray header;
    std::vector<int16_t> samples;
};

// Assumes the canonical 44-byte header with the data right after it. A trailing odd byte is
// dropped by the division. A file that will not open reads back empty, so the checks that follow
// fail.
Wav readWav(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    Wav wav;
    wav.header = bytes.left(44);
    const QByteArray data = bytes.mid(44);
    wav.samples.resize(static_cast<size_t>(data.size() / 2));
    qFromLittleEndian<int16_t>(data.constData(), static_cast<qsizetype>(wav.samples.size()), wav.samples.data());
    return wav;
}

// RIFF stores its fields little-endian, and the offset must leave four bytes inside the header.
uint32_t field32(const QByteArray& header, int at)
{
    return qFromLittleEndian<uint32_t>(header.constData() + at);
}

// Two-byte fields such as the format, the channel count and the bits a sample.
uint16_t field16(const QByteArray& header, int at)
{
    return qFromLittleEndian<uint16_t>(header.constData() + at);
}

// Each test gets its own temporary folder, removed when the fixture goes. files() lists hidden
// entries too, so a leftover temporary file whose name starts with a dot would still show.
class ClickTrackTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    QStringList files() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir folder;
};

// One chart and the track it must give. total is round(beats × samples a beat), the place where
// the beat after the last would start: 16 × 22118.4 = 353894.4 gives 353894.
struct TrackCase {
    const char* fps;
    const char* beat;
    const char* perMeasure;
    const char* measures;
    int32_t toneMs;
    int64_t total;               // samples
    std::vector<int64_t> starts; // worked by hand: round(B x k / F x 48000)
};

TEST_F(ClickTrackTest, EveryToneStartsOnItsSampleAtItsPitchWithSilenceBetween)
{
    // Both charts have a non-whole number of samples a beat, so each start must be rounded from
    // its exact place rather than built up from a rounded step: beat 2 is round(44236.8) = 44237,
    // where twice 22118 would give 44236.
    const TrackCase cases[] = {
        // 11.52 / 25 x 48000 = 22118.4 samples a beat.
        {"25",
         "11.52",
         "4",
         "4",
         40,
         353894,
         {0, 22118, 44237, 66355, 88474, 110592, 132710, 154829, 176947, 199066, 221184, 243302, 265421, 287539, 309658,
          331776}},
        // 12 / 23.976 x 48000 = 24024.024... samples a beat; three beats to the measure.
        {"23.976",
         "12",
         "3",
         "6",
         42,
         432432,
         {0, 24024, 48048, 72072, 96096, 120120, 144144, 168168, 192192, 216216, 240240, 264264, 288288, 312312, 336336,
          360360, 384384, 408408}},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.fps);
        const BeatChart chart = chartOf(c.fps, c.beat, c.perMeasure, c.measures);
        ASSERT_EQ(chart.rowCount(), static_cast<int64_t>(c.starts.size()));
        const QString file = path("take.wav");
        const ClickTrackResult result = writeClickTrack(chart, file);
        ASSERT_EQ(result.outcome, ClickTrackOutcome::Written) << result.message.toStdString();
        EXPECT_TRUE(result.message.isEmpty());

        const Wav wav = readWav(file);
        ASSERT_EQ(wav.header.left(4), QByteArray("RIFF"));
        EXPECT_EQ(wav.header.mid(8, 8), QByteArray("WAVEfmt "));
        EXPECT_EQ(field16(wav.header, 20), 1);     // PCM
        EXPECT_EQ(field16(wav.header, 22), 1);     // mono
        EXPECT_EQ(field32(wav.header, 24), 48000); // samples a second
        EXPECT_EQ(field32(wav.header, 28), 96000); // bytes a second
        EXPECT_EQ(field16(wav.header, 34), 16);    // bits a sample
        EXPECT_EQ(wav.header.mid(36, 4), QByteArray("data"));
        // The data is two bytes a sample for one channel. The RIFF size counts everything after
        // its own first 8 bytes, so it is the 36 other header bytes plus the data.
        EXPECT_EQ(field32(wav.header, 40), c.total * 2);
        EXPECT_EQ(field32(wav.header, 4), 36 + c.total * 2);
        ASSERT_EQ(static_cast<int64_t>(wav.samples.size()), c.total);

        // The tone's length in samples as the library computes it. Both the expected tone and the
        // start of the next silent stretch use it.
        const int64_t toneLength = toneSampleCount(c.toneMs, 48000);
        const std::span<const int16_t> all(wav.samples);
        const int64_t perMeasure = chart.beatsPerMeasure();
        // Where the last tone ended; every sample from here up to the next start must be exactly
        // zero.
        int64_t silentFrom = 0;
        for (size_t k = 0; k < c.starts.size(); ++k) {
            SCOPED_TRACE(k);
            const int64_t start = c.starts[k];
            // Silence from the end of the last tone up to this one's first sample.
            for (int64_t n = silentFrom; n < start; ++n) {
                ASSERT_EQ(wav.samples[static_cast<size_t>(n)], 0) << "sample " << n;
            }
            // The first beat of each measure is the accent at 800 Hz, the others 730 Hz. With
            // three beats a measure, beats 0, 3, 6 and so on are accented.
            const bool accent = static_cast<int64_t>(k) % perMeasure == 0;
            const int32_t hz = accent ? 800 : 730;
            // Compared sample for sample with a tone made the same way, so the tone must begin on
            // exactly its sample: a start one sample off shifts every value and fails.
            const std::vector<int16_t> expected = synthesizeTone(hz, c.toneMs, 48000, 0, toneLength);
            const std::span<const int16_t> tone =
                all.subspan(static_cast<size_t>(start), static_cast<size_t>(toneLength));
            EXPECT_TRUE(std::equal(tone.begin(), tone.end(), expected.begin())) << "the tone is not on its sample";
            // Measured between the fades, where the rounding of small samples moves no crossing.
            const auto fade = static_cast<size_t>(ToneFadeMs * 48);
            EXPECT_NEAR(test::zeroCrossingFrequency(tone.subspan(fade, tone.size() - 2 * fade), 48000), hz, 1.0);
            silentFrom = start + toneLength;
        }
        // The tail after the last tone, up to total, must be silent too.
        for (int64_t n = silentFrom; n < c.total; ++n) {
            ASSERT_EQ(wav.samples[static_cast<size_t>(n)], 0) << "sample " << n;
        }
    }
}

// 1 / 24 × 48000 = 2000 samples a beat, with two beats a measure and two measures, so four beats
// fill 8000 samples. Each beat's samples must equal only its own tone, so a tone that ran past
// 2000 samples would break the next beat's comparison.
TEST_F(ClickTrackTest, AToneLongerThanItsBeatEndsWhereTheNextStartsAndTheLastAtTheEnd)
{
    // A beat of 1 frame at 24 fps is 2000 samples; the tone of 42 ms is 2016.
    const BeatChart chart = chartOf("24", "1", "2", "2");
    ASSERT_EQ(clickTrackLength(chart), 8000);
    ASSERT_EQ(writeClickTrack(chart, path("take.wav")).outcome, ClickTrackOutcome::Written);
    const Wav wav = readWav(path("take.wav"));
    ASSERT_EQ(wav.samples.size(), 8000U);
    for (int k = 0; k < 4; ++k) {
        // The accent alternates with k % 2 because each measure has two beats. Each tone is asked
        // for 2000 samples, the length its beat leaves it.
        const std::vector<int16_t> expected = synthesizeTone(k % 2 == 0 ? 800 : 730, 42, 48000, 0, 2000);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.samples.begin() + 2000 * k)) << "beat " << k;
    }
}

TEST_F(ClickTrackTest, RefusesBeatsBelowAFrameTracksOverAnHourAndWritesNothing)
{
    struct Case {
        BeatChart chart;
        const char* refusal; // nothing: taken
    };
    // 0.999 of a frame is refused and exactly 1 frame is taken. 12 frames at 24 fps is half a
    // second, so 4 × 1800 = 7200 beats last 3600 s and pass. 1801 measures give 7204 beats, or
    // 3602 s, which the message gives as 61 minutes.
    const Case cases[] = {
        {chartOf("24", "0.999"), "A click track needs a beat of at least 1 frame: its tones are a frame long."},
        {chartOf("24", "1"), nullptr},
        // 7200 beats of half a second are an hour exactly; one measure more is too long.
        {chartOf("24", "12", "4", "1800"), nullptr},
        {chartOf("24", "12", "4", "1801"), "A click track lasts at most 1 hour; this one would last 61 minutes."},
    };
    for (const Case& c : cases) {
        const std::optional<QString> refusal = clickTrackRefusal(c.chart);
        if (!c.refusal) {
            // gtest evaluates the streamed text only when the expectation fails, that is only when
            // refusal holds a value.
            EXPECT_FALSE(refusal.has_value()) << refusal->toStdString();
            continue;
        }
        ASSERT_TRUE(refusal.has_value()) << c.refusal;
        EXPECT_EQ(*refusal, QString::fromLatin1(c.refusal));
        // The write must give the very refusal that clickTrackRefusal gave and leave the folder
        // empty, with no file and no temporary one.
        const ClickTrackResult result = writeClickTrack(c.chart, path("take.wav"));
        EXPECT_EQ(result.outcome, ClickTrackOutcome::Refused);
        EXPECT_EQ(result.message, *refusal);
        EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
    }
}

TEST_F(ClickTrackTest, AFailedWriteSaysWhyAndLeavesNoFile)
{
    const BeatChart chart = chartOf("24", "12");
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("in the way")));
    // A path that is a folder, a path in a folder that does not exist, and an empty path. Each
    // must fail with a one-line message naming its target, and the folder in the way must stay a
    // folder and the only entry.
    const QString targets[] = {path("in the way"), path("no such folder/take.wav"), QString()};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const ClickTrackResult result = writeClickTrack(chart, target);
        EXPECT_EQ(result.outcome, ClickTrackOutcome::Failed);
        EXPECT_TRUE(result.message.startsWith(QStringLiteral("Could not write \"%1\": ").arg(target)))
            << result.message.toStdString();
        EXPECT_FALSE(result.message.contains(u'\n'));
        EXPECT_EQ(files(), QStringList{QStringLiteral("in the way")});
        EXPECT_TRUE(QFileInfo(path("in the way")).isDir());
    }
}

TEST_F(ClickTrackTest, ProgressRisesToTheWholeAndACancelLeavesTheOldFileAsItWas)
{
    // 64 beats of 12 frames at 24 fps: 32 seconds, many blocks.
    const BeatChart chart = chartOf("24", "12", "4", "16");
    // 64 beats of half a second make 32 s of samples, enough blocks for several reports. Returning
    // true lets the write go on.
    std::vector<double> fractions;
    ASSERT_EQ(writeClickTrack(chart, path("take.wav"),
                              [&](double fraction) {
                                  fractions.push_back(fraction);
                                  return true;
                              })
                  .outcome,
              ClickTrackOutcome::Written);
    // More than two reports, never falling, the first above zero and the last exactly 1.0.
    ASSERT_GT(fractions.size(), 2U);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GT(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);

    // The target is first replaced by other bytes, so the cancelled write has an old file to keep.
    QFile old(path("take.wav"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("the take before");
    old.close();
    int calls = 0;
    // The callback returns true twice and false on its third call, which cancels. No fourth call
    // comes, and only take.wav remains, still holding the old bytes.
    const ClickTrackResult result = writeClickTrack(chart, path("take.wav"), [&](double) { return ++calls < 3; });
    EXPECT_EQ(result.outcome, ClickTrackOutcome::Cancelled);
    EXPECT_EQ(result.message, QStringLiteral("Cancelled."));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(files(), QStringList{QStringLiteral("take.wav")});
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the take before"));
}

} // namespace
} // namespace tickwright
