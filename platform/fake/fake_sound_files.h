// SPDX-License-Identifier: MIT
#pragma once

// Sound files for tests, made of functions instead of bytes: each path names a track's format, its samples, and
// how its reading goes (a failure at open or after some frames, a delay a block, a stated length that differs).
// Readers made by reader() read them as the system's reader reads a file, on any thread.

#include "platform/media/sound_file_reader.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tickwright {

struct FakeSoundFile {
    int rate = 48000;
    int channels = 2;
    int64_t frames = 0;
    // The sample of `channel` at `frame`; silence when unset.
    std::function<float(int64_t frame, int channel)> sample = {};
    int64_t statedFrames = -2; // -2: the same as frames; -1: none stated
    std::optional<SoundFileFailure> openFailure = {};
    // A failure after this many frames have been read (a file that shrinks, a damaged stretch).
    std::optional<std::pair<int64_t, SoundFileFailure>> failAfter = {};
    // Held at every block, as a slow disk or share would: the tests of progress and Cancel.
    std::chrono::milliseconds blockDelay{0};
};

// A beat of short clicks: a decaying 1 kHz burst of 10 ms at every beat from `firstBeat` seconds, `bpm` apart.
std::function<float(int64_t, int)> fakeClicks(double bpm, double firstBeat, int rate);

class FakeSoundFiles {
public:
    void add(const QString& path, FakeSoundFile file);
    // A reader of these files: a path not added does not exist.
    std::unique_ptr<SoundFileReader> reader();
    // How many readers were opened, and how many blocks were read in all (from any thread).
    int opens() const { return m_opens.load(); }
    int64_t blocks() const { return m_blocks.load(); }

private:
    friend class FakeSoundFileReader;
    std::optional<FakeSoundFile> find(const QString& path) const;

    mutable std::mutex m_mutex;
    std::map<QString, FakeSoundFile> m_files;
    std::atomic<int> m_opens{0};
    std::atomic<int64_t> m_blocks{0};
};

} // namespace tickwright
