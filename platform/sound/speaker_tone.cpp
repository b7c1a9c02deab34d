// SPDX-License-Identifier: MIT
#include "platform/sound/speaker_tone.h"

#include <QStringLiteral>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace tickwright {

// Sounds a tone through ToneThread and, when it cannot be heard, keeps time with a silence of its
// length, telling the user once per kind of fault. sound() branches on the thread's outcome. A
// played tone holds until its placed start plus its length. Every other outcome holds from
// `asked`, so the caller's beats move on as if the tone had sounded. The notice box blocks until
// closed, and the hold after it returns at once when that took longer than the tone.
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

double SpeakerTone::sound(int32_t frequencyHz, int32_t durationMs, double moment)
{
    // Taken before play() so that any time the device takes falls inside the hold. Example: moment
    // 10.0, now 10.2 gives asked 10.2.
    const double asked = std::max(moment, ToneThread::now());
    // A zero or negative length plays nothing and holds nothing.
    if (durationMs <= 0) {
        return asked;
    }
    const double length = durationMs / 1000.0;
    const ToneThread::Placed placed = m_tones.play(frequencyHz, durationMs, moment);
    switch (placed.outcome) {
    case ToneThread::Outcome::Played:
        m_hold(placed.moment + length);
        return placed.moment;
    case ToneThread::Outcome::NoDevice:
        tellOnce(m_toldNoDevice, noSoundDeviceNotice());
        break;
    case ToneThread::Outcome::Stuck:
        tellOnce(m_toldNotAnswering, soundDeviceNotAnsweringNotice());
        break;
    // Gives no notice and falls through to the silent hold.
    case ToneThread::Outcome::Late:
        break;
    }
    // Whatever time the device took counts towards the tone's length.
    m_hold(asked + length);
    return asked;
}

void SpeakerTone::holdUntil(double until)
{
    // Example: until 10.5 at now 10.2 sleeps 0.3 s. A moment already passed gives no sleep.
    const double left = until - ToneThread::now();
    if (left > 0.0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

} // namespace tickwright
