// SPDX-License-Identifier: MIT
// The settings store on the real file system. XDG_CONFIG_HOME is read once per process, before QSettings is first
// used, so it is set here before main() runs; each test keeps its own settings folder by using its own application
// name, and CTest runs each test in a process of its own.

#include "platform/settings/pending_settings.h"
#include "platform/settings/settings_store.h"
#include "tests/platform/settings/burst_text.h"
#include "tests/support/cannot_run.h"
#include "tests/support/window_test.h" // readable QStrings in failures

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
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

    // A write in another process, which a regression that hangs (an open of a named pipe) cannot hold: "saved" or
    // the failure's description.
    QString writeInAnotherRun(const QString& key, const QString& text) const
    {
        QProcess tool;
        tool.start(QStringLiteral(TICKWRIGHT_SETTINGS_TOOL),
                   {QStringLiteral("write"), application, QStringLiteral("Settings"), key, text});
        if (!tool.waitForFinished(10000)) {
            tool.kill();
            tool.waitForFinished();
            return QStringLiteral("<no answer within 10 s>");
        }
        return QString::fromUtf8(tool.readAllStandardOutput().trimmed());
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
        // Unquoted commas make a list: the text is what stands between "=" and the end of the line.
        {"GenA=a, b", QStringLiteral("a, b")},
        {"GenA=a,b", QStringLiteral("a,b")},
        {"GenA=1,5", QStringLiteral("1,5")},
        {"GenA=a,,b", QStringLiteral("a,,b")},
        {"GenA= 1,5 ; a comment", QStringLiteral("1,5")},
        {"GenA=\"a\", b", QStringLiteral("\"a\", b")},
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

// Garbage made of the characters that mean something in the file (sections, quotes, escapes, key separators): the
// new file made from what could be read always reads in full, and holds the written value.
TEST_F(SettingsStoreTest, NewFileMadeFromGarbageReadsInFull)
{
    constexpr char Alphabet[] = "[]=;\"\\/,%@ \t\r\n\nab\xe9";
    for (quint32 seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        QByteArray garbage(400, '\0');
        for (char& byte : garbage) {
            byte = Alphabet[random.bounded(static_cast<int>(sizeof(Alphabet) - 1))];
        }
        QDir(folder()).removeRecursively();
        writeBytes(fileName(), garbage);
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("8"));
        ASSERT_FALSE(outcome.failure) << qPrintable(outcome.failure->description);
        if (outcome.notice) {
            EXPECT_TRUE(readsInFull(fileName())) << bytesOf(fileName()).toHex().constData();
        }
        EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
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

mode_t modeOf(const QString& fileName)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(fileName).constData(), &status) == 0 ? status.st_mode : 0;
}

// Makes a socket file at `fileName` that nothing listens on; gives false where it cannot. Bound from inside its
// folder: a socket's path is limited to about a hundred bytes.
bool makeSocket(const QString& fileName)
{
    const QString before = QDir::currentPath();
    if (!QDir::setCurrent(QFileInfo(fileName).absolutePath())) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(QFileInfo(fileName).fileName());
    const bool fits = name.size() < static_cast<qsizetype>(sizeof(address.sun_path));
    std::copy(name.begin(), fits ? name.end() : name.begin(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fits && fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    QDir::setCurrent(before);
    return bound;
}

// Anything in the file's place that is not a regular file, or a link to one, is never opened: a named pipe would hold
// a read or a write for good, and a device or a socket is not the user's settings. Reads give their defaults, every
// write fails with the reason, and what stands there stays as it was.
TEST_F(SettingsStoreTest, PlaceThatIsNotARegularFileIsNeitherReadNorWritten)
{
    enum class Kind { Pipe, Socket, Device, Folder };
    const struct {
        const char* name;
        Kind kind;
        bool throughALink;
        const char* reason; // after "<file> is " or "<file> is a link to <target>, which is "
    } cases[] = {
        {"a named pipe", Kind::Pipe, false, "a named pipe, not a file"},
        {"a socket", Kind::Socket, false, "a socket, not a file"},
        {"a device", Kind::Device, false, "a device, not a file"},
        {"a folder", Kind::Folder, false, "a folder, not a file"},
        {"a link to a private named pipe", Kind::Pipe, true, "a named pipe, not a file"},
        {"a link to a private socket", Kind::Socket, true, "a socket, not a file"},
        {"a link to a private null device", Kind::Device, true, "a device, not a file"},
    };
    const QString elsewhere = configHome().path() + QStringLiteral("/elsewhere-") + application;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        const QString thing = c.throughALink ? elsewhere + QStringLiteral("/thing") : fileName();
        const QByteArray path = QFile::encodeName(thing);
        bool made = false;
        switch (c.kind) {
        case Kind::Pipe:
            made = ::mkfifo(path.constData(), 0600) == 0;
            break;
        case Kind::Socket:
            made = makeSocket(thing);
            break;
        case Kind::Device:
            made = ::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
            break;
        case Kind::Folder:
            made = QDir().mkpath(thing);
            break;
        }
        if (!made) {
            std::printf("skipped %s: cannot be made here (%s)\n", c.name, std::strerror(errno));
            continue;
        }
        if (c.throughALink) {
            ASSERT_TRUE(QFile::link(thing, fileName()));
        }
        const mode_t kind = modeOf(thing) & S_IFMT;

        EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("<absent>"));
        const QString expected =
            QStringLiteral("Could not save the setting BT in %1: %2 is ").arg(fileName(), fileName()) +
            (c.throughALink ? QStringLiteral("a link to %1, which is ").arg(thing) : QString()) +
            QString::fromUtf8(c.reason);
        EXPECT_EQ(writeInAnotherRun(QStringLiteral("BT"), QStringLiteral("8")), expected);
        // In this process too, after a read: the same failure, and nothing is left beside it.
        EXPECT_EQ(readSetting(at(QStringLiteral("BT")), QStringLiteral("12")), QStringLiteral("12"));
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("8"));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->number, FailureNumber::SettingsWrite);
        EXPECT_EQ(outcome.failure->description, expected);
        EXPECT_FALSE(outcome.notice);

        EXPECT_EQ(modeOf(thing) & S_IFMT, kind);
        if (c.throughALink) {
            EXPECT_EQ(QFileInfo(fileName()).symLinkTarget(), thing);
        }
        const QStringList beside =
            QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(beside, QStringList{QFileInfo(fileName()).fileName()});
    }
}

// Settings kept elsewhere through a link (dotfiles in a repository): the file the link leads to is updated and the
// link stays a link, with its mode.
TEST_F(SettingsStoreTest, WriteThroughALinkUpdatesTheFileItLeadsTo)
{
    const QString repository = configHome().path() + QStringLiteral("/dotfiles-") + application;
    const QString real = repository + QStringLiteral("/tickwright.conf");
    writeBytes(real, "[Settings]\nFPS=25\nBT=10\n");
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../dotfiles-") + application + QStringLiteral("/tickwright.conf"), fileName()));

    expectWritten(QStringLiteral("BT"), QStringLiteral("8"));
    expectWritten(QStringLiteral("GenA"), QStringLiteral("a, b"));
    EXPECT_TRUE(QFileInfo(fileName()).isSymLink());
    EXPECT_EQ(QFileInfo(fileName()).symLinkTarget(), real);
    EXPECT_EQ(modeOf(real) & 07777, 0600u);
    EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
    EXPECT_EQ(readInAnotherRun(QStringLiteral("FPS")), QStringLiteral("25"));
    EXPECT_EQ(QSettings(real, QSettings::IniFormat).value(QStringLiteral("Settings/GenA")).toString(),
              QStringLiteral("a, b"));
}

// The new file gets the mode of the one it replaces, and so does the copy of a file that does not read in full; a
// file made anew gets the umask's mode.
TEST_F(SettingsStoreTest, ModeOfTheFileIsKept)
{
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);
    const struct {
        const char* name;
        QByteArray bytes; // empty: no file before the write
        mode_t mode;
        mode_t expected;
        bool keptCopy;
    } cases[] = {
        {"a private file", "[Settings]\nBT=10\n", 0600, 0600, false},
        {"a file the group reads", "[Settings]\nBT=10\n", 0640, 0640, false},
        {"a private file that does not read in full", "[Settings]\nBT=10\nnot a setting\n", 0600, 0600, true},
        {"no file", QByteArray(), 0, 0666 & ~umaskNow, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        if (!c.bytes.isEmpty()) {
            writeBytes(fileName(), c.bytes);
            ASSERT_EQ(::chmod(QFile::encodeName(fileName()).constData(), c.mode), 0);
        }
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("GenA")), QStringLiteral("3"));
        ASSERT_FALSE(outcome.failure) << qPrintable(outcome.failure->description);
        EXPECT_EQ(outcome.notice.has_value(), c.keptCopy);
        EXPECT_EQ(modeOf(fileName()) & 07777, c.expected);
        if (c.keptCopy) {
            EXPECT_EQ(modeOf(fileName() + QStringLiteral(".unreadable")) & 07777, c.mode);
        }
        expectWritten(QStringLiteral("GenA"), QStringLiteral("4"));
        EXPECT_EQ(modeOf(fileName()) & 07777, c.expected);
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenA")), QStringLiteral("4"));
    }
}

// Another program that holds the lock and does not go on (stopped, or frozen): a write gives up after about a
// second with the reason, instead of waiting until the lock is 30 s old; once that program is gone, writes go on.
TEST_F(SettingsStoreTest, LockHeldByAnotherProgramFailsTheWriteSoon)
{
    expectWritten(QStringLiteral("BT"), QStringLiteral("8"));
    QProcess holder;
    holder.start(QStringLiteral(TICKWRIGHT_SETTINGS_TOOL), {QStringLiteral("lock"), fileName()});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput(), "locked\n");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QElapsedTimer timer;
        timer.start();
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), QStringLiteral("9"));
        // Well before the lock would count as stale (30 s), which is what an unbounded wait would wait for.
        EXPECT_LT(timer.elapsed(), 15000);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->number, FailureNumber::SettingsWrite);
        EXPECT_EQ(outcome.failure->description,
                  QStringLiteral("Could not save the setting BT in %1: another program is writing it and has held "
                                 "its lock file %1.lock for over a second")
                      .arg(fileName()));
        EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("8"));
    }

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(10000));
    expectWritten(QStringLiteral("BT"), QStringLiteral("9"));
    EXPECT_EQ(readInAnotherRun(QStringLiteral("BT")), QStringLiteral("9"));
}

// What the store writes is what QSettings, and so the earlier versions of this program, read.
// Values typed while the store cannot be written stay pending and go to the disk with the next write that succeeds,
// each with its latest text, so that a later run shows what the window showed. The store is made unwritable as a
// user's can be: a full disk (a small tmpfs on the settings folder, filled up), a read-only folder (a read-only bind
// mount: as root, a folder without write permission is still written) and a file in the folder's place. The mounts
// need root; where the system refuses them, those cases are left out and the test says so.
TEST_F(SettingsStoreTest, ValuesWhoseWritesFailedAreStoredWithTheNextWriteThatSucceeds)
{
    const QString away = folder() + QStringLiteral(".away");
    const auto mountOnFolder = [&](const char* type, unsigned long flags, const char* options) {
        return ::mount(type == nullptr ? QFile::encodeName(folder()).constData() : type,
                       QFile::encodeName(folder()).constData(), type, flags, options) == 0;
    };
    const auto unmountFolder = [&] { return ::umount2(QFile::encodeName(folder()).constData(), MNT_DETACH) == 0; };
    const struct {
        const char* what;
        // Makes the store unwritable, before and after the first values are stored; false where it cannot.
        std::function<bool()> prepare;
        std::function<bool()> block;
        std::function<void()> unblock;
        std::function<void()> cleanUp;
    } cases[] = {
        {"a full disk", [&] { return mountOnFolder("tmpfs", 0, "size=64k"); },
         [&] {
             // Fills the disk to its last block with a file outside the settings' way. The store frees the blocks of
             // the files it replaced a moment after each write, so the disk is topped up until nothing more fits.
             const auto fillUp = [&] {
                 QFile fill(folder() + QStringLiteral("/filler"));
                 qint64 written = 0;
                 const QByteArray block(512, 'x');
                 if (fill.open(QIODevice::WriteOnly | QIODevice::Append)) {
                     while (fill.write(block) == block.size() && fill.flush()) {
                         written += block.size();
                     }
                 }
                 return written;
             };
             if (fillUp() == 0) {
                 return false;
             }
             do {
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
             } while (fillUp() > 0);
             return true;
         },
         [&] { QFile::remove(folder() + QStringLiteral("/filler")); }, [&] { unmountFolder(); }},
        {"a read-only folder made writable again", [] { return true; },
         [&] {
             return mountOnFolder(nullptr, MS_BIND, nullptr) &&
                    (mountOnFolder(nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) || !unmountFolder());
         },
         [&] { unmountFolder(); }, [] {}},
        {"a file in the folder's place", [] { return true; },
         [&] {
             if (!QDir().rename(folder(), away)) {
                 return false;
             }
             QFile file(folder());
             return file.open(QIODevice::WriteOnly);
         },
         [&] {
             QFile::remove(folder());
             QDir().rename(away, folder());
         },
         [] {}},
    };
    QStringList leftOut;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        if (!row.prepare()) {
            leftOut << QString::fromUtf8(row.what);
            continue;
        }
        PendingSettings settings;
        for (const auto& [key, text] : {std::pair("GenA", "2"), std::pair("GenB", "12"), std::pair("GenC", "4")}) {
            ASSERT_FALSE(settings.write(at(QString::fromUtf8(key)), QString::fromUtf8(text)).failure);
        }
        if (!row.block()) {
            row.cleanUp();
            leftOut << QString::fromUtf8(row.what);
            continue;
        }
        // Typed while blocked: GenA twice, the later text counts.
        EXPECT_TRUE(settings.write(at(QStringLiteral("GenA")), QStringLiteral("5")).failure);
        EXPECT_TRUE(settings.write(at(QStringLiteral("GenA")), QStringLiteral("7")).failure);
        EXPECT_TRUE(settings.write(at(QStringLiteral("GenB")), QStringLiteral("16")).failure);
        EXPECT_EQ(settings.read(at(QStringLiteral("GenA")), QString()), QStringLiteral("7")) << "its pending text";
        EXPECT_TRUE(settings.hasPending());
        row.unblock();
        const SettingsWriteOutcome outcome = settings.write(at(QStringLiteral("GenC")), QStringLiteral("9"));
        EXPECT_FALSE(outcome.failure) << qPrintable(outcome.failure->description);
        EXPECT_FALSE(settings.hasPending());
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenA")), QStringLiteral("7"));
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenB")), QStringLiteral("16"));
        EXPECT_EQ(readInAnotherRun(QStringLiteral("GenC")), QStringLiteral("9"));
        EXPECT_TRUE(readsInFull(fileName()));
        row.cleanUp();
    }
    if (!leftOut.isEmpty()) {
        TICKWRIGHT_CANNOT_RUN("not shown on this system (mount refused; run the tests as root): "
                              << leftOut.join(QStringLiteral(", ")).toStdString());
    }
}

TEST_F(SettingsStoreTest, QSettingsReadsWhatTheStoreWrites)
{
    writeBytes(fileName(), "; kept\n[Other]\nX=1\n\n[Settings]\nBT=10 ; a note\nGenB=x\\\n");
    const QString texts[] = {
        QStringLiteral("8"),
        QStringLiteral("a, b;c=d"),
        QStringLiteral("@ByteArray(7)"),
        QStringLiteral(" edge "),
        QStringLiteral("\x01"
                       "1a\0"
                       "2\tq\"\\"),
        QStringLiteral("f\u00fcnf \U0001F600"),
        QString(),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        for (const char* key : {"BT", "GenA", "GenB"}) {
            expectWritten(QString::fromUtf8(key), text);
        }
        expectWritten(QStringLiteral("Fresh/Key"), text);
        QSettings settings(fileName(), QSettings::IniFormat);
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
        for (const char* key : {"Settings/BT", "Settings/GenA", "Settings/GenB", "Settings/Fresh/Key"}) {
            EXPECT_EQ(settings.value(QString::fromUtf8(key)).toString(), text) << key;
        }
        EXPECT_EQ(settings.value(QStringLiteral("Other/X")).toString(), QStringLiteral("1"));
    }
    EXPECT_TRUE(bytesOf(fileName()).startsWith("; kept\n[Other]\nX=1\n"));
}

} // namespace
} // namespace tickwright
