// SPDX-License-Identifier: MIT
#pragma once

// What every system's reader checks the same way: the path before it is handed to the library, the format it
// states, the length decoded so far, and whether the file changed while it was read.

#include "platform/media/sound_file_reader.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <optional>

namespace tickwright {

SoundFileFailure soundFileFailure(SoundFileProblem problem);

// A missing file, a folder, a file the user may not read, an empty one; nothing when it may be handed on.
std::optional<SoundFileFailure> checkSoundFilePath(const QString& path);

// A rate, channel count and stated length (-1: none) beyond the limits. A file far too small for the length its
// header states (a WAV header claiming 2^32 frames before a few bytes) is cut short, not too long.
std::optional<SoundFileFailure> checkSoundFormat(int sampleRate, int channels, int64_t lengthFrames, int64_t fileBytes);

// A WAV whose data chunk says it holds more bytes than follow it (cut short, or a header claiming 2^32 frames before
// a few bytes): the libraries read what there is and guess a length, so the header is read here. Nothing for a file
// that is not a WAV. Leaves the file where it was.
std::optional<SoundFileFailure> checkWavDataLength(QIODevice& file);

// The frames an hour is at `sampleRate`, and a little more: a track stated as an hour long may decode a few
// frames longer.
int64_t mostSoundFrames(int sampleRate);

// Whether the decoded length falls short of the stated one by more than a decoder's rounding: a file cut short.
bool endsBeforeStatedLength(int64_t decodedFrames, int64_t statedFrames, int sampleRate);

// The file's size and time of change when it was opened, to tell at the end of the reading whether it was
// replaced, shortened or removed meanwhile.
class SoundFileWatch {
public:
    void take(const QString& path);
    bool changed() const;

private:
    QString m_path;
    int64_t m_size = -1;
    QDateTime m_modified;
};

} // namespace tickwright
