// SPDX-License-Identifier: MIT
// A device or a pipe given as the output is written in place, as cp writes it, and never renamed over; a disk that
// fills up keeps the file before.

#include "tempo/beat_chart.h"
#include "tempo/export/csv.h"
#include "tempo/export/save_file.h"
#include "tests/support/full_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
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

// A disk that fills up under the last bytes of a small file, which the file's buffer holds until the end: the write
// fails with the system's reason, and the file before stays as it was, whole.
TEST(SaveFileFullDisk, ADiskThatFillsUpAtTheEndKeepsTheFileBefore)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("take.csv"));
    QFile before(target);
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    before.write("the take before");
    before.close();
    SaveResult result;
    {
        const testing::FullDisk full(100);
        result = saveFile(target, [](QIODevice& device) { return writeAll(device, QByteArray(900, 'x')); });
    }
    EXPECT_EQ(result.outcome, SaveOutcome::Failed);
    EXPECT_EQ(result.message, saveFailure(target, qt_error_string(EFBIG))) << result.message.toStdString();
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), "the take before");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("take.csv")});
}

} // namespace
} // namespace tickwright
