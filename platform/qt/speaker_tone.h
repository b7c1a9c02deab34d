#pragma once

// The speaker tone as the window's handlers get it: sounded on the tone device, or, where there is no device, a
// silence of the tone's length and, once per run, a word to the user that the tones cannot be heard.

#include "platform/platform.h"
#include "platform/qt/tone_device.h"

#include <cstdint>
#include <functional>

namespace tickwright {

class SpeakerTone {
public:
    using ShowMessage = std::function<void(const MessageBoxRequest&)>;
    using Hold = std::function<void(int32_t durationMs)>;

    // `device` must outlive this. `showMessage` shows a modal box and returns when the user has closed it; `hold`
    // holds the thread for the given milliseconds.
    SpeakerTone(ToneDevice& device, ShowMessage showMessage, Hold hold = holdFor);

    // Returns when the tone has ended, whether it could be heard or not. The notice comes with the first tone the
    // device cannot play, never before: the device is primed at start-up without a word.
    void sound(int32_t frequencyHz, int32_t durationMs);

private:
    ToneDevice& m_device;
    ShowMessage m_showMessage;
    Hold m_hold;
    bool m_told = false;
};

// What the user is told when the first tone cannot be sounded.
MessageBoxRequest noSoundDeviceNotice();

} // namespace tickwright
