// SPDX-License-Identifier: MIT
#include "tempo/export/standard_output.h"

#include <QFile>
#include <cstdio>
#include <unistd.h>

namespace tickwright {

bool openStandardOutput(QFile& file)
{
    std::fflush(stdout); // what was printed before goes first
    return file.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
}

} // namespace tickwright
