// SPDX-License-Identifier: MIT
// The answer to the command line on a system where every program has its standard output and error.
#include "app/command_line/command_line.h"

#include <cstdio>

namespace tickwright {

int printCommandLineExit(const CommandLineExit& exit)
{
    std::FILE* stream = exit.toStandardError ? stderr : stdout;
    std::fputs(exit.text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
    return exit.status;
}

} // namespace tickwright
