// SPDX-License-Identifier: MIT
#pragma once

// The command line. The program takes only --help and --version; both are answered before the toolkit starts, so
// they work where no display can be opened (a terminal over ssh, a package build).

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

// No answer for a start without arguments: the window opens. --help and --version give their text and status 0;
// any other argument a one-line message for the standard error and status 2.
std::optional<CommandLineExit> commandLineExit(const QStringList& arguments);

// Writes the text where it belongs and returns the status to end with.
int printCommandLineExit(const CommandLineExit& exit);

} // namespace tickwright
