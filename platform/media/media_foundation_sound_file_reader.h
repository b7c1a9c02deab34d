// SPDX-License-Identifier: MIT
#pragma once

// The reader on Media Foundation: its source reader finds the stream and decodes it, and hands over 32-bit float
// at the file's own rate and channels. Under Wine, Media Foundation decodes through the host's GStreamer.

#include "platform/media/decoded_sound_file_reader.h"

struct IMFSourceReader;

namespace tickwright {

class MediaFoundationSoundFileReader final : public DecodedSoundFileReader {
public:
    MediaFoundationSoundFileReader() = default;
    ~MediaFoundationSoundFileReader() override;
    MediaFoundationSoundFileReader(const MediaFoundationSoundFileReader&) = delete;
    MediaFoundationSoundFileReader& operator=(const MediaFoundationSoundFileReader&) = delete;

    std::optional<SoundFileFailure> open(const QString& path) override;

private:
    // Reads samples until some are waiting or the stream has ended; a failure ends it.
    std::optional<SoundFileFailure> decodeMore() override;
    void close() override;

    IMFSourceReader* m_reader = nullptr;
    bool m_comStarted = false;
    bool m_mediaFoundationStarted = false;
    int m_rate = 0;
    int m_channels = 0;
};

} // namespace tickwright
