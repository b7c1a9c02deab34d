// SPDX-License-Identifier: MIT
#pragma once

// Sound files for the tests of the readers, made at test time: a WAV written here, and every other format encoded
// from it by the ffmpeg command-line tool.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tickwright::testing {

// A 16-bit stereo WAV of `seconds` at `rate` whose only sound is a 3 kHz click of 2 ms starting at `clickFrame`.
void writeClickWav(const QString& path, int rate, int channels, double seconds, int64_t clickFrame);

// Runs `ffmpeg -y -v error -i <input> <arguments> <output>`; false when it fails or is not installed.
bool ffmpegEncode(const QString& input, const QStringList& arguments, const QString& output);
bool ffmpegAvailable();

} // namespace tickwright::testing
