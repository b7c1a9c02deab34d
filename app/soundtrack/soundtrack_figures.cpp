// SPDX-License-Identifier: MIT
#include "app/soundtrack/soundtrack_figures.h"

#include "numbers/numeric_text.h"
#include "tempo/tempo_math.h"

#include <QCoreApplication>
#include <cmath>

namespace tickwright {

// A bpm of 0 or below gives 0 rather than a division by zero. For example, 120 bpm at 24 fps gives
// 24 x 60 / 120 = 12 frames.
double beatFrames(double bpm, double fps)
{
    return bpm > 0.0 ? fps * 60.0 / bpm : 0.0;
}

// This floors rather than rounds, so a moment late in a frame still counts to that frame. For
// example, 1.337 s at 24 fps is 32.088, which floors to 32; from start frame 1 that is frame 33.
int64_t frameOf(int64_t startFrame, double seconds, double fps)
{
    return startFrame + static_cast<int64_t>(std::floor(seconds * fps));
}

// An unsteady or empty reading comes back unchanged. Otherwise each beat is followed by the
// midpoint to the next one. The last beat gets one half a beat period later, kept only while it is
// before `trackSeconds`. For example, beats at 1.0 and 1.5 s at 120 bpm in a 2.0 s track become
// 1.0, 1.25, 1.5 and 1.75.
BeatAnalysisResult doubledTempo(const BeatAnalysisResult& beats, double trackSeconds)
{
    BeatAnalysisResult doubled = beats;
    if (!beats.steady || beats.beatSeconds.empty()) {
        return doubled;
    }
    doubled.bpm = beats.bpm * 2.0;
    doubled.beatSeconds.clear();
    // 30 / bpm is half of the beat period 60 / bpm.
    const double half = 30.0 / beats.bpm;
    for (size_t i = 0; i < beats.beatSeconds.size(); ++i) {
        const double at = beats.beatSeconds[i];
        doubled.beatSeconds.push_back(at);
        const double between = i + 1 < beats.beatSeconds.size() ? (at + beats.beatSeconds[i + 1]) / 2.0 : at + half;
        if (between < trackSeconds) {
            doubled.beatSeconds.push_back(between);
        }
    }
    return doubled;
}

// This keeps the beats at indices 0, 2, 4 and so on, so five beats become three. Because the first
// beat is always kept, `firstBeatSeconds` needs no change.
BeatAnalysisResult halvedTempo(const BeatAnalysisResult& beats)
{
    BeatAnalysisResult halved = beats;
    if (!beats.steady || beats.beatSeconds.empty()) {
        return halved;
    }
    halved.bpm = beats.bpm / 2.0;
    halved.beatSeconds.clear();
    for (size_t i = 0; i < beats.beatSeconds.size(); i += 2) {
        halved.beatSeconds.push_back(beats.beatSeconds[i]);
    }
    return halved;
}

// At least two beats are needed, so that one is left to become the first once the first is
// dropped.
bool canMoveFirstBeatLater(const BeatAnalysisResult& beats)
{
    return beats.steady && beats.beatSeconds.size() > 1;
}

// The added beat must not fall before the start of the track. For example, a first beat at 0.4 s
// at 120 bpm would need one at 0.4 − 0.5 < 0, so it cannot move.
bool canMoveFirstBeatEarlier(const BeatAnalysisResult& beats)
{
    return beats.steady && !beats.beatSeconds.empty() && beats.bpm > 0.0 &&
           beats.beatSeconds.front() - 60.0 / beats.bpm >= 0.0;
}

BeatAnalysisResult firstBeatLater(const BeatAnalysisResult& beats)
{
    BeatAnalysisResult later = beats;
    if (canMoveFirstBeatLater(beats)) {
        later.beatSeconds.erase(later.beatSeconds.begin());
        // `firstBeatSeconds` is kept equal to the front of the list after the change.
        later.firstBeatSeconds = later.beatSeconds.front();
    }
    return later;
}

BeatAnalysisResult firstBeatEarlier(const BeatAnalysisResult& beats)
{
    BeatAnalysisResult earlier = beats;
    if (canMoveFirstBeatEarlier(beats)) {
        earlier.beatSeconds.insert(earlier.beatSeconds.begin(), beats.beatSeconds.front() - 60.0 / beats.bpm);
        earlier.firstBeatSeconds = earlier.beatSeconds.front();
    }
    return earlier;
}

// The bpm and the beat go through `hundredthsRounding` and `numberText`, as the main window's
// fields show them. The frame rate appears as typed.
QString beatSummary(const BeatAnalysisResult& beats, double fps, const QString& fpsText, int64_t startFrame)
{
    if (!beats.steady) {
        return noSteadyBeatReason();
    }
    return QCoreApplication::translate("Soundtrack", "%1 bpm = %2 frames at %3 fps · first beat %4 s, frame %5 · "
                                                     "confidence %6")
        .arg(numberText(hundredthsRounding(beats.bpm)), numberText(hundredthsRounding(beatFrames(beats.bpm, fps))),
             fpsText, QString::number(beats.firstBeatSeconds, 'f', 3),
             QString::number(frameOf(startFrame, beats.firstBeatSeconds, fps)),
             QString::number(beats.confidence, 'f', 2));
}

QString soundtrackCsvHeader()
{
    return QStringLiteral("file,seconds,bpm,beat,first_beat_seconds,first_beat_frame,beats,confidence\n");
}

// A field without a comma, quote, CR or LF is returned as it is. Otherwise, for example, a"b,c
// becomes "a""b,c".
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Unlike the summary, the bpm and the beat are written unrounded to three places. The fields
// follow the order of `soundtrackCsvHeader`.
QString soundtrackCsvLine(const QString& file, const Soundtrack& track, const BeatAnalysisResult& beats, double fps,
                          int64_t startFrame)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8\n")
        .arg(csvField(file), QString::number(track.seconds, 'f', 3), QString::number(beats.bpm, 'f', 3),
             QString::number(beatFrames(beats.bpm, fps), 'f', 3), QString::number(beats.firstBeatSeconds, 'f', 3),
             QString::number(frameOf(startFrame, beats.firstBeatSeconds, fps)),
             QString::number(beats.beatSeconds.size()), QString::number(beats.confidence, 'f', 2));
}

} // namespace tickwright
