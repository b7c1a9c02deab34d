// SPDX-License-Identifier: MIT
#include "app/widgets/waveform_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <array>
#include <cmath>

namespace tickwright {

namespace {

constexpr int LabelSpacing = 90; // the least room between two labels of a ruler, in pixels
// Pixels left empty at each side. The track's start and end are drawn this far in from the edges,
// and the rulers, clicks and waveform all measure their width as width() - 2 * Margin.
constexpr int Margin = 4;

// The smallest step of `steps` whose labels stand at least LabelSpacing apart at `pixelsPerUnit`.
template <size_t N> double rulerStep(const std::array<double, N>& steps, double pixelsPerUnit)
{
    // The steps ascend, so the first that gives LabelSpacing wins. At 7.12 pixels a second (100 s
    // over 712 pixels), 10 s gives 71.2 pixels and 15 s gives 106.8, so the step is 15 s.
    for (const double step : steps) {
        if (step * pixelsPerUnit >= LabelSpacing) {
            return step;
        }
    }
    // Past the largest step, a whole multiple of it. 900 s at 0.0659 pixels a second is 59.3
    // pixels, so the step is 900 × ceil(90 / 59.3) = 1800 s.
    return steps.back() * std::ceil(LabelSpacing / (steps.back() * pixelsPerUnit));
}

QString secondsLabel(double seconds)
{
    // Rounded to tenths. A tenth left over is shown with one decimal (2.5 → "2.5 s"), whole
    // seconds from a minute up as minutes and two-digit seconds (90 → "1:30"), fewer as plain
    // seconds (30 → "30 s").
    const auto whole = static_cast<int64_t>(std::llround(seconds * 10.0));
    if (whole % 10 != 0) {
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    }
    const int64_t total = whole / 10;
    if (total >= 60) {
        return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1 s").arg(total);
}

} // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // paintEvent fills the whole widget with the Base colour first, so Qt need not clear it before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void WaveformView::setTrack(std::shared_ptr<const Soundtrack> track)
{
    m_track = std::move(track);
    update();
}

void WaveformView::setBeats(std::vector<double> beatSeconds, int64_t beatsPerMeasure)
{
    m_beats = std::move(beatSeconds);
    m_beatsPerMeasure = beatsPerMeasure;
    update();
}

void WaveformView::setFrames(double fps, int64_t startFrame)
{
    m_fps = fps;
    m_startFrame = startFrame;
    update();
}

QSize WaveformView::sizeHint() const
{
    return {720, 200};
}

QSize WaveformView::minimumSizeHint() const
{
    return {320, 140};
}

double WaveformView::xOf(double seconds) const
{
    // Without a track, or with one of no length, a length of 1 second keeps the division finite.
    const double length = m_track && m_track->seconds > 0.0 ? m_track->seconds : 1.0;
    // At width 720, 30 s of a 60 s track lands at 4 + 0.5 × 712 = 360.
    return Margin + seconds / length * (width() - 2 * Margin);
}

void WaveformView::drawSecondsRuler(QPainter& painter, const QRect& area) const
{
    // Called only from paintEvent, after it has checked that the track exists and has a positive
    // length.
    const double pixelsPerSecond = (width() - 2 * Margin) / m_track->seconds;
    static constexpr std::array<double, 14> Steps = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900};
    const double step = rulerStep(Steps, pixelsPerSecond);
    // The small tolerance keeps the tick at the track's very end when i × step falls a hair above
    // it through rounding.
    for (int64_t i = 0; i * step <= m_track->seconds + 1e-9; ++i) {
        const double seconds = static_cast<double>(i) * step;
        const int x = static_cast<int>(std::lround(xOf(seconds)));
        painter.drawLine(x, area.bottom() - 5, x, area.bottom());
        painter.drawText(QRect(x + 3, area.top(), LabelSpacing, area.height() - 2), Qt::AlignLeft | Qt::AlignVCenter,
                         secondsLabel(seconds));
    }
}

void WaveformView::drawFramesRuler(QPainter& painter, const QRect& area) const
{
    const double frames = m_track->seconds * m_fps;
    // At least one frame is counted, so a track shorter than a frame gets the 1-frame step rather
    // than a huge scale.
    const double pixelsPerFrame = (width() - 2 * Margin) / std::max(frames, 1.0);
    static constexpr std::array<double, 16> Steps = {1,   2,   5,   10,  12,   24,   25,   50,
                                                     100, 200, 250, 500, 1000, 2000, 5000, 10000};
    const double step = rulerStep(Steps, pixelsPerFrame);
    // The labels fall on the sheet's round frame numbers, counted from the track's start frame.
    const auto stepFrames = static_cast<int64_t>(step);
    // Rounds the start frame up to a multiple of the step: with start 1 and step 24, (1 + 23) / 24
    // × 24 = 24, drawn (24 − 1) / fps seconds in.
    int64_t frame = (m_startFrame + stepFrames - 1) / stepFrames * stepFrames;
    // Integer division truncates toward zero, which for a start at or below 0 already rounds up.
    // Start −7 with step 5 gives −5, where the formula above would give 0 and skip −5.
    if (m_startFrame <= 0) {
        frame = m_startFrame / stepFrames * stepFrames;
    }
    // Labels continue up to the last frame within the track's length, counted from the start
    // frame.
    for (; static_cast<double>(frame - m_startFrame) <= frames; frame += stepFrames) {
        const int x = static_cast<int>(std::lround(xOf(static_cast<double>(frame - m_startFrame) / m_fps)));
        painter.drawLine(x, area.top(), x, area.top() + 5);
        painter.drawText(QRect(x + 3, area.top(), LabelSpacing, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         tr("frame %1").arg(frame));
    }
}

void WaveformView::setPlayhead(std::optional<double> seconds)
{
    // The pixel column of a moment, clamped into the track, or none while nothing plays or no
    // track with a length is set.
    const auto column = [this](std::optional<double> at) -> std::optional<int> {
        if (!at || !m_track || m_track->seconds <= 0.0) {
            return std::nullopt;
        }
        return static_cast<int>(std::lround(xOf(std::clamp(*at, 0.0, m_track->seconds))));
    };
    const std::optional<int> before = column(m_playhead);
    const std::optional<int> after = column(seconds);
    m_playhead = seconds;
    // Only the columns it leaves and reaches are drawn again, and only when it has moved a pixel.
    if (before != after) {
        for (const std::optional<int>& x : {before, after}) {
            if (x) {
                // Five pixels centred on the column cover the 2-pixel playhead line.
                update(QRect(*x - 2, 0, 5, height()));
            }
        }
    }
}

void WaveformView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons, no track, or no room between the margins are left to QWidget.
    if (event->button() != Qt::LeftButton || !m_track || m_track->seconds <= 0.0 || width() <= 2 * Margin) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The share of the width between the margins: x 364 at width 720 gives (364 − 4) / 712 ≈
    // 0.506. It is clamped, so clicks in a margin give the track's start or end.
    const double share = (event->position().x() - Margin) / (width() - 2 * Margin);
    Q_EMIT clicked(std::clamp(share, 0.0, 1.0) * m_track->seconds);
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QPalette colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Base));
    // Without a track, a length or peaks, only the background is drawn.
    if (!m_track || m_track->seconds <= 0.0 || m_track->peakHigh.empty()) {
        return;
    }
    // Each ruler is one line of text high plus 6 pixels; the waveform takes the band between them.
    const int rulerHeight = fontMetrics().height() + 6;
    const QRect top(0, 0, width(), rulerHeight);
    const QRect bottom(0, height() - rulerHeight, width(), rulerHeight);
    const QRect wave(0, top.bottom() + 1, width(), bottom.top() - top.bottom() - 1);
    painter.fillRect(top, colours.color(QPalette::Window));
    painter.fillRect(bottom, colours.color(QPalette::Window));
    painter.setPen(colours.color(QPalette::WindowText));
    drawSecondsRuler(painter, top);
    if (m_fps > 0.0) {
        drawFramesRuler(painter, bottom);
    }

    // The waveform: at each column the lowest and highest sample of the peaks it covers.
    const double middle = wave.center().y();
    // Two pixels short of half the band, so a full-scale peak stops just inside it.
    const double half = wave.height() / 2.0 - 2.0;
    const auto peaks = static_cast<double>(m_track->peakHigh.size());
    const double columns = width() - 2 * Margin;
    QColor waveColour = colours.color(QPalette::Highlight);
    painter.setPen(waveColour);
    // Only the columns asked for: the playhead draws a few at a time.
    const int firstColumn = std::max(event->rect().left() - Margin, 0);
    // The columns of the rectangle Qt asks for, counted from the left margin, end exclusive, and
    // cut to the columns between the margins.
    const int lastColumn = std::min(event->rect().right() - Margin + 1, static_cast<int>(columns));
    for (int column = firstColumn; column < lastColumn; ++column) {
        // Each column covers its share of the peaks, at least one: 10,000 peaks over 712 columns
        // give column 0 the peaks 0 to 13.
        const auto from = static_cast<size_t>(column / columns * peaks);
        const auto to = std::max(from + 1, static_cast<size_t>((column + 1) / columns * peaks));
        // Starting at 0 keeps the middle inside every column's stroke, so silence still draws a
        // dot there.
        float low = 0.0f;
        float high = 0.0f;
        for (size_t i = from; i < to && i < m_track->peakHigh.size(); ++i) {
            low = std::min(low, m_track->peakLow[i]);
            high = std::max(high, m_track->peakHigh[i]);
        }
        const int x = Margin + column;
        // Peaks are clamped to ±1, and positive values are drawn above the middle.
        painter.drawLine(x, static_cast<int>(std::lround(middle - std::clamp(high, -1.0f, 1.0f) * half)), x,
                         static_cast<int>(std::lround(middle - std::clamp(low, -1.0f, 1.0f) * half)));
    }

    // The beats, a measure's first stronger.
    QColor plain = colours.color(QPalette::Text);
    // Plain beats are drawn translucent so the waveform shows through them.
    plain.setAlpha(110);
    QColor accent = colours.color(QPalette::Text);
    for (size_t k = 0; k < m_beats.size(); ++k) {
        // Every beatsPerMeasure-th beat from the first, counted by index in m_beats, is drawn
        // opaque and 2 pixels wide. A count of 0 marks none so.
        const bool measure = m_beatsPerMeasure > 0 && k % static_cast<size_t>(m_beatsPerMeasure) == 0;
        painter.setPen(QPen(measure ? accent : plain, measure ? 2.0 : 1.0));
        const int x = static_cast<int>(std::lround(xOf(m_beats[k])));
        painter.drawLine(x, wave.top(), x, wave.bottom());
    }

    // Where the track playing is heard.
    if (m_playhead) {
        // Clamped into the track, so a position past the track's end sits on the last column.
        const int x = static_cast<int>(std::lround(xOf(std::clamp(*m_playhead, 0.0, m_track->seconds))));
        painter.setPen(QPen(colours.color(QPalette::Link), 2.0));
        painter.drawLine(x, 0, x, height());
    }
}

} // namespace tickwright
