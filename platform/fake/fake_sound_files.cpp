// SPDX-License-Identifier: MIT
#include "platform/fake/fake_sound_files.h"

#include "platform/media/sound_file_checks.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace tickwright {

// Reader over one FakeSoundFile, copied out of the registry at open() so a later add() for the
// same path leaves an open reader unchanged. It counts every open and every block in the
// registry's atomics, which tests read from any thread.
class FakeSoundFileReader final : public SoundFileReader {
public:
    explicit FakeSoundFileReader(FakeSoundFiles& files) : m_files(files) {}

    std::optional<SoundFileFailure> open(const QString& path) override
    {
        // Counted before any check, so opens of missing or failing files count too.
        ++m_files.m_opens;
        std::optional<FakeSoundFile> file = m_files.find(path);
        if (!file) {
            return soundFileFailure(SoundFileProblem::Missing);
        }
        if (file->openFailure) {
            return file->openFailure;
        }
        // A statedFrames of -2 takes the real frame count; -1 passes through as no stated length.
        const int64_t stated = file->statedFrames == -2 ? file->frames : file->statedFrames;
        if (auto failure = checkSoundFormat(file->rate, file->channels, stated, 1 << 30)) {
            return failure;
        }
        // The reader's file, length and position change only after every check passes.
        m_file = std::move(*file);
        m_stated = stated;
        m_at = 0;
        return std::nullopt;
    }

    int sampleRate() const override { return m_file ? m_file->rate : 0; }
    int channels() const override { return m_file ? m_file->channels : 0; }
    int64_t lengthFrames() const override { return m_stated; }

    SoundFileRead read(std::span<float> block) override
    {
        // Before a successful open, or after a failure has dropped the file, a read gives zero
        // frames.
        if (!m_file) {
            return int64_t{0};
        }
        ++m_files.m_blocks;
        if (m_file->blockDelay.count() > 0) {
            std::this_thread::sleep_for(m_file->blockDelay);
        }
        const int channels = m_file->channels;
        // Whole frames only, and no more than remain: a block of 1000 floats in stereo with 100
        // frames left gives min(500, 100) = 100.
        int64_t frames = std::min<int64_t>(static_cast<int64_t>(block.size()) / channels, m_file->frames - m_at);
        if (m_file->failAfter) {
            // With failAfter at 300 and 256 frames read, this block gives 44 frames and the next
            // read fails. The file is then dropped, so reads after the failure give zero frames.
            const int64_t left = m_file->failAfter->first - m_at;
            if (left <= 0) {
                SoundFileFailure failure = m_file->failAfter->second;
                m_file.reset();
                return failure;
            }
            frames = std::min(frames, left);
        }
        for (int64_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                block[static_cast<size_t>(i * channels + c)] = m_file->sample ? m_file->sample(m_at + i, c) : 0.0f;
            }
        }
        m_at += frames;
        // Checked after the block is filled and counted, so the frames past the bound are written
        // but reported as TooLong.
        if (m_at > mostSoundFrames(m_file->rate)) {
            m_file.reset();
            return soundFileFailure(SoundFileProblem::TooLong);
        }
        return frames;
    }

private:
    FakeSoundFiles& m_files;
    std::optional<FakeSoundFile> m_file;
    int64_t m_stated = -1;
    int64_t m_at = 0;
};

std::function<float(int64_t, int)> fakeClicks(double bpm, double firstBeat, int rate)
{
    // The channel is ignored, so every channel carries the same click.
    return [bpm, firstBeat, rate](int64_t frame, int) -> float {
        const double seconds = static_cast<double>(frame) / rate - firstBeat;
        if (seconds < 0.0) {
            return 0.0f;
        }
        const double beat = 60.0 / bpm;
        // The time since the last beat: at 120 bpm a beat is 0.5 s, so 0.505 s past firstBeat
        // gives since = 0.505 - 1 * 0.5 = 0.005, inside the 10 ms burst.
        const double since = seconds - std::floor(seconds / beat) * beat;
        if (since >= 0.010) {
            return 0.0f;
        }
        // The sine is 0 at since = 0, so each click's first frame is silent, and exp(-400 t) has
        // fallen to about 0.018 by 10 ms.
        return static_cast<float>(0.8 * std::exp(-since * 400.0) * std::sin(2.0 * std::numbers::pi * 1000.0 * since));
    };
}

void FakeSoundFiles::add(const QString& path, FakeSoundFile file)
{
    const std::lock_guard lock(m_mutex);
    // Adding a path again replaces its file.
    m_files[path] = std::move(file);
}

std::optional<FakeSoundFile> FakeSoundFiles::find(const QString& path) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(path);
    if (found == m_files.end()) {
        return std::nullopt;
    }
    // A copy, so the reader uses it without holding the lock.
    return found->second;
}

std::unique_ptr<SoundFileReader> FakeSoundFiles::reader()
{
    // The reader keeps a reference to this registry, which must outlive it.
    return std::make_unique<FakeSoundFileReader>(*this);
}

} // namespace tickwright
