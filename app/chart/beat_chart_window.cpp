// SPDX-License-Identifier: MIT
#include "app/chart/beat_chart_window.h"

#include "app/main_window/stored_setting.h"
#include "app/start_up/settings_keys.h"
#include "app/widgets/fitted_font.h"
#include "numbers/numeric_text.h"
#include "tempo/click_track.h"
#include "tempo/export/csv.h"
#include "tempo/export/wav.h"
#include "tempo/export/xdts.h"
#include "tempo/tempo_math.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStringLiteral>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

namespace tickwright {

namespace {

// Joins the sentence of a failed save to the message the writer gave, in save()'s Failed case.
const QString LineBreak = QStringLiteral("\r\n");

// The steps of the progress dialog: fine enough that its bar moves smoothly.
constexpr int ProgressSteps = 1000;
// The main window's size for captions and boxes.
constexpr double WindowPoints = 9.75;
// The places of the beat worked out from a bpm: far finer than a frame drifts in 100000 beats.
constexpr int BeatPlaces = 6;

// The window's stored choices.
const QString& FirstFrameKey = keys::FirstFrame;
const QString& DropFrameKey = keys::ChartDropFrame;
const QString& FrameRoundingKey = keys::ChartFrameRounding;
const QString& StartTimecodeKey = keys::ChartStartTimecode;
const QString& SheetLayoutKey = keys::ChartSheetLayout;
const QString& PageSizeKey = keys::ChartPageSize;
const QString& FolderKey = keys::ChartFolder;

// The printed sheet's title until a save has put a file's base name in m_title.
const QString DefaultTitle = QStringLiteral("Beat chart");

// `value` to `places` decimal places, the trailing zeros left out.
QString placesText(double value, int places)
{
    // The zeros are cut only where there is a point, so a whole number keeps its own zeros. For
    // example, placesText(12.5, 6) gives "12.500000", which loses its zeros to become "12.5".
    // placesText(12.0, 6) loses its zeros and then its point to become "12". placesText(120, 0)
    // has no point and stays "120".
    QString text = QString::number(value, 'f', places);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) {
            text.chop(1);
        }
        if (text.endsWith(u'.')) {
            text.chop(1);
        }
    }
    return text;
}

// F x 60 / value, or nothing where either text is no number above 0 or the result is not finite.
std::optional<double> otherForm(const QString& fpsText, const QString& valueText)
{
    // One formula serves both ways, since bpm = F x 60 / beat and beat = F x 60 / bpm. For
    // example, 24 fps and a beat of 12 give 1440 / 12 = 120 bpm, and 125 bpm gives a beat of 1440
    // / 125 = 11.52 frames.
    const Result<double> fps = strictConversion(fpsText);
    const Result<double> value = strictConversion(valueText);
    // Written as !(x > 0.0) so that a NaN, which compares false with everything, is refused along
    // with zero and negatives.
    if (!fps || !value || !(*fps > 0.0) || !(*value > 0.0)) {
        return std::nullopt;
    }
    const double other = *fps * 60.0 / *value;
    // A very small divisor can overflow the quotient to infinity, which counts as no result.
    return std::isfinite(other) ? std::optional<double>(other) : std::nullopt;
}

} // namespace

// The model is a child of this window, so Qt deletes it with the window.
BeatChartWindow::BeatChartWindow(Dialogs& dialogs, Settings& settings, ProgramEnd& end, WindowState& state,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), m_dialogs(dialogs), m_settings(settings), m_end(end), m_state(state),
      m_model(new BeatChartModel(this))
{
    setObjectName(QStringLiteral("frmBeatChart"));
    setWindowTitle(QStringLiteral("Beat chart — Tickwright"));
    // The main window's face, in its captions, boxes and buttons alike.
    setFont(windowFont(WindowPoints));
    // The order matters. Widgets must exist before loadChoices fills them. The choices are loaded
    // before the handlers are connected, so restoring them neither stores them again nor remakes
    // the chart. remake then shows the chart or the reason for the first state.
    buildControls();
    loadChoices();
    connectHandlers();
    remake();
}

void BeatChartWindow::buildControls()
{
    // box is a reference to the m_c member, so assigning to it in the loop below sets that member
    // to the box just made.
    struct Field {
        QLineEdit*& box;
        QString caption; // the main window's words where it has the field
        QString name;    // what a screen reader calls it
        QString tip;
    };
    const Field fields[] = {
        {m_c.txtFps, QStringLiteral("&Frames Per Second:"), QStringLiteral("Frames per second"),
         QStringLiteral("Frames per second, as the main window reads them")},
        {m_c.txtBeat, QStringLiteral("B&eat ="), QStringLiteral("Beat in frames"),
         QStringLiteral("The beat in frames, like 12 or 11.52")},
        {m_c.txtBpm, QStringLiteral("b&pm"), QStringLiteral("Beats per minute"),
         QStringLiteral("Beats per minute: the beat is worked out from it to 6 places")},
        {m_c.txtBeatsPerMeasure, QStringLiteral("Beats per &measure:"), QStringLiteral("Beats per measure"),
         QStringLiteral("A whole number, 1 or more")},
        {m_c.txtMeasures, QStringLiteral("Measu&res:"), QStringLiteral("Number of measures"),
         QStringLiteral("A whole number, 1 or more")},
        {m_c.txtFirstFrame, QStringLiteral("F&irst frame:"), QStringLiteral("First frame"),
         QStringLiteral("The frame on which the first beat falls: exposure sheets and most timelines count from 1")},
    };
    auto* fieldGrid = new QGridLayout;
    int column = 0;
    // Each field takes one grid column, with its caption above its box. Every column stretches
    // equally, so the six boxes share the width.
    for (const Field& field : fields) {
        auto* box = new QLineEdit(this);
        box->setAccessibleName(field.name);
        box->setToolTip(field.tip);
        auto* caption = new QLabel(field.caption, this);
        // The buddy lets the & key in the caption move focus to the box.
        caption->setBuddy(box);
        fieldGrid->addWidget(caption, 0, column);
        fieldGrid->addWidget(box, 1, column);
        fieldGrid->setColumnStretch(column, 1);
        // Sets the m_c member through the reference held in Field.
        field.box = box;
        ++column;
    }

    m_c.txtStartTimecode = new QLineEdit(this);
    m_c.txtStartTimecode->setAccessibleName(QStringLiteral("Start timecode"));
    m_c.txtStartTimecode->setToolTip(
        QStringLiteral("The timecode of the first frame, as an edit's timeline starts: 01:00:00:00, or 01:00:00;00 "
                       "for drop-frame; empty for 00:00:00:00"));
    // An empty box reads as 00:00:00:00, as the tooltip says; the placeholder shows that.
    m_c.txtStartTimecode->setPlaceholderText(QStringLiteral("00:00:00:00"));
    auto* startCaption = new QLabel(QStringLiteral("Start &timecode:"), this);
    startCaption->setBuddy(m_c.txtStartTimecode);
    m_c.chkDropFrame = new QCheckBox(QStringLiteral("Dr&op-frame timecode"), this);
    m_c.chkDropFrame->setToolTip(QStringLiteral("SMPTE drop-frame timecode, at 29.97 and 59.94 fps only"));
    m_c.cboFrameRounding = new QComboBox(this);
    // The item data, not the caption, is what gets stored. texts() compares it with "nearest", and
    // loadChoices matches it against the stored choice.
    m_c.cboFrameRounding->addItem(QStringLiteral("Frame on screen"), QStringLiteral("screen"));
    m_c.cboFrameRounding->addItem(QStringLiteral("Nearest frame"), QStringLiteral("nearest"));
    m_c.cboFrameRounding->setAccessibleName(QStringLiteral("Which frame a beat goes on"));
    m_c.cboFrameRounding->setToolTip(
        QStringLiteral("Frame on screen: the frame showing when the beat sounds, as the metronome plays it. Nearest "
                       "frame: the frame nearest to the beat's exact position"));
    auto* roundingCaption = new QLabel(QStringLiteral("Beats &go on:"), this);
    roundingCaption->setBuddy(m_c.cboFrameRounding);
    auto* choices = new QHBoxLayout;
    choices->addWidget(startCaption);
    choices->addWidget(m_c.txtStartTimecode);
    choices->addWidget(m_c.chkDropFrame);
    choices->addStretch(1);
    choices->addWidget(roundingCaption);
    choices->addWidget(m_c.cboFrameRounding);

    m_c.tblChart = new QTableView(this);
    m_c.tblChart->setModel(m_model);
    m_c.tblChart->setAccessibleName(QStringLiteral("Beat chart"));
    m_c.tblChart->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_c.tblChart->setAlternatingRowColors(true);
    m_c.tblChart->setWordWrap(false);
    // Tab goes on to the buttons rather than from cell to cell.
    m_c.tblChart->setTabKeyNavigation(false);
    // Lets eventFilter see the table's key events, so Ctrl+C there can copy what Copy copies.
    m_c.tblChart->installEventFilter(this);
    // The measure and beat columns number the rows; every row is one line high, so that the view never measures a
    // row to scroll through a hundred thousand of them.
    m_c.tblChart->verticalHeader()->hide();
    m_c.tblChart->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font's line height plus 6 pixels of room.
    m_c.tblChart->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // The user may drag the column widths; fitColumns sets them again on every remake.
    m_c.tblChart->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_c.tblChart->horizontalHeader()->setStretchLastSection(false);

    // Takes the table's place when the chart cannot be made, showing the error's reason. Plain
    // text shows that reason exactly as given.
    m_c.lblReason = new QLabel(this);
    m_c.lblReason->setAlignment(Qt::AlignCenter);
    m_c.lblReason->setFrameShape(QFrame::StyledPanel);
    m_c.lblReason->setAutoFillBackground(true);
    m_c.lblReason->setBackgroundRole(QPalette::Base);
    m_c.lblReason->setTextFormat(Qt::PlainText);

    // remake switches between the table and the reason label; both keep their place in the layout.
    m_c.chartArea = new QStackedWidget(this);
    m_c.chartArea->addWidget(m_c.tblChart);
    m_c.chartArea->addWidget(m_c.lblReason);

    // One line each, whatever they say, so that the buttons below never move.
    m_c.lblEnds = new QLabel(this);
    m_c.lblNote = new QLabel(this);
    for (QLabel* line : {m_c.lblEnds, m_c.lblNote}) {
        line->setTextFormat(Qt::PlainText);
        // The fixed height keeps each line to one font line. Ignoring the width hint lets a long
        // note be cut short rather than widen the window.
        line->setFixedHeight(line->fontMetrics().height());
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    m_c.cboSheetLayout = new QComboBox(this);
    // The data "japanese" and "western" is stored, and sheetLayout() reads it back through
    // sheetLayoutNamed.
    m_c.cboSheetLayout->addItem(QStringLiteral("Japanese sheet (6 s a page)"), QStringLiteral("japanese"));
    m_c.cboSheetLayout->addItem(QStringLiteral("Western sheet (80 frames a page)"), QStringLiteral("western"));
    m_c.cboSheetLayout->setAccessibleName(QStringLiteral("Sheet layout"));
    m_c.cboPageSize = new QComboBox(this);
    for (const SheetPaper paper : {SheetPaper::A4, SheetPaper::Letter, SheetPaper::B4, SheetPaper::A3}) {
        // The stored data is the paper's own name, which sheetPaper() turns back through
        // sheetPaperNamed.
        m_c.cboPageSize->addItem(sheetPaperName(paper), sheetPaperName(paper));
    }
    m_c.cboPageSize->setAccessibleName(QStringLiteral("Page size"));
    m_c.cboPageSize->setToolTip(QStringLiteral("The sheet's paper; B4 is JIS B4, 257 x 364 mm"));

    // The buttons are children of the window, so no one else needs to own them.
    const auto makeButton = [this](const QString& caption, const QString& tip) {
        auto* button = new QPushButton(caption, this);
        button->setToolTip(tip);
        // Enter presses the focused button, as in the main window; no button takes Enter from the fields.
        button->setAutoDefault(true);
        return button;
    };
    m_c.cmdCopy = makeButton(QStringLiteral("&Copy"),
                             QStringLiteral("Copy the selected beats, or the whole chart, as tab-separated text"));
    m_c.cmdSaveChart = makeButton(QStringLiteral("&Save chart…"), QStringLiteral("Save the chart as a CSV file"));
    m_c.cmdSaveClickTrack = makeButton(QStringLiteral("Save click tr&ack…"),
                                       QStringLiteral("Save a click on every beat as a WAV file, for a timeline"));
    m_c.cmdSaveXdts = makeButton(QStringLiteral("Save timesheet (&XDTS)…"),
                                 QStringLiteral("Save the beats as an XDTS timesheet, for animation programs"));
    m_c.cmdPrintSheet = makeButton(QStringLiteral("&Print sheet…"),
                                   QStringLiteral("Print the exposure sheet, one row a frame, with the beats marked"));
    m_c.cmdSaveSheet =
        makeButton(QStringLiteral("Save sheet as P&DF…"), QStringLiteral("Save the exposure sheet as a PDF file"));
    m_c.cmdClose = makeButton(QStringLiteral("Close"), QString());

    auto* sheetRow = new QHBoxLayout;
    sheetRow->addWidget(m_c.cboSheetLayout);
    sheetRow->addWidget(m_c.cboPageSize);
    sheetRow->addWidget(m_c.cmdPrintSheet);
    sheetRow->addWidget(m_c.cmdSaveSheet);
    sheetRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_c.cmdCopy);
    buttons->addWidget(m_c.cmdSaveChart);
    buttons->addWidget(m_c.cmdSaveClickTrack);
    buttons->addWidget(m_c.cmdSaveXdts);
    buttons->addStretch(1);
    buttons->addWidget(m_c.cmdClose);

    // Only the chart area has a stretch factor, so it alone takes the height the window gains.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fieldGrid);
    layout->addLayout(choices);
    layout->addWidget(m_c.chartArea, 1);
    layout->addWidget(m_c.lblEnds);
    layout->addWidget(m_c.lblNote);
    layout->addLayout(sheetRow);
    layout->addLayout(buttons);

    // Tab follows the screen from top to bottom: the six fields left to right, then the choices,
    // the table, the sheet row and the button row.
    QWidget* const order[] = {m_c.txtFps,
                              m_c.txtBeat,
                              m_c.txtBpm,
                              m_c.txtBeatsPerMeasure,
                              m_c.txtMeasures,
                              m_c.txtFirstFrame,
                              m_c.txtStartTimecode,
                              m_c.chkDropFrame,
                              m_c.cboFrameRounding,
                              m_c.tblChart,
                              m_c.cboSheetLayout,
                              m_c.cboPageSize,
                              m_c.cmdPrintSheet,
                              m_c.cmdSaveSheet,
                              m_c.cmdCopy,
                              m_c.cmdSaveChart,
                              m_c.cmdSaveClickTrack,
                              m_c.cmdSaveXdts,
                              m_c.cmdClose};
    // Chains each widget to the next, one pair at a time, so the last pair is order[n-2] and
    // order[n-1].
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget::setTabOrder(order[i], order[i + 1]);
    }
    // Room for a screenful of beats; the width is the columns' (fill()).
    resize(640, 600);
}

void BeatChartWindow::loadChoices()
{
    // Every choice is read from the application's and window state's section, under its own key.
    // The fallback is used when the key has not been stored.
    const auto read = [this](const QString& key, const QString& fallback) {
        return m_settings.settingsRead({m_state.AppName, m_state.SectionName, key}, fallback);
    };
    // Drop-frame is stored as "1" or "0", as its handler writes it.
    m_c.chkDropFrame->setChecked(read(DropFrameKey, QStringLiteral("0")) == u"1");
    m_c.txtStartTimecode->setText(read(StartTimecodeKey, QString()));
    const auto choose = [](QComboBox* box, const QString& data) {
        // findData gives -1 when the stored value matches no item. std::max then picks the first
        // item, so an unknown value falls back to the box's first choice. MatchFixedString
        // compares without regard to case.
        const int index = box->findData(data, Qt::UserRole, Qt::MatchFixedString);
        box->setCurrentIndex(std::max(index, 0));
    };
    choose(m_c.cboFrameRounding, read(FrameRoundingKey, QStringLiteral("screen")));
    choose(m_c.cboSheetLayout, read(SheetLayoutKey, QStringLiteral("japanese")));
    choose(m_c.cboPageSize, read(PageSizeKey, QStringLiteral("A4")));
    // The folder that askForFile suggests; empty until a save has set it.
    m_folder = read(FolderKey, QString());
}

void BeatChartWindow::store(const QString& key, const QString& text)
{
    // Skipped while m_filling is set, so text that fillFields or remake writes is not stored as
    // though the user had chosen it.
    if (!m_filling) {
        storeSetting(m_state, m_settings, m_dialogs, key, text);
    }
}

void BeatChartWindow::connectHandlers()
{
    // Wraps a handler so that it does nothing once the program has begun to end. run is captured
    // by value, so each wrapper carries its own copy.
    const auto guarded = [this](auto run) {
        return [this, run] {
            if (!m_end.ended()) {
                run();
            }
        };
    };
    for (QLineEdit* box : {m_c.txtBeatsPerMeasure, m_c.txtMeasures}) {
        // These two only change the chart's shape, so the chart is made again and nothing is
        // stored.
        connect(box, &QLineEdit::textChanged, this, guarded([this] { remake(); }));
    }
    connect(m_c.txtFps, &QLineEdit::textChanged, this, guarded([this] {
                // The beat stays as it is; its bpm is that of the new rate.
                txtBeat_Edited();
                remake();
            }));
    // textChanged fires for every change, including text set by code, so the chart follows the box
    // however the beat got there.
    connect(m_c.txtBeat, &QLineEdit::textChanged, this, guarded([this] { remake(); }));
    // textEdited fires only for the user's typing, so a beat written by txtBpm_Edited or remake
    // does not come back to rewrite the bpm. txtBpm has no remake of its own: a bpm reaches the
    // chart only through the beat it writes.
    connect(m_c.txtBeat, &QLineEdit::textEdited, this, guarded([this] { txtBeat_Edited(); }));
    connect(m_c.txtBpm, &QLineEdit::textEdited, this, guarded([this] { txtBpm_Edited(); }));
    connect(m_c.txtFirstFrame, &QLineEdit::textChanged, this, guarded([this] {
                // Stored as typed, as every box of the program stores its text.
                store(FirstFrameKey, m_c.txtFirstFrame->text());
                remake();
            }));
    connect(m_c.txtStartTimecode, &QLineEdit::textChanged, this, guarded([this] {
                store(StartTimecodeKey, m_c.txtStartTimecode->text());
                remake();
            }));
    connect(m_c.chkDropFrame, &QCheckBox::toggled, this, guarded([this] {
                store(DropFrameKey, m_c.chkDropFrame->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
                remake();
            }));
    // Stores the item data ("screen" or "nearest"), not its caption.
    connect(m_c.cboFrameRounding, &QComboBox::currentIndexChanged, this, guarded([this] {
                store(FrameRoundingKey, m_c.cboFrameRounding->currentData().toString());
                remake();
            }));
    // The layout and the paper matter only when a sheet is printed or saved. Both are read when a
    // button is pressed, so changing them needs no remake.
    connect(m_c.cboSheetLayout, &QComboBox::currentIndexChanged, this,
            guarded([this] { store(SheetLayoutKey, m_c.cboSheetLayout->currentData().toString()); }));
    connect(m_c.cboPageSize, &QComboBox::currentIndexChanged, this,
            guarded([this] { store(PageSizeKey, m_c.cboPageSize->currentData().toString()); }));
    connect(m_c.cmdCopy, &QPushButton::clicked, this, guarded([this] { cmdCopy_Click(); }));
    connect(m_c.cmdSaveChart, &QPushButton::clicked, this, guarded([this] { cmdSaveChart_Click(); }));
    connect(m_c.cmdSaveClickTrack, &QPushButton::clicked, this, guarded([this] { cmdSaveClickTrack_Click(); }));
    connect(m_c.cmdSaveXdts, &QPushButton::clicked, this, guarded([this] { cmdSaveXdts_Click(); }));
    connect(m_c.cmdPrintSheet, &QPushButton::clicked, this, guarded([this] { cmdPrintSheet_Click(); }));
    connect(m_c.cmdSaveSheet, &QPushButton::clicked, this, guarded([this] { cmdSaveSheet_Click(); }));
    // Close is not guarded: the window can be closed even after the program has begun to end.
    connect(m_c.cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // The keys of every program's Save and Print, in this window alone.
    auto* save = new QShortcut(QKeySequence::Save, this);
    // The shortcut does what its button does, only while that button is enabled, so Ctrl+S does
    // nothing while there is no chart.
    connect(save, &QShortcut::activated, this, guarded([this] {
                if (m_c.cmdSaveChart->isEnabled()) {
                    cmdSaveChart_Click();
                }
            }));
    auto* print = new QShortcut(QKeySequence::Print, this);
    connect(print, &QShortcut::activated, this, guarded([this] {
                if (m_c.cmdPrintSheet->isEnabled()) {
                    cmdPrintSheet_Click();
                }
            }));
}

void BeatChartWindow::txtBeat_Edited()
{
    // While m_linking is set, code is writing one box from the other. Leaving the bpm alone then
    // keeps the two boxes from feeding each other.
    if (m_linking) {
        return;
    }
    const std::optional<double> bpm = otherForm(m_c.txtFps->text(), m_c.txtBeat->text());
    m_linking = true;
    // The bpm is shown after hundredthsRounding, and the box is emptied when fps or beat is no
    // number above 0. For example, 24 fps and a beat of 11 give 130.909…
    m_c.txtBpm->setText(bpm ? numberText(hundredthsRounding(*bpm)) : QString());
    m_linking = false;
}

void BeatChartWindow::txtBpm_Edited()
{
    // If the bpm cannot be turned into a beat, the beat is left as it was.
    const std::optional<double> beat = otherForm(m_c.txtFps->text(), m_c.txtBpm->text());
    if (!beat) {
        return; // the beat stays until the bpm is a number again
    }
    m_linking = true;
    // The beat is written to 6 places, so a rounded bpm does not give back a round beat. For
    // example, 130.91 bpm at 24 fps gives 1440 / 130.91 = 10.999924, not 11. This setText fires
    // textChanged, so the chart is remade with the new beat.
    m_c.txtBeat->setText(placesText(*beat, BeatPlaces));
    m_linking = false;
}

void BeatChartWindow::fillTrack(const BeatChartTexts& texts, const std::vector<double>& beatSeconds)
{
    // Must be set before fillFields, because the remake inside fillFields checks m_trackBeats to
    // choose the track's way of making the chart.
    m_trackBeats = beatSeconds;
    const std::optional<double> fps = strictConversion(texts.fps).optional();
    const std::optional<double> beat = strictConversion(texts.beat).optional();
    // The beat is kept in seconds, so the beat in frames follows a change of rate. For example, 12
    // frames at 24 fps is 0.5 s, which remake turns into 12.5 frames at 25 fps. When fps or beat
    // is not a number, or the rate is not above 0, this is 0.
    m_trackBeatSeconds = fps && beat && *fps > 0.0 ? *beat / *fps : 0.0;
    // The beat and the measures come from the track in remake, so the user may not type them.
    m_c.txtBeat->setReadOnly(true);
    m_c.txtMeasures->setReadOnly(true);
    fillFields(texts);
}

void BeatChartWindow::fill(const BeatChartTexts& texts)
{
    // Leaves track mode, so remake makes the chart from the boxes alone and the beat and measures
    // can be typed again.
    m_trackBeats.reset();
    m_c.txtBeat->setReadOnly(false);
    m_c.txtMeasures->setReadOnly(false);
    fillFields(texts);
}

void BeatChartWindow::fillFields(const BeatChartTexts& texts)
{
    // Keeps the texts written below from being stored as choices.
    m_filling = true;
    m_c.txtFps->setText(texts.fps);
    m_c.txtBeat->setText(texts.beat);
    // setText does not emit textEdited, so the bpm is brought in line with the new beat by an
    // explicit call.
    txtBeat_Edited();
    m_c.txtBeatsPerMeasure->setText(texts.beatsPerMeasure);
    m_c.txtMeasures->setText(texts.measures);
    m_c.txtFirstFrame->setText(texts.firstFrame);
    m_filling = false;
    // Runs once more after m_filling is cleared, on the fields as they now all stand.
    remake();
    m_c.tblChart->scrollToTop();
    if (!m_sized) {
        // As wide as the columns first need, as the user leaves it afterwards.
        m_sized = true;
        // Sized once, after remake has fitted the columns: the wider of the layout's minimum and
        // the table's full width plus the layout's side margins.
        const QMargins margins = layout()->contentsMargins();
        resize(std::max(minimumSizeHint().width(), tableWidth() + margins.left() + margins.right()), height());
    }
}

int BeatChartWindow::tableWidth() const
{
    // Both edges of the frame, plus room for the vertical scroll bar, plus the current width of
    // each column. The vertical header is hidden, so it is not counted.
    int width = 2 * m_c.tblChart->frameWidth() + m_c.tblChart->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_model->columnCount(); ++column) {
        width += m_c.tblChart->columnWidth(column);
    }
    return width;
}

void BeatChartWindow::showEveryColumn()
{
    // Does nothing before the first sizing in fillFields, nor while the window is maximized or
    // full screen, whose size the user chose.
    if (!m_sized || isMaximized() || isFullScreen()) {
        return;
    }
    const int missing = tableWidth() - m_c.tblChart->width();
    if (missing <= 0) {
        return;
    }
    // Grows the window by exactly what the columns lack, but no wider than the screen's available
    // width. For example, a 600-pixel table needing 680, in a 640-pixel window on a 1366-pixel
    // screen, gives 720.
    int widest = width() + missing;
    if (const QScreen* shown = screen()) {
        widest = std::min(widest, shown->availableGeometry().width());
    }
    // Never narrows the window, even when the screen is narrower than the window already is.
    resize(std::max(width(), widest), height());
}

BeatChartTexts BeatChartWindow::texts() const
{
    BeatChartTexts texts;
    texts.fps = m_c.txtFps->text();
    texts.beat = m_c.txtBeat->text();
    texts.beatsPerMeasure = m_c.txtBeatsPerMeasure->text();
    texts.measures = m_c.txtMeasures->text();
    texts.firstFrame = m_c.txtFirstFrame->text();
    texts.startTimecode = m_c.txtStartTimecode->text();
    // A disabled drop-frame box counts as unchecked, so the choice kept for a drop-frame rate has
    // no effect at any other rate.
    texts.dropFrame = m_c.chkDropFrame->isEnabled() && m_c.chkDropFrame->isChecked();
    texts.frameRounding =
        m_c.cboFrameRounding->currentData().toString() == u"nearest" ? FrameRounding::Nearest : FrameRounding::Screen;
    return texts;
}

void BeatChartWindow::remake()
{
    // Drop-frame counting is offered at its two rates alone; the choice is kept for when the rate comes back.
    const std::optional<ExactDecimal> fps = exactDecimal(m_c.txtFps->text(), BeatChartLimits::MostDecimalPlaces);
    // The box is enabled only where the rate has drop frames per minute above 0. It is disabled
    // while the rate is no exact decimal.
    m_c.chkDropFrame->setEnabled(fps && dropFramesPerMinute(*fps) > 0);

    // Starts as an error, so only a made chart enables the outputs.
    std::variant<BeatChart, BeatChartError> made = BeatChartError{};
    if (m_trackBeats) {
        // The track's beat in frames at the frame rate as it is now, and as many measures as its beats fill.
        BeatChartTexts current = texts();
        if (const std::optional<double> rate = strictConversion(current.fps).optional(); rate && *rate > 0.0) {
            // The track's seconds per beat times the current rate, to 6 places. For example, 0.5 s
            // at 29.97 fps is "14.985000". If the rate is not a number above 0, the beat keeps the
            // box's text.
            current.beat = QString::number(m_trackBeatSeconds * *rate, 'f', 6);
        }
        made = BeatChart::makeOfTrack(current, *m_trackBeats);
        if (const auto* chart = std::get_if<BeatChart>(&made)) {
            // m_filling keeps these two writes from being stored as the user's values.
            m_filling = true;
            // The chart's rate is held as units scaled by 10^places, such as 2997 and 2 for 29.97.
            // So 0.5 s at that rate shows as 14.985 after hundredthsRounding.
            m_c.txtBeat->setText(numberText(hundredthsRounding(
                m_trackBeatSeconds * static_cast<double>(chart->fps().units) / std::pow(10.0, chart->fps().places))));
            m_c.txtMeasures->setText(QString::number(chart->measures()));
            m_filling = false;
        }
    } else {
        made = BeatChart::make(texts());
    }
    QPushButton* const outputs[] = {m_c.cmdCopy,     m_c.cmdSaveChart,  m_c.cmdSaveClickTrack,
                                    m_c.cmdSaveXdts, m_c.cmdPrintSheet, m_c.cmdSaveSheet};
    // On an error the table is emptied, the reason takes its place, both lines are cleared and all
    // six output buttons are disabled.
    if (const auto* error = std::get_if<BeatChartError>(&made)) {
        m_model->setChart(std::nullopt);
        m_c.lblReason->setText(error->reason);
        m_c.chartArea->setCurrentWidget(m_c.lblReason);
        m_c.lblEnds->clear();
        m_c.lblNote->clear();
        for (QPushButton* button : outputs) {
            button->setEnabled(false);
        }
        return;
    }
    const BeatChart& chart = std::get<BeatChart>(made);
    // setChart takes its argument by value, so the model holds its own copy of the chart.
    m_model->setChart(chart);
    m_c.chartArea->setCurrentWidget(m_c.tblChart);
    for (QPushButton* button : outputs) {
        button->setEnabled(true);
    }
    // The click track and XDTS buttons are enabled only where their refusal gives nothing. The
    // click track's reason is also shown in the note line.
    const std::optional<QString> refusal = clickTrackRefusal(chart);
    m_c.cmdSaveClickTrack->setEnabled(!refusal);
    m_c.cmdSaveXdts->setEnabled(!xdtsRefusal(chart));
    // The first frame plus the duration. For example, a chart starting at frame 1 that lasts 96
    // frames ends at frame 97. The seconds are taken at rowCount, one past the last beat.
    m_c.lblEnds->setText(QStringLiteral("ends at frame %1: %2 frames, %3 s")
                             .arg(chart.firstFrame() + chart.durationFrames())
                             .arg(chart.durationFrames())
                             .arg(chart.secondsAt(chart.rowCount())));
    m_c.lblNote->setText(refusal.value_or(QString()));
    m_c.lblNote->setToolTip(m_c.lblNote->text());
    // The columns are fitted first, so that showEveryColumn widens the window to the new widths.
    fitColumns();
    showEveryColumn();
}

void BeatChartWindow::fitColumns()
{
    // Measured on the first rows and the last, which hold the widest numbers, rather than on every row.
    const QFontMetrics metrics = m_c.tblChart->fontMetrics();
    const QFontMetrics headerMetrics = m_c.tblChart->horizontalHeader()->fontMetrics();
    const int rows = m_model->rowCount();
    std::vector<int> sampled;
    // The first 16 rows are sampled.
    for (int row = 0; row < std::min(rows, 16); ++row) {
        sampled.push_back(row);
    }
    // The last 16 rows, starting no earlier than row 16 so that no row is sampled twice. For
    // example, 20 rows give rows 0–15 and then 16–19, while 100000 rows give rows 0–15 and
    // 99984–99999.
    for (int row = std::max(16, rows - 16); row < rows; ++row) {
        sampled.push_back(row);
    }
    // Room, in each column, for the figures of a hundred thousand beats of a usual tempo, so that the columns seldom
    // widen as a value is typed; a wider figure widens its column.
    const QString roomFor[] = {
        QStringLiteral("000000"),      QStringLiteral("000"),        QStringLiteral("00000000"),
        QStringLiteral("00000000.00"), QStringLiteral("000000.000"), QStringLiteral("00:00:00:00"),
        QStringLiteral("000"),         QStringLiteral("000000+00"),  QStringLiteral("0000000+00")};
    for (int column = 0; column < m_model->columnCount(); ++column) {
        // Each column is at least as wide as its caption plus 24 pixels. Cells and the room
        // strings get 16 pixels.
        int widest = headerMetrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString()) + 24;
        // Only the first nine columns have a room string; any further column is sized by its
        // caption and its sampled cells alone.
        if (column < static_cast<int>(std::size(roomFor))) {
            widest = std::max(widest, metrics.horizontalAdvance(roomFor[column]) + 16);
        }
        for (const int row : sampled) {
            widest = std::max(widest, metrics.horizontalAdvance(m_model->index(row, column).data().toString()) + 16);
        }
        // Sets each width outright, so a column the user widened is fitted again on the next
        // remake.
        m_c.tblChart->setColumnWidth(column, widest);
    }
}

void BeatChartWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc closes this window alone; in the main window it ends the program.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Any other key, or Esc with a modifier, goes on to QWidget's handling.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool BeatChartWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+C in the table copies what Copy copies, not the one cell the table would.
    if (watched == m_c.tblChart && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            event->accept();
            if (event->type() == QEvent::KeyPress && !m_end.ended()) {
                cmdCopy_Click();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BeatChartWindow::cmdCopy_Click()
{
    const std::optional<BeatChart>& chart = m_model->chart();
    if (!chart) {
        return;
    }
    // A set gathers the rows of every selected range once, in order, even when ranges overlap or
    // cover several cells of one row.
    std::set<int64_t> selected;
    if (const QItemSelectionModel* selection = m_c.tblChart->selectionModel()) {
        for (const QItemSelectionRange& range : selection->selection()) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                selected.insert(row);
            }
        }
    }
    const std::vector<int64_t> rows(selected.begin(), selected.end());
    // An empty list stands for the whole chart, as the count below counts it.
    QGuiApplication::clipboard()->setText(chartTabText(*chart, rows));
    const int64_t count = rows.empty() ? chart->rowCount() : static_cast<int64_t>(rows.size());
    m_c.lblNote->setText(count == 1 ? QStringLiteral("Copied 1 beat.") : QStringLiteral("Copied %1 beats.").arg(count));
}

std::optional<QString> BeatChartWindow::askForFile(const QString& title, const QString& fileName, const QString& filter,
                                                   const QString& extension)
{
    // The suggested name is placed in the folder of the last save, if there has been one.
    const QString suggested = m_folder.isEmpty() ? fileName : QDir(m_folder).filePath(fileName);
    std::optional<QString> path = m_dialogs.saveFileName(title, suggested, filter);
    // The extension is compared without regard to case. For example, "Chart" becomes "Chart.csv",
    // while "chart.CSV" is kept as it is.
    if (path && !path->endsWith(extension, Qt::CaseInsensitive)) {
        // The filter shows only files of its kind: a name without the extension would be hidden from the next dialog.
        *path += extension;
    }
    return path;
}

void BeatChartWindow::savedTo(const QString& path, const QString& sentence)
{
    const QFileInfo saved(path);
    // The folder is suggested by the next dialog. The base name becomes the title of the next
    // printed sheet.
    m_folder = saved.absolutePath();
    m_title = saved.completeBaseName();
    store(FolderKey, m_folder);
    // sentence holds %1, which takes the path with the platform's separators.
    m_c.lblNote->setText(sentence.arg(QDir::toNativeSeparators(path)));
    m_c.lblNote->setToolTip(m_c.lblNote->text());
}

void BeatChartWindow::tellFailure(const QString& text)
{
    m_dialogs.messageBox({text, MessageButtons::Ok, MessageIcon::Critical, windowTitle()});
}

SheetLayout BeatChartWindow::sheetLayout() const
{
    // Data that names no layout falls back to Japanese.
    return sheetLayoutNamed(m_c.cboSheetLayout->currentData().toString()).value_or(SheetLayout::Japanese);
}

SheetPaper BeatChartWindow::sheetPaper() const
{
    // Data that names no paper falls back to A4.
    return sheetPaperNamed(m_c.cboPageSize->currentData().toString()).value_or(SheetPaper::A4);
}

void BeatChartWindow::save(const Output& output)
{
    // A copy, not a reference, so the write works on the chart as it stood at the click, whatever
    // a later remake puts in the model.
    const std::optional<BeatChart> chart = m_model->chart();
    if (!chart) {
        return;
    }
    // The refusal is asked before the file dialog, so the user is not asked for a name that cannot
    // be written.
    if (output.refusal) {
        if (const std::optional<QString> refusal = output.refusal(*chart)) {
            tellFailure(*refusal);
            return;
        }
    }
    const std::optional<QString> path =
        askForFile(output.dialogTitle, output.fileName, output.filter, output.extension);
    // The dialog runs modally, and the program may begin to end while it is open; then nothing is
    // written.
    if (!path || m_end.ended()) {
        return;
    }
    SaveResult saved;
    if (output.progressText.isEmpty()) {
        // Without progress text the writer gets an empty Progress.
        saved = output.write(*chart, *path, {});
    } else {
        // Shown only when the write is still going after half a second; modal to this window, whose chart is being
        // written, while the main window goes on taking input.
        QProgressDialog progress(output.progressText, tr("Cancel"), 0, ProgressSteps, this);
        progress.setWindowTitle(windowTitle());
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        // Neither closing nor resetting itself at the last step, the dialog stays until the write
        // returns and close() below.
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        progress.setValue(0);
        saved = output.write(*chart, *path, [&](double fraction) {
            // The fraction from 0 to 1 becomes a step from 0 to 1000, clamped at both ends. The
            // return tells the writer whether to go on: false once Cancel is pressed or the
            // program begins to end.
            progress.setValue(std::clamp(static_cast<int>(fraction * ProgressSteps), 0, ProgressSteps));
            return !progress.wasCanceled() && !m_end.ended();
        });
        progress.close();
    }
    switch (saved.outcome) {
    case SaveOutcome::Written:
        savedTo(*path, output.saved);
        break;
    case SaveOutcome::Cancelled:
        m_c.lblNote->setText(output.cancelled);
        break;
    case SaveOutcome::Failed:
        // The failure's sentence with the path, then on a new line the writer's own message.
        tellFailure(output.failed.arg(QDir::toNativeSeparators(*path)) + LineBreak + saved.message);
        break;
    }
}

// A CSV has no refusal and no progress dialog, and its writer ignores the Progress it is given.
void BeatChartWindow::cmdSaveChart_Click()
{
    save({.dialogTitle = tr("Save chart"),
          .fileName = QStringLiteral("beat-chart.csv"),
          .filter = tr("CSV files (*.csv)"),
          .extension = QStringLiteral(".csv"),
          .write = [](const BeatChart& chart, const QString& path,
                      const Progress&) { return writeChartCsv(chart, path); },
          .saved = tr("Saved the chart to \"%1\"."),
          .failed = tr("The chart could not be saved to %1.")});
}

// The timesheet is named after the file the user chose, without its extension.
void BeatChartWindow::cmdSaveXdts_Click()
{
    save({.dialogTitle = tr("Save timesheet"),
          .fileName = QStringLiteral("beat-chart.xdts"),
          .filter = tr("XDTS timesheets (*.xdts)"),
          .extension = QStringLiteral(".xdts"),
          .refusal = xdtsRefusal,
          .write = [](const BeatChart& chart, const QString& path,
                      const Progress&) { return writeXdts(chart, QFileInfo(path).completeBaseName(), path); },
          .saved = tr("Saved the timesheet to \"%1\"."),
          .failed = tr("The timesheet could not be saved to %1.")});
}

// Turns the click track's four outcomes into the three that save() knows.
void BeatChartWindow::cmdSaveClickTrack_Click()
{
    save({.dialogTitle = tr("Save click track"),
          .fileName = QStringLiteral("click-track.wav"),
          .filter = tr("WAV files (*.wav)"),
          .extension = QStringLiteral(".wav"),
          .progressText = tr("Saving the click track…"),
          .refusal = clickTrackRefusal,
          .write =
              [](const BeatChart& chart, const QString& path, const Progress& going) {
                  const ClickTrackResult result = writeClickTrack(chart, path, going);
                  switch (result.outcome) {
                  case ClickTrackOutcome::Written:
                      // Written maps to a default SaveResult.
                      return SaveResult{};
                  case ClickTrackOutcome::Cancelled:
                      return SaveResult{SaveOutcome::Cancelled, result.message};
                  case ClickTrackOutcome::Refused: // asked before the dialog, of the same chart
                  case ClickTrackOutcome::Failed:
                      break;
                  }
                  // Refused and Failed both become Failed, carrying the writer's message.
                  return SaveResult{SaveOutcome::Failed, result.message};
              },
          .saved = tr("Saved the click track to \"%1\"."),
          .failed = tr("The click track could not be saved to %1."),
          .cancelled = tr("The click track was not saved.")});
}

void BeatChartWindow::cmdSaveSheet_Click()
{
    // The layout and paper are read once, at the click, and captured by value for both lambdas.
    const SheetLayout layout = sheetLayout();
    const SheetPaper paper = sheetPaper();
    save({.dialogTitle = tr("Save sheet as PDF"),
          .fileName = QStringLiteral("beat-sheet.pdf"),
          .filter = tr("PDF files (*.pdf)"),
          .extension = QStringLiteral(".pdf"),
          .progressText = tr("Saving the sheet…"),
          .refusal = [layout](const BeatChart& chart) { return SheetPages(chart, layout, {}).refusal(); },
          .write =
              [layout, paper](const BeatChart& chart, const QString& path, const Progress& going) {
                  // The PDF's sheet is titled with the chosen file's base name.
                  const SheetPages pages(chart, layout, QFileInfo(path).completeBaseName());
                  return writeSheetPdf(pages, paper, path, going);
              },
          .saved = tr("Saved the sheet to \"%1\"."),
          .failed = tr("The sheet could not be saved to %1."),
          .cancelled = tr("The sheet was not saved.")});
}

void BeatChartWindow::cmdPrintSheet_Click()
{
    const std::optional<BeatChart> chart = m_model->chart();
    if (!chart) {
        return;
    }
    // Titled with the last saved file's base name, or DefaultTitle before any save. The refusal is
    // asked before the printer dialog.
    const SheetPages pages(*chart, sheetLayout(), m_title.isEmpty() ? DefaultTitle : m_title);
    if (const std::optional<QString> refusal = pages.refusal()) {
        tellFailure(*refusal);
        return;
    }
    const std::unique_ptr<QPrinter> printer = m_dialogs.choosePrinter(
        QStringLiteral("Print sheet"), pageSizeOf(sheetPaper()), static_cast<int>(pages.pageCount()));
    if (!printer || m_end.ended()) {
        return;
    }
    // The pages the user chose, 1-based in the dialog; none chosen is all of them.
    const int64_t first = printer->fromPage() > 0 ? printer->fromPage() - 1 : 0;
    const int64_t last = printer->toPage() > 0 ? printer->toPage() - 1 : pages.pageCount() - 1;
    if (!paintSheet(pages, *printer, first, last)) {
        tellFailure(QStringLiteral("The sheet could not be printed."));
        return;
    }
    // The last page is capped at the sheet's final page. For example, a 5-page sheet printed from
    // 4 to 9 gives first 3 and last 8, so min(8, 4) - 3 + 1 = 2 pages.
    const int64_t count = std::min(last, pages.pageCount() - 1) - first + 1;
    m_c.lblNote->setText(count == 1 ? QStringLiteral("Printed 1 page.")
                                    : QStringLiteral("Printed %1 pages.").arg(count));
}

} // namespace tickwright
