// SPDX-License-Identifier: MIT
#pragma once

// The command line: --help, --version, and the beat chart (--chart prints it as CSV, --click-track writes its WAV).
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

// No answer for a start without arguments: the window opens. --help and --version give their text and status 0,
// --chart the CSV and status 0, --click-track writes the file and gives no text and status 0; a failed write gives
// a one-line message for the standard error and status 1. A bad, missing or repeated value, a limit passed, an
// unknown option or any other argument gives a one-line message naming the option for the standard error and
// status 2, and nothing is written.
std::optional<CommandLineExit> commandLineExit(const QStringList& arguments);

// Writes the text where it belongs and returns the status to end with.
int printCommandLineExit(const CommandLineExit& exit);

} // namespace tickwright
