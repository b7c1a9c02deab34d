// SPDX-License-Identifier: MIT
#pragma once

// What every system's reader does the same way once its library decodes: the samples decoded and not yet handed
// out, the frames an encoder put before the music that the library leaves in, the stated length that ends the
// track (a decoder's last packet may run past it), the hour's bound, and the checks at the end (the file changed
// meanwhile, nothing decoded, cut short). A system's reader opens the file with its library, then decodes on
// demand into the pending samples.

#include "platform/media/sound_file_checks.h"
#include "platform/media/sound_file_reader.h"

#include <vector>

namespace tickwright {

class DecodedSoundFileReader : public SoundFileReader {
public:
    int sampleRate() const final { return m_rate; }
    int channels() const final { return m_channels; }
    int64_t lengthFrames() const final { return m_length; }
    SoundFileRead read(std::span<float> block) final;

protected:
    // The start of each open(): takes the file's size and time of change, and forgets any file read before.
    void watch(const QString& path);
    // Once the library has opened the file: its format, its stated length (-1: none), and the frames at its start
    // to drop (an encoder's delay that the library does not take away).
    void startReading(int rate, int channels, int64_t lengthFrames, int64_t skipFrames = 0);
    void setLength(int64_t lengthFrames) { m_length = lengthFrames; }

    // Decodes until some samples are pending or the stream has ended (endOfStream()); a failure ends the reading.
    // Called only while none are pending.
    virtual std::optional<SoundFileFailure> decodeMore() = 0;
    // The problem of a file that ended before a single frame was decoded and states no length.
    virtual SoundFileProblem nothingDecoded() const { return SoundFileProblem::NotSound; }
    // Lets go of the library's objects; called at the end of the reading and on a failure.
    virtual void close() = 0;

    // `samples` more pending samples at the end of those waiting, for the decoder to write; keepPending() then
    // keeps those it wrote.
    float* growPending(size_t samples);
    void keepPending(size_t samples) { m_pending.resize(samples); }
    size_t pendingSamples() const { return m_pending.size() - m_pendingAt; }
    bool hasPending() const { return m_pendingAt < m_pending.size(); }
    void endOfStream() { m_ended = true; }
    bool ended() const { return m_ended; }
    int64_t decodedFrames() const { return m_decoded; }
    bool fileChanged() const { return m_watch.changed(); }

private:
    std::optional<SoundFileFailure> finishReading() const;

    SoundFileWatch m_watch;
    int m_rate = 0;
    int m_channels = 0;
    int64_t m_length = -1;
    int64_t m_decoded = 0;
    int64_t m_skip = 0;
    bool m_reading = false;
    bool m_ended = false;
    std::vector<float> m_pending;
    size_t m_pendingAt = 0;
};

} // namespace tickwright
