// SPDX-License-Identifier: MIT
#include "app/command_line/command_line.h"

#include "tempo/beat_chart.h"
#include "tempo/click_track.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <vector>

namespace tickwright {

namespace {

const QString ProgramName = QStringLiteral("tickwright");
constexpr int WriteFailureStatus = 1;
constexpr int UsageErrorStatus = 2;

QString helpText(const QCommandLineParser& parser)
{
    // Without an application object the parser names the program "<executable_name>" in its first line, the
    // usage line; every line after it is the parser's own.
    const QString text = parser.helpText();
    return QStringLiteral("Usage: %1 [option]\n"
                          "       %1 --chart --fps F --beat B [--beats-per-measure A] [--measures M] "
                          "[--first-frame S]\n"
                          "       %1 --click-track FILE --fps F --beat B [--beats-per-measure A] [--measures M]\n")
               .arg(ProgramName) +
           text.mid(text.indexOf(QLatin1Char('\n')) + 1);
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

// The options of the chart's inputs, in the order of BeatChartField.
struct ChartOption {
    BeatChartField field;
    QCommandLineOption option;
};

std::vector<ChartOption> chartOptions()
{
    const auto option = [](const char* name, const char* description, const char* valueName) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                                  QString::fromLatin1(valueName));
    };
    return {
        {BeatChartField::Fps, option("fps", "The frame rate, in frames per second (1 to 1000).", "F")},
        {BeatChartField::Beat, option("beat", "The beat, in frames: more than 0, up to 9 decimal places.", "B")},
        {BeatChartField::BeatsPerMeasure, option("beats-per-measure", "Beats per measure (default 4).", "A")},
        {BeatChartField::Measures, option("measures", "Measures (default 4).", "M")},
        {BeatChartField::FirstFrame, option("first-frame",
                                            "The frame number of the first beat (default 1); the chart's timecode "
                                            "counts from 00:00:00:00 there.",
                                            "S")},
    };
}

QString optionName(const QCommandLineOption& option)
{
    return QStringLiteral("--") + option.names().constLast();
}

// The chart the options give, or the usage error that names the first option that cannot give one.
std::variant<BeatChart, CommandLineExit> chartOf(const QCommandLineParser& parser,
                                                 const std::vector<ChartOption>& options)
{
    BeatChartTexts texts;
    const auto textOf = [&](BeatChartField field) -> QString* {
        switch (field) {
        case BeatChartField::Fps:
            return &texts.fps;
        case BeatChartField::Beat:
            return &texts.beat;
        case BeatChartField::BeatsPerMeasure:
            return &texts.beatsPerMeasure;
        case BeatChartField::Measures:
            return &texts.measures;
        case BeatChartField::FirstFrame:
            return &texts.firstFrame;
        }
        return nullptr;
    };
    for (const ChartOption& chartOption : options) {
        if (parser.isSet(chartOption.option)) {
            *textOf(chartOption.field) = parser.value(chartOption.option);
        } else if (chartOption.field == BeatChartField::Fps || chartOption.field == BeatChartField::Beat) {
            return usageError(QStringLiteral("%1 is missing.").arg(optionName(chartOption.option)));
        }
    }
    std::variant<BeatChart, BeatChartError> chart = BeatChart::make(texts);
    if (const auto* error = std::get_if<BeatChartError>(&chart)) {
        for (const ChartOption& chartOption : options) {
            if (chartOption.field == error->field) {
                return usageError(QStringLiteral("%1 '%2': %3")
                                      .arg(optionName(chartOption.option), *textOf(error->field), error->detail));
            }
        }
        return usageError(error->reason);
    }
    return std::get<BeatChart>(std::move(chart));
}

CommandLineExit clickTrackExit(const BeatChart& chart, const QString& path)
{
    if (path.isEmpty()) {
        return usageError(QStringLiteral("--click-track needs the name of the file to write."));
    }
    if (const std::optional<QString> refusal = clickTrackRefusal(chart)) {
        return usageError(QStringLiteral("--click-track: %1").arg(*refusal));
    }
    const ClickTrackResult result = writeClickTrack(chart, path);
    if (result.outcome != ClickTrackOutcome::Written) {
        return {WriteFailureStatus, QStringLiteral("%1: %2\n").arg(ProgramName, result.message), true};
    }
    return {0, {}, false};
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
    const QCommandLineOption chart(QStringLiteral("chart"),
                                   QStringLiteral("Print the beat chart as CSV on the standard output and exit: a "
                                                  "line a beat with its measure, beat, frame, exact frame, "
                                                  "seconds, timecode and length in frames."));
    const QCommandLineOption clickTrack(QStringLiteral("click-track"),
                                        QStringLiteral("Write the click track of the chart to FILE (a WAV, 48 kHz, "
                                                       "16-bit, mono: a frame-long tone at every beat, 800 Hz on "
                                                       "each measure's first) and exit."),
                                        QStringLiteral("FILE"));
    const std::vector<ChartOption> inputs = chartOptions();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tickwright, a timing aid for animation directors and animators: a beat in film frames as\n"
                       "beats per minute and back, a metronome, a tap tempo, a pattern preview and a beat chart.\n"
                       "Started without an option it opens its window; tickwright(1) describes it."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(chart);
    parser.addOption(clickTrack);
    for (const ChartOption& input : inputs) {
        parser.addOption(input.option);
    }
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
    // One value an option: a script that gives two has a mistake in it, and neither is the one to take.
    std::vector<const QCommandLineOption*> valued{&clickTrack};
    for (const ChartOption& input : inputs) {
        valued.push_back(&input.option);
    }
    for (const QCommandLineOption* option : valued) {
        if (parser.values(*option).size() > 1) {
            return usageError(QStringLiteral("%1 is given more than once.").arg(optionName(*option)));
        }
    }
    if (parser.isSet(chart) && parser.isSet(clickTrack)) {
        return usageError(QStringLiteral("--chart and --click-track go one at a time."));
    }
    if (!parser.isSet(chart) && !parser.isSet(clickTrack)) {
        for (const ChartOption& input : inputs) {
            if (parser.isSet(input.option)) {
                return usageError(
                    QStringLiteral("%1 goes with --chart or --click-track.").arg(optionName(input.option)));
            }
        }
        // Only "--" is left, which ends options that never came.
        return usageError(QStringLiteral("Unexpected argument '%1'.").arg(arguments.at(1)));
    }
    const std::variant<BeatChart, CommandLineExit> made = chartOf(parser, inputs);
    if (const auto* error = std::get_if<CommandLineExit>(&made)) {
        return *error;
    }
    const BeatChart& beats = std::get<BeatChart>(made);
    if (parser.isSet(chart)) {
        return CommandLineExit{0, beats.csv(), false};
    }
    return clickTrackExit(beats, parser.value(clickTrack));
}

} // namespace tickwright
