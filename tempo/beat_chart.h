// SPDX-License-Identifier: MIT
#pragma once

// The beat chart: the frame, the exact position, the time and the timecode of every beat of a number of measures,
// for the exposure sheet, and the beats of the click track. One rule for the window, the command line and the files.
//
// Beat k (k = 0 ... A x M - 1) starts B x k frames after the first frame S. The beat B and the frame rate F are read
// from their decimal texts as exact fractions (a whole number over a power of ten), so that beat 25 of an 11.52 beat
// is frame 288 exactly and 100000 beats do not drift. Wherever a value is rounded (the exact column's seventh place,
// the seconds' fourth, the frames to the second of the timecode, a click's sample), halfway goes to the even
// neighbour, as everywhere in the program.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tickwright {

// Which frame a beat goes on: the frame on screen when it sounds (floor(B x k), the metronome's way), or the frame
// nearest to its exact position (halfway to the even neighbour).
enum class FrameRounding { Screen, Nearest };

// The texts of the chart's inputs, as the fields (or the command line) hold them, and its two choices.
struct BeatChartTexts {
    QString fps;  // the frame rate F, read by strict conversion as the frame-rate field reads it
    QString beat; // the beat B in frames, > 0, kept as an exact decimal
    QString beatsPerMeasure = QStringLiteral("4"); // A, whole >= 1
    QString measures = QStringLiteral("4");        // M, whole >= 1
    QString firstFrame = QStringLiteral("1");      // S, whole; 0 and negative frame numbers are taken as well
    // The timecode of the first frame, "HH:MM:SS:FF" (";" before the frames for drop-frame); empty is 00:00:00:00.
    QString startTimecode = QString();
    bool dropFrame = false; // SMPTE drop-frame counting; only at 29.97 and 59.94 fps
    FrameRounding frameRounding = FrameRounding::Screen;
};

enum class BeatChartField { Fps, Beat, BeatsPerMeasure, Measures, FirstFrame, DropFrame, StartTimecode };

struct BeatChartError {
    BeatChartField field;
    QString reason; // one line a user reads, naming the field: "Beat: not a number."
    QString detail; // the same without the field's name, for the command line to put after its option's name
};

// The limits of the inputs, each for a reason of its own.
namespace BeatChartLimits {
// The tone of a frame is the whole number of milliseconds of 1000 / F: above 1000 fps a frame is under a
// millisecond, and the timecode needs at least one frame to the second.
inline constexpr int64_t LowestFps = 1;
inline constexpr int64_t HighestFps = 1000;
// A million frames is more than eleven hours at 24 fps, longer than any beat anyone animates to, and keeps every
// position of the chart well within 64-bit arithmetic.
inline constexpr int64_t LongestBeat = 1'000'000;
// A hundred thousand beats is 13 hours of 12-frame beats at 24 fps, and a table and a CSV a user can still handle.
inline constexpr int64_t MostBeats = 100'000;
// A frame number of ten digits is beyond any sheet or timeline.
inline constexpr int64_t FurthestFirstFrame = 1'000'000'000;
// The decimal places of B and F held exactly: far finer than any frame rate or beat anyone types (23.976, 11.52),
// and the limit that keeps the exact products within 128-bit integers.
inline constexpr int MostDecimalPlaces = 9;
} // namespace BeatChartLimits

// A number held exactly as `units` / 10^`places`.
struct ExactDecimal {
    int64_t units = 0;
    int places = 0;
};

class BeatChart {
public:
    struct Row {
        int64_t measure = 0;
        int64_t beat = 0;
        int64_t frame = 0;
        QString exact;
        QString seconds;
        QString timecode;
        int64_t length = 0;
        QString secondsFrames; // S+FF: seconds and frames elapsed since the first frame, round(F) to the second
        QString feetFrames;    // F+FF: the same in feet of 35 mm film, 16 frames to the foot
    };

    // The chart of `texts`, or the first field (in the order of BeatChartField) that cannot give one, and why.
    static std::variant<BeatChart, BeatChartError> make(const BeatChartTexts& texts);

    // The chart of a soundtrack's beats: a row for each of `beatSeconds` (seconds from the track's first sample, in
    // order), the track's first sample at the first frame S, so that a beat's frame is S + floor(t x F). The beat B
    // (frames at F, the track's tempo) gives the last row's length and the end of the click track; the measures are
    // as many as the beats fill, counted from the first beat. The fields are read as make() reads them, measures
    // aside.
    static std::variant<BeatChart, BeatChartError> makeOfTrack(const BeatChartTexts& texts,
                                                               const std::vector<double>& beatSeconds);
    // A chart of a track's beats, not of a steady grid.
    bool isTrack() const { return m_beatTimes != nullptr; }

    int64_t rowCount() const
    {
        return m_beatTimes ? static_cast<int64_t>(m_beatTimes->size()) : m_beatsPerMeasure * m_measures; // A x M
    }
    // Row k (0 <= k < rowCount()), worked out on its own in constant time.
    Row row(int64_t k) const;

    // measure, beat, frame, exact, seconds, timecode, length, sec+frames, feet+frames: new columns go at the end,
    // so that a reader of the earlier ones keeps working.
    static QStringList columnNames();
    // The cells of row k as the CSV writes them.
    QStringList rowTexts(int64_t k) const;

    ExactDecimal fps() const { return m_fps; }
    ExactDecimal beat() const { return m_beat; }
    int64_t beatsPerMeasure() const { return m_beatsPerMeasure; }
    int64_t measures() const { return m_measures; }
    int64_t firstFrame() const { return m_firstFrame; }
    bool dropFrame() const { return m_dropFrame; }
    FrameRounding frameRounding() const { return m_frameRounding; }
    // round(F): the frames to a second of the timecode and of the S+FF column.
    int64_t timecodeRate() const { return m_timecodeRate; }
    // The frames from the first frame to the end of the last measure: the frame of beat A x M under the rounding.
    int64_t durationFrames() const { return framesAt(rowCount()); }
    // The frames from the first frame to beat k's frame (k may be rowCount()).
    int64_t framesAt(int64_t k) const;
    // B x k / F in seconds to three places, as the seconds column gives it (k may be rowCount(): the end).
    QString secondsAt(int64_t k) const;
    // The frame rate's text, from which the tone length is worked out as the metronome works it out.
    const QString& fpsText() const { return m_fpsText; }

    // round(B x k / F x rate): the sample at which beat k starts in a stream of `rate` samples a second counted from
    // sample 0 at the first frame; k may be rowCount() (the end of the last measure).
    int64_t beatSample(int64_t k, int64_t rate) const;
    // B x rowCount() / F: the chart's length in seconds, to decide what may become a click track.
    double lengthSeconds() const;

private:
    QString joined(QChar separator) const;
    Row trackRow(int64_t k) const;
    double fpsValue() const;
    double beatValue() const;
    QString timecodeOf(int64_t frames) const;
    // The timecode, sec+frames and feet+frames of a row `frames` past the first frame.
    void setFrameCounts(Row& row, int64_t frames) const;

    ExactDecimal m_fps;
    ExactDecimal m_beat;
    int64_t m_beatsPerMeasure = 4;
    int64_t m_measures = 4;
    int64_t m_firstFrame = 1;
    int64_t m_timecodeRate = 24; // round(F), the frames to a second of the timecode
    int64_t m_startFrames = 0;   // the start timecode as a count of frames
    bool m_dropFrame = false;
    FrameRounding m_frameRounding = FrameRounding::Screen;
    QString m_fpsText;
    std::shared_ptr<const std::vector<double>> m_beatTimes; // a track's beats, shared by the chart's copies
};

// The exact value of a number text of the program's form (blanks around it, a sign, digits with at most one point,
// an optional exponent), or nothing where it is not one or needs more than `mostPlaces` decimal places or more than
// 18 digits.
std::optional<ExactDecimal> exactDecimal(QStringView text, int mostPlaces);

// Whether `fps` is a drop-frame rate: given to at least two decimal places and equal to 30000/1001 or 60000/1001 to
// those places (29.97, 29.970, 29.97003, 59.94; not 30, 30.0 or 23.976). The frames left out at each minute: 2 or
// 4, or 0 at any other rate.
int dropFramesPerMinute(ExactDecimal fps);

// The SMPTE ST 12-1 timecode of `frames` counted from 00:00:00:00 at `rate` (30 or 60) frames to the second of
// which `dropped` (2 or 4) frame numbers are left out at each minute but every tenth, ';' before the frames; the
// hours grow past 99 rather than wrap. With `dropped` 0, the plain count with ':'.
QString smpteTimecode(int64_t frames, int64_t rate, int dropped);

} // namespace tickwright
