// SPDX-License-Identifier: MIT
// A file the user may not read, made so with the permissions of a POSIX system.

#include "app/soundtrack/soundtrack_reading.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tickwright {
namespace {

TEST(SoundtrackReading, AFileTheUserMayNotReadSaysSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("locked.wav"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4000, 'x'));
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    // Root reads whatever the permissions say: the reading is done as nobody instead.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
        ASSERT_EQ(seteuid(65534), 0);
    }
    std::unique_ptr<SoundFileReader> reader = makeSystemSoundFileReader();
    const std::atomic<bool> cancel{false};
    const auto read = readSoundtrack(*reader, path, cancel);
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    ASSERT_TRUE(std::holds_alternative<SoundtrackFailure>(read));
    EXPECT_EQ(std::get<SoundtrackFailure>(read).fileProblem, SoundFileProblem::Unreadable);
}

} // namespace
} // namespace tickwright
