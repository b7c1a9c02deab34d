// SPDX-License-Identifier: MIT
#include "tempo/metronome.h"

#include "platform/numeric_text.h"
#include "tempo/beat_wait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>
#include <limits>

namespace tickwright {

namespace {

const QString Play = QStringLiteral("Play");
const QString Stop = QStringLiteral("Stop");

} // namespace

std::optional<double> Metronome::beatFrames() const
{
    if (const Result<double> frames = strictConversion(m_controls.txtBT->text())) {
        return *frames;
    }
    // The user has cleared the beat to type a new one: the beat holds until there is a number again, so that the
    // metronome plays on. After a stop request there is nothing to hold for, and the beat ends at once.
    if (m_controls.cmdPlay->text() == Stop) {
        return std::nullopt;
    }
    return 0.0;
}

void Metronome::stopWithFrameRateNotice()
{
    showFrameRateNotice(m_platform);
    if (!m_platform.ended()) {
        m_controls.cmdPlay->setText(Play);
    }
}

void Metronome::cmdPlay_Click()
{
    QPushButton& cmdPlay = *m_controls.cmdPlay;
    if (cmdPlay.text() != Play) {
        cmdPlay.setText(Play);
        m_state.MetronomeOn = 0;
        return;
    }
    m_state.MetronomeOn = 1;
    cmdPlay.setText(Stop);
    // One stream for the whole run, so that every beat sounds on its sample.
    const ToneStreamHold stream(m_platform);
    // When the next tone is due: where the last beat wait ended. At the start, and after a silent pass, a moment
    // that will have passed when the tone is asked for, so that it sounds at once.
    double nextBeat = m_platform.steadySeconds();
    while (cmdPlay.text() == Stop) {
        if (!numericTest(m_controls.txtBT->text())) {
            cmdPlay.setText(Play);
            break;
        }
        if (!numericTest(m_controls.txtFPS->text())) {
            stopWithFrameRateNotice();
            break;
        }
        if (*strictConversion(m_controls.txtBT->text()) >= ShortestSoundingBeat) {
            // A frame rate that gives no usable tone length (0, negative, too small) stops it the same way.
            const std::optional<int32_t> toneMs = toneLengthMs(m_controls.txtFPS->text());
            if (!toneMs) {
                stopWithFrameRateNotice();
                break;
            }
            m_state.BeepFreq = ToneHz;
            // The beat starts when its tone sounds, one beat after the last one, and is measured from there.
            m_state.BeatStart = m_platform.speakerTone(m_state.BeepFreq, *toneMs, nextBeat);
            if (m_platform.ended()) {
                return;
            }
            nextBeat = beatWait(m_state, m_platform, [this] { return beatFrames(); });
            if (m_platform.ended()) {
                return;
            }
            m_platform.pumpEvents();
        } else {
            // Nothing sounds and nothing can change until the next event: sleep until it comes.
            nextBeat = m_platform.steadySeconds();
            m_platform.waitForEvents(std::numeric_limits<double>::infinity());
        }
        if (m_platform.ended()) {
            return;
        }
    }
}

} // namespace tickwright
