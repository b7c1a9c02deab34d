// SPDX-License-Identifier: MIT
#include "app/main_window/pattern_preview.h"

#include "numbers/numeric_text.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>
#include <cmath>

namespace tickwright {

namespace {

const QString Play = QStringLiteral("Play");
const QString Stop = QStringLiteral("Stop");

// Counts beyond this are as good as no end: no pattern plays that long.
constexpr double EndlessBeats = 1e15;

int64_t wholeCount(double count)
{
    if (!(count >= 1)) {
        return 0;
    }
    return count >= EndlessBeats ? -1 : static_cast<int64_t>(std::floor(count));
}

} // namespace

LoopBeats PatternPreview::beats(const BeatWait::Loop& loop, const Progress& progress) const
{
    LoopBeats beats;
    beats.beatSeconds = beatSeconds(lenientReading(m_controls.txtGenB->text()), m_state);
    if (loop.stopped() || m_controls.cmdPreview->text() != Stop) {
        return beats; // its beat in progress runs out, and the loops beneath go on
    }
    const std::optional<int32_t> toneMs = toneLengthMs(m_controls.txtFPS->text());
    if (!toneMs) {
        beats.then = LoopBeats::Then::End; // the pattern ends with the notice at its next beat
        return beats;
    }
    BeatRun run;
    run.beatSeconds = beats.beatSeconds;
    run.durationMs = *toneMs;
    run.accentHz = AccentHz;
    run.plainHz = BeatHz;
    // The first beat sounds at once; later ones a beat after the one before.
    if (loop.heard() > 0) {
        run.firstGap = beats.beatSeconds;
    }
    // The rest of the measure in progress, whose length its loop took when it began.
    const int64_t done = loop.heard() - progress.measureFirst;
    if (progress.measureBeats < 0 || done < progress.measureBeats) {
        BeatRun rest = run;
        rest.firstIndex = loop.heard();
        rest.beats = progress.measureBeats < 0 ? -1 : progress.measureBeats - done;
        rest.beatsPerMeasure = progress.measureBeats < 0 ? 0 : progress.measureBeats;
        rest.firstPosition = done;
        beats.runs.push_back(rest);
        run.firstGap = beats.beatSeconds;
        if (rest.beats < 0) {
            return beats;
        }
    }
    // The measures after it, each as long as the beats per measure read now: the beat loop reads them when each
    // measure begins.
    const int64_t perMeasure = wholeCount(lenientReading(m_controls.txtGenA->text()));
    const double measuresLeft = std::floor(progress.measures) - m_state.PreviewMeasure;
    if (perMeasure != 0 && measuresLeft >= 1) {
        run.firstIndex = progress.measureFirst + progress.measureBeats;
        run.beats = perMeasure < 0 ? -1 : wholeCount(measuresLeft * static_cast<double>(perMeasure));
        run.beatsPerMeasure = perMeasure < 0 ? 0 : perMeasure;
        run.firstPosition = 0;
        beats.runs.push_back(run);
    }
    return beats;
}

void PatternPreview::cmdPreview_Click()
{
    QPushButton& cmdPreview = *m_controls.cmdPreview;
    if (cmdPreview.text() != Play) {
        cmdPreview.setText(Play);
        m_state.PreviewMeasure = lenientReading(m_controls.txtGenC->text());
        m_state.PreviewBeat = lenientReading(m_controls.txtGenA->text());
        // The sound device hears of it at once: no beat after the one in progress.
        m_beatWait.replan();
        return;
    }
    cmdPreview.setText(Stop);
    Progress progress;
    progress.measures = lenientReading(m_controls.txtGenC->text());
    // One stream for the whole pattern, shared with a metronome that plays around it or inside it.
    BeatWait::Loop loop(m_beatWait, BeatWait::Kind::Pattern,
                        [this, &progress](const BeatWait::Loop& l) { return beats(l, progress); });
    // Besides its counter, each loop also ends when the caption no longer reads "Stop": a stop request then ends
    // the pattern after the beat in progress even where a count was edited since its loop began, which would leave
    // the counter short of the loop's end.
    for (m_state.PreviewMeasure = 1; m_state.PreviewMeasure <= progress.measures && cmdPreview.text() == Stop;
         m_state.PreviewMeasure += 1) {
        m_state.BeepFreq = AccentHz;
        const double beats = lenientReading(m_controls.txtGenA->text());
        if (!(beats >= 1)) {
            // A measure of no beats sounds nothing and pumps nothing, so no later measure can get a beat either:
            // the pattern is over. Going round the rest would hang the window on a huge measure count.
            break;
        }
        progress.measureFirst = loop.heard();
        progress.measureBeats = wholeCount(beats);
        for (m_state.PreviewBeat = 1; m_state.PreviewBeat <= beats && cmdPreview.text() == Stop;
             m_state.PreviewBeat += 1) {
            // A frame rate that gives no tone length (no number, 0, negative, too small) ends the pattern with the
            // metronome's notice.
            if (!toneLengthMs(m_controls.txtFPS->text())) {
                showFrameRateNotice(m_dialogs);
                if (!m_end.ended()) {
                    cmdPreview.setText(Play);
                }
                return;
            }
            // The beat starts when its tone is heard; the device sounds it a beat after the one before.
            m_beatWait.nextBeat(loop);
            if (m_end.ended()) {
                return;
            }
            m_state.BeepFreq = BeatHz;
        }
    }
    // The last beat runs out before the handler returns.
    m_beatWait.runOut(loop);
    if (!m_end.ended()) {
        cmdPreview.setText(Play);
    }
}

} // namespace tickwright
