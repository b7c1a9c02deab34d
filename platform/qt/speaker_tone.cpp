/*
 * Plays each tone on the device; when the device fails, it holds the thread for the tone's length
 * instead, and the first failure also shows a notice to the user.
 */
#include "platform/qt/speaker_tone.h"

#include <QStringLiteral>
#include <utility>

namespace tickwright {

MessageBoxRequest noSoundDeviceNotice()
{
    return {QStringLiteral("No sound device was found, so Tickwright cannot sound its tones.\r\n"
                           "It goes on keeping time silently. Check that a sound card is connected, switched on and "
                           "not muted: the tones come back as soon as the device can be used."),
            MessageButtons::Ok, MessageIcon::None, std::nullopt};
}

SpeakerTone::SpeakerTone(ToneDevice& device, ShowMessage showMessage, Hold hold)
    : m_device(device), m_showMessage(std::move(showMessage)), m_hold(std::move(hold))
{
}

void SpeakerTone::sound(int32_t frequencyHz, int32_t durationMs)
{
    // A zero or negative length neither plays nor holds.
    if (durationMs <= 0 || m_device.play(frequencyHz, durationMs)) {
        return;
    }
    // The flag is set before the modal box, so the notice is shown once per object.
    if (!m_told) {
        m_told = true;
        m_showMessage(noSoundDeviceNotice());
    }
    // The full length is held even after the user closes the notice.
    m_hold(durationMs);
}

} // namespace tickwright
