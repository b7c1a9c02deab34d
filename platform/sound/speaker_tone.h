// SPDX-License-Identifier: MIT
#pragma once

// The speaker tone as the window's handlers get it: sounded on the tone device, or, where there is no device or
// the device does not answer, a silence of the tone's length and, once per run, a word to the user that the tones
// cannot be heard.

#include "platform/platform.h"
#include "platform/sound/tone_thread.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace tickwright {

class SpeakerTone {
public:
    using ShowMessage = std::function<void(const MessageBoxRequest&)>;
    using Hold = std::function<void(std::chrono::steady_clock::time_point until)>;

    // `tones` must outlive this. `showMessage` shows a modal box and returns when the user has closed it; `hold`
    // holds the thread until the given moment.
    SpeakerTone(ToneThread& tones, ShowMessage showMessage, Hold hold = holdUntil);

    // Returns when the tone has ended, whether it could be heard or not, and no more than ToneThread::Margin later
    // (or when the user has closed a notice). The notices come with the first tone the device cannot play, never
    // before: the device is primed at start-up without a word. A device that does not answer one tone in time is
    // not reported yet (a sound server can be slow for a moment); one that is still in that call at the next tone
    // is.
    void sound(int32_t frequencyHz, int32_t durationMs);

private:
    void tellOnce(bool& told, const MessageBoxRequest& notice);

    ToneThread& m_tones;
    ShowMessage m_showMessage;
    Hold m_hold;
    bool m_toldNoDevice = false;
    bool m_toldNotAnswering = false;
};

// What the user is told when the first tone cannot be sounded.
MessageBoxRequest noSoundDeviceNotice();

// What the user is told when the sound device stops answering.
MessageBoxRequest soundDeviceNotAnsweringNotice();

} // namespace tickwright
