// SPDX-License-Identifier: MIT
// The table of rendered music read from sound files of every format, through the soundtrack window (on the system's
// reader) and through `tickwright --soundtrack`: on every row the tempo within 0.05 %, the first beat within 10 ms,
// every beat within 20 ms, never half or double. Among the rows are those that the beat tools a Linux user has at
// hand get wrong (aubio at 77, bpm-tools on a ballad, a film cue and at 180).

#include "app/soundtrack/soundtrack_window.h"
#include "tests/support/cannot_run.h"
#include "tests/support/rendered_tracks.h"
#include "tests/support/sound_files.h"
#include "tests/support/window_test.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <optional>
#include <sstream>

namespace tickwright::testing {
namespace {

using tracks::Style;

// One table row: the track to render, the extension of its file, and the ffmpeg output options
// that make that format.
struct Row {
    tracks::TrackSpec spec;
    const char* extension;
    std::vector<const char*> encoding; // ffmpeg's output options
};

// A row a format, so that every format read is in the table: each lossless WAV sample format, FLAC, Ogg Vorbis,
// Opus, MP3 and AAC in .m4a, mono and stereo, at 44.1 and 48 kHz.
const std::vector<Row>& rows()
{
    // The fourth number is the lead-in that the row's name gives. The sixth, on the last row only,
    // is the rate its name gives. Rows with -ac 2 turn the mono master into stereo.
    static const std::vector<Row> table = {
        {{"pop 120", Style::Pop, 120.0, 0.0, 16.0}, "wav", {"-c:a", "pcm_s16le"}},
        {{"pop 77", Style::Pop, 77.0, 0.0, 20.0}, "mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-ac", "2"}},
        {{"ballad 60", Style::Ballad, 60.0, 0.0, 20.0}, "flac", {"-ac", "2"}},
        {{"piano and bass 83.5", Style::PianoBass, 83.5, 0.0, 18.0}, "ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
        {{"pop 151.3", Style::Pop, 151.3, 0.0, 14.0}, "opus", {"-c:a", "libopus", "-b:a", "128k", "-ac", "2"}},
        {{"pop 180", Style::Pop, 180.0, 0.0, 12.0}, "m4a", {"-c:a", "aac", "-b:a", "192k", "-ac", "2"}},
        {{"swing 140", Style::Swing, 140.0, 0.0, 14.0}, "wav", {"-c:a", "pcm_s24le", "-ac", "2"}},
        {{"piano alone 72", Style::PianoAlone, 72.0, 0.0, 20.0}, "wav", {"-c:a", "pcm_f32le"}},
        {{"film cue 72", Style::FilmCue, 72.0, 0.0, 30.0}, "wav", {"-c:a", "pcm_s32le", "-ac", "2"}},
        {{"drums alone 165", Style::DrumsAlone, 165.0, 0.0, 12.0}, "wav", {"-c:a", "pcm_u8"}},
        {{"ballad 66", Style::Ballad, 66.0, 0.0, 20.0}, "wav", {"-c:a", "pcm_f64le"}},
        {{"lead-in 3.7 s, pop 110", Style::Pop, 110.0, 3.7, 14.0}, "mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
        {{"lead-in 1.25 s, piano 88", Style::PianoAlone, 88.0, 1.25, 16.0}, "m4a", {"-c:a", "aac", "-b:a", "160k"}},
        {{"pop 133.3 at 48 kHz", Style::Pop, 133.3, 0.0, 14.0, 48000}, "flac", {"-ac", "2"}},
    };
    return table;
}

struct Encoded {
    QString path;
    tracks::RenderedTrack truth;
};

// The rows rendered in one fluidsynth run and each encoded in its format, once for the whole program.
class Tracks {
public:
    // A function-local static is built once, on the first call, and shared by both tests, so
    // rendering and encoding happen once per program.
    static const Tracks& get()
    {
        static const Tracks tracks;
        return tracks;
    }
    std::string error;
    std::vector<Encoded> files;

private:
    Tracks()
    {
        // error is set and files stay empty, so SetUp's size check fails and prints the error.
        if (!folder.isValid()) {
            error = "no temporary folder";
            return;
        }
        std::vector<tracks::TrackSpec> specs;
        for (const Row& row : rows()) {
            specs.push_back(row.spec);
        }
        std::vector<tracks::RenderedTrack> rendered = tracks::renderAll(specs, folder.path().toStdString(), &error);
        // When fewer tracks come back than were asked for, files stays empty and SetUp reports
        // whatever renderAll left in error.
        if (rendered.size() != specs.size()) {
            return;
        }
        for (std::size_t i = 0; i < specs.size(); ++i) {
            // Row 3, for example, gives "row 3 master.wav" and then "row 3.mp3".
            const QString stem = folder.filePath(QStringLiteral("row %1").arg(i));
            const QString master = stem + QStringLiteral(" master.wav");
            writeFloatWav(master, rendered[i]);
            const QString path = stem + QLatin1Char('.') + QString::fromLatin1(rows()[i].extension);
            QStringList encoding;
            for (const char* option : rows()[i].encoding) {
                encoding.append(QString::fromLatin1(option));
            }
            if (!ffmpegEncode(master, encoding, path)) {
                error = "ffmpeg could not encode " + path.toStdString();
                // A partial set is dropped so that the size check in SetUp fails instead of a test
                // reading a missing row.
                files.clear();
                return;
            }
            // Once encoded, the master and its samples are dropped; only the truth's tempo and
            // beats are compared later.
            QFile::remove(master);
            rendered[i].mono.clear();
            files.push_back({path, std::move(rendered[i])});
        }
    }

    static void writeFloatWav(const QString& path, const tracks::RenderedTrack& track)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        // Four bytes a float sample.
        const auto data = static_cast<quint32>(track.mono.size() * 4);
        out.writeRawData("RIFF", 4);
        out << quint32(36 + data);
        out.writeRawData("WAVEfmt ", 8);
        // Format 3 is IEEE float: one channel, a byte rate of 4 × rate (176400 at 44.1 kHz), a
        // block align of 4 and 32 bits.
        out << quint32(16) << quint16(3) << quint16(1) << quint32(track.sampleRate) << quint32(track.sampleRate * 4)
            << quint16(4) << quint16(32);
        out.writeRawData("data", 4);
        out << data;
        for (const float v : track.mono) {
            out << v;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
    }

    // The folder, and every encoded file in it, lasts as long as the static, until the program
    // ends.
    QTemporaryDir folder;
};

// The figures of one reading against the beats written.
::testing::AssertionResult meetsFigures(double bpm, const std::vector<double>& beats,
                                        const tracks::RenderedTrack& truth)
{
    std::ostringstream why;
    // The relative tempo error may not exceed 0.05 %; at 120 bpm that is 0.06.
    if (std::abs(bpm - truth.bpm) / truth.bpm > 0.0005) {
        why << "tempo " << bpm << " for " << truth.bpm << "; ";
    }
    // An empty list counts as a miss and prints -1 for the first beat.
    if (beats.empty() || std::abs(beats.front() - truth.beats.front()) > 0.010) {
        why << "first beat " << (beats.empty() ? -1.0 : beats.front()) << " s for " << truth.beats.front() << " s; ";
    }
    // Beats are compared one by one only when the counts match, and only the first beat off by
    // more than 20 ms is named.
    if (beats.size() != truth.beats.size()) {
        why << beats.size() << " beats for " << truth.beats.size() << " (found " << beats.front() << " to "
            << beats.back() << " s, written " << truth.beats.front() << " to " << truth.beats.back() << " s); ";
    } else {
        for (std::size_t i = 0; i < beats.size(); ++i) {
            if (std::abs(beats[i] - truth.beats[i]) > 0.020) {
                why << "beat " << i << " at " << beats[i] << " s for " << truth.beats[i] << " s; ";
                break;
            }
        }
    }
    // Every miss is collected first, so one message names all of them.
    if (!why.str().empty()) {
        return ::testing::AssertionFailure() << why.str();
    }
    return ::testing::AssertionSuccess();
}

class SoundtrackTable : public WindowTest {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("fluidsynth")).isEmpty() || tracks::soundfontPath().empty() ||
            !ffmpegAvailable()) {
            TICKWRIGHT_CANNOT_RUN("needs fluidsynth, fluid-soundfont-gm and ffmpeg (tools/install-deps test)");
        }
        // Shows the error that building the tracks left behind if any row is missing.
        ASSERT_EQ(Tracks::get().files.size(), rows().size()) << Tracks::get().error;
        loadAndShow();
    }

    // `tickwright --soundtrack FILE --fps 24 ...`: its standard output's lines after the header.
    static std::optional<QStringList> programLines(const QString& path, const QStringList& more = {})
    {
        QProcess program;
        program.start(QStringLiteral(TICKWRIGHT_PROGRAM),
                      QStringList{QStringLiteral("--soundtrack"), path, QStringLiteral("--fps"), QStringLiteral("24")} +
                          more);
        // A run over 60 s, a crash or a nonzero exit code counts as a failure, with standard error
        // shown.
        if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit ||
            program.exitCode() != 0) {
            ADD_FAILURE() << "the program failed: " << program.readAllStandardError().toStdString();
            return std::nullopt;
        }
        QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'));
        if (lines.size() < 2) {
            ADD_FAILURE() << "no line after the header";
            return std::nullopt;
        }
        // The header line goes, and so do empty strings, such as the one after the last newline.
        lines.removeFirst();
        lines.removeAll(QString());
        return lines;
    }
};

TEST_F(SoundtrackTable, TheWindowReachesTheFiguresOnEveryRowAndFormat)
{
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Encoded& file = Tracks::get().files[i];
        SCOPED_TRACE(rows()[i].spec.name + " as ." + rows()[i].extension);
        window->openSoundtrack(file.path);
        ASSERT_NE(window->soundtrack(), nullptr);
        // The reading runs in the background; this polls for up to 30 s until it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!window->soundtrack()->reading(), 30000);
        const std::optional<BeatAnalysisResult>& shown = window->soundtrack()->shownBeats();
        ASSERT_TRUE(shown.has_value()) << window->soundtrack()->controls().lblReading->text().toStdString();
        EXPECT_TRUE(meetsFigures(shown->bpm, shown->beatSeconds, file.truth));
        // The line the user reads gives the same tempo, in hundredths.
        const QString line = window->soundtrack()->controls().lblReading->text();
        // The first space-separated word of the label is the tempo; it must match the analysis
        // within the 0.005 of rounding to hundredths.
        EXPECT_NEAR(line.section(QLatin1Char(' '), 0, 0).toDouble(), shown->bpm, 0.005) << line.toStdString();
    }
}

TEST_F(SoundtrackTable, TheCommandLineReachesTheFiguresOnEveryRowAndFormat)
{
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Encoded& file = Tracks::get().files[i];
        SCOPED_TRACE(rows()[i].spec.name + " as ." + rows()[i].extension);
        // file,seconds,bpm,beat,first_beat_seconds,first_beat_frame,beats,confidence, the file quoted.
        const std::optional<QStringList> line = programLines(file.path);
        ASSERT_TRUE(line.has_value());
        ASSERT_EQ(line->size(), 1);
        const QStringList fields = line->front().split(QLatin1Char(','));
        ASSERT_EQ(fields.size(), 8) << line->front().toStdString();
        const double bpm = fields[2].toDouble();
        const double firstBeat = fields[4].toDouble();
        // first_beat_frame counts from 1 at 24 fps: a first beat at 0.5 s gives floor(12) + 1 =
        // 13.
        EXPECT_EQ(fields[5].toLongLong(), 1 + static_cast<long long>(std::floor(firstBeat * 24.0)));
        // The chart of the track's beats: a row a beat, its time in the seconds column.
        const std::optional<QStringList> chart = programLines(file.path, {QStringLiteral("--chart")});
        ASSERT_TRUE(chart.has_value());
        // One chart row a beat, so the count must equal the beats field.
        EXPECT_EQ(chart->size(), fields[6].toLongLong());
        std::vector<double> beats;
        for (const QString& row : *chart) {
            // The fifth comma-separated field of a chart row is its time in seconds.
            beats.push_back(row.section(QLatin1Char(','), 4, 4).toDouble());
        }
        EXPECT_TRUE(meetsFigures(bpm, beats, file.truth));
        ASSERT_FALSE(beats.empty());
        // The chart's first beat and the summary's first beat must agree within 0.5 ms.
        EXPECT_NEAR(beats.front(), firstBeat, 0.0005);
    }
}

} // namespace
} // namespace tickwright::testing
