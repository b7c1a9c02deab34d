// SPDX-License-Identifier: MIT
#include "tempo/pattern_preview.h"

#include "platform/numeric_text.h"
#include "tempo/beat_wait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>

namespace tickwright {

namespace {

const QString Play = QStringLiteral("Play");
const QString Stop = QStringLiteral("Stop");

} // namespace

bool PatternPreview::playBeat(double& nextBeat)
{
    // A frame rate that gives no tone length (no number, 0, negative, too small) ends the pattern with the
    // metronome's notice.
    const std::optional<int32_t> toneMs = toneLengthMs(m_controls.txtFPS->text());
    if (!toneMs) {
        showFrameRateNotice(m_platform);
        return false;
    }
    // The beat starts when its tone sounds, one beat after the last one (at once for the first), and is measured
    // from there.
    m_state.BeatStart = m_platform.speakerTone(m_state.BeepFreq, *toneMs, nextBeat);
    if (m_platform.ended()) {
        return false;
    }
    m_state.BeepFreq = BeatHz;
    nextBeat = beatWait(m_state, m_platform, [this] { return lenientReading(m_controls.txtGenB->text()); });
    return !m_platform.ended();
}

void PatternPreview::cmdPreview_Click()
{
    QPushButton& cmdPreview = *m_controls.cmdPreview;
    if (cmdPreview.text() != Play) {
        cmdPreview.setText(Play);
        m_state.PreviewMeasure = lenientReading(m_controls.txtGenC->text());
        m_state.PreviewBeat = lenientReading(m_controls.txtGenA->text());
        return;
    }
    cmdPreview.setText(Stop);
    // One stream for the whole pattern, shared with a metronome that plays around it or inside it.
    const ToneStreamHold stream(m_platform);
    // The first beat sounds at once: its moment will have passed when its tone is asked for.
    double nextBeat = m_platform.steadySeconds();
    // Besides its counter, each loop also ends when the caption no longer reads "Stop": a stop request then ends
    // the pattern after the beat in progress even where a count was edited since its loop began, which would leave
    // the counter short of the loop's end.
    const double measures = lenientReading(m_controls.txtGenC->text());
    for (m_state.PreviewMeasure = 1; m_state.PreviewMeasure <= measures && cmdPreview.text() == Stop;
         m_state.PreviewMeasure += 1) {
        m_state.BeepFreq = AccentHz;
        const double beats = lenientReading(m_controls.txtGenA->text());
        if (!(beats >= 1)) {
            // A measure of no beats sounds nothing and pumps nothing, so no later measure can get a beat either:
            // the pattern is over. Going round the rest would hang the window on a huge measure count.
            break;
        }
        for (m_state.PreviewBeat = 1; m_state.PreviewBeat <= beats && cmdPreview.text() == Stop;
             m_state.PreviewBeat += 1) {
            if (!playBeat(nextBeat)) {
                if (!m_platform.ended()) {
                    cmdPreview.setText(Play);
                }
                return;
            }
        }
    }
    cmdPreview.setText(Play);
}

} // namespace tickwright
