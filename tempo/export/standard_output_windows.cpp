// SPDX-License-Identifier: MIT
#include "tempo/export/standard_output.h"

#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace tickwright {

bool openStandardOutput(QFile& file)
{
    std::fflush(stdout);
    // The C library's standard output turns every LF into CR LF unless told the bytes are binary.
    _setmode(_fileno(stdout), _O_BINARY);
    return file.open(_fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
}

} // namespace tickwright
