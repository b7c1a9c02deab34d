// SPDX-License-Identifier: MIT
#pragma once

// Where each tone goes in a stream that plays without a break, and the stream's samples.
//
// Besides the tones the schedule holds runs of samples mixed over whatever else sounds: the stretches of a
// soundtrack that plays, and the tones on its beats. A run is placed on a whole frame as a tone is, takes no frame
// from the tones, and is kept through a rewind (its frames are rendered again).
//
// The stream's frames are counted from its start. The tone thread puts each tone on a frame, not rounded, a whole
// beat of frames after the last one (the fraction carried from tone to tone), so that the listener hears the beats
// exactly a beat apart on the sound card's own clock.
//
// heardAt() gives the steady moment at which a frame is heard, from the stream's delay readings: a least-squares
// fit of the frame heard against the steady clock, over the last half minute. The window's loops follow those
// moments, so they follow the sound card's clock, which runs tens of parts per million off the steady clock: over a
// long run the beats neither drift away from the stream nor jump.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tickwright {

class ToneSchedule {
public:
    // No tone goes before `firstToneFrame`: a sound server starting a stream does not play its first frames
    // where the later ones put them (PulseAudio shifts the first write by milliseconds), so a fresh stream begins
    // with that much silence.
    ToneSchedule(int rate, int64_t firstToneFrame);

    int rate() const { return m_rate; }
    // Frames written to the stream so far: the next frame rendered is this one.
    int64_t written() const { return m_written; }

    // A reading of the stream taken at `now`: the next frame written sounds `delayFrames` frames from now.
    void observe(double now, int64_t delayFrames);

    // Puts a tone on `frame` (counted from the stream's start, not rounded), or, where that frame is written
    // already or taken by the tone before, on the first free frame: nothing catches up. Gives the frame it went on.
    // A tone takes at least one frame, so tones placed one after another always move on.
    double placeOnFrame(int32_t frequencyHz, int32_t durationMs, double frame);

    // The first frame on which a tone placed now can go: none before `firstToneFrame`, none written already, none
    // taken by the tone before.
    int64_t firstFreeFrame() const;

    // The frame heard at the steady `moment`; nothing before the stream's first reading.
    std::optional<double> frameAt(double moment) const;

    // Renders the next `count` frames of the stream, silence and the tones placed on them, without counting them
    // written: advance() does, by as many as the stream took.
    void render(int16_t* out, int64_t count) const;
    void advance(int64_t count);

    // Mixes `samples` over the stream from `start` on: a stretch of a soundtrack, or a tone on one of its beats. The
    // part before the first frame not written yet is dropped.
    void placeRun(int64_t start, std::vector<int16_t> samples);
    // The runs' samples from `frame` on are dropped: the soundtrack stopped there.
    void cutRunsFrom(int64_t frame);
    // The frame after the last tone placed (the runs aside).
    int64_t tonesEnd() const { return m_freeFrom; }
    // The runs' last frame placed, plus one; 0 without any.
    int64_t runsEnd() const { return m_runsEnd; }

    // The stream took back its last `frames` written: the frames from there are rendered again, the tones placed
    // on them dropped (they are placed anew, or not at all), and a tone cut by it goes on from where it was cut.
    void moveBack(int64_t frames);

    // The stream starts afresh (it ran dry, was suspended or was opened again): the frames written so far tell
    // nothing of when the next ones sound, so the line is made anew from the next reading. Tones placed and not yet
    // written go on from the next frame, late.
    void restart();

    // A tone or a run placed has frames not written yet.
    bool tonesPending() const;
    // The steady moment at which the last frame placed so far (tones and runs) has been heard; nothing before the
    // stream's first reading.
    std::optional<double> lastToneEnd() const;

    // The steady moment at which `frame` is heard; nothing before the stream's first reading.
    std::optional<double> heardAt(double frame) const;

private:
    struct Tone {
        int64_t start = 0;
        std::vector<int16_t> samples;
    };
    struct Reading {
        double at;
        double heard; // the frame being heard at `at`
    };
    struct Line {
        double frame;
        double moment;
        double rate; // frames per second of the steady clock
    };

    void fit(double now);

    int m_rate;
    int64_t m_firstToneFrame;
    int64_t m_written = 0;
    int64_t m_freeFrom = 0; // the first frame after the last tone placed
    std::deque<Tone> m_tones;
    std::deque<Tone> m_runs; // in the order placed
    int64_t m_runsEnd = 0;
    std::deque<Reading> m_readings;
    std::optional<Line> m_heard; // when frames are heard: the first reading's line, then the fit's
    double m_lastFit = 0.0;
};

} // namespace tickwright
