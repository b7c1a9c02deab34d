// SPDX-License-Identifier: MIT
// A device or a pipe given as the output is written in place, as cp writes it, and never renamed over.

#include "tempo/beat_chart.h"
#include "tempo/export/csv.h"
#include "tempo/export/save_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace tickwright {
namespace {

// A device that refuses the bytes (a full disk's /dev/full) fails, and stays the device it was.
TEST(SaveFileInPlace, ADeviceIsWrittenInPlaceAndNeverReplaced)
{
    const QString full = QStringLiteral("/dev/full");
    ASSERT_TRUE(QFileInfo::exists(full));
    const BeatChart chart = std::get<BeatChart>(BeatChart::make({QStringLiteral("24"), QStringLiteral("12")}));
    const SaveResult result = writeChartCsv(chart, full);
    EXPECT_EQ(result.outcome, SaveOutcome::Failed);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("Could not write \"/dev/full\": ")))
        << result.message.toStdString();
    struct stat status {};
    ASSERT_EQ(stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "still the device";

    // A named pipe gets the bytes through it, and stays a pipe.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pipe = folder.filePath(QStringLiteral("player"));
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    QByteArray heard;
    std::thread reader([&] {
        QFile end(pipe);
        if (end.open(QIODevice::ReadOnly)) {
            heard = end.readAll();
        }
    });
    const SaveResult piped = writeChartCsv(chart, pipe);
    reader.join();
    EXPECT_EQ(piped.outcome, SaveOutcome::Written) << piped.message.toStdString();
    EXPECT_EQ(heard, chartCsv(chart).toUtf8());
    ASSERT_EQ(stat(pipe.toLocal8Bit().constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "still the pipe";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("player")});
}

} // namespace
} // namespace tickwright
