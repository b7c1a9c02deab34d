// SPDX-License-Identifier: MIT
#pragma once

// The standard output as a file for bytes, on each system.

class QFile;

namespace tickwright {

// Opens `file` on the program's standard output, unbuffered and in binary, so that a WAV or a PDF goes through a
// pipe as it is. False when there is none (the reason in file.errorString()).
bool openStandardOutput(QFile& file);

} // namespace tickwright
