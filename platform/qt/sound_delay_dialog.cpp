// SPDX-License-Identifier: MIT
#include "platform/qt/sound_delay_dialog.h"

#include "platform/clock/steady_clock.h"
#include "tempo/tones.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QSpinBox>
#include <QStringLiteral>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tickwright {

namespace {

// One preview beat every 0.75 s, played as a loop of its own (PreviewLoop), so the platform hands
// its heard beats to this dialog and not to the window.
constexpr double PreviewBeatSeconds = 0.75;
constexpr int32_t PreviewToneMs = 50;
constexpr int PreviewFlashMs = 100;

} // namespace

// With `tones` null no loop is played and the hint asks the user to stop playing; with it set, the
// stream is held from here until the destructor releases it.
SoundDelayDialog::SoundDelayDialog(int32_t currentMs, int32_t mostMs, ToneThread* tones, QWidget* parent)
    : QDialog(parent), m_delay(new QSpinBox(this)), m_swatch(new QFrame(this)), m_tones(tones)
{
    setWindowTitle(QStringLiteral("Sound delay"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("The flash follows each heard beat by (ms):"), this);
    layout->addWidget(label);
    m_delay->setRange(0, mostMs);
    m_delay->setSingleStep(1);
    m_delay->setValue(std::clamp(currentMs, 0, mostMs));
    m_delay->setSuffix(QStringLiteral(" ms"));
    label->setBuddy(m_delay);
    layout->addWidget(m_delay);
    auto* hint = new QLabel(tones ? QStringLiteral("Raise it until the square lights as you hear the click.")
                                  : QStringLiteral("Stop the metronome and the pattern to hear the test loop."),
                            this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_swatch->setFixedSize(48, 48);
    m_swatch->setFrameShape(QFrame::Box);
    m_swatch->setAutoFillBackground(true);
    layout->addWidget(m_swatch, 0, Qt::AlignHCenter);
    light(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    if (m_tones) {
        BeatRun run;
        run.loop = PreviewLoop;
        run.beatSeconds = PreviewBeatSeconds;
        run.durationMs = PreviewToneMs;
        run.accentHz = AccentHz; // a measure's first beat, the tone the flash is set against
        // Both tones are the accent, so every preview beat sounds like a measure's first beat.
        run.plainHz = AccentHz;
        // Held before play and released after the empty plan in the destructor, so the holds stay
        // paired.
        m_tones->hold();
        m_tones->play({{run}});
    }
}

SoundDelayDialog::~SoundDelayDialog()
{
    if (m_tones) {
        m_tones->play({});
        m_tones->release();
    }
}

int32_t SoundDelayDialog::delayMs() const
{
    return m_delay->value();
}

void SoundDelayDialog::light(bool on)
{
    QPalette palette = m_swatch->palette();
    // Lit takes the palette's Highlight colour, dark its Base.
    palette.setColor(QPalette::Window, m_swatch->palette().color(on ? QPalette::Highlight : QPalette::Base));
    m_swatch->setPalette(palette);
    // repaint() paints at once, so the flash shows at its timed moment and not at a later paint.
    m_swatch->repaint();
}

void SoundDelayDialog::heard(const HeardBeat& beat)
{
    // At the heard moment plus the delay set now, as the play loops' flashes go.
    const double start = beat.moment + m_delay->value() / 1000.0;
    // For example, a beat heard at 10.000 s with a 120 ms delay and the clock at 10.050 gives
    // start 10.120 and ms = 70; a start already past gives 0.
    const int ms = static_cast<int>(std::max(0.0, std::ceil((start - steadyClockSeconds()) * 1000.0)));
    // Both timers have the dialog as context, so they never fire after it is gone.
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [this] {
        light(true);
        QTimer::singleShot(PreviewFlashMs, Qt::PreciseTimer, this, [this] { light(false); });
    });
}

} // namespace tickwright
