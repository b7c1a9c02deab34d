// SPDX-License-Identifier: MIT
#pragma once

// The encoder's delay and padding of an MP3, as its first frame's Xing or Info header and the LAME extension after
// it state them: for a decoding library that hands out the frames as they decode, silence and all.

#include <QIODevice>
#include <cstdint>
#include <optional>

namespace tickwright {

struct Mp3Gapless {
    int sampleRate = 0;
    // The frames a decoder gives before the music's first sample: the encoder's delay and the decoder's own
    // (529 frames, as LAME's and FFmpeg's decoders count it).
    int64_t skipFrames = 0;
    // The music's length in frames, the delay and padding taken away; -1 where the header gives no frame count.
    int64_t lengthFrames = -1;
    // The frames the audio frames decode to, delay and padding and all (the header's own frame, silent and there for
    // the header alone, left out); -1 where the header gives no frame count.
    int64_t wholeFrames = -1;
};

// Reads the start of `file` (an ID3v2 tag, then the first MPEG audio frame); nothing where it is not an MP3 with a
// LAME or Lavc header. Leaves the file where it was.
std::optional<Mp3Gapless> readMp3Gapless(QIODevice& file);

} // namespace tickwright
