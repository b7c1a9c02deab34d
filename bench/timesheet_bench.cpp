// SPDX-License-Identifier: MIT
// Prints what the timesheets cost at their limits: the XDTS of 100000 beats, and a PDF sheet of 2000 pages with
// its time, its size, the cost of a page and the memory resident at the end.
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
#include <QStringLiteral>
#include <cstdio>
#include <sys/resource.h>

namespace tickwright {
namespace {

BeatChart chartOf(const char* fps, const char* beat, const char* perMeasure, const char* measures)
{
    return std::get<BeatChart>(BeatChart::make({QString::fromLatin1(fps), QString::fromLatin1(beat),
                                                QString::fromLatin1(perMeasure), QString::fromLatin1(measures)}));
}

double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kB on Linux
}

int run(const QString& folder)
{
    QElapsedTimer timer;
    const BeatChart beats = chartOf("25", "11.52", "4", "25000");
    const QString xdts = QDir(folder).filePath(QStringLiteral("tickwright-bench.xdts"));
    timer.start();
    const SaveResult xdtsResult = writeXdts(beats, QStringLiteral("Beat chart"), xdts);
    const double xdtsSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (xdtsResult.outcome != SaveOutcome::Written) {
        std::fprintf(stderr, "timesheet_bench: %s\n", qPrintable(xdtsResult.message));
        return 1;
    }
    std::printf("xdts of %lld beats: %.3f s, %lld bytes\n", static_cast<long long>(beats.rowCount()), xdtsSeconds,
                static_cast<long long>(QFile(xdts).size()));
    QFile::remove(xdts);

    // 2000 pages of the japanese sheet at 24 fps: 288000 frames, a 12 beat.
    const SheetPages pages(chartOf("24", "12", "4", "6000"), SheetLayout::Japanese, QStringLiteral("Beat chart"));
    const QString pdf = QDir(folder).filePath(QStringLiteral("tickwright-bench-sheet.pdf"));
    const double before = peakResidentMb();
    timer.restart();
    const SaveResult sheetResult = writeSheetPdf(pages, SheetPaper::A4, pdf);
    const double sheetSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (sheetResult.outcome != SaveOutcome::Written) {
        std::fprintf(stderr, "timesheet_bench: %s\n", qPrintable(sheetResult.message));
        return 1;
    }
    std::printf("sheet of %lld pages: %.2f s (%.2f ms a page), %lld bytes (%.1f kB a page), peak resident %.1f MB "
                "(%.1f MB before)\n",
                static_cast<long long>(pages.pageCount()), sheetSeconds,
                sheetSeconds * 1e3 / static_cast<double>(pages.pageCount()), static_cast<long long>(QFile(pdf).size()),
                static_cast<double>(QFile(pdf).size()) / 1024.0 / static_cast<double>(pages.pageCount()),
                peakResidentMb(), before);
    QFile::remove(pdf);
    return 0;
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return tickwright::run(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath());
}
