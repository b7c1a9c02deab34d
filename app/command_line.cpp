// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace tickwright {

namespace {

const QString ProgramName = QStringLiteral("tickwright");
constexpr int UsageErrorStatus = 2;

QString helpText(const QCommandLineParser& parser)
{
    // Without an application object the parser names the program "<executable_name>" in its first line, the
    // usage line; every line after it is the parser's own.
    const QString text = parser.helpText();
    return QStringLiteral("Usage: %1 [option]\n").arg(ProgramName) + text.mid(text.indexOf(QLatin1Char('\n')) + 1);
}

QString versionText()
{
    return QStringLiteral("Tickwright " TICKWRIGHT_VERSION "\n"
                          "Copyright (c) 2026 the Tickwright developers\n"
                          "This is free software under the MIT licence; there is NO WARRANTY, to the extent "
                          "permitted by law.\n");
}

CommandLineExit usageError(const QString& message)
{
    return {UsageErrorStatus, QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(ProgramName, message), true};
}

} // namespace

QStringList argumentList(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

std::optional<CommandLineExit> commandLineExit(const QStringList& arguments)
{
    if (arguments.size() <= 1) {
        return std::nullopt;
    }
    // The parser's own help and version options would add --help-all, which lists the toolkit's options, and
    // these the program does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tickwright, a timing aid for animation directors and animators: a beat in film frames as\n"
                       "beats per minute and back, a metronome, a tap tempo and a pattern preview.\n"
                       "Started without an option it opens its window; tickwright(1) describes it."));
    parser.addOption(help);
    parser.addOption(version);
    // -reverse and the like are the toolkit's words, which are refused as a whole, not read as letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    }
    if (parser.isSet(help)) {
        return CommandLineExit{0, helpText(parser), false};
    }
    if (parser.isSet(version)) {
        return CommandLineExit{0, versionText(), false};
    }
    // Only "--" is left, which ends options that never came.
    return usageError(QStringLiteral("Unexpected argument '%1'.").arg(arguments.at(1)));
}

} // namespace tickwright
