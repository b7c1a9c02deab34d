// SPDX-License-Identifier: MIT
// Renders the table of tracks (MIDI written here, played by fluidsynth with the General MIDI soundfont: piano,
// bass, drums, strings), finds each one's beat, and prints per row the tempo error, the first beat's error, the
// worst single beat, whether the tempo is the one written (not half or double), the confidence and the time the
// analysis took. The same rows go through `aubio tempo` (aubio-tools) and `bpm` (bpm-tools), the tools a Linux
// user has at hand, for comparison (`aubio tempo` for its tempo, `aubio beat` for its beats).
//
// Usage: beat_analysis_bench [--no-tools] [--cache FOLDER] [row-name-part]
// --cache keeps the rendered tracks in FOLDER and takes them from there on the next run.

#include "tempo/beat_detection/beat_analysis.h"
#include "tests/support/rendered_tracks.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tickwright {
namespace {

// What one analyser gave for a track. A figure it did not give is left empty, and measure() then
// leaves its column unmeasured.
struct Figures {
    std::optional<double> bpm;
    std::optional<double> firstBeat;
    std::vector<double> beats;
};

// The errors of one analyser on one track. NaN and "-" stand for "not measured" and print as "-".
struct Measured {
    double tempoPercent = NAN;
    double firstMs = NAN;
    double worstMs = NAN;
    const char* level = "-";
};

Measured measure(const Figures& f, const tracks::RenderedTrack& truth)
{
    Measured m;
    // Without a found tempo, or without written beats to compare with, nothing is measured.
    if (!f.bpm || truth.beats.empty()) {
        return m;
    }
    m.tempoPercent = (*f.bpm - truth.bpm) / truth.bpm * 100.0;
    const double ratio = *f.bpm / truth.bpm;
    // The level judges the ratio of found to written tempo: within 0.03 of 1 is right, within 0.06
    // of 2 double, within 0.02 of 0.5 half. Finding 240 for 120 written gives ratio 2, "DOUBLE",
    // and a tempo error of +100 %.
    m.level = std::abs(ratio - 1.0) < 0.03   ? "right"
              : std::abs(ratio - 2.0) < 0.06 ? "DOUBLE"
              : std::abs(ratio - 0.5) < 0.02 ? "HALF"
                                             : "WRONG";
    if (f.firstBeat) {
        // Positive when the first beat is found late: 0.512 s found against 0.500 s written gives
        // +12 ms.
        m.firstMs = (*f.firstBeat - truth.beats.front()) * 1000.0;
    }
    if (!f.beats.empty()) {
        // Each beat written to the nearest found, and each found to the nearest written: a beat missed and one
        // found where none was written (after the last chord) both count.
        const auto farthest = [](const std::vector<double>& from, const std::vector<double>& to) {
            double worst = 0.0;
            for (double t : from) {
                // lower_bound needs `to` sorted ascending. The nearest beat is then either the
                // first one not before t or the one just before it.
                const auto it = std::lower_bound(to.begin(), to.end(), t);
                double nearest = 1e9;
                if (it != to.end()) {
                    nearest = std::min(nearest, std::abs(*it - t));
                }
                if (it != to.begin()) {
                    nearest = std::min(nearest, std::abs(*(it - 1) - t));
                }
                worst = std::max(worst, nearest);
            }
            return worst;
        };
        // The larger of the two directions, in milliseconds.
        m.worstMs = std::max(farthest(truth.beats, f.beats), farthest(f.beats, truth.beats)) * 1000.0;
    }
    return m;
}

bool writeFile(const QString& path, const void* data, std::size_t bytes)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) &&
           file.write(static_cast<const char*>(data), static_cast<qint64>(bytes)) == static_cast<qint64>(bytes);
}

// A mono 32-bit float WAV file, which aubio reads.
bool writeWav(const QString& path, const std::vector<float>& samples, int rate)
{
    QByteArray out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.append(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto u16 = [&](std::uint16_t v) {
        out.append(static_cast<char>(v & 0xff));
        out.append(static_cast<char>(v >> 8));
    };
    // The data size in bytes. The RIFF size that follows counts the 36 header bytes after the size
    // field plus the data.
    const auto data = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    out.append("RIFF");
    u32(36 + data);
    out.append("WAVEfmt ");
    // A 16-byte format chunk: format 3 (IEEE float), 1 channel, the rate, rate × 4 bytes a second,
    // 4 bytes a frame and 32 bits a sample. At 44,100 Hz that is 176,400 bytes a second.
    u32(16);
    u16(3);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 4));
    u16(4);
    u16(32);
    out.append("data");
    u32(data);
    // The samples as they lie in memory, 4 bytes each.
    out.append(reinterpret_cast<const char*>(samples.data()), static_cast<qsizetype>(data));
    return writeFile(path, out.constData(), static_cast<std::size_t>(out.size()));
}

std::optional<QString> run(const QString& program, const QStringList& arguments, const QString& input = {})
{
    QProcess process;
    // An input file, when given, becomes the program's standard input.
    if (!input.isEmpty()) {
        process.setStandardInputFile(input);
    }
    process.start(program, arguments);
    // Waits up to 300,000 ms, five minutes. A program that does not start, does not finish in time
    // or exits non-zero yields nothing.
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// aubio's tempo as `aubio tempo` prints it, its beats (and so its first beat) as `aubio beat` prints them.
Figures aubio(const QString& wav, double* seconds)
{
    Figures f;
    const auto began = std::chrono::steady_clock::now();
    // Only the tempo run is timed, into *seconds, for the note main() prints on long pop rows.
    const auto tempo = run(QStringLiteral("aubio"), {QStringLiteral("tempo"), wav});
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (tempo) {
        bool ok = false;
        // The tempo is the first space-separated field of the output; anything that is not a
        // positive number leaves it empty.
        const double v = tempo->section(QLatin1Char(' '), 0, 0).toDouble(&ok);
        if (ok && v > 0.0) {
            f.bpm = v;
        }
    }
    const auto beats = run(QStringLiteral("aubio"), {QStringLiteral("beat"), wav});
    if (beats) {
        // One beat time in seconds per line; lines that do not parse are skipped.
        for (const QString& line : beats->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const double t = line.trimmed().toDouble(&ok);
            if (ok) {
                f.beats.push_back(t);
            }
        }
    }
    if (!f.beats.empty()) {
        // The first beat is simply the first one printed.
        f.firstBeat = f.beats.front();
    }
    return f;
}

Figures bpmTools(const QString& raw)
{
    Figures f;
    // The raw float samples go to bpm on its standard input; only its tempo is read.
    const auto output = run(QStringLiteral("bpm"), {}, raw);
    if (output) {
        bool ok = false;
        const double v = output->trimmed().toDouble(&ok);
        if (ok && v > 0.0) {
            f.bpm = v;
        }
    }
    return f;
}

std::string figure(double v, const char* format)
{
    // NaN prints as "-"; otherwise the value is formatted into at most 32 bytes.
    if (std::isnan(v)) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

QString cachePath(const QString& cache, const tracks::TrackSpec& spec)
{
    QString stem = QString::fromStdString(spec.name);
    // Letters and digits stay and everything else becomes '_': "pop 120/4" gives "pop_120_4.track"
    // in the cache folder.
    for (QChar& c : stem) {
        if (!c.isLetterOrNumber()) {
            c = QLatin1Char('_');
        }
    }
    return cache + QLatin1Char('/') + stem + QStringLiteral(".track");
}

// The track kept in the cache folder (its samples, then its beats), if it is there.
std::optional<tracks::RenderedTrack> cached(const QString& cache, const tracks::TrackSpec& spec)
{
    QFile file(cachePath(cache, spec));
    // With no cache folder given, or no file for the row yet, the track is rendered again.
    if (cache.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    tracks::RenderedTrack t;
    QDataStream in(&file);
    qint32 rate = 0;
    QList<float> mono;
    QList<double> beats;
    in >> rate >> t.steady >> t.bpm >> mono >> beats;
    // A short or damaged file leaves the stream's status not Ok, and the track is rendered again.
    if (in.status() != QDataStream::Ok) {
        return std::nullopt;
    }
    t.sampleRate = rate;
    t.mono.assign(mono.begin(), mono.end());
    t.beats.assign(beats.begin(), beats.end());
    return t;
}

void keep(const QString& cache, const tracks::TrackSpec& spec, const tracks::RenderedTrack& track)
{
    QFile file(cachePath(cache, spec));
    // Without a cache folder nothing is kept; a file that cannot be opened is skipped without a
    // message.
    if (!cache.isEmpty() && file.open(QIODevice::WriteOnly)) {
        QDataStream out(&file);
        out << qint32(track.sampleRate) << track.steady << track.bpm
            << QList<float>(track.mono.begin(), track.mono.end())
            << QList<double>(track.beats.begin(), track.beats.end());
    }
}

} // namespace
} // namespace tickwright

int main(int argc, char** argv)
{
    using namespace tickwright;
    QCoreApplication application(argc, argv);
    bool tools = true;
    QString cache;
    std::string only;
    // --no-tools skips aubio and bpm, and --cache takes the next argument as its folder. Any other
    // argument keeps only the rows whose names contain it, with the last one given winning.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-tools") == 0) {
            tools = false;
        } else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
            cache = QString::fromLocal8Bit(argv[++i]);
        } else {
            only = argv[i];
        }
    }
    // The rendered tracks and the files handed to the tools go in a temporary folder that is
    // removed at exit.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::printf("%-26s | %-7s %8s %8s %8s %6s %5s %6s | %-7s %8s %8s %8s | %-7s %8s\n", "row", "ours", "tempo%",
                "first ms", "worst ms", "level", "conf", "ms", "aubio", "tempo%", "first ms", "worst ms", "bpm",
                "tempo%");
    std::vector<tracks::TrackSpec> specs;
    for (const tracks::TrackSpec& spec : tracks::benchTable()) {
        if (only.empty() || spec.name.find(only) != std::string::npos) {
            specs.push_back(spec);
        }
    }
    // Tracks found in the cache fill their rows first; only the rest are rendered, all in one
    // call.
    std::vector<std::optional<tracks::RenderedTrack>> rendered(specs.size());
    std::vector<tracks::TrackSpec> missing;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        rendered[i] = cached(cache, specs[i]);
        if (!rendered[i]) {
            missing.push_back(specs[i]);
        }
    }
    if (!missing.empty()) {
        std::string error;
        std::vector<tracks::RenderedTrack> made = tracks::renderAll(missing, folder.path().toStdString(), &error);
        // The run ends if fewer tracks come back than were asked for, printing the reason
        // renderAll left in error.
        if (made.size() != missing.size()) {
            std::fprintf(stderr, "cannot render the tracks: %s\n", error.c_str());
            return 1;
        }
        // made holds the missing tracks in the order of missing, which follows specs, so k walks
        // made as the empty rows are met.
        for (std::size_t i = 0, k = 0; i < specs.size(); ++i) {
            if (!rendered[i]) {
                keep(cache, specs[i], made[k]);
                rendered[i] = std::move(made[k++]);
            }
        }
    }
    int failures = 0;
    for (std::size_t row = 0; row < specs.size(); ++row) {
        const tracks::TrackSpec& spec = specs[row];
        const std::optional<tracks::RenderedTrack>& track = rendered[row];
        // The time covers making the analyser, feeding every block and finishing.
        const auto began = std::chrono::steady_clock::now();
        BeatAnalyser analyser(track->sampleRate);
        constexpr std::size_t Block = 4096;
        // Fed in blocks of 4096 samples, with the last one shorter: 10,000 samples go in as 4096,
        // 4096 and 1808.
        for (std::size_t at = 0; at < track->mono.size(); at += Block) {
            analyser.feed(std::span<const float>(track->mono).subspan(at, std::min(Block, track->mono.size() - at)));
        }
        const BeatAnalysisResult result = analyser.finish();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        Figures ours;
        // A result with no steady beat gives no figures, so measure() leaves every error
        // unmeasured.
        if (result.steady) {
            ours = {result.bpm, result.firstBeatSeconds, result.beatSeconds};
        }
        const Measured m = measure(ours, *track);
        std::string verdict;
        // A track written without a steady beat passes only when none is found; "INVENTED" marks a
        // tempo found anyway.
        if (!track->steady) {
            verdict = result.steady ? "INVENTED" : "no beat";
        } else if (!result.steady) {
            verdict = "MISSED";
        } else {
            verdict = figure(result.bpm, "%.3f");
        }
        // A steady track passes only when every figure holds: a tempo error of at most 0.05 %, the
        // first beat within 10 ms, the worst beat within 20 ms, and the level "right". The NaN of
        // an unmeasured figure fails each comparison.
        const bool good = track->steady
                              ? result.steady && std::abs(m.tempoPercent) <= 0.05 && std::abs(m.firstMs) <= 10.0 &&
                                    m.worstMs <= 20.0 && std::strcmp(m.level, "right") == 0
                              : !result.steady;
        failures += good ? 0 : 1;
        std::string aubioText = "-", aubioTempoText = "-", aubioFirst = "-", aubioWorst = "-", bpmText = "-",
                    bpmTempo = "-";
        if (tools) {
            // The same two file names serve every row and are written again for each.
            const QString wav = folder.filePath(QStringLiteral("track.wav"));
            const QString raw = folder.filePath(QStringLiteral("track.raw"));
            writeWav(wav, track->mono, track->sampleRate);
            double aubioSeconds = 0.0;
            const Figures a = aubio(wav, &aubioSeconds);
            const Measured am = measure(a, *track);
            aubioText = a.bpm ? figure(*a.bpm, "%.2f") : "none";
            aubioTempoText = figure(am.tempoPercent, "%+.2f");
            aubioFirst = figure(am.firstMs, "%+.0f");
            aubioWorst = figure(am.worstMs, "%.0f");
            // bpm is run only on tracks at 44,100 Hz; other rows show "(44.1k)".
            if (track->sampleRate == 44100) {
                writeFile(raw, track->mono.data(), track->mono.size() * sizeof(float));
                const Figures b = bpmTools(raw);
                const Measured bm = measure(b, *track);
                bpmText = b.bpm ? figure(*b.bpm, "%.2f") : "none";
                bpmTempo = figure(bm.tempoPercent, "%+.2f");
            } else {
                bpmText = "(44.1k)";
            }
            // For pop rows of 200 s or more, a line with aubio's tempo time is printed before the
            // row.
            if (spec.style == tracks::Style::Pop && spec.seconds >= 200.0) {
                std::printf("%-26s   aubio tempo took %.0f ms on it\n", "", aubioSeconds * 1000.0);
            }
        }
        std::printf("%-26s | %-7s %8s %8s %8s %6s %5s %6.0f | %-7s %8s %8s %8s | %-7s %8s %s\n", spec.name.c_str(),
                    verdict.c_str(), figure(m.tempoPercent, "%+.4f").c_str(), figure(m.firstMs, "%+.1f").c_str(),
                    figure(m.worstMs, "%.1f").c_str(), m.level, figure(result.confidence, "%.2f").c_str(), ms,
                    aubioText.c_str(), aubioTempoText.c_str(), aubioFirst.c_str(), aubioWorst.c_str(), bpmText.c_str(),
                    bpmTempo.c_str(), good ? "" : "  <-- misses a figure");
        // Each row appears as soon as it is done, even when the output is piped.
        std::fflush(stdout);
    }
    std::printf("%d row(s) miss a figure (tempo within 0.05 %%, first beat within 10 ms, every beat within 20 ms, "
                "not half or double; no tempo where there is no beat)\n",
                failures);
    // The exit status is 1 when any row misses a figure.
    return failures == 0 ? 0 : 1;
}
