// SPDX-License-Identifier: MIT
// Prints what the timesheets cost at their limits: a PDF sheet of 2000 pages with its time, its size, the cost of a
// page and the memory resident, written here and by the program's own --sheet; and the XDTS of 100000 beats. The
// sheet goes first, in a heap that nothing before it has grown, as the command line writes it.
//
// Usage: timesheet_bench [folder for the files]   (default: the system's temporary folder)

#include "app/chart/sheet_painter.h"
#include "tempo/beat_chart.h"
#include "tempo/export/sheet_pages.h"
#include "tempo/export/xdts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStringLiteral>
#include <cstdio>
#include <sys/resource.h>

namespace tickwright {
namespace {

// Measures each limit in turn and stops at the first one that fails, returning 1. The PDF sheet is
// timed twice: once written in this process, and once by the program's own `--sheet` run as a
// child and waited for. The memory figures come from getrusage high-water marks, so the order of
// the steps matters. This process's peak is read before and after its own sheet. The child's peak
// is read only once the child has been waited for. The three steps share nothing but the output
// folder, and each removes its file after printing.
BeatChart chartOf(const char* fps, const char* beat, const char* perMeasure, const char* measures)
{
    // std::get throws std::bad_variant_access if make gives back anything other than a BeatChart,
    // which ends the bench.
    return std::get<BeatChart>(BeatChart::make({QString::fromLatin1(fps), QString::fromLatin1(beat),
                                                QString::fromLatin1(perMeasure), QString::fromLatin1(measures)}));
}

// With RUSAGE_CHILDREN, the peak is that of the largest child already waited for; here that is the
// one `--sheet` run.
double peakResidentMb(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kB on Linux
}

double secondsOf(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// 2000 pages of the japanese sheet at 24 fps: 288000 frames, a 12 beat.
constexpr const char* SheetFps = "24";
constexpr const char* SheetBeat = "12";
constexpr const char* SheetMeasures = "6000";

int sheetHere(const QString& folder)
{
    const SheetPages pages(chartOf(SheetFps, SheetBeat, "4", SheetMeasures), SheetLayout::Japanese,
                           QStringLiteral("Beat chart"));
    const QString pdf = QDir(folder).filePath(QStringLiteral("tickwright-bench-sheet.pdf"));
    // The peak is a high-water mark, so the printed peak only rises above this value if writing
    // the sheet used more memory than anything before it.
    const double before = peakResidentMb();
    QElapsedTimer timer;
    timer.start();
    const SaveResult result = writeSheetPdf(pages, SheetPaper::A4, pdf);
    const double seconds = secondsOf(timer);
    if (result.outcome != SaveOutcome::Written) {
        std::fprintf(stderr, "timesheet_bench: %s\n", qPrintable(result.message));
        return 1;
    }
    // The per-page figures divide the time and the file size by the page count the painter laid
    // out.
    const auto count = static_cast<double>(pages.pageCount());
    const auto bytes = static_cast<double>(QFile(pdf).size());
    std::printf("sheet of %lld pages: %.2f s (%.2f ms a page), %.0f bytes (%.1f kB a page), peak resident %.1f MB "
                "(%.1f MB before)\n",
                static_cast<long long>(pages.pageCount()), seconds, seconds * 1e3 / count, bytes,
                bytes / 1024.0 / count, peakResidentMb(), before);
    QFile::remove(pdf);
    return 0;
}

int sheetByCommandLine(const QString& folder)
{
    const QString pdf = QDir(folder).filePath(QStringLiteral("tickwright-bench-command-line.pdf"));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    // TICKWRIGHT_PROGRAM is a string that must come from the build, since it is neither defined
    // nor included in this file.
    program.start(QStringLiteral(TICKWRIGHT_PROGRAM),
                  {QStringLiteral("--sheet"), pdf, QStringLiteral("--fps"), QString::fromLatin1(SheetFps),
                   QStringLiteral("--beat"), QString::fromLatin1(SheetBeat), QStringLiteral("--measures"),
                   QString::fromLatin1(SheetMeasures)});
    // Waits at most 120 s; a timeout, a crash or a nonzero exit code all count as failure.
    if (!program.waitForFinished(120'000) || program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        std::fprintf(stderr, "timesheet_bench: %s --sheet failed\n", TICKWRIGHT_PROGRAM);
        return 1;
    }
    // The timer started before the child was launched, so the time includes the child's whole
    // start-up.
    const double seconds = secondsOf(timer);
    std::printf("the command line's --sheet of the same: %.2f s in all, start-up included (%.2f ms a page), peak "
                "resident %.1f MB\n",
                seconds, seconds * 1e3 / static_cast<double>(MostSheetPages), peakResidentMb(RUSAGE_CHILDREN));
    QFile::remove(pdf);
    return 0;
}

int xdts(const QString& folder)
{
    // 4 beats a measure over 25000 measures gives the 100000 beats, at a beat of 11.52 frames at
    // 25 fps.
    const BeatChart beats = chartOf("25", "11.52", "4", "25000");
    const QString path = QDir(folder).filePath(QStringLiteral("tickwright-bench.xdts"));
    QElapsedTimer timer;
    timer.start();
    const SaveResult result = writeXdts(beats, QStringLiteral("Beat chart"), path);
    const double seconds = secondsOf(timer);
    if (result.outcome != SaveOutcome::Written) {
        std::fprintf(stderr, "timesheet_bench: %s\n", qPrintable(result.message));
        return 1;
    }
    std::printf("xdts of %lld beats: %.3f s, %lld bytes\n", static_cast<long long>(beats.rowCount()), seconds,
                static_cast<long long>(QFile(path).size()));
    QFile::remove(path);
    return 0;
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    // The offscreen platform lets the painting run without a display; it must be set before the
    // application is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    // A nonzero result from a step is returned at once, so the later steps do not run.
    if (const int failed = tickwright::sheetHere(folder)) {
        return failed;
    }
    if (const int failed = tickwright::sheetByCommandLine(folder)) {
        return failed;
    }
    return tickwright::xdts(folder);
}
