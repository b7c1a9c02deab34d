// SPDX-License-Identifier: MIT
#include "app/soundtrack/soundtrack_window.h"

#include "app/main_window/stored_setting.h"
#include "app/soundtrack/soundtrack_figures.h"
#include "app/start_up/settings_keys.h"
#include "app/widgets/waveform_view.h"
#include "numbers/numeric_text.h"
#include "tempo/tempo_math.h"
#include "tempo/tones.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace tickwright {

namespace {

// The progress bar shows once a reading has taken this long: a short file is read before anyone could look.
constexpr double ProgressAfterSeconds = 0.5;
// The progress timer's interval; on each tick it also decides whether the bar and Cancel show.
constexpr int ProgressPollMs = 50;
// The playhead is moved as often as it moves a pixel of the picture, but no more often than this, and at least
// this often (a long track in a narrow window): a pixel's move is seldom shorter than the first.
constexpr int PlayheadPollMs = 40;
// The longest interval the playhead timer may get (see `playFrom`).
constexpr int SlowestPlayheadPollMs = 250;
// A track that ends this much sooner than its length from where it was played did not play (its file went, or no
// sound device answered).
constexpr double LateEndSeconds = 0.5;
// The tone's length where the main window's frame rate gives none: a frame at 24 fps.
constexpr int32_t FallbackToneMs = 42;

// The milliseconds are rounded once, then split. For example, 205.412 s is 205412 ms, shown as
// 3:25.412. Minutes do not wrap into hours, so an hour shows as 60:00.000.
QString lengthText(const Soundtrack& track)
{
    const auto millis = static_cast<int64_t>(std::llround(track.seconds * 1000.0));
    const QString time = QStringLiteral("%1:%2.%3")
                             .arg(millis / 60000)
                             .arg(millis / 1000 % 60, 2, 10, QLatin1Char('0'))
                             .arg(millis % 1000, 3, 10, QLatin1Char('0'));
    const QString channels = track.channels == 1   ? SoundtrackWindow::tr("mono")
                             : track.channels == 2 ? SoundtrackWindow::tr("stereo")
                                                   : SoundtrackWindow::tr("%1 channels").arg(track.channels);
    //: The length, the sample rate and the channels of a soundtrack, as "3:25.412 · 44100 Hz · stereo".
    return SoundtrackWindow::tr("%1 · %2 Hz · %3").arg(time).arg(track.sampleRate).arg(channels);
}

// A thread that runs one function. QThread::create() would do, but it runs the function through std::async, whose
// std::call_once makes the program need the dynamic loader by name.
class ReadingThread final : public QThread {
public:
    explicit ReadingThread(std::function<void()> work) : m_work(std::move(work)) {}

protected:
    // This runs on the new thread and returns when `m_work` does; `finished` follows.
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

} // namespace

// The controls are built before the timers exist. `buildControls` only refreshes labels and
// buttons through `showBeats`, which uses no timer.
SoundtrackWindow::SoundtrackWindow(Platform& platform, WindowState& state, const Controls& mainControls,
                                   SoundFileReaders readers, TrackChartOpener openChart, QWidget* parent)
    : QWidget(parent, Qt::Window), m_platform(platform), m_state(state), m_main(mainControls),
      m_readers(std::move(readers)), m_openChart(std::move(openChart))
{
    setObjectName(QStringLiteral("frmSoundtrack"));
    setWindowTitle(tr("Soundtrack — Tickwright"));
    buildControls();
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(ProgressPollMs);
    // The bar and Cancel appear only after a reading has run 0.5 s. The 0..1 progress written by
    // the thread is scaled to the bar's 0..1000 range.
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
        const bool late = m_platform.steadySeconds() - m_readingBegan >= ProgressAfterSeconds;
        m_c.progress->setVisible(late);
        m_c.cmdCancel->setVisible(late);
        m_c.progress->setValue(static_cast<int>(std::lround(m_progress.load() * 1000.0)));
    });
    m_playTimer = new QTimer(this);
    m_playTimer->setInterval(PlayheadPollMs);
    connect(m_playTimer, &QTimer::timeout, this, &SoundtrackWindow::followPlayhead);
}

// Reading is stopped, which waits for the thread, before members go away, because the thread
// writes `m_result` and `m_progress`.
SoundtrackWindow::~SoundtrackWindow()
{
    stopPlaying();
    stopReading();
}

void SoundtrackWindow::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    m_c.lblName = new QLabel(this);
    m_c.lblName->setObjectName(QStringLiteral("lblName"));
    QFont bold = m_c.lblName->font();
    bold.setBold(true);
    m_c.lblName->setFont(bold);
    m_c.lblName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_c.lblLength = new QLabel(this);
    m_c.lblLength->setObjectName(QStringLiteral("lblLength"));
    auto* heading = new QHBoxLayout;
    heading->addWidget(m_c.lblName, 1);
    heading->addWidget(m_c.lblLength);
    layout->addLayout(heading);

    m_c.picture = new WaveformView(this);
    m_c.picture->setObjectName(QStringLiteral("picture"));
    layout->addWidget(m_c.picture, 1);

    m_c.progress = new QProgressBar(this);
    m_c.progress->setObjectName(QStringLiteral("progress"));
    m_c.progress->setRange(0, 1000);
    m_c.progress->setTextVisible(false);
    m_c.cmdCancel = new QPushButton(tr("Cancel"), this);
    m_c.cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(m_c.progress, 1);
    progressRow->addWidget(m_c.cmdCancel);
    layout->addLayout(progressRow);
    m_c.progress->hide();
    m_c.cmdCancel->hide();

    m_c.lblReading = new QLabel(this);
    m_c.lblReading->setObjectName(QStringLiteral("lblReading"));
    m_c.lblReading->setWordWrap(true);
    m_c.lblReading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_c.lblReading);

    auto* corrections = new QHBoxLayout;
    //: The field of the sheet frame at which the track's first sample lies.
    auto* startLabel = new QLabel(tr("Starts at frame"), this);
    m_c.txtStartFrame = new QLineEdit(QStringLiteral("1"), this);
    m_c.txtStartFrame->setObjectName(QStringLiteral("txtStartFrame"));
    // Wide enough for ten digits.
    m_c.txtStartFrame->setMaximumWidth(
        m_c.txtStartFrame->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
    startLabel->setBuddy(m_c.txtStartFrame);
    corrections->addWidget(startLabel);
    corrections->addWidget(m_c.txtStartFrame);
    corrections->addSpacing(12);
    const auto button = [this](const QString& text, const char* name, const QString& tip) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(QString::fromLatin1(name));
        made->setToolTip(tip);
        made->setAutoDefault(false);
        return made;
    };
    m_c.cmdDouble = button(tr("×2"), "cmdDouble", tr("Twice the tempo: a beat between each two found"));
    m_c.cmdHalve = button(tr("÷2"), "cmdHalve", tr("Half the tempo: every other beat found"));
    m_c.cmdEarlier = button(tr("First beat −1"), "cmdEarlier", tr("The first beat one beat earlier"));
    m_c.cmdLater = button(tr("First beat +1"), "cmdLater", tr("The first beat one beat later"));
    // These four are enabled or disabled by `showBeats` according to the beats held.
    for (QPushButton* b : {m_c.cmdDouble, m_c.cmdHalve, m_c.cmdEarlier, m_c.cmdLater}) {
        corrections->addWidget(b);
    }
    corrections->addStretch(1);
    layout->addLayout(corrections);

    auto* actions = new QHBoxLayout;
    m_c.cmdPlay = button(tr("Play"), "cmdPlay",
                         tr("Play the track with a tone on every beat; click the picture to play from there"));
    m_c.cmdUse = button(tr("Use"), "cmdUse", tr("Put the beat and the bpm into the main window's fields"));
    m_c.cmdChart = button(tr("Beat chart…"), "cmdChart", tr("The beat chart of the track's beats"));
    m_c.cmdClose = button(tr("Close"), "cmdClose", QString());
    actions->addWidget(m_c.cmdPlay);
    actions->addWidget(m_c.cmdUse);
    actions->addWidget(m_c.cmdChart);
    actions->addStretch(1);
    actions->addWidget(m_c.cmdClose);
    layout->addLayout(actions);

    connect(m_c.cmdDouble, &QPushButton::clicked, this, &SoundtrackWindow::cmdDouble_Click);
    connect(m_c.cmdHalve, &QPushButton::clicked, this, &SoundtrackWindow::cmdHalve_Click);
    connect(m_c.cmdEarlier, &QPushButton::clicked, this, &SoundtrackWindow::cmdEarlier_Click);
    connect(m_c.cmdLater, &QPushButton::clicked, this, &SoundtrackWindow::cmdLater_Click);
    connect(m_c.cmdUse, &QPushButton::clicked, this, &SoundtrackWindow::cmdUse_Click);
    connect(m_c.cmdChart, &QPushButton::clicked, this, &SoundtrackWindow::cmdChart_Click);
    connect(m_c.cmdCancel, &QPushButton::clicked, this, &SoundtrackWindow::cmdCancel_Click);
    connect(m_c.cmdPlay, &QPushButton::clicked, this, &SoundtrackWindow::cmdPlay_Click);
    connect(m_c.picture, &WaveformView::clicked, this, &SoundtrackWindow::playFrom);
    connect(m_c.cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // Each edit of the start frame re-checks it and redraws the frame marks and the summary.
    connect(m_c.txtStartFrame, &QLineEdit::textChanged, this, &SoundtrackWindow::showBeats);
    // The main window's frame rate and pattern row are read afresh: the reading follows them as they change.
    connect(m_main.txtFPS, &QLineEdit::textChanged, this, &SoundtrackWindow::showBeats);
    connect(m_main.txtGenA, &QLineEdit::textChanged, this, &SoundtrackWindow::showBeats);
    // With neither track nor beats, this leaves every action button disabled and the reading label
    // empty.
    showBeats();
}

void SoundtrackWindow::open(const QString& path)
{
    // Any earlier reading is cancelled and waited for before the state is cleared, so an old
    // thread cannot write `m_result` after the reset.
    stopPlaying();
    stopReading();
    m_path = path;
    m_track.reset();
    m_beats.reset();
    m_result.reset();
    m_c.lblName->setText(QFileInfo(path).fileName());
    m_c.lblName->setToolTip(path);
    m_c.lblLength->clear();
    m_c.picture->setTrack(nullptr);
    m_c.lblReading->setText(tr("Reading…"));
    showBeats();
    // The flags are reset before the thread starts, so it never sees a cancel left from the last
    // reading.
    m_cancel = false;
    m_progress = 0.0;
    m_readingBegan = m_platform.steadySeconds();
    // Each reading gets a reader of its own. The lambda holds the shared_ptr, so the reader lives
    // as long as the thread needs it.
    std::shared_ptr<SoundFileReader> reader = m_readers();
    // The thread writes m_result once, and then ends; the window reads it only after the thread has finished.
    m_thread = new ReadingThread([this, reader, path] {
        m_result = readSoundtrack(*reader, path, m_cancel, [this](double done) { m_progress = done; });
    });
    // `finished` is emitted on the reading thread, so `readingFinished` runs queued on this
    // window's thread.
    connect(m_thread, &QThread::finished, this, &SoundtrackWindow::readingFinished);
    m_thread->start();
    m_progressTimer->start();
}

// Sets cancel, cuts the `finished` connection, and blocks until the thread has returned. A
// `finished` call already queued finds `m_thread` null and returns.
void SoundtrackWindow::stopReading()
{
    if (m_thread == nullptr) {
        return;
    }
    m_cancel = true;
    // Each block read takes milliseconds, and the reading looks at the flag between blocks.
    m_thread->disconnect(this);
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_progressTimer->stop();
    m_c.progress->hide();
    m_c.cmdCancel->hide();
}

// `finished` can arrive before the thread has fully ended, so it is waited for. `deleteLater` is
// used because this runs from that thread's signal.
void SoundtrackWindow::readingFinished()
{
    if (m_thread == nullptr) {
        return;
    }
    m_thread->wait();
    m_thread->deleteLater();
    m_thread = nullptr;
    m_progressTimer->stop();
    m_c.progress->hide();
    m_c.cmdCancel->hide();
    // A failure shows its sentence. A track is kept and shared with the picture, but its beats are
    // kept only when steady and non-empty; otherwise `m_beats` stays empty and `showBeats` says no
    // steady beat was found.
    if (m_result) {
        if (auto* failure = std::get_if<SoundtrackFailure>(&*m_result)) {
            m_c.lblReading->setText(failure->reason);
        } else {
            m_track = std::make_shared<const Soundtrack>(std::get<Soundtrack>(std::move(*m_result)));
            m_c.lblLength->setText(lengthText(*m_track));
            m_c.picture->setTrack(m_track);
            if (m_track->beats.steady && !m_track->beats.beatSeconds.empty()) {
                m_beats = m_track->beats;
            }
        }
    }
    // The moved-from result is dropped, so `open` always starts from an empty one.
    m_result.reset();
    showBeats();
    Q_EMIT readingEnded();
}

// Text that is no number, infinite, or 0 and below gives nothing.
std::optional<double> SoundtrackWindow::fps() const
{
    const std::optional<double> value = strictConversion(m_main.txtFPS->text()).optional();
    if (!value || !std::isfinite(*value) || *value <= 0.0) {
        return std::nullopt;
    }
    return value;
}

// The count must lie in 1..1000 and is floored, so "3.7" gives 3. Anything else gives 0, which
// plays no accent and lets the chart fall back to 4.
int64_t SoundtrackWindow::beatsPerMeasure() const
{
    const std::optional<double> value = strictConversion(m_main.txtGenA->text()).optional();
    if (!value || !std::isfinite(*value) || *value < 1.0 || *value > 1000.0) {
        return 0;
    }
    return static_cast<int64_t>(std::floor(*value));
}

// A whole number of at most `FurthestFirstFrame` in size, negative allowed. "1.5" gives nothing.
std::optional<int64_t> SoundtrackWindow::startFrame() const
{
    const std::optional<double> value = strictConversion(m_c.txtStartFrame->text()).optional();
    if (!value || !std::isfinite(*value) || *value != std::floor(*value) ||
        std::abs(*value) > static_cast<double>(BeatChartLimits::FurthestFirstFrame)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(*value);
}

// The picture still gets frames while a field is invalid, with 0 fps and start 1 standing in. The
// label's message goes by priority: the frame rate, then the start frame, then the summary. With
// neither beats nor track the label keeps what it had.
void SoundtrackWindow::showBeats()
{
    const std::optional<double> rate = fps();
    const std::optional<int64_t> start = startFrame();
    m_c.picture->setFrames(rate.value_or(0.0), start.value_or(1));
    m_c.picture->setBeats(m_beats ? m_beats->beatSeconds : std::vector<double>{}, beatsPerMeasure());
    const bool ready = m_beats.has_value() && rate && start;
    if (m_beats) {
        if (!rate) {
            m_c.lblReading->setText(tr("The main window's frame rate is not a number above 0."));
        } else if (!start) {
            m_c.lblReading->setText(tr("The start frame must be a whole number."));
        } else {
            m_c.lblReading->setText(beatSummary(*m_beats, *rate, m_main.txtFPS->text(), *start));
        }
    } else if (m_track) {
        m_c.lblReading->setText(noSteadyBeatReason());
    }
    for (QPushButton* b : {m_c.cmdDouble, m_c.cmdUse, m_c.cmdChart}) {
        b->setEnabled(ready);
    }
    // Reading `m_beats` is guarded by `ready`, which is false without beats. Halving needs two
    // beats, or nothing would change.
    m_c.cmdHalve->setEnabled(ready && m_beats->beatSeconds.size() > 1);
    m_c.cmdEarlier->setEnabled(ready && canMoveFirstBeatEarlier(*m_beats));
    m_c.cmdLater->setEnabled(ready && canMoveFirstBeatLater(*m_beats));
    // Play depends on the track alone: a track without a beat plays without tones.
    m_c.cmdPlay->setEnabled(m_track != nullptr);
}

void SoundtrackWindow::cmdDouble_Click()
{
    // Doubling needs the track's length to place the beat after the last.
    if (m_beats && m_track) {
        m_beats = doubledTempo(*m_beats, m_track->seconds);
        showBeats();
    }
}

void SoundtrackWindow::cmdHalve_Click()
{
    if (m_beats) {
        m_beats = halvedTempo(*m_beats);
        showBeats();
    }
}

void SoundtrackWindow::cmdEarlier_Click()
{
    if (m_beats) {
        m_beats = firstBeatEarlier(*m_beats);
        showBeats();
    }
}

void SoundtrackWindow::cmdLater_Click()
{
    if (m_beats) {
        m_beats = firstBeatLater(*m_beats);
        showBeats();
    }
}

// Example: 120 bpm at 24 fps puts "12" in the beat and "120" in the bpm. The first frame stored is
// the start frame plus the floored frames to the first beat.
void SoundtrackWindow::cmdUse_Click()
{
    const std::optional<double> rate = fps();
    const std::optional<int64_t> start = startFrame();
    if (!m_beats || !rate || !start) {
        return;
    }
    // As TAP's "<" puts a tapped tempo: the beat and the bpm in hundredths, each raising its box's Change handler.
    // The beat is stored as a key release in its box would store it; there is no stored bpm.
    m_main.txtBT->setText(numberText(hundredthsRounding(beatFrames(m_beats->bpm, *rate))));
    m_main.txtMetr->setText(numberText(hundredthsRounding(m_beats->bpm)));
    storeSetting(m_state, m_platform, m_platform, keys::BT, m_main.txtBT->text());
    storeSetting(m_state, m_platform, m_platform, keys::FirstFrame,
                 QString::number(frameOf(*start, m_beats->firstBeatSeconds, *rate)));
}

void SoundtrackWindow::cmdChart_Click()
{
    const std::optional<double> rate = fps();
    const std::optional<int64_t> start = startFrame();
    if (!m_beats || !rate || !start || !m_openChart) {
        return;
    }
    BeatChartTexts texts;
    texts.fps = m_main.txtFPS->text();
    // Six places rather than hundredths, so the chart spaces its beats with the fuller figure.
    texts.beat = QString::number(beatFrames(m_beats->bpm, *rate), 'f', 6);
    const int64_t perMeasure = beatsPerMeasure();
    texts.beatsPerMeasure = QString::number(perMeasure > 0 ? perMeasure : 4);
    texts.firstFrame = QString::number(*start);
    m_openChart(texts, m_beats->beatSeconds);
}

void SoundtrackWindow::cmdPlay_Click()
{
    if (m_playing) {
        stopPlaying();
    } else {
        playFrom(0.0);
    }
}

// Does nothing without a track or once the platform has ended. Other playback is stopped first
// through `m_stopOthers` where one is set. The start is clamped to 0..frames−1: a click at 2.5 s
// at 44100 Hz starts at frame 110250.
void SoundtrackWindow::playFrom(double seconds)
{
    if (!m_track || m_platform.ended()) {
        return;
    }
    if (m_stopOthers) {
        m_stopOthers();
    }
    const int rate = m_track->sampleRate;
    TrackPlay play;
    const QString path = m_track->path;
    // The player gets the reader factory, not this window's reader, and opens a reader of its own.
    play.reader = [readers = m_readers] { return readers(); };
    play.path = path;
    play.fromFrame = std::clamp<int64_t>(std::llround(seconds * rate), 0, std::max<int64_t>(m_track->frames - 1, 0));
    if (m_beats) {
        // Each tone on the track's own sample of its beat, a measure's first higher.
        const int32_t toneMs = toneLengthMs(m_main.txtFPS->text()).value_or(FallbackToneMs);
        const int64_t perMeasure = beatsPerMeasure();
        const std::vector<double>& beats = m_beats->beatSeconds;
        play.tones.reserve(beats.size());
        for (size_t k = 0; k < beats.size(); ++k) {
            // With 4 beats per measure, beats 0, 4, 8 and so on get `AccentHz`. A count of 0 makes
            // no accents. Each tone sits at the track sample of its beat, including beats before
            // `fromFrame`.
            const bool first = perMeasure > 0 && k % static_cast<size_t>(perMeasure) == 0;
            play.tones.push_back({std::llround(beats[k] * rate), first ? AccentHz : BeatHz, toneMs});
        }
    }
    // Follows the stored Sound setting; `setClicks` changes it during play.
    play.clicks = m_state.BeatSound;
    const int64_t from = play.fromFrame;
    m_platform.playTrack(std::move(play));
    m_playing = true;
    m_playBegan = m_platform.steadySeconds();
    // The length left to play, which `followPlayhead` compares with the time taken to tell an
    // early end.
    m_playSeconds = static_cast<double>(m_track->frames - from) / rate;
    m_c.cmdPlay->setText(tr("Stop"));
    m_c.picture->setPlayhead(static_cast<double>(from) / rate);
    // The timer ticks about once per pixel of movement, clamped to 40..250 ms. For example, 240 s
    // across 600 px is 400 ms, so 250; 10 s across 500 px is 20 ms, so 40.
    const double msAPixel = 1000.0 * m_track->seconds / std::max(m_c.picture->width(), 1);
    m_playTimer->start(std::clamp(static_cast<int>(msAPixel), PlayheadPollMs, SlowestPlayheadPollMs));
}

void SoundtrackWindow::stopPlaying()
{
    if (!m_playing) {
        return;
    }
    m_platform.stopTrack();
    m_playing = false;
    m_playTimer->stop();
    m_c.cmdPlay->setText(tr("Play"));
    m_c.picture->setPlayhead(std::nullopt);
}

// This only changes clicks for the play in progress; the next play reads `m_state.BeatSound`
// afresh.
void SoundtrackWindow::setClicks(bool on)
{
    if (m_playing) {
        m_platform.setTrackClicks(on);
    }
}

void SoundtrackWindow::followPlayhead()
{
    if (!m_playing || !m_track) {
        return;
    }
    // No heard state means the track has ended or never played.
    const std::optional<TrackHeard> heard = m_platform.trackHeard();
    if (!heard) {
        // Played to its end, or it could not be played.
        m_playing = false;
        m_playTimer->stop();
        m_c.cmdPlay->setText(tr("Play"));
        m_c.picture->setPlayhead(std::nullopt);
        // An end more than 0.5 s before the remaining length counts as a failure. For example, 60
        // s left but ended after 2 s shows the message.
        if (m_platform.steadySeconds() - m_playBegan < m_playSeconds - LateEndSeconds) {
            m_platform.messageBox({tr("The soundtrack could not be played: no sound device answered, or the file "
                                      "can no longer be read."),
                                   MessageButtons::Ok, MessageIcon::Critical, tr("Soundtrack — Tickwright")});
        }
        return;
    }
    // The frame heard now, divided by the sample rate, gives the playhead in seconds.
    m_c.picture->setPlayhead(heard->frameAt(m_platform.steadySeconds()) / m_track->sampleRate);
}

void SoundtrackWindow::cmdCancel_Click()
{
    // Only the flag is set here. The thread ends with `Cancelled`, and `readingFinished` shows
    // that sentence.
    m_cancel = true;
}

void SoundtrackWindow::keyPressEvent(QKeyEvent* event)
{
    // Only a bare Escape closes; with any modifier the key goes on to `QWidget`.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SoundtrackWindow::closeEvent(QCloseEvent* event)
{
    // A reading in progress ends with the window: nothing it found is kept. The track stops with it.
    stopPlaying();
    stopReading();
    event->accept();
}

} // namespace tickwright
