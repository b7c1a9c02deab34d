// SPDX-License-Identifier: MIT
#include "app/main_window/beat_fields.h"

#include "app/main_window/stored_setting.h"
#include "app/start_up/settings_keys.h"
#include "numbers/numeric_text.h"
#include "tempo/tempo_math.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>

namespace tickwright {

namespace {

// Works out `target` from `source`; a source that reads as 0, or that gives no tempo (no number, a frame rate that
// is no number, a zero divisor, an overflow), leaves the target's text as it is. Says whether it set the target.
bool workOutOtherField(const QLineEdit& fps, const QLineEdit& source, QLineEdit& target)
{
    if (lenientReading(source.text()) == 0.0) {
        return false;
    }
    if (const std::optional<double> other = shownOtherTempoForm(fps.text(), source.text())) {
        target.setText(numberText(*other));
        return true;
    }
    return false;
}

} // namespace

void BeatFields::txtBT_KeyUp()
{
    const QString beat = m_controls.txtBT->text();
    if (beat.isEmpty()) {
        m_controls.txtMetr->setText(QStringLiteral("0"));
        return;
    }
    workOutOtherField(*m_controls.txtFPS, *m_controls.txtBT, *m_controls.txtMetr);
    storeSetting(m_state, m_settings, m_dialogs, keys::BT, beat);
}

void BeatFields::txtMetr_KeyUp()
{
    // The beat it sets is stored as a typed one is, so that the next start shows the tempo the user typed.
    if (m_controls.txtMetr->text().isEmpty()) {
        m_controls.txtBT->setText(QStringLiteral("0"));
    } else if (!workOutOtherField(*m_controls.txtFPS, *m_controls.txtMetr, *m_controls.txtBT)) {
        return;
    }
    storeSetting(m_state, m_settings, m_dialogs, keys::BT, m_controls.txtBT->text());
}

void BeatFields::txtFPS_Change()
{
    if (m_state.Loading != 0) {
        return;
    }
    if (m_state.MetronomeOn == 1) {
        m_controls.cmdPlay->setText(QStringLiteral("Play"));
    }
    const QString text = m_controls.txtFPS->text();
    const Result<double> fps = strictConversion(text);
    if (fps && *fps > 0.0) {
        storeSetting(m_state, m_settings, m_dialogs, keys::FPS, text);
        m_state.FpsValue = *fps;
        // The beat in frames is what the animator keeps: the bpm is worked out again at the new rate.
        workOutOtherField(*m_controls.txtFPS, *m_controls.txtBT, *m_controls.txtMetr);
    }
}

} // namespace tickwright
