// SPDX-License-Identifier: MIT
#pragma once

// What the user is told when the tones cannot be heard: once per run for each kind of fault, from the window's own
// loop, never from inside the beats, which go on meanwhile; and, once a stream takes frames again, that the fault
// told is over, so that its notice goes.

#include "platform/platform.h"
#include "platform/sound/tone_thread.h"

#include <optional>

namespace tickwright {

class SoundNotices {
public:
    // `tones` must outlive this.
    explicit SoundNotices(ToneThread& tones) : m_tones(tones) {}

    // The next word for the user, or nothing: the faults the tone thread has met, each kind told once, and the word
    // that the sound is back after a notice given.
    std::optional<SoundNotice> take();

private:
    ToneThread& m_tones;
    bool m_toldNoDevice = false;
    bool m_toldNotAnswering = false;
    bool m_noticeOut = false; // a notice was given, and no word since that its fault is over
};

// What the user is told when the first beat cannot be sounded.
MessageBoxRequest noSoundDeviceNotice();

// What the user is told when the sound device stops answering.
MessageBoxRequest soundDeviceNotAnsweringNotice();

} // namespace tickwright
