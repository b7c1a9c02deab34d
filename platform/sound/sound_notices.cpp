// SPDX-License-Identifier: MIT
#include "platform/sound/sound_notices.h"

#include <QStringLiteral>
#include <utility>

namespace tickwright {

// Builds the two fault notices and turns the tone thread's faults into at most one word for the
// user per call of take(). take() drains faults until one needs telling. Over gives a word that
// the sound is back only while a notice is out. NoDevice and each other kind are told once per
// SoundNotices object, and setting m_noticeOut lets the next Over close that notice. Faults
// already told are taken and skipped.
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

std::optional<SoundNotice> SoundNotices::take()
{
    while (const std::optional<ToneThread::Fault> fault = m_tones.takeFault()) {
        // exchange clears m_noticeOut, so a second Over with no new notice between is swallowed.
        if (*fault == ToneThread::Fault::Over) {
            if (std::exchange(m_noticeOut, false)) {
                return SoundNotice{{}, true};
            }
            continue;
        }
        // Any fault that is neither Over nor NoDevice counts as the device not answering.
        bool& told = *fault == ToneThread::Fault::NoDevice ? m_toldNoDevice : m_toldNotAnswering;
        if (!told) {
            told = true;
            m_noticeOut = true;
            return SoundNotice{
                *fault == ToneThread::Fault::NoDevice ? noSoundDeviceNotice() : soundDeviceNotAnsweringNotice(), false};
        }
    }
    return std::nullopt;
}

} // namespace tickwright
