// SPDX-License-Identifier: MIT
#pragma once

// The command line: --help, --version, the beat chart (--chart prints it as CSV, --click-track writes its WAV), and
// the beat of a soundtrack (--soundtrack prints its figures, or with --chart the chart of its beats).
// Each is answered before the toolkit starts, so it works where no display can be opened (a terminal over ssh, a
// package build, a render farm's script).

#include <QString>
#include <QStringList>
#include <optional>

namespace tickwright {

// What the program prints and the status it ends with, instead of opening its window.
struct CommandLineExit {
    int status = 0;
    QString text;
    bool toStandardError = false;
};

// The arguments as main() received them, the program's name first.
QStringList argumentList(int argc, const char* const* argv);

// The sound file to open in the soundtrack window when the program is given its name alone (`tickwright FILE`, or
// `tickwright -- FILE`), as a desktop's "Open with" starts it; nothing otherwise.
std::optional<QString> soundtrackToOpen(const QStringList& arguments);

// No answer for a start without arguments, or with a sound file's name alone: the window opens. --help and --version
// give their text and status 0,
// --chart the CSV and status 0, --click-track writes the file and gives no text and status 0; a failed write gives
// a one-line message for the standard error and status 1. --soundtrack reads the file and prints its figures (or
// its chart) and status 0; a file that cannot be read or holds no steady beat gives one line naming the file and
// the reason, and status 1. A bad, missing or repeated value, a limit passed, an
// unknown option or any other argument gives a one-line message naming the option for the standard error and
// status 2, and nothing is written.
std::optional<CommandLineExit> commandLineExit(const QStringList& arguments);

// Writes the text where it belongs and returns the status to end with.
int printCommandLineExit(const CommandLineExit& exit);

} // namespace tickwright
