// SPDX-License-Identifier: MIT
#pragma once

// Reading a sound file as a stream of interleaved float samples, through the system's decoding library (FFmpeg's
// libraries on Linux, Media Foundation on Windows). The music's first sample is sample 0, as an audio editor shows
// it: an encoder's delay and padding (the LAME header of an MP3, the edit list of an .m4a) are taken away.
//
// Not a Platform call: a reader works off the window's thread. One thread opens it, reads it to its end and destroys
// it; another thread may only look at nothing of it (cancelling is the caller's: it stops calling read()).

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

namespace tickwright {

// What keeps a file from being read, each kind with its one sentence.
enum class SoundFileProblem {
    Missing,    // no such file
    Folder,     // a folder, not a file
    Unreadable, // the user may not read it
    Empty,      // 0 bytes
    NotSound,   // text, an image, a video without sound, or a sound format that is not read
    Damaged,    // it begins as a sound file but cannot be decoded
    CutShort,   // it ends before its header says it does
    TooLong,    // over an hour
    OutOfRange, // a sample rate outside 8 to 192 kHz, or more than 8 channels
    Changed,    // it changed or vanished while it was read
};

struct SoundFileFailure {
    SoundFileProblem problem = SoundFileProblem::Damaged;
    QString reason; // one sentence without the file's name, as "The file is empty."

    friend bool operator==(const SoundFileFailure&, const SoundFileFailure&) = default;
};

// The limits of what is read, each for a reason of its own.
namespace SoundFileLimits {
// From the telephone's rate to the studio's highest.
inline constexpr int LowestRate = 8000;
inline constexpr int HighestRate = 192000;
// 7.1 surround.
inline constexpr int MostChannels = 8;
// A scene's or a film's soundtrack; longer files are refused before they are decoded where their length is known,
// and as soon as the hour has been decoded where it is not.
inline constexpr double LongestSeconds = 3600.0;
} // namespace SoundFileLimits

// The frames read into a block, or why no more can be read.
using SoundFileRead = std::variant<int64_t, SoundFileFailure>;

class SoundFileReader {
public:
    virtual ~SoundFileReader() = default;

    // Opens `path` and reads its header; blocks for as long as that takes (milliseconds, a network share's latency).
    // On failure nothing else may be called.
    virtual std::optional<SoundFileFailure> open(const QString& path) = 0;

    // After a successful open(): samples a second (LowestRate..HighestRate), channels (1..MostChannels), and the
    // length in frames as the file states it, or -1 where it states none. The frames read may differ a little.
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    virtual int64_t lengthFrames() const = 0;

    // Decodes the next frames into `block`, interleaved, channels() samples a frame, each within -1..1 as the file
    // holds it, up to block.size() / channels() frames. Gives the frames written, 0 at the end of the file (then
    // every later call gives 0), or the failure that ends the reading: a file cut short, damaged past a point,
    // changed or vanished meanwhile, or longer than an hour. Blocks while it decodes; never holds the whole file.
    virtual SoundFileRead read(std::span<float> block) = 0;
};

// The reader of this system's decoding library.
std::unique_ptr<SoundFileReader> makeSystemSoundFileReader();

// The file dialog's filter of the files the readers take, as "Sound files (*.wav *.flac ...)".
QString soundFileFilter();

} // namespace tickwright
