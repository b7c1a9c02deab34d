// SPDX-License-Identifier: MIT
#pragma once

// The window of the beat chart: the chart's five fields, the table of its beats, and Copy, Save chart… and Save
// click track…. It changes nothing in the main window; of the stored settings it writes the first frame alone.

#include "app/chart/beat_chart_model.h"
#include "app/main_window/window_state.h"
#include "platform/platform.h"
#include "tempo/beat_chart.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace tickwright {

struct BeatChartControls {
    QLineEdit* txtFps = nullptr;
    QLineEdit* txtBeat = nullptr;
    QLineEdit* txtBeatsPerMeasure = nullptr;
    QLineEdit* txtMeasures = nullptr;
    QLineEdit* txtFirstFrame = nullptr;

    QStackedWidget* chartArea = nullptr; // the table, or in its place the reason there is none
    QTableView* tblChart = nullptr;
    QLabel* lblReason = nullptr;
    QLabel* lblNote = nullptr; // why there can be no click track, or what the last save did

    QPushButton* cmdCopy = nullptr;
    QPushButton* cmdSaveChart = nullptr;
    QPushButton* cmdSaveClickTrack = nullptr;
    QPushButton* cmdClose = nullptr;
};

class BeatChartWindow : public QWidget {
    Q_OBJECT

public:
    // `platform` and `state` (the main window's: its settings address and its one notice of a failed save) must
    // outlive the window. A window of its own, above `parent`, which owns it.
    BeatChartWindow(Dialogs& dialogs, Settings& settings, ProgramEnd& end, WindowState& state, QWidget* parent);

    // Puts `texts` into the fields, storing nothing, and shows the chart they give.
    void fill(const BeatChartTexts& texts);

    const BeatChartControls& controls() const { return m_c; }
    const BeatChartModel& model() const { return *m_model; }

    void cmdCopy_Click();
    void cmdSaveChart_Click();
    void cmdSaveClickTrack_Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    BeatChartTexts texts() const;
    // Makes the chart anew from the fields and shows its rows, or why it has none.
    void remake();
    void fitColumns();
    // The width at which every column shows whole beside the scroll bar.
    int tableWidth() const;
    // Where to save, asked of the user in the folder of the last save; nothing when they cancel.
    std::optional<QString> askForFile(const QString& title, const QString& fileName, const QString& filter);
    void tellFailure(const QString& text);

    Dialogs& m_dialogs;
    Settings& m_settings;
    ProgramEnd& m_end;
    WindowState& m_state;
    BeatChartModel* m_model; // the window's child, as are the controls
    BeatChartControls m_c;
    QString m_folder;
    bool m_filling = false;
    bool m_sized = false;
};

} // namespace tickwright
