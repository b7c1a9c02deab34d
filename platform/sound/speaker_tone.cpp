// SPDX-License-Identifier: MIT
#include "platform/sound/speaker_tone.h"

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

MessageBoxRequest soundDeviceNotAnsweringNotice()
{
    return {QStringLiteral("The sound device stopped answering, so Tickwright cannot sound its tones.\r\n"
                           "It goes on keeping time silently. The sound server may be busy or hung: the tones come "
                           "back as soon as the device answers again."),
            MessageButtons::Ok, MessageIcon::None, std::nullopt};
}

SpeakerTone::SpeakerTone(ToneThread& tones, ShowMessage showMessage, Hold hold)
    : m_tones(tones), m_showMessage(std::move(showMessage)), m_hold(std::move(hold))
{
}

void SpeakerTone::tellOnce(bool& told, const MessageBoxRequest& notice)
{
    if (!told) {
        told = true;
        m_showMessage(notice);
    }
}

void SpeakerTone::sound(int32_t frequencyHz, int32_t durationMs)
{
    if (durationMs <= 0) {
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    switch (m_tones.play(frequencyHz, durationMs)) {
    case ToneThread::Outcome::Played:
        return;
    case ToneThread::Outcome::NoDevice:
        tellOnce(m_toldNoDevice, noSoundDeviceNotice());
        break;
    case ToneThread::Outcome::Stuck:
        tellOnce(m_toldNotAnswering, soundDeviceNotAnsweringNotice());
        break;
    case ToneThread::Outcome::Late:
        break;
    }
    // Whatever time the device took counts towards the tone's length.
    m_hold(end);
}

} // namespace tickwright
