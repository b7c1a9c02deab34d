// SPDX-License-Identifier: MIT
#include "app/main_window/metronome.h"

#include "numbers/numeric_text.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>

namespace tickwright {

namespace {

const QString Play = QStringLiteral("Play");
const QString Stop = QStringLiteral("Stop");

} // namespace

LoopBeats Metronome::beats(const BeatWait::Loop& loop) const
{
    LoopBeats beats;
    const Result<double> frames = strictConversion(m_controls.txtBT->text());
    beats.beatSeconds = beatSeconds(frames ? *frames : 0.0, m_state);
    if (loop.stopped() || m_controls.cmdPlay->text() != Stop) {
        return beats; // its beat in progress runs out, and the loops beneath go on
    }
    if (!frames) {
        // The user has cleared the beat to type a new one: the beat holds until there is a number again, so that
        // the metronome plays on.
        beats.then = LoopBeats::Then::Hold;
        return beats;
    }
    const std::optional<int32_t> toneMs = toneLengthMs(m_controls.txtFPS->text());
    if (*frames < ShortestSoundingBeat || !toneMs) {
        // Silent below the shortest beat; a frame rate that gives no tone stops the loop with the notice.
        beats.then = LoopBeats::Then::End;
        return beats;
    }
    BeatRun run;
    run.firstIndex = loop.heard();
    // The first beat sounds at once; later ones a beat after the one before, the beat in progress included.
    if (loop.heard() > 0) {
        run.firstGap = beats.beatSeconds;
    }
    run.beatSeconds = beats.beatSeconds;
    run.durationMs = *toneMs;
    run.accentHz = BeatHz;
    run.plainHz = BeatHz;
    beats.runs.push_back(run);
    return beats;
}

void Metronome::stopWithFrameRateNotice()
{
    showFrameRateNotice(m_dialogs);
    if (!m_end.ended()) {
        m_controls.cmdPlay->setText(Play);
    }
}

void Metronome::cmdPlay_Click()
{
    QPushButton& cmdPlay = *m_controls.cmdPlay;
    if (cmdPlay.text() != Play) {
        cmdPlay.setText(Play);
        m_state.MetronomeOn = 0;
        // The sound device hears of it at once: no beat after the one in progress.
        m_beatWait.replan();
        return;
    }
    m_state.MetronomeOn = 1;
    cmdPlay.setText(Stop);
    // One stream for the whole run, so that every beat sounds on its sample.
    BeatWait::Loop loop(m_beatWait, BeatWait::Kind::Metronome, [this](const BeatWait::Loop& l) { return beats(l); });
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
            if (!toneLengthMs(m_controls.txtFPS->text())) {
                stopWithFrameRateNotice();
                break;
            }
            m_state.BeepFreq = BeatHz;
            // The beat starts when its tone is heard; the device sounds it a beat after the one before.
            m_beatWait.nextBeat(loop);
            if (m_end.ended()) {
                return;
            }
            m_events.pumpEvents();
        } else {
            // Nothing sounds and nothing can change until the next event: sleep until it comes.
            m_beatWait.untilAnEvent(loop);
        }
        if (m_end.ended()) {
            return;
        }
    }
    // The beat in progress runs out before the handler returns.
    m_beatWait.runOut(loop);
}

} // namespace tickwright
