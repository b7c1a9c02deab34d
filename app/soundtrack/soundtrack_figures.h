// SPDX-License-Identifier: MIT
#pragma once

// The figures of a soundtrack's beat as the window, the command line and the main window's fields take them: the
// beat in frames at a frame rate, the frame of the first beat, and the corrections a user makes where the reading
// is not what they count (twice or half the tempo, the first beat one later or earlier).

#include "app/soundtrack/soundtrack_reading.h"

#include <QString>
#include <cstdint>

namespace tickwright {

// F x 60 / bpm.
double beatFrames(double bpm, double fps);

// The frame a moment of the track falls on: the track's first sample is at `startFrame`, and a frame holds the
// moments from its start to the next one's, as the chart's frame column counts: startFrame + floor(seconds x fps).
int64_t frameOf(int64_t startFrame, double seconds, double fps);

// The beats at twice the tempo: a beat between each two, and one after the last where the track goes on.
BeatAnalysisResult doubledTempo(const BeatAnalysisResult& beats, double trackSeconds);
// The beats at half the tempo: every other one, from the first.
BeatAnalysisResult halvedTempo(const BeatAnalysisResult& beats);
// The first beat one beat later (the first found is dropped) or earlier (one is put a beat before it, where the
// track has room); nothing changes where it cannot move.
BeatAnalysisResult firstBeatLater(const BeatAnalysisResult& beats);
BeatAnalysisResult firstBeatEarlier(const BeatAnalysisResult& beats);
bool canMoveFirstBeatLater(const BeatAnalysisResult& beats);
bool canMoveFirstBeatEarlier(const BeatAnalysisResult& beats);

// "123.45 bpm = 11.66 frames at 24 fps · first beat 1.337 s, frame 33 · confidence 0.93": the bpm and the beat in
// hundredths as the main window shows them, the frame rate as its text, the seconds to 3 places.
QString beatSummary(const BeatAnalysisResult& beats, double fps, const QString& fpsText, int64_t startFrame);

// The command line's CSV: its header and the one line of the track.
QString soundtrackCsvHeader();
QString soundtrackCsvLine(const QString& file, const Soundtrack& track, const BeatAnalysisResult& beats, double fps,
                          int64_t startFrame);

// A CSV field as RFC 4180 quotes it: in double quotes, the quotes in it doubled, where it holds a comma, a quote or
// a line break.
QString csvField(const QString& text);

} // namespace tickwright
