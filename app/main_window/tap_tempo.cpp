// SPDX-License-Identifier: MIT
#include "app/main_window/tap_tempo.h"

#include "numbers/numeric_text.h"
#include "numbers/time_stamp.h"
#include "tempo/tempo_math.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>
#include <cmath>
#include <limits>

namespace tickwright {

std::optional<double> tapTotalNumber(const TapTotalValue& total)
{
    if (const auto* number = std::get_if<double>(&total)) {
        return *number;
    }
    if (const auto* text = std::get_if<QString>(&total)) {
        return strictConversion(*text).optional();
    }
    return 0.0;
}

float tapSpan(float start, float end)
{
    float difference = end - start;
    if (difference < 0.0f) {
        // Across midnight: the day is added before the float rounding, which near a whole day would otherwise
        // cost up to 1/128 s.
        difference = static_cast<float>(static_cast<double>(end) + SecondsPerDay - static_cast<double>(start));
    }
    const float milliseconds = roundToWhole(difference * 1000.0f);
    return milliseconds / 1000.0f;
}

std::optional<TappedTempo> tappedTempo(QStringView fpsText, double intervals, float span)
{
    const Result<double> fps = strictConversion(fpsText);
    if (!fps) {
        return std::nullopt;
    }
    const double beat = (*fps / intervals) * span;
    const double bpm = (*fps * 60.0) / beat; // from the unrounded beat
    const TappedTempo shown{hundredthsRounding(beat), hundredthsRounding(bpm)};
    // A beat of 0 gives an infinite bpm; no intervals or no span give nan.
    if (!std::isfinite(shown.beat) || !std::isfinite(shown.bpm)) {
        return std::nullopt;
    }
    return shown;
}

void TapTempo::cmdTAP_Click()
{
    QLabel& lblStatus = *m_controls.lblStatus;
    m_controls.cmdTrans->setEnabled(false);
    if (m_state.TapCount == 0) {
        m_state.TapStart = m_clocks.timerReading();
        lblStatus.setText(QString());
    }
    lblStatus.setText(lblStatus.text() + QStringLiteral(". "));
    if (m_state.TapCount < std::numeric_limits<int16_t>::max()) {
        ++m_state.TapCount;
    }

    const std::optional<double> total = tapTotalNumber(m_state.TapTotal);
    if (!total) {
        // A count that is no number can never be reached: every tap starts the measurement afresh.
        m_state.TapCount = 0;
        return;
    }
    if (m_state.TapCount != *total + 1) {
        return;
    }
    m_state.TapCount = 0;
    const float end = m_clocks.timerReading();
    m_state.TapSpan = tapSpan(m_state.TapStart, end);
    const std::optional<TappedTempo> tempo = tappedTempo(m_controls.txtFPS->text(), *total, m_state.TapSpan);
    if (!tempo) {
        // No tempo came out (no intervals, a span of 0, a frame rate that is no number or 0): the measurement
        // ends without a result.
        lblStatus.setText(QString());
        return;
    }
    lblStatus.setText(numberText(tempo->beat) + QStringLiteral(" Beat - ") + numberText(tempo->bpm) +
                      QStringLiteral(" bpm"));
    m_controls.cmdTrans->setEnabled(true);
}

void TapTempo::cmdTrans_Click()
{
    m_controls.cmdTrans->setEnabled(false);
    // Worked out again from the span with the frame rate and count as they are now; where they no longer give a
    // tempo, the fields keep their texts.
    const std::optional<double> total = tapTotalNumber(m_state.TapTotal);
    if (!total) {
        return;
    }
    if (const std::optional<TappedTempo> tempo = tappedTempo(m_controls.txtFPS->text(), *total, m_state.TapSpan)) {
        m_controls.txtBT->setText(numberText(tempo->beat));
        m_controls.txtMetr->setText(numberText(tempo->bpm));
    }
}

} // namespace tickwright
