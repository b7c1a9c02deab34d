// SPDX-License-Identifier: MIT
#include "app/command_line/command_line.h"

#include "app/soundtrack/soundtrack_figures.h"
#include "app/soundtrack/soundtrack_reading.h"
#include "platform/media/sound_file_reader.h"
#include "tempo/beat_chart.h"
#include "tempo/click_track.h"
#include "tempo/tempo_math.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <atomic>
#include <cmath>
#include <vector>

namespace tickwright {

namespace {

const QString ProgramName = QStringLiteral("tickwright");
constexpr int WriteFailureStatus = 1;
constexpr int ReadFailureStatus = 1;
constexpr int UsageErrorStatus = 2;

QString helpText(const QCommandLineParser& parser)
{
    // Without an application object the parser names the program "<executable_name>" in its first line, the
    // usage line; every line after it is the parser's own.
    const QString text = parser.helpText();
    return QStringLiteral("Usage: %1 [option]\n"
                          "       %1 --chart --fps F --beat B [--beats-per-measure A] [--measures M] "
                          "[--first-frame S]\n"
                          "       %1 --click-track FILE --fps F --beat B [--beats-per-measure A] [--measures M]\n"
                          "       %1 --soundtrack FILE --fps F [--first-frame S] [--beats-per-measure A] [--chart]\n"
                          "       %1 FILE\n")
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
                                            "The frame number of the first beat, or with --soundtrack of the "
                                            "track's first sample (default 1); the chart's timecode counts from "
                                            "00:00:00:00 there.",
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

// The figures of a soundtrack's beat, or its chart, read from FILE; a file that cannot be read or has no steady beat
// ends with status 1 and one line naming it and the reason.
CommandLineExit soundtrackExit(const QString& path, const BeatChart& grid, const QString& fpsText, bool chart)
{
    const auto failed = [&](const QString& reason) {
        return CommandLineExit{ReadFailureStatus, QStringLiteral("%1: \"%2\": %3\n").arg(ProgramName, path, reason),
                               true};
    };
    std::unique_ptr<SoundFileReader> reader = makeSystemSoundFileReader();
    const std::atomic<bool> never{false};
    const std::variant<Soundtrack, SoundtrackFailure> read = readSoundtrack(*reader, path, never);
    if (const auto* failure = std::get_if<SoundtrackFailure>(&read)) {
        return failed(failure->reason);
    }
    const Soundtrack& track = std::get<Soundtrack>(read);
    if (!track.beats.steady || track.beats.beatSeconds.empty()) {
        return failed(noSteadyBeatReason());
    }
    const double fps = static_cast<double>(grid.fps().units) / std::pow(10.0, grid.fps().places);
    if (!chart) {
        return {0, soundtrackCsvHeader() + soundtrackCsvLine(path, track, track.beats, fps, grid.firstFrame()), false};
    }
    BeatChartTexts texts;
    texts.fps = fpsText;
    texts.beat = QString::number(beatFrames(track.beats.bpm, fps), 'f', 6);
    texts.beatsPerMeasure = QString::number(grid.beatsPerMeasure());
    texts.firstFrame = QString::number(grid.firstFrame());
    std::variant<BeatChart, BeatChartError> beats = BeatChart::makeOfTrack(texts, track.beats.beatSeconds);
    if (const auto* error = std::get_if<BeatChartError>(&beats)) {
        return failed(error->reason);
    }
    return {0, std::get<BeatChart>(beats).csv(), false};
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

std::optional<QString> soundtrackToOpen(const QStringList& arguments)
{
    // A name alone, as a file manager's "Open with" gives it, or after "--" where it begins with a dash.
    if (arguments.size() == 2 && !arguments.at(1).isEmpty() && !arguments.at(1).startsWith(QLatin1Char('-'))) {
        return arguments.at(1);
    }
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--") && !arguments.at(2).isEmpty()) {
        return arguments.at(2);
    }
    return std::nullopt;
}

std::optional<CommandLineExit> commandLineExit(const QStringList& arguments)
{
    if (arguments.size() <= 1 || soundtrackToOpen(arguments)) {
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
    const QCommandLineOption soundtrack(
        QStringLiteral("soundtrack"),
        QStringLiteral("Read the sound file FILE (WAV, FLAC, Ogg Vorbis, Opus, MP3, AAC in .m4a; up to an hour), "
                       "find its steady beat and print, as CSV, its length in seconds, the bpm, the beat in frames "
                       "at --fps, the first beat's time and frame (--first-frame + floor(time x fps)), the number of "
                       "beats and the confidence (0 to 1); with --chart, the beat chart of its beats instead."),
        QStringLiteral("FILE"));
    const std::vector<ChartOption> inputs = chartOptions();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tickwright, a timing aid for animation directors and animators: a beat in film frames as\n"
                       "beats per minute and back, a metronome, a tap tempo, a pattern preview, a beat chart, and\n"
                       "the beat read from a soundtrack. Started without an option it opens its window, and given\n"
                       "a sound file alone it opens the window and that file's soundtrack window; tickwright(1)\n"
                       "describes it."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(chart);
    parser.addOption(clickTrack);
    parser.addOption(soundtrack);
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
    std::vector<const QCommandLineOption*> valued{&clickTrack, &soundtrack};
    for (const ChartOption& input : inputs) {
        valued.push_back(&input.option);
    }
    for (const QCommandLineOption* option : valued) {
        if (parser.values(*option).size() > 1) {
            return usageError(QStringLiteral("%1 is given more than once.").arg(optionName(*option)));
        }
    }
    if (parser.isSet(soundtrack)) {
        if (parser.isSet(clickTrack)) {
            return usageError(QStringLiteral("--soundtrack and --click-track go one at a time."));
        }
        for (const ChartOption& input : inputs) {
            if ((input.field == BeatChartField::Beat || input.field == BeatChartField::Measures) &&
                parser.isSet(input.option)) {
                return usageError(QStringLiteral("%1 does not go with --soundtrack, which reads the beat from the "
                                                 "track.")
                                      .arg(optionName(input.option)));
            }
        }
        const QString path = parser.value(soundtrack);
        if (path.isEmpty()) {
            return usageError(QStringLiteral("--soundtrack needs the name of the file to read."));
        }
        // The frame rate, beats per measure and first frame, read as for a chart of one beat.
        const std::variant<BeatChart, CommandLineExit> grid = [&]() -> std::variant<BeatChart, CommandLineExit> {
            for (const ChartOption& input : inputs) {
                if (input.field == BeatChartField::Fps && !parser.isSet(input.option)) {
                    return usageError(QStringLiteral("%1 is missing.").arg(optionName(input.option)));
                }
            }
            BeatChartTexts texts;
            for (const ChartOption& input : inputs) {
                if (!parser.isSet(input.option)) {
                    continue;
                }
                if (input.field == BeatChartField::Fps) {
                    texts.fps = parser.value(input.option);
                } else if (input.field == BeatChartField::BeatsPerMeasure) {
                    texts.beatsPerMeasure = parser.value(input.option);
                } else if (input.field == BeatChartField::FirstFrame) {
                    texts.firstFrame = parser.value(input.option);
                }
            }
            texts.beat = QStringLiteral("1");
            std::variant<BeatChart, BeatChartError> made = BeatChart::make(texts);
            if (const auto* error = std::get_if<BeatChartError>(&made)) {
                for (const ChartOption& input : inputs) {
                    if (input.field == error->field) {
                        const QString given = parser.value(input.option);
                        return usageError(
                            QStringLiteral("%1 '%2': %3").arg(optionName(input.option), given, error->detail));
                    }
                }
                return usageError(error->reason);
            }
            return std::get<BeatChart>(std::move(made));
        }();
        if (const auto* error = std::get_if<CommandLineExit>(&grid)) {
            return *error;
        }
        const BeatChart& figures = std::get<BeatChart>(grid);
        return soundtrackExit(path, figures, figures.fpsText(), parser.isSet(chart));
    }
    if (parser.isSet(chart) && parser.isSet(clickTrack)) {
        return usageError(QStringLiteral("--chart and --click-track go one at a time."));
    }
    if (!parser.isSet(chart) && !parser.isSet(clickTrack)) {
        for (const ChartOption& input : inputs) {
            if (parser.isSet(input.option)) {
                return usageError(QStringLiteral("%1 goes with --chart, --click-track or --soundtrack.")
                                      .arg(optionName(input.option)));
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
