// SPDX-License-Identifier: MIT
#pragma once

// The speaker tone as the window's handlers get it: sounded on the tone device, or, where there is no device or
// the device does not answer, a silence of the tone's length and, once per run, a word to the user that the tones
// cannot be heard.

#include "platform/platform.h"
#include "platform/sound/tone_thread.h"

#include <cstdint>
#include <functional>

namespace tickwright {

class SpeakerTone {
public:
    using ShowMessage = std::function<void(const MessageBoxRequest&)>;
    // Holds the thread until the given moment of ToneThread::now().
    using Hold = std::function<void(double until)>;

    // `tones` must outlive this. `showMessage` shows a modal box and returns when the user has closed it; `hold`
    // holds the thread until the given moment.
    SpeakerTone(ToneThread& tones, ShowMessage showMessage, Hold hold = holdUntil);

    // Sounds the tone from `moment` on (steady seconds; one that has passed means at once) and returns when it has
    // ended, whether it could be heard or not, and no more than ToneThread::MarginSeconds later (or when the user
    // has closed a notice). Gives the moment at which it started sounding; a tone that cannot be heard keeps time
    // as if it had, from `moment` or the call, whichever is later. The notices come with the first tone the device
    // cannot play, never before. A device that does not answer one tone in time is not reported yet (a sound
    // server can be slow for a moment); one that is still in that call at the next tone is.
    double sound(int32_t frequencyHz, int32_t durationMs, double moment);

    // Holds the thread until `until` without sound; returns at once when it has passed.
    static void holdUntil(double until);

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
