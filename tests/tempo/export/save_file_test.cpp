// SPDX-License-Identifier: MIT
// The one way the chart's outputs reach a file: whole or not at all, and a file that was there kept on a failure.

#include "tempo/beat_chart.h"
#include "tempo/export/csv.h"
#include "tempo/export/save_file.h"
#include "tempo/export/xdts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tickwright {
namespace {

// Each test gets its own folder. files() adds System, so special entries left behind, such as
// pipes or sockets, would show as well.
class SaveFileTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return folder.filePath(QString::fromUtf8(name)); }
    QStringList files() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    // A file that cannot be opened reads as "(none)", so a missing target never matches the
    // expected text.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }
    // An ASSERT inside this void helper ends only the helper, not the test.
    static void put(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir folder;
};

TEST_F(SaveFileTest, WritesTheWholeFileOrLeavesTheOneBeforeAsItWas)
{
    ASSERT_TRUE(folder.isValid());
    const QString target = path("take.csv");
    put(target, "the take before");
    // Each writer puts "half" into the device and returns going. false asks saveFile to cancel
    // after bytes have already been written.
    const auto writeHalfThen = [](bool going) {
        return [going](QIODevice& device) {
            writeAll(device, "half");
            return going;
        };
    };
    const SaveResult cancelled = saveFile(target, writeHalfThen(false));
    EXPECT_EQ(cancelled.outcome, SaveOutcome::Cancelled);
    EXPECT_EQ(contents(target), "the take before");
    EXPECT_EQ(files(), QStringList{QStringLiteral("take.csv")}) << "no temporary file is left";

    // The old 15 bytes are replaced whole. Written in place over them, "half" would leave "halfake
    // before".
    const SaveResult written = saveFile(target, writeHalfThen(true));
    EXPECT_EQ(written.outcome, SaveOutcome::Written);
    EXPECT_TRUE(written.message.isEmpty());
    EXPECT_EQ(contents(target), "half");
    EXPECT_EQ(files(), QStringList{QStringLiteral("take.csv")});
}

TEST_F(SaveFileTest, FailuresAreToldInOneLineAndLeaveNothing)
{
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("taken.xdts")));
    // The missing folder's empty why makes contains pass on any text, so for that case only the
    // prefix pins the message.
    const struct {
        QString target;
        const char* why;
    } cases[] = {
        {path("taken.xdts"), "it is a folder"},
        {path("missing/take.xdts"), ""},
        {QString(), "no file name"},
    };
    const BeatChart chart = std::get<BeatChart>(BeatChart::make({QStringLiteral("24"), QStringLiteral("12")}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const SaveResult result = writeXdts(chart, QStringLiteral("Beat chart"), c.target);
        EXPECT_EQ(result.outcome, SaveOutcome::Failed);
        EXPECT_TRUE(result.message.startsWith(QStringLiteral("Could not write \"%1\": ").arg(c.target)))
            << result.message.toStdString();
        EXPECT_TRUE(result.message.contains(QString::fromLatin1(c.why))) << result.message.toStdString();
        EXPECT_FALSE(result.message.contains(u'\n'));
        // The folder in the way stays the only entry and stays empty, so nothing was written into
        // it.
        EXPECT_EQ(files(), QStringList{QStringLiteral("taken.xdts")});
        EXPECT_TRUE(QDir(path("taken.xdts")).isEmpty());
    }
}

} // namespace
} // namespace tickwright
