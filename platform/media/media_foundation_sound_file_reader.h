// SPDX-License-Identifier: MIT
#pragma once

// The reader on Media Foundation: its source reader finds the stream and decodes it, and hands over 32-bit float
// at the file's own rate and channels. Under Wine, Media Foundation decodes through the host's GStreamer.

#include "platform/media/sound_file_checks.h"
#include "platform/media/sound_file_reader.h"

#include <vector>

struct IMFSourceReader;

namespace tickwright {

class MediaFoundationSoundFileReader final : public SoundFileReader {
public:
    MediaFoundationSoundFileReader() = default;
    ~MediaFoundationSoundFileReader() override;
    MediaFoundationSoundFileReader(const MediaFoundationSoundFileReader&) = delete;
    MediaFoundationSoundFileReader& operator=(const MediaFoundationSoundFileReader&) = delete;

    std::optional<SoundFileFailure> open(const QString& path) override;
    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    int64_t lengthFrames() const override { return m_length; }
    SoundFileRead read(std::span<float> block) override;

private:
    // Reads samples until some are waiting or the stream has ended; a failure ends it.
    std::optional<SoundFileFailure> decodeMore();
    std::optional<SoundFileFailure> finishReading();
    void close();

    SoundFileWatch m_watch;
    IMFSourceReader* m_reader = nullptr;
    bool m_comStarted = false;
    bool m_mediaFoundationStarted = false;
    int m_rate = 0;
    int m_channels = 0;
    int64_t m_length = -1;
    int64_t m_decoded = 0;
    bool m_ended = false;
    std::vector<float> m_pending;
    size_t m_pendingAt = 0;
};

} // namespace tickwright
