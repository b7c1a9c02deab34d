// SPDX-License-Identifier: MIT
#pragma once

// The picture of a whole soundtrack: its waveform from the peaks read with it, a ruler in seconds above and one in
// frames below at the main window's frame rate, and a mark at every beat, the first beat of each measure stronger.

#include "app/soundtrack/soundtrack_reading.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace tickwright {

class WaveformView : public QWidget {
    Q_OBJECT

public:
    explicit WaveformView(QWidget* parent = nullptr);

    // The track to draw, or none (an empty picture).
    void setTrack(std::shared_ptr<const Soundtrack> track);
    // The beats to mark, in seconds from the track's first sample; every `beatsPerMeasure`-th from the first is a
    // measure's first beat (0: none marked so).
    void setBeats(std::vector<double> beatSeconds, int64_t beatsPerMeasure);
    // The frames of the lower ruler: the track's first sample at `startFrame`, `fps` frames a second (0: no ruler).
    void setFrames(double fps, int64_t startFrame);

    const std::vector<double>& beats() const { return m_beats; }

    // The line where the track playing is heard, in seconds from its first sample; nothing while none plays.
    void setPlayhead(std::optional<double> seconds);
    const std::optional<double>& playhead() const { return m_playhead; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user clicked the picture at this moment of the track.
    void clicked(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The x of a moment in the track.
    double xOf(double seconds) const;
    void drawSecondsRuler(QPainter& painter, const QRect& area) const;
    void drawFramesRuler(QPainter& painter, const QRect& area) const;

    std::shared_ptr<const Soundtrack> m_track;
    std::vector<double> m_beats;
    int64_t m_beatsPerMeasure = 0;
    double m_fps = 0.0;
    int64_t m_startFrame = 1;
    std::optional<double> m_playhead;
};

} // namespace tickwright
