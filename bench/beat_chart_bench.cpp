// SPDX-License-Identifier: MIT
// Prints what the beat chart and its click track cost at their limits: a row worked out on its own (what a table
// asks for as it scrolls), the CSV of 100000 beats, and the click track of an hour written to a file.
//
// Usage: beat_chart_bench [folder for the click track]   (default: the system's temporary folder)

#include "tempo/beat_chart.h"
#include "tempo/click_track.h"
#include "tempo/export/csv.h"
#include "tempo/export/wav.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringLiteral>
#include <cstdio>

namespace tickwright {
namespace {

BeatChart chartOf(const BeatChartTexts& texts)
{
    return std::get<BeatChart>(BeatChart::make(texts));
}

int run(const QString& folder)
{
    // 125 bpm at 25 fps over the most beats a chart takes.
    const BeatChart chart = chartOf({QStringLiteral("25"), QStringLiteral("11.52"), QStringLiteral("4"),
                                     QStringLiteral("25000"), QStringLiteral("1")});
    QElapsedTimer timer;
    timer.start();
    qsizetype characters = 0;
    for (int64_t k = 0; k < chart.rowCount(); ++k) {
        characters += chart.rowTexts(k).join(u',').size();
    }
    const double perRow = static_cast<double>(timer.nsecsElapsed()) / 1e3 / static_cast<double>(chart.rowCount());
    std::printf("row texts: %.2f us a row (%lld rows, %lld characters)\n", perRow,
                static_cast<long long>(chart.rowCount()), static_cast<long long>(characters));

    timer.restart();
    const QString csv = chartCsv(chart);
    std::printf("csv of %lld beats: %.1f ms, %lld characters\n", static_cast<long long>(chart.rowCount()),
                static_cast<double>(timer.nsecsElapsed()) / 1e6, static_cast<long long>(csv.size()));

    // 7200 beats of 12 frames at 24 fps: an hour, the longest click track.
    const BeatChart hour = chartOf(
        {QStringLiteral("24"), QStringLiteral("12"), QStringLiteral("4"), QStringLiteral("1800"), QStringLiteral("1")});
    const QString path = QDir(folder).filePath(QStringLiteral("tickwright-bench-click-track.wav"));
    int progressCalls = 0;
    timer.restart();
    const ClickTrackResult result = writeClickTrack(hour, path, [&](double) {
        ++progressCalls;
        return true;
    });
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (result.outcome != ClickTrackOutcome::Written) {
        std::fprintf(stderr, "beat_chart_bench: %s\n", qPrintable(result.message));
        return 1;
    }
    std::printf("click track of an hour: %.2f s, %lld bytes, %d progress calls (one every %.1f ms)\n", seconds,
                static_cast<long long>(QFile(path).size()), progressCalls, seconds * 1e3 / progressCalls);
    QFile::remove(path);
    return 0;
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    return tickwright::run(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath());
}
