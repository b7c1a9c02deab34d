// SPDX-License-Identifier: MIT
#pragma once

// The window of the beat chart: the chart's fields and choices, the table of its beats, and Copy, the saves (CSV,
// click track, XDTS timesheet, the sheet as a PDF) and Print sheet…. It changes nothing in the main window; of the
// stored settings it writes its own alone: the first frame, its choices and the folder of the last save that worked,
// each the moment it changes.

#include "app/chart/beat_chart_model.h"
#include "app/chart/sheet_painter.h"
#include "app/main_window/window_state.h"
#include "platform/platform.h"
#include "tempo/beat_chart.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace tickwright {

struct BeatChartControls {
    QLineEdit* txtFps = nullptr;
    QLineEdit* txtBeat = nullptr;
    QLineEdit* txtBpm = nullptr;
    QLineEdit* txtBeatsPerMeasure = nullptr;
    QLineEdit* txtMeasures = nullptr;
    QLineEdit* txtFirstFrame = nullptr;
    QLineEdit* txtStartTimecode = nullptr;
    QCheckBox* chkDropFrame = nullptr;
    QComboBox* cboFrameRounding = nullptr; // screen, nearest
    QComboBox* cboSheetLayout = nullptr;   // japanese, western
    QComboBox* cboPageSize = nullptr;      // A4, Letter, B4, A3

    QStackedWidget* chartArea = nullptr; // the table, or in its place the reason there is none
    QTableView* tblChart = nullptr;
    QLabel* lblReason = nullptr;
    QLabel* lblEnds = nullptr; // where the cue ends
    QLabel* lblNote = nullptr; // why there can be no click track, or what the last save did

    QPushButton* cmdCopy = nullptr;
    QPushButton* cmdSaveChart = nullptr;
    QPushButton* cmdSaveClickTrack = nullptr;
    QPushButton* cmdSaveXdts = nullptr;
    QPushButton* cmdPrintSheet = nullptr;
    QPushButton* cmdSaveSheet = nullptr;
    QPushButton* cmdClose = nullptr;
};

class BeatChartWindow : public QWidget {
    Q_OBJECT

public:
    // `dialogs`, `settings`, `end` and `state` (the main window's: its settings address and its one notice of a failed
    // save) must outlive the window. A window of its own, above `parent`, which owns it.
    BeatChartWindow(Dialogs& dialogs, Settings& settings, ProgramEnd& end, WindowState& state, QWidget* parent);

    // Puts the five texts of `texts` into the fields, storing nothing, and shows the chart they give with the
    // window's own stored choices.
    void fill(const BeatChartTexts& texts);
    // The same for a soundtrack's beats (seconds from its first sample, which is at the first frame): a row a beat.
    // The beat and the measures are the track's and cannot be edited; the frame rate, the beats per measure and
    // the first frame can, and the beat in frames follows the frame rate.
    void fillTrack(const BeatChartTexts& texts, const std::vector<double>& beatSeconds);
    bool showsTrack() const { return m_trackBeats.has_value(); }

    const BeatChartControls& controls() const { return m_c; }
    const BeatChartModel& model() const { return *m_model; }
    // The chart as the window gives it to its outputs, or none.
    std::optional<BeatChart> chart() const { return m_model->chart(); }

    void cmdCopy_Click();
    void cmdSaveChart_Click();
    void cmdSaveClickTrack_Click();
    void cmdSaveXdts_Click();
    void cmdPrintSheet_Click();
    void cmdSaveSheet_Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void connectHandlers();
    void loadChoices();
    BeatChartTexts texts() const;
    // Makes the chart anew from the fields and shows its rows, or why it has none.
    void remake();
    void fillFields(const BeatChartTexts& texts);
    void fitColumns();
    // The width at which every column shows whole beside the scroll bar.
    int tableWidth() const;
    // Widens the window, up to the screen, where the columns no longer show whole.
    void showEveryColumn();
    void txtBpm_Edited();
    void txtBeat_Edited();
    void store(const QString& key, const QString& text);
    // Where to save, asked of the user in the folder of the last save that worked, with the filter's extension
    // added where the name has none; nothing when they cancel.
    std::optional<QString> askForFile(const QString& title, const QString& fileName, const QString& filter,
                                      const QString& extension);
    // The folder of a save that worked, for the next dialog, stored, and `sentence` (its %1 the path) in the note.
    void savedTo(const QString& path, const QString& sentence);
    using Progress = std::function<bool(double fraction)>;
    // One of the window's files, as its Save button writes it: asked for in the dialog, refused before it is asked
    // for where the chart cannot give it, written, and told.
    struct Output {
        QString dialogTitle = {};
        QString fileName = {}; // the name suggested
        QString filter = {};
        QString extension = {};    // added where the name chosen has none of the filter's
        QString progressText = {}; // the progress dialog's, or empty for a write too quick for one
        std::function<std::optional<QString>(const BeatChart&)> refusal = {}; // none: every chart gives the file
        // Writes the file through saveFile; `going` (empty without a progress dialog) returns false to cancel.
        std::function<SaveResult(const BeatChart&, const QString& path, const Progress& going)> write = {};
        QString saved = {};     // the note on success, %1 the path
        QString failed = {};    // the first line of the message box on a failure, %1 the path
        QString cancelled = {}; // the note on a cancel
    };
    // Ask, refuse, write, report: the one way every save of the window goes. A failure is told in a message box, with
    // the path and why; it leaves no file and no part of one, and a file of that name as it was (saveFile); and the
    // next dialog opens in the folder of the last save that worked.
    void save(const Output& output);
    void tellFailure(const QString& text);
    SheetLayout sheetLayout() const;
    SheetPaper sheetPaper() const;

    Dialogs& m_dialogs;
    Settings& m_settings;
    ProgramEnd& m_end;
    WindowState& m_state;
    BeatChartModel* m_model; // the window's child, as are the controls
    BeatChartControls m_c;
    QString m_folder;
    QString m_title; // the name of the last file saved from the window, the title of the sheet printed
    bool m_filling = false;
    std::optional<std::vector<double>> m_trackBeats;
    double m_trackBeatSeconds = 0.0; // the track's beat, for its length in frames at the frame rate shown
    bool m_sized = false;
    bool m_linking = false;
};

} // namespace tickwright
