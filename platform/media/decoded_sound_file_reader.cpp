// SPDX-License-Identifier: MIT
#include "platform/media/decoded_sound_file_reader.h"

#include <algorithm>
#include <cstring>

namespace tickwright {

void DecodedSoundFileReader::watch(const QString& path)
{
    // Stops reading first, so a read() between watch() and startReading() gives zero frames.
    m_reading = false;
    m_watch.take(path);
}

void DecodedSoundFileReader::startReading(int rate, int channels, int64_t lengthFrames, int64_t skipFrames)
{
    m_rate = rate;
    m_channels = channels;
    m_length = lengthFrames;
    // A negative skip counts as none.
    m_skip = std::max<int64_t>(0, skipFrames);
    m_decoded = 0;
    m_ended = false;
    m_pending.clear();
    m_pendingAt = 0;
    m_reading = true;
}

float* DecodedSoundFileReader::growPending(size_t samples)
{
    const size_t start = m_pending.size();
    m_pending.resize(start + samples);
    // The pointer is good only until the pending samples are resized again.
    return m_pending.data() + start;
}

std::optional<SoundFileFailure> DecodedSoundFileReader::finishReading() const
{
    // Checked first: a file changed during the reading is reported as such, even if it also ended
    // early.
    if (m_watch.changed()) {
        return soundFileFailure(SoundFileProblem::Changed);
    }
    if (m_decoded == 0) {
        // A header that says the file holds sound, and none after it: cut short before the sound.
        return soundFileFailure(m_length > 0 ? SoundFileProblem::CutShort : nothingDecoded());
    }
    if (endsBeforeStatedLength(m_decoded, m_length, m_rate)) {
        return soundFileFailure(SoundFileProblem::CutShort);
    }
    return std::nullopt;
}

SoundFileRead DecodedSoundFileReader::read(std::span<float> block)
{
    if (!m_reading || m_channels <= 0) {
        return int64_t{0};
    }
    const auto channels = static_cast<size_t>(m_channels);
    // Rounded down to whole frames: 1001 floats in stereo ask for 1000.
    size_t wanted = block.size() / channels * channels;
    // The stated length ends the track: a decoder's last packet may run past it (the last AAC packet of an .m4a,
    // past the end its edit list sets).
    if (m_length > 0) {
        const int64_t left = std::max<int64_t>(0, m_length - m_decoded);
        // Length 1000 with 990 decoded leaves 10 frames: 20 samples in stereo.
        wanted = std::min(wanted, static_cast<size_t>(left) * channels);
        if (left == 0) {
            // Pending samples past the stated end are dropped, so this read gives zero frames and
            // the reading ends below.
            m_ended = true;
            m_pending.clear();
            m_pendingAt = 0;
        }
    }
    size_t written = 0;
    while (written < wanted) {
        if (!hasPending()) {
            if (m_ended) {
                break;
            }
            // Cleared only once everything pending is used, so decodeMore() always starts with an
            // empty buffer.
            m_pending.clear();
            m_pendingAt = 0;
            if (auto failure = decodeMore()) {
                m_reading = false;
                close();
                return *failure;
            }
            const bool decoded = hasPending();
            // The encoder's delay, as it comes.
            const auto skipped = std::min(static_cast<size_t>(m_skip), pendingSamples() / channels);
            m_pendingAt += skipped * channels;
            m_skip -= static_cast<int64_t>(skipped);
            if (!decoded) {
                // Nothing came, and nothing will.
                break;
            }
            // A batch that was skipped whole loops back and decodes more.
            continue;
        }
        const size_t count = std::min(wanted - written, m_pending.size() - m_pendingAt);
        std::memcpy(block.data() + written, m_pending.data() + m_pendingAt, count * sizeof(float));
        m_pendingAt += count;
        written += count;
    }
    const auto frames = static_cast<int64_t>(written / channels);
    m_decoded += frames;
    // Checked after counting this block, whose samples are already copied.
    if (m_decoded > mostSoundFrames(m_rate)) {
        m_reading = false;
        close();
        return soundFileFailure(SoundFileProblem::TooLong);
    }
    // Zero frames ends the reading: the end checks run, the library's objects are released, and a
    // clean end gives 0.
    if (frames == 0) {
        auto failure = finishReading();
        m_reading = false;
        close();
        if (failure) {
            return *failure;
        }
    }
    return frames;
}

} // namespace tickwright
