// SPDX-License-Identifier: MIT
// The command line's exits as a function of the arguments: which status, where the text goes, and that nothing is
// written on a refusal.

#include "app/command_line/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tickwright::testing {
namespace {

// Puts a program name in front of the options, the way a real launch's argument list begins, so
// each case lists only its options and an empty list means a bare start.
std::optional<CommandLineExit> exitFor(QStringList arguments)
{
    arguments.prepend(QStringLiteral("tickwright"));
    return commandLineExit(arguments);
}

TEST(CommandLineExit, NoArgumentsOpenTheWindow)
{
    // No exit value means the command line has nothing to answer, so the program goes on to open
    // its window.
    EXPECT_FALSE(exitFor({}).has_value());
}

TEST(CommandLineExit, EachAnswerEndsWithItsStatusAndItsStream)
{
    // One row per command line: the status it must end with and whether its text goes to the
    // standard error rather than the standard output.
    struct Case {
        QStringList arguments;
        int status;
        bool toStandardError;
    };
    const QString chart = QStringLiteral("--chart");
    // Help, version and a full chart request end with status 0 on the standard output. An unknown
    // option, a stray word, a chart without --fps, a frame rate that is no number and a repeated
    // --fps each end with status 2.
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, false},
        {{QStringLiteral("--version")}, 0, false},
        {{chart, QStringLiteral("--fps"), QStringLiteral("24"), QStringLiteral("--beat"), QStringLiteral("12")},
         0,
         false},
        // Usage errors: status 2, one line on the standard error.
        {{QStringLiteral("--frobnicate")}, 2, true},
        {{QStringLiteral("stray")}, 2, true},
        {{chart, QStringLiteral("--beat"), QStringLiteral("12")}, 2, true},
        {{chart, QStringLiteral("--fps"), QStringLiteral("x"), QStringLiteral("--beat"), QStringLiteral("12")},
         2,
         true},
        {{chart, QStringLiteral("--fps"), QStringLiteral("24"), QStringLiteral("--fps"), QStringLiteral("25"),
          QStringLiteral("--beat"), QStringLiteral("12")},
         2,
         true},
    };
    for (const Case& c : cases) {
        const std::optional<CommandLineExit> exit = exitFor(c.arguments);
        ASSERT_TRUE(exit.has_value()) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(exit->status, c.status) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(exit->toStandardError, c.toStandardError) << c.arguments.join(u' ').toStdString();
        // Every answer here carries some text, successes included.
        EXPECT_FALSE(exit->text.isEmpty());
        // Only usage errors are held to a single line, since help or a chart may span many.
        if (c.status == 2) {
            EXPECT_EQ(exit->text.count(u'\n'), 1) << exit->text.toStdString();
        }
    }
}

TEST(CommandLineExit, AClickTrackIsWrittenWithNoTextOrFailsWithStatusOneAndNoFile)
{
    // The temporary folder is removed when the test ends, so the written track does not outlive
    // it.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("click.wav"));
    const QStringList beat{QStringLiteral("--fps"), QStringLiteral("24"), QStringLiteral("--beat"),
                           QStringLiteral("12")};

    // A written track answers with status 0 and no text at all, and the file must exist
    // afterwards.
    const std::optional<CommandLineExit> written = exitFor(QStringList{QStringLiteral("--click-track"), wav} + beat);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->status, 0);
    EXPECT_TRUE(written->text.isEmpty());
    EXPECT_TRUE(QFileInfo(wav).isFile());

    // The parent folders do not exist, so writing fails with status 1 and nothing is left at that
    // path.
    const QString missingFolder = dir.filePath(QStringLiteral("no/such/folder/click.wav"));
    const std::optional<CommandLineExit> failed =
        exitFor(QStringList{QStringLiteral("--click-track"), missingFolder} + beat);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->status, 1);
    EXPECT_TRUE(failed->toStandardError);
    EXPECT_FALSE(QFileInfo::exists(missingFolder));

    // A frame rate of 0 is refused as a usage error with status 2, and the file is never created.
    const QString refused = dir.filePath(QStringLiteral("refused.wav"));
    const std::optional<CommandLineExit> usage =
        exitFor({QStringLiteral("--click-track"), refused, QStringLiteral("--fps"), QStringLiteral("0"),
                 QStringLiteral("--beat"), QStringLiteral("12")});
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->status, 2);
    EXPECT_FALSE(QFileInfo::exists(refused));
}

} // namespace
} // namespace tickwright::testing
