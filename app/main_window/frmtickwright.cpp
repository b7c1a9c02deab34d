// SPDX-License-Identifier: MIT
#include "app/main_window/frmtickwright.h"

#include "app/chart/beat_chart_window.h"
#include "app/main_window/stored_setting.h"
#include "app/main_window/window_layout.h"
#include "app/start_up/settings_keys.h"
#include "app/start_up/start_up.h"
#include "app/widgets/fitted_font.h"
#include "app/widgets/play_button.h"
#include "numbers/numeric_text.h"
#include "platform/media/sound_file_reader.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStringLiteral>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cmath>

// The icons are linked in from a static library, so their resources must be registered by hand; the macro only
// works outside a namespace.
static void registerResources()
{
    Q_INIT_RESOURCE(tickwright);
}

namespace tickwright {

frmTickwright::frmTickwright(Platform& platform, QWidget* parent, SoundFileReaders readers)
    : QWidget(parent), m_platform(platform), m_controls(buildControls(*this)),
      m_beatFields(m_controls, m_state, platform, platform),
      m_beatWait(m_state, platform, platform, platform, platform, platform),
      m_metronome(m_controls, m_state, platform, platform, platform, m_beatWait),
      m_preview(m_controls, m_state, platform, platform, m_beatWait), m_tapTempo(m_controls, m_state, platform),
      m_flash(platform, platform, *static_cast<PlayButton*>(m_controls.cmdPlay),
              *static_cast<PlayButton*>(m_controls.cmdPreview)),
      m_readers(readers ? std::move(readers) : SoundFileReaders(&makeSystemSoundFileReader))
{
    setObjectName(QStringLiteral("frmTickwright"));
    setWindowTitle(QStringLiteral("Tickwright"));
    registerResources();
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/tickwright-%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
    // The controls keep their places, so the window keeps its size.
    setFixedSize(ClientWidth, ClientHeight);
    // Window managers see that a fixed size cannot be maximized; the title bar that Qt draws itself under Wayland
    // offers a maximize button unless the window asks for none.
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // Reached from anywhere in the window, a box with the focus included: no box takes Ctrl+B for itself.
    m_soundtrackAction = new QAction(tr("Soundtrack…"), this);
    m_soundtrackAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_soundtrackAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_soundtrackAction);
    m_beatChartAction = new QAction(QStringLiteral("Beat chart…"), this);
    m_beatChartAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    m_beatChartAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_beatChartAction);
    m_beatFlashAction = new QAction(QStringLiteral("Flash each beat"), this);
    m_beatFlashAction->setCheckable(true);
    m_beatFlashAction->setChecked(m_state.BeatFlash);
    m_beatSoundAction = new QAction(QStringLiteral("Sound"), this);
    m_beatSoundAction->setCheckable(true);
    m_beatSoundAction->setChecked(m_state.BeatSound);
    m_soundDelayAction = new QAction(QStringLiteral("Sound delay…"), this);
    m_contextMenu = new QMenu(this);
    m_contextMenu->addAction(m_soundtrackAction);
    m_contextMenu->addAction(m_beatChartAction);
    // A sound file dropped anywhere on the window, a box included, opens it.
    setAcceptDrops(true);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_beatFlashAction);
    m_contextMenu->addAction(m_beatSoundAction);
    m_contextMenu->addAction(m_soundDelayAction);
    // The flash follows every beat told, whichever event loop runs when it is told.
    m_beatWait.onTold([this](const BeatWait::Told& beat) { m_flash.told(beat); });
    m_platform.onBeatsTold([this] {
        m_beatWait.takeTold();
        m_beatWait.tellNotices();
    });
    // The message boxes shown for the window (by the platform, which knows nothing of its face) set their text in
    // its face as well.
    QApplication::setFont(messageBoxFont(), "QMessageBox");
    connectHandlers();
}

void frmTickwright::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QWindow* handle = windowHandle()) {
        connect(handle, &QWindow::windowStateChanged, this, &frmTickwright::keepFixedSize, Qt::UniqueConnection);
    }
}

// The title bar that Qt draws under Wayland (Qt 6.4) offers to maximize whatever the window's hints, and a
// compositor drops the program when a maximized window keeps a size other than the one it was given. While
// maximized the window may take that size, its controls in their places, from the moment it asks for it; it takes
// its own size back once the compositor has ended that state (changeEvent()), not before.
void frmTickwright::keepFixedSize(Qt::WindowState state)
{
    if (state == Qt::WindowMaximized || state == Qt::WindowFullScreen) {
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void frmTickwright::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        setFixedSize(ClientWidth, ClientHeight);
    }
}

void frmTickwright::connectHandlers()
{
    // Once the program has ended no handler runs, whatever events are still on their way.
    const auto guarded = [this](auto run) {
        return [this, run] {
            if (!m_platform.ended()) {
                run();
            }
        };
    };
    const Controls& c = m_controls;
    connect(c.cmdEnd, &QPushButton::clicked, this, guarded([this] { cmdEnd_Click(); }));
    connect(c.cmdReset, &QPushButton::clicked, this, guarded([this] { cmdReset_Click(); }));
    connect(c.cmdTAP, &QPushButton::clicked, this, guarded([this] { m_tapTempo.cmdTAP_Click(); }));
    connect(c.cmdTrans, &QPushButton::clicked, this, guarded([this] { m_tapTempo.cmdTrans_Click(); }));
    // One thing plays at a time: the metronome's or the pattern's Play stops the soundtrack playing.
    connect(c.cmdPlay, &QPushButton::clicked, this, guarded([this] {
                if (m_soundtrack && m_controls.cmdPlay->text() == QLatin1String("Play")) {
                    m_soundtrack->stopPlaying();
                }
                m_metronome.cmdPlay_Click();
            }));
    connect(c.cmdPreview, &QPushButton::clicked, this, guarded([this] {
                if (m_soundtrack && m_controls.cmdPreview->text() == QLatin1String("Play")) {
                    m_soundtrack->stopPlaying();
                }
                m_preview.cmdPreview_Click();
            }));
    connect(c.txtFPS, &QLineEdit::textChanged, this, guarded([this] { m_beatFields.txtFPS_Change(); }));
    connect(c.txtBeatCount, &QLineEdit::textChanged, this, guarded([this] { txtBeatCount_Change(); }));
    connect(c.txtGenA, &QLineEdit::textChanged, this, guarded([this] { txtGenA_Change(); }));
    connect(c.txtGenB, &QLineEdit::textChanged, this, guarded([this] { txtGenB_Change(); }));
    connect(c.txtGenC, &QLineEdit::textChanged, this, guarded([this] { txtGenC_Change(); }));
    connect(m_beatChartAction, &QAction::triggered, this, guarded([this] { mnuBeatChart_Click(); }));
    connect(m_soundtrackAction, &QAction::triggered, this, guarded([this] { mnuSoundtrack_Click(); }));
    // The boxes would take a dropped file's name as text: the window takes it instead.
    for (QLineEdit* box : findChildren<QLineEdit*>()) {
        box->installEventFilter(this);
    }
    connect(m_beatFlashAction, &QAction::triggered, this, [this](bool on) {
        if (!m_platform.ended()) {
            mnuBeatFlash_Click(on);
        }
    });
    connect(m_beatSoundAction, &QAction::triggered, this, [this](bool on) {
        if (!m_platform.ended()) {
            mnuBeatSound_Click(on);
        }
    });
    connect(m_soundDelayAction, &QAction::triggered, this, guarded([this] { mnuSoundDelay_Click(); }));
    // Key releases of the beat and bpm fields.
}

// The one local file of a drag, or nothing.
static std::optional<QString> droppedFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile()) {
        return std::nullopt;
    }
    return data->urls().constFirst().toLocalFile();
}

bool frmTickwright::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData() != nullptr && drag->mimeData()->hasUrls()) {
            if (event->type() == QEvent::Drop) {
                dropEvent(drag);
            } else if (droppedFile(drag->mimeData())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
    }
    if (event->type() == QEvent::KeyRelease && !m_platform.ended()) {
        // A held key repeats its press and release; the handler runs once, when the key is let go.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            if (watched == m_controls.txtBT) {
                m_beatFields.txtBT_KeyUp();
            } else if (watched == m_controls.txtMetr) {
                m_beatFields.txtMetr_KeyUp();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmTickwright::keyPressEvent(QKeyEvent* event)
{
    // Keys that no control took: Enter presses the default button TAP, Esc the cancel button Exit. A button with
    // the focus takes Enter itself (autoDefault).
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            m_controls.cmdTAP->click();
            return;
        }
        break;
    case Qt::Key_Escape:
        m_controls.cmdEnd->click();
        return;
    case Qt::Key_F10:
        // Shift+F10 opens the context menu of the control with the focus, as the Menu key does: a box's own edit menu,
        // the window's menu elsewhere (a button passes the request on to the window). Where the window system turns
        // the key into a request of its own, the menu is open by then and this is passed over.
        if (event->modifiers() == Qt::ShiftModifier && !QApplication::activePopupWidget()) {
            QWidget* target = QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget())
                                  ? QApplication::focusWidget()
                                  : this;
            const QPoint at = target->rect().center();
            QContextMenuEvent request(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), event->modifiers());
            QApplication::sendEvent(target, &request);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void frmTickwright::contextMenuEvent(QContextMenuEvent* event)
{
    // A label or a button passes its request on to the window; one that comes while the menu is open already (a
    // window system that sends a key's request of its own too) is passed over.
    if (m_platform.ended() || m_contextMenu->isVisible()) {
        event->accept();
        return;
    }
    m_contextMenu->popup(event->globalPos());
    event->accept();
}

void frmTickwright::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_platform.ended() && droppedFile(event->mimeData())) {
        event->acceptProposedAction();
    }
}

void frmTickwright::dropEvent(QDropEvent* event)
{
    const std::optional<QString> path = droppedFile(event->mimeData());
    if (m_platform.ended() || !path) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    openSoundtrack(*path);
}

void frmTickwright::closeEvent(QCloseEvent* event)
{
    // Closing the window ends the program just as Exit does, also while a loop is playing.
    m_platform.programEnd();
    event->accept();
}

void frmTickwright::Form_Load()
{
    runStartUp(m_state, m_controls, m_platform, m_platform, m_platform);
    if (!m_platform.ended()) {
        loadPlayChoices();
    }
}

namespace {

// A stored switch: "1" on, "0" off, anything else (a hand edit) the default.
bool storedSwitch(const QString& text, bool byDefault)
{
    const QString t = text.trimmed();
    return t == u"1" ? true : t == u"0" ? false : byDefault;
}

} // namespace

void frmTickwright::loadPlayChoices()
{
    const auto read = [this](const QString& key, const QString& byDefault) {
        return m_platform.settingsRead({m_state.AppName, m_state.SectionName, key}, byDefault);
    };
    m_state.BeatFlash = storedSwitch(read(keys::BeatFlash, QStringLiteral("1")), true);
    m_state.BeatSound = storedSwitch(read(keys::BeatSound, QStringLiteral("1")), true);
    // A delay that is no number is none; one out of range is brought into it; a fraction goes to the nearest.
    const Result<double> delay = strictConversion(read(keys::SoundDelayMs, QStringLiteral("0")).trimmed());
    m_state.SoundDelayMs =
        delay && std::isfinite(*delay)
            ? static_cast<int32_t>(std::lround(std::clamp(*delay, 0.0, double{BeatFlash::LatestDelayMs})))
            : 0;
    applyPlayChoices();
}

void frmTickwright::applyPlayChoices()
{
    m_beatFlashAction->setChecked(m_state.BeatFlash);
    m_beatSoundAction->setChecked(m_state.BeatSound);
    m_flash.setEnabled(m_state.BeatFlash);
    m_flash.setDelayMs(m_state.SoundDelayMs);
    m_beatWait.setSound(m_state.BeatSound);
}

void frmTickwright::mnuBeatFlash_Click(bool on)
{
    m_state.BeatFlash = on;
    applyPlayChoices();
    storeSetting(m_state, m_platform, m_platform, keys::BeatFlash, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void frmTickwright::mnuBeatSound_Click(bool on)
{
    m_state.BeatSound = on;
    applyPlayChoices();
    if (m_soundtrack) {
        m_soundtrack->setClicks(on);
    }
    storeSetting(m_state, m_platform, m_platform, keys::BeatSound, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void frmTickwright::mnuSoundDelay_Click()
{
    const std::optional<int32_t> ms = m_platform.soundDelayMs(m_state.SoundDelayMs, BeatFlash::LatestDelayMs);
    if (!ms || m_platform.ended()) {
        return;
    }
    m_state.SoundDelayMs = std::clamp(*ms, 0, BeatFlash::LatestDelayMs);
    applyPlayChoices();
    storeSetting(m_state, m_platform, m_platform, keys::SoundDelayMs, QString::number(m_state.SoundDelayMs));
}

void frmTickwright::mnuBeatChart_Click()
{
    if (!m_beatChart) {
        m_beatChart = new BeatChartWindow(m_platform, m_platform, m_platform, m_state, this);
    }
    if (!m_beatChart->isVisible()) {
        // The chart of what the window shows now; the first frame is the chart's own and kept from run to run.
        const SettingsAddress firstFrame{m_state.AppName, m_state.SectionName, keys::FirstFrame};
        BeatChartTexts texts;
        texts.fps = m_controls.txtFPS->text();
        texts.beat = m_controls.txtBT->text();
        texts.beatsPerMeasure = m_controls.txtGenA->text();
        texts.measures = m_controls.txtGenC->text();
        texts.firstFrame = m_platform.settingsRead(firstFrame, QStringLiteral("1"));
        m_beatChart->fill(texts);
    }
    m_beatChart->show();
    m_beatChart->raise();
    m_beatChart->activateWindow();
}

void frmTickwright::mnuSoundtrack_Click()
{
    const std::optional<QString> path =
        m_platform.openFileName(tr("Open soundtrack"), m_soundtrackFolder, soundFileFilter());
    if (path) {
        m_soundtrackFolder = QFileInfo(*path).absolutePath();
        openSoundtrack(*path);
    }
}

void frmTickwright::openSoundtrack(const QString& path)
{
    if (m_platform.ended()) {
        return;
    }
    if (!m_soundtrack) {
        m_soundtrack = new SoundtrackWindow(
            m_platform, m_state, m_controls, m_readers,
            [this](const BeatChartTexts& texts, const std::vector<double>& beatSeconds) {
                if (!m_beatChart) {
                    m_beatChart = new BeatChartWindow(m_platform, m_platform, m_platform, m_state, this);
                }
                m_beatChart->fillTrack(texts, beatSeconds);
                m_beatChart->show();
                m_beatChart->raise();
                m_beatChart->activateWindow();
            },
            this);
        // The soundtrack's Play stops the metronome and the pattern, after their beat in progress, as their own
        // Stop does.
        m_soundtrack->onPlay([this] {
            if (m_controls.cmdPreview->text() == QLatin1String("Stop")) {
                m_preview.cmdPreview_Click();
            }
            if (m_controls.cmdPlay->text() == QLatin1String("Stop")) {
                m_metronome.cmdPlay_Click();
            }
        });
    }
    m_soundtrack->open(path);
    m_soundtrack->show();
    m_soundtrack->raise();
    m_soundtrack->activateWindow();
}

void frmTickwright::cmdEnd_Click()
{
    // Every value was stored when it changed: nothing is left to save.
    m_platform.programEnd();
}

void frmTickwright::cmdReset_Click()
{
    // Each text that changes raises its box's Change handler before the next is set.
    m_controls.txtFPS->setText(QStringLiteral("24"));
    m_controls.txtMetr->setText(QStringLiteral("120"));
    m_controls.txtBT->setText(QStringLiteral("12"));
    m_controls.txtBeatCount->setText(QStringLiteral("4"));
    m_controls.txtGenA->setText(QStringLiteral("2"));
    m_controls.txtGenB->setText(QStringLiteral("12"));
    m_controls.txtGenC->setText(QStringLiteral("4"));
}

void frmTickwright::storeBoxText(const QString& key, const QLineEdit& box)
{
    if (m_state.Loading != 0) {
        return;
    }
    storeSetting(m_state, m_platform, m_platform, key, box.text());
}

void frmTickwright::txtBeatCount_Change()
{
    if (m_state.Loading != 0) {
        return;
    }
    storeSetting(m_state, m_platform, m_platform, keys::TapTot, m_controls.txtBeatCount->text());
    m_state.TapTotal = m_controls.txtBeatCount->text();
}

void frmTickwright::txtGenA_Change()
{
    storeBoxText(keys::GenA, *m_controls.txtGenA);
}

void frmTickwright::txtGenB_Change()
{
    storeBoxText(keys::GenB, *m_controls.txtGenB);
}

void frmTickwright::txtGenC_Change()
{
    storeBoxText(keys::GenC, *m_controls.txtGenC);
}

} // namespace tickwright
