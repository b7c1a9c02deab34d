// The settings store on the real file system. XDG_CONFIG_HOME is read once per process, before QSettings is first
// used, so it is set here before main() runs; each test keeps its own settings folder by using its own application
// name, and CTest runs each test in a process of its own.

#include "platform/qt/qt_settings.h"
#include "tests/e2e/burst_text.h"
#include "tests/support/window_test.h" // readable QStrings in failures

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace tickwright {
namespace {

QTemporaryDir& configHome()
{
    static QTemporaryDir dir;
    return dir;
}

// Runs before main(), and so before the QApplication and any QSettings.
const bool configHomeSet = [] { return qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome().path())); }();

QByteArray bytesOf(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& fileName, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(fileName);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray randomBytes(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random.bounded(256));
    }
    return bytes;
}

// True when QSettings reads every line of the file and the file is UTF-8: what a clean file written by the store
// must be, or the next run would keep a copy of it again.
bool readsInFull(const QString& fileName)
{
    // Read from a copy under a name of its own: QSettings keeps what it parsed of a file for the whole process.
    static int copies = 0;
    const QByteArray bytes = bytesOf(fileName);
    const QString copyName = configHome().path() + QStringLiteral("/check-%1.conf").arg(++copies);
    writeBytes(copyName, bytes);
    QSettings settings(copyName, QSettings::IniFormat);
    settings.allKeys();
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return settings.status() == QSettings::NoError && !decoder.hasError();
}

class SettingsStoreTest : public ::testing::Test {
protected:
    SettingsStoreTest()
        : application(QStringLiteral("Tickwright_") +
                      QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
    }

    SettingsAddress at(const QString& key) const { return {application, QStringLiteral("Settings"), key}; }
    QString folder() const { return configHome().path() + u'/' + application; }
    QString fileName() const { return folder() + u'/' + application + QStringLiteral(".conf"); }

    // The text as a later run of the program reads it: in another process, which shares no cache with this one.
    QString readInAnotherRun(const QString& key) const
    {
        QProcess tool;
        tool.start(QStringLiteral(TICKWRIGHT_SETTINGS_TOOL),
                   {QStringLiteral("read"), application, QStringLiteral("Settings"), key});
        EXPECT_TRUE(tool.waitForFinished(10000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        return QString::fromUtf8(QByteArray::fromHex(tool.readAllStandardOutput().trimmed()));
    }

    void expectWritten(const QString& key, const QString& text)
    {
        const SettingsWriteOutcome outcome = writeSetting(at(key), text);
        EXPECT_FALSE(outcome.failure) << qPrintable(outcome.failure->description);
        EXPECT_FALSE(outcome.notice) << qPrintable(*outcome.notice);
    }

    const QString application;
};

TEST_F(SettingsStoreTest, FileNameFollowsTheApplication)
{
    EXPECT_EQ(settingsFileName(application), fileName());
}

TEST_F(SettingsStoreTest, KeyNeverWrittenGivesTheDefault)
{
    EXPECT_EQ(readSetting(at(QStringLiteral("BT")), QStringLiteral("12")), QStringLiteral("12"));
    expectWritten(QStringLiteral("BT"), QStringLiteral("8"));
    EXPECT_EQ(readSetting(at(QStringLiteral("TapTot")), QStringLiteral("4")), QStringLiteral("4"));
    // The same key in another section is another setting.
    EXPECT_EQ(readSetting({application, QStringLiteral("Other"), QStringLiteral("BT")}, QStringLiteral("12")),
              QStringLiteral("12"));
}

// Every text a box can hold comes back as it was typed, also the ones that the file format would otherwise take for
// a list, a typed value, a comment or a section.
TEST_F(SettingsStoreTest, EveryTextReadsBackInALaterRun)
{
    const QString texts[] = {
        QStringLiteral("8"),
        QString(),
        QStringLiteral(" 12 "),
        QStringLiteral("a, b"),
        QStringLiteral("a,b"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("@Variant(\\0\\0\\0\\x2)"),
        QStringLiteral("@ByteArray(7)"),
        QStringLiteral("; not a comment"),
        QStringLiteral("[Settings]"),
        QStringLiteral("key=value"),
        QStringLiteral("back\\slash"),
        QStringLiteral("tab\tand\r\nline"),
        QStringLiteral("f\u00fcnf \u00e9t\u00e9 \u6f22\u5b57"),
        QString(1024 * 1024, u'9'),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        expectWritten(QStringLiteral("GenA"), text);
        EXPECT_EQ(readSetting(at(QStringLiteral("GenA")), QStringLiteral("2")), text);
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenA")), text);
    }
}

// Values written by hand or by another program, which QSettings reads as lists or typed values.
TEST_F(SettingsStoreTest, ListsAndTypedValuesReadAsTheirText)
{
    const struct {
        const char* line;
        QString text;
    } cases[] = {
        {"GenA=a, b", QStringLiteral("a, b")},
        {"GenA=a,b", QStringLiteral("a, b")},
        {"GenA=\"a, b\"", QStringLiteral("a, b")},
        {"GenA=@ByteArray(16)", QStringLiteral("16")},
        {"GenA=@String(zz)", QStringLiteral("zz")},
        {"GenA=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x10)", QStringLiteral("16")},
        // No text of their own: the text that stands in the file.
        {"GenA=@Point(1 2)", QStringLiteral("@Point(1 2)")},
        {"GenA=@Invalid()", QStringLiteral("@Invalid()")},
        {"GenA=@Variant(garbage)", QStringLiteral("@Variant(garbage)")},
        {"GenA=@Variant(\\0\\0\\0\\x0b\\x7f\\xff\\xff\\xf0)",
         QStringLiteral("@Variant(\\0\\0\\0\\x0b\\x7f\\xff\\xff\\xf0)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeBytes(fileName(), QByteArray("[Settings]\nBT=8\n") + c.line + '\n');
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenA")), c.text);
        // Stored back as it is read, it is a plain text from then on.
        expectWritten(QStringLiteral("GenA"), c.text);
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenA")), c.text);
        EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
    }
}

// "@Variant(...)" makes QSettings decode any type from the bytes given, sizes and counts included: whatever they
// hold, a read gives a text and the program goes on.
TEST_F(SettingsStoreTest, TypedValuesOfRandomBytesNeverStopTheProgram)
{
    constexpr int Values = 300;
    QRandomGenerator random(75);
    QByteArray file("[Settings]\n");
    for (int i = 0; i < Values; ++i) {
        // A type number of Qt's own most of the time, then a count or size and a few bytes.
        QByteArray payload(4, '\0');
        payload[2] = static_cast<char>(random.bounded(2) == 0 ? 0 : random.bounded(256));
        payload[3] = static_cast<char>(random.bounded(256));
        payload += randomBytes(random.generate(), 4 + random.bounded(24));
        QByteArray escaped;
        for (const char byte : payload) {
            escaped += "\\x" + QByteArray::number(static_cast<uchar>(byte), 16);
        }
        file += "K" + QByteArray::number(i) + "=@Variant(" + escaped + ")\n";
    }
    writeBytes(fileName(), file);
    for (int i = 0; i < Values; ++i) {
        readSetting(at(QStringLiteral("K%1").arg(i)), QStringLiteral("default"));
    }
    expectWritten(QStringLiteral("BT"), QStringLiteral("8"));
    EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
}

// Where the settings file cannot be made: the write fails with a description that says where and why, and what
// stands there is left alone.
TEST_F(SettingsStoreTest, PlaceThatCannotHoldTheFileFailsTheWrite)
{
    const struct {
        const char* name;
        bool folderIsAFile;
        const char* reason;
    } cases[] = {
        {"a plain file where the settings folder goes", true, " is a file, not a folder"},
        {"a folder where the settings file goes", false, " is a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        QFile::remove(folder());
        if (c.folderIsAFile) {
            writeBytes(folder(), "someone else's file\n");
        } else {
            ASSERT_TRUE(QDir().mkpath(fileName()));
        }

        EXPECT_EQ(readSetting(at(QStringLiteral("BT")), QStringLiteral("12")), QStringLiteral("12"));
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("8"));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->number, FailureNumber::SettingsWrite);
        const QString& description = outcome.failure->description;
        EXPECT_TRUE(description.startsWith(QStringLiteral("Could not save the setting BT in ") + fileName()))
            << qPrintable(description);
        EXPECT_TRUE(description.endsWith(QString::fromUtf8(c.reason))) << qPrintable(description);
        EXPECT_FALSE(outcome.notice);
        if (c.folderIsAFile) {
            EXPECT_EQ(bytesOf(folder()), "someone else's file\n");
        } else {
            EXPECT_TRUE(QFileInfo(fileName()).isDir());
            EXPECT_TRUE(QDir(fileName()).isEmpty());
        }
    }
}

// A file that QSettings reads only in part would be written over with what it understood. The store keeps the file
// as it was beside it first, tells so, and goes on in a new file with every value that could be read.
TEST_F(SettingsStoreTest, FileThatDoesNotReadInFullIsKeptBeforeTheFirstWrite)
{
    const struct {
        const char* name;
        QByteArray bytes;
        const char* keptKey; // a value the file holds that reads, or nullptr
        const char* keptText;
    } cases[] = {
        {"binary garbage, seed 1", randomBytes(1, 600), nullptr, nullptr},
        {"binary garbage, seed 2", randomBytes(2, 4096), nullptr, nullptr},
        {"binary garbage, seed 3", randomBytes(3, 65536), nullptr, nullptr},
        {"a line that is not a setting", "[Settings]\nFPS=25\nnot a setting\n", "FPS", "25"},
        {"a section without its bracket", "[Settings]\nFPS=25\n[Other\nX=1\n", "FPS", "25"},
        {"text that is not UTF-8", "[Settings]\nFPS=25\nGenA=caf\xe9\n", "FPS", "25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        writeBytes(fileName(), c.bytes);

        // Read first, as the program does at start-up: QSettings then has the file parsed already.
        readSetting(at(QStringLiteral("FPS")), QStringLiteral("24"));
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("8"));
        EXPECT_FALSE(outcome.failure) << qPrintable(outcome.failure->description);
        const QString copyName = fileName() + QStringLiteral(".unreadable");
        ASSERT_TRUE(outcome.notice);
        EXPECT_TRUE(outcome.notice->contains(fileName())) << qPrintable(*outcome.notice);
        EXPECT_TRUE(outcome.notice->contains(copyName)) << qPrintable(*outcome.notice);
        EXPECT_EQ(bytesOf(copyName), c.bytes);

        EXPECT_TRUE(readsInFull(fileName()));
        EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
        if (c.keptKey != nullptr) {
            EXPECT_EQ(readInAnotherRun(QString::fromUtf8(c.keptKey)), QString::fromUtf8(c.keptText));
        }
        // The new file reads in full: later writes go to it as usual.
        expectWritten(QStringLiteral("BT"), QStringLiteral("9"));
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("unreadable")).size(), 1);
    }
}

TEST_F(SettingsStoreTest, EarlierCopyIsNeverReplaced)
{
    const QString copyName = fileName() + QStringLiteral(".unreadable");
    for (int run = 1; run <= 3; ++run) {
        writeBytes(fileName(), randomBytes(run, 1000));
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("8"));
        ASSERT_TRUE(outcome.notice);
        const QString expected = run == 1 ? copyName : copyName + QStringLiteral("-%1").arg(run);
        EXPECT_TRUE(outcome.notice->contains(expected)) << qPrintable(*outcome.notice);
    }
    EXPECT_EQ(bytesOf(copyName), randomBytes(1, 1000));
    EXPECT_EQ(bytesOf(copyName + QStringLiteral("-2")), randomBytes(2, 1000));
    EXPECT_EQ(bytesOf(copyName + QStringLiteral("-3")), randomBytes(3, 1000));
}

// Without a copy the file is not written over: the write fails and says so.
TEST_F(SettingsStoreTest, FileThatDoesNotReadIsLeftAloneWhenNoCopyCanBeKept)
{
    const QByteArray garbage = randomBytes(7, 2000);
    writeBytes(fileName(), garbage);
    writeBytes(fileName() + QStringLiteral(".unreadable"), "older copy");
    for (int number = 2; number <= 100; ++number) {
        ASSERT_TRUE(QDir().mkpath(fileName() + QStringLiteral(".unreadable-%1").arg(number)));
    }

    const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("8"));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->number, FailureNumber::SettingsWrite);
    EXPECT_TRUE(outcome.failure->description.contains(QStringLiteral("so it is left as it is")))
        << qPrintable(outcome.failure->description);
    EXPECT_EQ(bytesOf(fileName()), garbage);
    EXPECT_EQ(bytesOf(fileName() + QStringLiteral(".unreadable")), "older copy");
}

// A reader that has the file open while the store writes goes on reading the old file whole: each write makes a new
// file and renames it over the old one, and never writes into the old one.
TEST_F(SettingsStoreTest, WriteReplacesTheFileInsteadOfWritingIntoIt)
{
    expectWritten(QStringLiteral("GenA"), QStringLiteral("first"));
    const QByteArray old = bytesOf(fileName());
    QFile reader(fileName());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    expectWritten(QStringLiteral("GenA"), QStringLiteral("second, and longer"));
    EXPECT_EQ(reader.readAll(), old);
    EXPECT_NE(bytesOf(fileName()), old);
}

// Each write replaces the file in one rename: a process killed at any moment leaves the file whole, with the last
// value whose write returned, or the one being written.
TEST_F(SettingsStoreTest, KillDuringABurstOfWritesLeavesAWholeFile)
{
    expectWritten(QStringLiteral("BT"), QStringLiteral("8"));
    expectWritten(QStringLiteral("GenB"), QString(1024 * 1024, u'5'));
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        QProcess burst;
        burst.start(QStringLiteral(TICKWRIGHT_SETTINGS_TOOL),
                    {QStringLiteral("burst"), application, QStringLiteral("Settings"), QStringLiteral("GenA")});
        ASSERT_TRUE(burst.waitForStarted(10000));
        // A few writes first, then the kill at a moment that differs from round to round.
        QByteArray reported;
        while (reported.count('\n') < 3 && burst.state() == QProcess::Running) {
            burst.waitForReadyRead(10000);
            reported += burst.readAllStandardOutput();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(20000)));
        burst.kill();
        ASSERT_TRUE(burst.waitForFinished(10000) || burst.state() == QProcess::NotRunning)
            << burst.readAllStandardError().constData();
        ASSERT_EQ(burst.exitStatus(), QProcess::CrashExit) << burst.readAllStandardError().constData();
        reported += burst.readAllStandardOutput();
        const QList<QByteArray> lines = reported.trimmed().split('\n');
        const int lastWritten = lines.last().toInt();
        ASSERT_GE(lastWritten, 3);

        ASSERT_TRUE(readsInFull(fileName()));
        const QString text = readInAnotherRun(QStringLiteral("GenA"));
        const int number = text.section(u':', 0, 0).toInt();
        EXPECT_TRUE(number == lastWritten || number == lastWritten + 1) << number << " after " << lastWritten;
        EXPECT_EQ(text, testing::burstText(number));
        EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenB")), QString(1024 * 1024, u'5'));
    }
    // The lock of a killed writer does not hold up the next one.
    expectWritten(QStringLiteral("BT"), QStringLiteral("9"));
    EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("9"));
}

} // namespace
} // namespace tickwright
