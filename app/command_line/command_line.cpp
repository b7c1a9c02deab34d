// SPDX-License-Identifier: MIT
#include "app/command_line/command_line.h"

#include "app/chart/headless_platform.h"
#include "app/chart/sheet_painter.h"
#include "app/soundtrack/soundtrack_figures.h"
#include "app/soundtrack/soundtrack_reading.h"
#include "platform/media/sound_file_reader.h"
#include "tempo/beat_chart.h"
#include "tempo/click_track.h"
#include "tempo/export/csv.h"
#include "tempo/export/wav.h"
#include "tempo/export/xdts.h"
#include "tempo/tempo_math.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSet>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace tickwright {

namespace {

// The program's name in every message, so errors read "tickwright: …" whatever the executable is
// called.
const QString ProgramName = QStringLiteral("tickwright");
// A file that cannot be written and a soundtrack that cannot be read both end with status 1, apart
// from the usage errors' 2.
constexpr int WriteFailureStatus = 1;
constexpr int ReadFailureStatus = 1;
constexpr int UsageErrorStatus = 2;

// Builds the help text from the program's own usage lines and the options the parser knows. The
// parser lists the options in the order they were added to it.
QString helpText(const QCommandLineParser& parser)
{
    // Without an application object the parser names the program "<executable_name>" in its first line, the
    // usage line; every line after it is the parser's own.
    const QString text = parser.helpText();
    // mid() keeps everything after the parser's first newline. If there were no newline, indexOf
    // gives -1 and mid(0) keeps the whole text.
    return QStringLiteral("Usage: %1 [option]\n"
                          "       %1 --chart --fps F --beat B [chart options]\n"
                          "       %1 --click-track FILE --fps F --beat B [chart options]\n"
                          "       %1 --xdts FILE --fps F --beat B [--title TEXT] [chart options]\n"
                          "       %1 --sheet FILE.pdf --fps F --beat B [--sheet-layout japanese|western]\n"
                          "                 [--page-size A4|Letter|B4|A3] [--title TEXT] [chart options]\n"
                          "Chart options: [--beats-per-measure A] [--measures M] [--first-frame S] [--drop-frame]\n"
                          "               [--start-timecode TC] [--frame-rounding screen|nearest]\n"
                          "       %1 --soundtrack FILE --fps F [--first-frame S] [--beats-per-measure A] [--chart]\n"
                          "       %1 FILE\n"
                          "FILE may be - for the standard output, where one is written.\n")
               .arg(ProgramName) +
           text.mid(text.indexOf(QLatin1Char('\n')) + 1);
}

QString versionText()
{
    // TICKWRIGHT_VERSION is joined to the neighbouring literals at compile time, so it must be
    // defined as a string literal.
    return QStringLiteral("Tickwright " TICKWRIGHT_VERSION "\n"
                          "Copyright (c) 2026 the Tickwright developers\n"
                          "This is free software under the MIT licence; there is NO WARRANTY, to the extent "
                          "permitted by law.\n");
}

// Every usage error goes to the standard error with status 2 and ends with a pointer to --help.
// For example, "--fps is missing." becomes "tickwright: --fps is missing. Try 'tickwright
// --help'." and a newline.
CommandLineExit usageError(const QString& message)
{
    return {UsageErrorStatus, QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(ProgramName, message), true};
}

// The options of the chart's inputs, in the order of BeatChartField.
struct ChartOption {
    // Ties a chart input to its option, so an error from BeatChart::make, which names a field, can
    // be turned back into the option the user typed.
    BeatChartField field;
    QCommandLineOption option;
};

// The order matters in two ways. chartOf reports a missing --fps before a missing --beat, and the
// help lists the inputs in this order. DropFrame has no entry, because --drop-frame is a flag
// added on its own.
std::vector<ChartOption> chartOptions()
{
    // Each of these options takes a value; the value name is the placeholder the help shows after
    // the option.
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
                                            "track's first sample (default 1); the chart's timecode counts from the "
                                            "start timecode there.",
                                            "S")},
        {BeatChartField::StartTimecode, option("start-timecode",
                                               "The timecode of the first frame, as HH:MM:SS:FF (HH:MM:SS;FF with "
                                               "--drop-frame); default 00:00:00:00.",
                                               "TC")},
    };
}

// Uses the option's last name, so the help option {"h", "help"} is called "--help" in messages,
// whichever spelling was typed.
QString optionName(const QCommandLineOption& option)
{
    return QStringLiteral("--") + option.names().constLast();
}

// The chart the options give, or the usage error that names the first option that cannot give one.
std::variant<BeatChart, CommandLineExit> chartOf(const QCommandLineParser& parser,
                                                 const std::vector<ChartOption>& options, bool dropFrame,
                                                 FrameRounding rounding)
{
    // Fields with no option set keep the defaults that BeatChartTexts gives them; only the options
    // that were set overwrite them.
    BeatChartTexts texts;
    texts.dropFrame = dropFrame;
    texts.frameRounding = rounding;
    // Points into `texts` so one loop can fill any field. It gives nullptr only for DropFrame,
    // which no ChartOption carries, so the dereferences below never see it.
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
        case BeatChartField::StartTimecode:
            return &texts.startTimecode;
        case BeatChartField::DropFrame:
            break;
        }
        return nullptr;
    };
    // Only --fps and --beat are required. With just --beat given, the loop stops at --fps, which
    // comes first, and reports "--fps is missing."
    for (const ChartOption& chartOption : options) {
        if (parser.isSet(chartOption.option)) {
            *textOf(chartOption.field) = parser.value(chartOption.option);
        } else if (chartOption.field == BeatChartField::Fps || chartOption.field == BeatChartField::Beat) {
            return usageError(QStringLiteral("%1 is missing.").arg(optionName(chartOption.option)));
        }
    }
    // Every other check of the values (ranges, decimals, the timecode, drop-frame at the given
    // rate) is left to BeatChart::make.
    std::variant<BeatChart, BeatChartError> chart = BeatChart::make(texts);
    if (const auto* error = std::get_if<BeatChartError>(&chart)) {
        // --drop-frame has no value to quote, so its error shows only the detail.
        if (error->field == BeatChartField::DropFrame) {
            return usageError(QStringLiteral("--drop-frame: %1").arg(error->detail));
        }
        // Quotes the value as typed. For example, --fps abc gives "--fps 'abc': " followed by the
        // detail.
        for (const ChartOption& chartOption : options) {
            if (chartOption.field == error->field) {
                return usageError(QStringLiteral("%1 '%2': %3")
                                      .arg(optionName(chartOption.option), *textOf(error->field), error->detail));
            }
        }
        // An error on a field that no option here carries falls back to the chart's own reason.
        return usageError(error->reason);
    }
    return std::get<BeatChart>(std::move(chart));
}

// Used when the option to write a file was given no name, as in "--xdts=".
CommandLineExit needsFile(const QString& option)
{
    return usageError(QStringLiteral("%1 needs the name of the file to write.").arg(option));
}

CommandLineExit writeFailure(const QString& message)
{
    // A failed write reports the writer's message on the standard error with status 1.
    return {WriteFailureStatus, QStringLiteral("%1: %2\n").arg(ProgramName, message), true};
}

CommandLineExit savedExit(const SaveResult& result)
{
    // Anything but Written is a failure; a successful save prints nothing and ends with status 0.
    if (result.outcome != SaveOutcome::Written) {
        return writeFailure(result.message);
    }
    return {0, {}, false};
}

// The figures of a soundtrack's beat, or its chart, read from FILE; a file that cannot be read or has no steady beat
// ends with status 1 and one line naming it and the reason.
CommandLineExit soundtrackExit(const QString& path, const BeatChart& grid, const QString& fpsText, bool chart)
{
    // Every failure names the program and the quoted path, as in: tickwright: "song.wav": followed
    // by the reason.
    const auto failed = [&](const QString& reason) {
        return CommandLineExit{ReadFailureStatus, QStringLiteral("%1: \"%2\": %3\n").arg(ProgramName, path, reason),
                               true};
    };
    std::unique_ptr<SoundFileReader> reader = makeSystemSoundFileReader();
    // This flag stays false for the whole read, since nothing here can set it.
    const std::atomic<bool> never{false};
    const std::variant<Soundtrack, SoundtrackFailure> read = readSoundtrack(*reader, path, never);
    if (const auto* failure = std::get_if<SoundtrackFailure>(&read)) {
        return failed(failure->reason);
    }
    const Soundtrack& track = std::get<Soundtrack>(read);
    // A track whose beat is unsteady, or that has no beat times, gets no figures at all rather
    // than a guessed tempo.
    if (!track.beats.steady || track.beats.beatSeconds.empty()) {
        return failed(noSteadyBeatReason());
    }
    // The frame rate is held as an integer and a count of decimal places. For units 23976 and
    // places 3, this gives 23976 / 10^3 = 23.976.
    const double fps = static_cast<double>(grid.fps().units) / std::pow(10.0, grid.fps().places);
    if (!chart) {
        // Without --chart, the output is one CSV header and one line of the track's figures.
        return {0, soundtrackCsvHeader() + soundtrackCsvLine(path, track, track.beats, fps, grid.firstFrame()), false};
    }
    BeatChartTexts texts;
    texts.fps = fpsText;
    // The track's bpm becomes a beat in frames at this rate, written with 6 decimals so it stays
    // within the 9 decimal places the chart accepts.
    texts.beat = QString::number(beatFrames(track.beats.bpm, fps), 'f', 6);
    texts.beatsPerMeasure = QString::number(grid.beatsPerMeasure());
    texts.firstFrame = QString::number(grid.firstFrame());
    // The chart is built from the beat times the track actually found; the beat text derived from
    // the bpm goes in with them.
    std::variant<BeatChart, BeatChartError> beats = BeatChart::makeOfTrack(texts, track.beats.beatSeconds);
    if (const auto* error = std::get_if<BeatChartError>(&beats)) {
        return failed(error->reason);
    }
    return {0, chartCsv(std::get<BeatChart>(beats)), false};
}

CommandLineExit clickTrackExit(const BeatChart& chart, const QString& path)
{
    // An empty name comes from a form such as "--click-track=", since valueMissing already catches
    // a following option.
    if (path.isEmpty()) {
        return needsFile(QStringLiteral("--click-track"));
    }
    // Rates or charts that the click track refuses are usage errors (status 2), reported before
    // any file is touched.
    if (const std::optional<QString> refusal = clickTrackRefusal(chart)) {
        return usageError(QStringLiteral("--click-track: %1").arg(*refusal));
    }
    // The writer's failure carries its own message and ends with status 1.
    const ClickTrackResult result = writeClickTrack(chart, path);
    if (result.outcome != ClickTrackOutcome::Written) {
        return writeFailure(result.message);
    }
    return {0, {}, false};
}

CommandLineExit xdtsExit(const BeatChart& chart, const QString& title, const QString& path)
{
    // Same order of checks as the click track: name, then refusal, then write.
    if (path.isEmpty()) {
        return needsFile(QStringLiteral("--xdts"));
    }
    if (const std::optional<QString> refusal = xdtsRefusal(chart)) {
        return usageError(QStringLiteral("--xdts: %1").arg(*refusal));
    }
    return savedExit(writeXdts(chart, title, path));
}

CommandLineExit sheetExit(const BeatChart& chart, SheetLayout layout, SheetPaper paper, const QString& title,
                          const QString& path)
{
    // Same order again: the name first, then the sheet's refusal. Both come before any toolkit is
    // started.
    if (path.isEmpty()) {
        return needsFile(QStringLiteral("--sheet"));
    }
    // The pages are laid out before the toolkit exists, so a refused chart never starts it.
    const SheetPages pages(chart, layout, title);
    if (const std::optional<QString> refusal = pages.refusal()) {
        return usageError(QStringLiteral("--sheet: %1").arg(*refusal));
    }
    // The fonts need the toolkit: its headless platform, so that no display is needed, as for the other outputs.
    std::unique_ptr<QGuiApplication> toolkit;
    // A QGuiApplication is created only if the process has none yet. The unique_ptr destroys it
    // when this function returns, after the PDF is written.
    if (QCoreApplication::instance() == nullptr) {
        // These are static because the application keeps the argc and argv it is given for as long
        // as it exists.
        static int argc = 1;
        static char name[] = "tickwright";
        static char* argv[] = {name, nullptr};
        // Must be set before the QGuiApplication is constructed, because the platform is chosen
        // then.
        qputenv("QT_QPA_PLATFORM", headlessPlatformName());
        // The toolkit's own notes (a missing runtime folder, say) are not the program's answer, which is one line.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        toolkit = std::make_unique<QGuiApplication>(argc, argv);
    }
    return savedExit(writeSheetPdf(pages, paper, path));
}

// The option that `argument` spells ("--fps", "-fps", "--fps=24"), if it is one of `names`.
bool spellsOption(const QString& argument, const QSet<QString>& names)
{
    // A lone "-" and "--" are not options: the first is a file name, the second ends the options.
    if (!argument.startsWith(u'-') || argument == QStringLiteral("-") || argument == QStringLiteral("--")) {
        return false;
    }
    // One or two dashes are both accepted, matching the single-dash-as-long-option mode set on the
    // parser.
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    // Cuts at '=' if there is one. Without one, indexOf gives -1 and left(-1) keeps the whole
    // name, so "--fps=24" gives "fps" and "-fps" gives "fps".
    name = name.left(name.indexOf(u'='));
    return names.contains(name);
}

// An option that takes a value followed by another of the options, as in "--click-track --fps 24": the parser would
// take "--fps" as the file and then find 24 unexpected.
std::optional<CommandLineExit> valueMissing(const QStringList& arguments, const QList<QCommandLineOption>& options)
{
    // Every spelling of every option, short names included: "-v" after "--title" counts as an
    // option too.
    QSet<QString> names;
    for (const QCommandLineOption& option : options) {
        for (const QString& name : option.names()) {
            names.insert(name);
        }
    }
    // The last argument is never checked, since nothing follows it for a value to be missing from;
    // a bare "--" stops the scan.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--")) {
            break;
        }
        for (const QCommandLineOption& option : options) {
            const QStringList own = option.names();
            // Skips flags, values attached with '=', and arguments that are not this option.
            if (option.valueName().isEmpty() || arguments[i].contains(u'=') ||
                !spellsOption(arguments[i], QSet<QString>(own.begin(), own.end()))) {
                continue;
            }
            // For example, in "tickwright --click-track --fps 24", "--click-track" is followed by
            // "--fps", so the answer is "--click-track needs the name of the file to write."
            if (spellsOption(arguments[i + 1], names)) {
                const QString name = QStringLiteral("--") + option.names().constLast();
                if (option.valueName() == QStringLiteral("FILE")) {
                    return needsFile(name);
                }
                return usageError(QStringLiteral("%1 needs a value.").arg(name));
            }
        }
    }
    return std::nullopt;
}

// The parser's message with an unknown option named as it was typed ("--frobnicate", not "frobnicate").
QString parseError(const QCommandLineParser& parser, const QStringList& arguments)
{
    // The parser gives unknown names without their dashes.
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty()) {
        return parser.errorText();
    }
    // Finds the first argument that spells the first unknown name and quotes it as typed, cut at
    // '='. So "--frobnicate=3" is reported as '--frobnicate'.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QStringLiteral("--")) {
            break;
        }
        if (spellsOption(argument, {unknown.constFirst()})) {
            return QStringLiteral("Unknown option '%1'.").arg(argument.left(argument.indexOf(u'=')));
        }
    }
    // If no argument before "--" spells it, two dashes are assumed.
    return QStringLiteral("Unknown option '--%1'.").arg(unknown.constFirst());
}

} // namespace

// Decodes each argument in the local 8-bit encoding. An argc of 0 gives an empty list, which
// commandLineExit answers with no exit.
QStringList argumentList(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

// Gives the one file name to open in the window. A name starting with a dash needs "--" before it,
// as in "tickwright -- -take1.wav".
std::optional<QString> soundtrackToOpen(const QStringList& arguments)
{
    // A name alone, as a file manager's "Open with" gives it, or after "--" where it begins with a dash.
    if (arguments.size() == 2 && !arguments.at(1).isEmpty() && !arguments.at(1).startsWith(QLatin1Char('-'))) {
        return arguments.at(1);
    }
    // Exactly "--" and one non-empty name after it.
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--") && !arguments.at(2).isEmpty()) {
        return arguments.at(2);
    }
    return std::nullopt;
}

std::optional<CommandLineExit> commandLineExit(const QStringList& arguments)
{
    // No exit means the window opens. This happens for no arguments and for a lone file name,
    // which the window then opens.
    if (arguments.size() <= 1 || soundtrackToOpen(arguments)) {
        return std::nullopt;
    }
    // The parser's own help and version options would add --help-all, which lists the toolkit's options, and
    // these the program does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    // --chart is also allowed with --soundtrack, where it switches the output from the figures to
    // the track's chart.
    const QCommandLineOption chart(QStringLiteral("chart"),
                                   QStringLiteral("Print the beat chart as CSV on the standard output and exit: a "
                                                  "line a beat with its measure, beat, frame, exact frame, "
                                                  "seconds, timecode, length in frames, seconds+frames and "
                                                  "feet+frames."));
    const QCommandLineOption clickTrack(QStringLiteral("click-track"),
                                        QStringLiteral("Write the click track of the chart to FILE (a WAV, 48 kHz, "
                                                       "16-bit, mono: a frame-long tone at every beat, 800 Hz on "
                                                       "each measure's first) and exit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption xdts(QStringLiteral("xdts"),
                                  QStringLiteral("Write the chart as an XDTS timesheet to FILE, for animation "
                                                 "programs: a track BEAT with each beat's number in its measure, "
                                                 "and exit."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption sheet(QStringLiteral("sheet"),
                                   QStringLiteral("Write the printed timesheet, one row a frame with the beats "
                                                  "marked, as a PDF to FILE and exit."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption sheetLayout(QStringLiteral("sheet-layout"),
                                         QStringLiteral("The sheet's layout: japanese (6 seconds a page, the "
                                                        "default) or western (80 frames, 5 feet, a page)."),
                                         QStringLiteral("LAYOUT"));
    const QCommandLineOption pageSize(QStringLiteral("page-size"),
                                      QStringLiteral("The sheet's paper: A4 (the default), Letter, B4 (JIS, 257 x "
                                                     "364 mm) or A3."),
                                      QStringLiteral("SIZE"));
    const QCommandLineOption title(QStringLiteral("title"),
                                   QStringLiteral("The title of the sheet or the timesheet (default \"Beat chart\")."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption dropFrame(QStringLiteral("drop-frame"),
                                       QStringLiteral("Count the timecode as drop-frame (29.97 and 59.94 fps only)."));
    const QCommandLineOption frameRounding(
        QStringLiteral("frame-rounding"),
        QStringLiteral("Which frame a beat goes on: screen (the frame on screen when it sounds, the default) or "
                       "nearest (the frame nearest to its exact position)."),
        QStringLiteral("HOW"));
    const QCommandLineOption soundtrack(
        QStringLiteral("soundtrack"),
        QStringLiteral("Read the sound file FILE (WAV, FLAC, Ogg Vorbis, Opus, MP3, AAC in .m4a; up to an hour), "
                       "find its steady beat and print, as CSV, its length in seconds, the bpm, the beat in frames "
                       "at --fps, the first beat's time and frame (--first-frame + floor(time x fps)), the number of "
                       "beats and the confidence (0 to 1); with --chart, the beat chart of its beats instead. The "
                       "beat is one steady grid fitted through the onsets of the whole track, at the tempo a "
                       "musician counts (40 to 240 bpm); to check it by ear, lay the click track of that chart "
                       "(the chart window's Save click track...) under the music."),
        QStringLiteral("FILE"));
    const std::vector<ChartOption> inputs = chartOptions();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tickwright, a timing aid for animation directors and animators: a beat in film frames as\n"
                       "beats per minute and back, a metronome, a tap tempo, a pattern preview, a beat chart, and\n"
                       "the beat read from a soundtrack. Started without an option it opens its window, and given\n"
                       "a sound file alone it opens the window and that file's soundtrack window; tickwright(1)\n"
                       "describes it."));
    // These are the outputs of a chart given by --fps and --beat, in the order used to name a
    // clash; --soundtrack is handled apart from them.
    const QCommandLineOption* const outputs[] = {&chart, &clickTrack, &xdts, &sheet};
    // The order here decides the order of the options in the help.
    for (const QCommandLineOption* option :
         {&help, &version, &chart, &clickTrack, &xdts, &sheet, &soundtrack, &sheetLayout, &pageSize, &title}) {
        parser.addOption(*option);
    }
    for (const ChartOption& input : inputs) {
        parser.addOption(input.option);
    }
    parser.addOption(dropFrame);
    parser.addOption(frameRounding);
    // -reverse and the like are the toolkit's words, which are refused as a whole, not read as letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // Every option the parser knows, chart inputs included. valueMissing and the repeat check both
    // rely on this list matching the parser's.
    QList<QCommandLineOption> all{help,       version,     chart,    clickTrack, xdts,      sheet,
                                  soundtrack, sheetLayout, pageSize, title,      dropFrame, frameRounding};
    for (const ChartOption& input : inputs) {
        all.append(input.option);
    }
    // This runs before parse(), which would take the following option as the value and then report
    // a confusing stray argument.
    if (const std::optional<CommandLineExit> missing = valueMissing(arguments, all)) {
        return missing;
    }
    if (!parser.parse(arguments)) {
        return usageError(parseError(parser, arguments));
    }
    // Covers a second file name, or a name together with options, since a lone name was answered
    // at the start.
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    }
    // Once parsing succeeds, --help and --version win over anything else given with them, even a
    // repeated value.
    if (parser.isSet(help)) {
        return CommandLineExit{0, helpText(parser), false};
    }
    if (parser.isSet(version)) {
        return CommandLineExit{0, versionText(), false};
    }
    // One value an option: a script that gives two has a mistake in it, and neither is the one to take.
    for (const QCommandLineOption& option : all) {
        // Flags such as --chart and --drop-frame may repeat harmlessly; only options that take
        // values are checked. So "--fps 24 --fps 25" is refused.
        if (!option.valueName().isEmpty() && parser.values(option).size() > 1) {
            return usageError(QStringLiteral("%1 is given more than once.").arg(optionName(option)));
        }
    }
    // With --soundtrack, the only output allowed is --chart.
    if (parser.isSet(soundtrack)) {
        for (const QCommandLineOption* output : {&clickTrack, &xdts, &sheet}) {
            if (parser.isSet(*output)) {
                return usageError(QStringLiteral("--soundtrack and %1 go one at a time.").arg(optionName(*output)));
            }
        }
        for (const ChartOption& input : inputs) {
            // --beat and --measures are refused here; --beats-per-measure and --first-frame are
            // allowed.
            if ((input.field == BeatChartField::Beat || input.field == BeatChartField::Measures) &&
                parser.isSet(input.option)) {
                return usageError(QStringLiteral("%1 does not go with --soundtrack, which reads the beat from the "
                                                 "track.")
                                      .arg(optionName(input.option)));
            }
        }
        const QString path = parser.value(soundtrack);
        // An empty name comes from "--soundtrack=".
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
            // A fixed valid beat, so any error comes from one of the options actually given.
            texts.beat = QStringLiteral("1");
            std::variant<BeatChart, BeatChartError> made = BeatChart::make(texts);
            if (const auto* error = std::get_if<BeatChartError>(&made)) {
                for (const ChartOption& input : inputs) {
                    if (input.field == error->field) {
                        // The value is quoted as typed, as for a chart's own options.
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
        // Passes the frame rate as the grid reports it, so the track's chart is made with the same
        // text that passed the check.
        return soundtrackExit(path, figures, figures.fpsText(), parser.isSet(chart));
    }
    // Collected in the order of `outputs`. So "--xdts a.xdts --chart" is reported as "--chart and
    // --xdts go one at a time."
    QStringList chosen;
    for (const QCommandLineOption* output : outputs) {
        if (parser.isSet(*output)) {
            chosen.append(optionName(*output));
        }
    }
    if (chosen.size() > 1) {
        return usageError(QStringLiteral("%1 and %2 go one at a time.").arg(chosen[0], chosen[1]));
    }
    if (chosen.isEmpty()) {
        // With no output chosen, any chart input or chart-only option is named as the first stray
        // word.
        std::vector<const QCommandLineOption*> chartWords{&sheetLayout, &pageSize, &title, &dropFrame, &frameRounding};
        for (const ChartOption& input : inputs) {
            chartWords.push_back(&input.option);
        }
        for (const QCommandLineOption* option : chartWords) {
            if (parser.isSet(*option)) {
                return usageError(
                    QStringLiteral("%1 goes with --chart, --click-track, --xdts, --sheet or --soundtrack.")
                        .arg(optionName(*option)));
            }
        }
        // Only "--" is left, which ends options that never came.
        return usageError(QStringLiteral("Unexpected argument '%1'.").arg(arguments.at(1)));
    }
    // Layout and paper mean something only for the PDF sheet.
    for (const QCommandLineOption* option : {&sheetLayout, &pageSize}) {
        if (parser.isSet(*option) && !parser.isSet(sheet)) {
            return usageError(QStringLiteral("%1 goes with --sheet.").arg(optionName(*option)));
        }
    }
    // A title is used only by the sheet and the XDTS timesheet.
    if (parser.isSet(title) && !parser.isSet(sheet) && !parser.isSet(xdts)) {
        return usageError(QStringLiteral("--title goes with --sheet or --xdts."));
    }
    // The default is Screen. The value must be exactly "screen" or "nearest", in lower case.
    FrameRounding rounding = FrameRounding::Screen;
    if (parser.isSet(frameRounding)) {
        const QString how = parser.value(frameRounding);
        if (how == QStringLiteral("nearest")) {
            rounding = FrameRounding::Nearest;
        } else if (how != QStringLiteral("screen")) {
            return usageError(QStringLiteral("--frame-rounding '%1': screen or nearest.").arg(how));
        }
    }
    SheetLayout layout = SheetLayout::Japanese;
    if (parser.isSet(sheetLayout)) {
        // An unknown name gives no layout, and so a usage error that quotes it.
        const std::optional<SheetLayout> named = sheetLayoutNamed(parser.value(sheetLayout));
        if (!named) {
            return usageError(
                QStringLiteral("--sheet-layout '%1': japanese or western.").arg(parser.value(sheetLayout)));
        }
        layout = *named;
    }
    // The default is A4, matching the help.
    SheetPaper paper = SheetPaper::A4;
    if (parser.isSet(pageSize)) {
        const std::optional<SheetPaper> named = sheetPaperNamed(parser.value(pageSize));
        if (!named) {
            return usageError(QStringLiteral("--page-size '%1': A4, Letter, B4 or A3.").arg(parser.value(pageSize)));
        }
        paper = *named;
    }
    // The same default title serves the sheet and the timesheet.
    const QString titleText = parser.isSet(title) ? parser.value(title) : QStringLiteral("Beat chart");

    // The chart is built only after every option's form has been checked, so a bad --page-size is
    // reported before a bad --fps.
    const std::variant<BeatChart, CommandLineExit> made = chartOf(parser, inputs, parser.isSet(dropFrame), rounding);
    if (const auto* error = std::get_if<CommandLineExit>(&made)) {
        return *error;
    }
    const BeatChart& beats = std::get<BeatChart>(made);
    // The CSV goes to the standard output with status 0.
    if (parser.isSet(chart)) {
        return CommandLineExit{0, chartCsv(beats), false};
    }
    if (parser.isSet(xdts)) {
        return xdtsExit(beats, titleText, parser.value(xdts));
    }
    if (parser.isSet(sheet)) {
        return sheetExit(beats, layout, paper, titleText, parser.value(sheet));
    }
    // By now exactly one output is set, so if it is not --chart, --xdts or --sheet, it is
    // --click-track.
    return clickTrackExit(beats, parser.value(clickTrack));
}

} // namespace tickwright
