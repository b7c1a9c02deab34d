// SPDX-License-Identifier: MIT
#pragma once

// The "Sound delay" dialog: the milliseconds by which the flash follows the heard beat, with a loop of a tone and a
// flash that shows the delay being set, so that the user can match the flash to the click they hear.

#include "platform/sound/tone_thread.h"

#include <QDialog>
#include <cstdint>
#include <deque>
#include <optional>

class QFrame;
class QSpinBox;
class QTimer;

namespace tickwright {

class SoundDelayDialog : public QDialog {
    Q_OBJECT

public:
    // The loop number of the dialog's own beats, which no play loop of the window takes.
    static constexpr int32_t PreviewLoop = -1;

    // `tones`, where given, plays the loop (only while no play loop holds the stream); its beats of PreviewLoop are
    // handed in through heard().
    SoundDelayDialog(int32_t currentMs, int32_t mostMs, ToneThread* tones, QWidget* parent);
    ~SoundDelayDialog() override;

    int32_t delayMs() const;
    // A beat of the loop told by the tone thread.
    void heard(const HeardBeat& beat);

private:
    void light(bool on);

    QSpinBox* m_delay;
    QFrame* m_swatch;
    ToneThread* m_tones;
};

} // namespace tickwright
