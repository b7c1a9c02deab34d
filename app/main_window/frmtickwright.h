// SPDX-License-Identifier: MIT
#pragma once

// The one window of the program: its controls, the state its handlers share, and the wiring of control events to
// handlers.

#include "app/main_window/beat_fields.h"
#include "app/main_window/beat_flash.h"
#include "app/main_window/controls.h"
#include "app/main_window/metronome.h"
#include "app/main_window/pattern_preview.h"
#include "app/main_window/tap_tempo.h"
#include "app/main_window/window_state.h"
#include "app/soundtrack/soundtrack_window.h"
#include "platform/platform.h"

#include <QWidget>

class QAction;
class QMenu;

namespace tickwright {

class BeatChartWindow;

class frmTickwright : public QWidget {
    Q_OBJECT

public:
    // `platform` must outlive the window. `readers` makes the reader of each soundtrack opened: the system's unless
    // another is given.
    explicit frmTickwright(Platform& platform, QWidget* parent = nullptr, SoundFileReaders readers = {});

    // The Load event: runs the start-up sequence once, before the window is shown. The program may have ended
    // when it returns (the disclaimer was refused).
    void Form_Load();

    const Controls& controls() const { return m_controls; }
    const WindowState& state() const { return m_state; }
    WindowState& state() { return m_state; }

    void cmdEnd_Click();
    void cmdReset_Click();
    void txtBeatCount_Change();
    void txtGenA_Change();
    void txtGenB_Change();
    void txtGenC_Change();

    // "Beat chart…" of the context menu and Ctrl+B: shows the beat chart, filled from the window when it opens; while
    // it is open, brings it to the front as it is, the user's edits in it kept.
    void mnuBeatChart_Click();
    QAction* beatChartAction() const { return m_beatChartAction; }

    // "Flash each beat" and "Sound" of the context menu (checkable, stored the moment they change), and "Sound
    // delay…", which asks for the delay of the flash after the heard beat and stores it.
    void mnuBeatFlash_Click(bool on);
    void mnuBeatSound_Click(bool on);
    void mnuSoundDelay_Click();
    QAction* beatFlashAction() const { return m_beatFlashAction; }
    QAction* beatSoundAction() const { return m_beatSoundAction; }
    QAction* soundDelayAction() const { return m_soundDelayAction; }
    const BeatFlash& beatFlash() const { return m_flash; }
    // The beat chart's window once it has been opened, else null.
    BeatChartWindow* beatChart() const { return m_beatChart; }

    // "Soundtrack…" of the context menu and Ctrl+O: asks which sound file to open, and opens it.
    void mnuSoundtrack_Click();
    QAction* soundtrackAction() const { return m_soundtrackAction; }
    // Opens the soundtrack window on `path` (from the menu, a file dropped on the window, or the command line),
    // reading it in place of the one it showed.
    void openSoundtrack(const QString& path);
    SoundtrackWindow* soundtrack() const { return m_soundtrack; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void connectHandlers();
    void keepFixedSize(Qt::WindowState state);
    void storeBoxText(const QString& key, const QLineEdit& box);
    // Reads the menu's stored choices and puts them in force.
    void loadPlayChoices();
    void applyPlayChoices();

    Platform& m_platform;
    WindowState m_state;
    Controls m_controls;
    BeatFields m_beatFields;
    BeatWait m_beatWait;
    Metronome m_metronome;
    PatternPreview m_preview;
    TapTempo m_tapTempo;
    BeatFlash m_flash;
    // The window's own menu; the boxes keep their edit menus.
    QAction* m_soundtrackAction = nullptr;
    QAction* m_beatChartAction = nullptr;
    QAction* m_beatFlashAction = nullptr;
    QAction* m_beatSoundAction = nullptr;
    QAction* m_soundDelayAction = nullptr;
    QMenu* m_contextMenu = nullptr;
    BeatChartWindow* m_beatChart = nullptr;
    SoundFileReaders m_readers;
    SoundtrackWindow* m_soundtrack = nullptr;
    QString m_soundtrackFolder; // where the open dialog was last answered
};

} // namespace tickwright
