// SPDX-License-Identifier: MIT
#include "app/chart/beat_chart_window.h"

#include "app/main_window/stored_setting.h"
#include "app/start_up/settings_keys.h"
#include "tempo/click_track.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringLiteral>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace tickwright {

namespace {

const QString LineBreak = QStringLiteral("\r\n");

// The steps of the progress dialog: fine enough that its bar moves smoothly.
constexpr int ProgressSteps = 1000;

} // namespace

BeatChartWindow::BeatChartWindow(Dialogs& dialogs, Settings& settings, ProgramEnd& end, WindowState& state,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), m_dialogs(dialogs), m_settings(settings), m_end(end), m_state(state),
      m_model(new BeatChartModel(this))
{
    setObjectName(QStringLiteral("frmBeatChart"));
    setWindowTitle(QStringLiteral("Beat chart — Tickwright"));
    buildControls();
    connectHandlers();
    remake();
}

void BeatChartWindow::buildControls()
{
    struct Field {
        QLineEdit*& box;
        QString caption;
        QString name; // what a screen reader calls it
        QString tip;
    };
    const Field fields[] = {
        {m_c.txtFps, QStringLiteral("Frame rate (fps)"), QStringLiteral("Frame rate"),
         QStringLiteral("Frames per second, as the main window reads them")},
        {m_c.txtBeat, QStringLiteral("Beat (frames)"), QStringLiteral("Beat in frames"),
         QStringLiteral("The beat in frames, like 12 or 11.52")},
        {m_c.txtBeatsPerMeasure, QStringLiteral("Beats per measure"), QStringLiteral("Beats per measure"),
         QStringLiteral("A whole number, 1 or more")},
        {m_c.txtMeasures, QStringLiteral("Measures"), QStringLiteral("Number of measures"),
         QStringLiteral("A whole number, 1 or more")},
        {m_c.txtFirstFrame, QStringLiteral("First frame"), QStringLiteral("First frame"),
         QStringLiteral("The frame on which the first beat falls: exposure sheets and most timelines count from 1")},
    };
    auto* fieldGrid = new QGridLayout;
    int column = 0;
    for (const Field& field : fields) {
        auto* box = new QLineEdit(this);
        box->setAccessibleName(field.name);
        box->setToolTip(field.tip);
        auto* caption = new QLabel(field.caption, this);
        caption->setBuddy(box);
        fieldGrid->addWidget(caption, 0, column);
        fieldGrid->addWidget(box, 1, column);
        fieldGrid->setColumnStretch(column, 1);
        field.box = box;
        ++column;
    }

    m_c.tblChart = new QTableView(this);
    m_c.tblChart->setModel(m_model);
    m_c.tblChart->setAccessibleName(QStringLiteral("Beat chart"));
    m_c.tblChart->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_c.tblChart->setAlternatingRowColors(true);
    m_c.tblChart->setWordWrap(false);
    // The measure and beat columns number the rows; every row is one line high, so that the view never measures a
    // row to scroll through a hundred thousand of them.
    m_c.tblChart->verticalHeader()->hide();
    m_c.tblChart->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_c.tblChart->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_c.tblChart->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_c.tblChart->horizontalHeader()->setStretchLastSection(false);

    m_c.lblReason = new QLabel(this);
    m_c.lblReason->setAlignment(Qt::AlignCenter);
    m_c.lblReason->setFrameShape(QFrame::StyledPanel);
    m_c.lblReason->setAutoFillBackground(true);
    m_c.lblReason->setBackgroundRole(QPalette::Base);
    m_c.lblReason->setTextFormat(Qt::PlainText);

    m_c.chartArea = new QStackedWidget(this);
    m_c.chartArea->addWidget(m_c.tblChart);
    m_c.chartArea->addWidget(m_c.lblReason);

    m_c.lblNote = new QLabel(this);
    m_c.lblNote->setTextFormat(Qt::PlainText);

    m_c.cmdCopy = new QPushButton(QStringLiteral("Copy"), this);
    m_c.cmdCopy->setToolTip(QStringLiteral("Copy the chart as tab-separated text, for a spreadsheet"));
    m_c.cmdSaveChart = new QPushButton(QStringLiteral("Save chart…"), this);
    m_c.cmdSaveChart->setToolTip(QStringLiteral("Save the chart as a CSV file"));
    m_c.cmdSaveClickTrack = new QPushButton(QStringLiteral("Save click track…"), this);
    m_c.cmdSaveClickTrack->setToolTip(QStringLiteral("Save a click on every beat as a WAV file, for a timeline"));
    m_c.cmdClose = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* button : {m_c.cmdCopy, m_c.cmdSaveChart, m_c.cmdSaveClickTrack, m_c.cmdClose}) {
        // Enter presses the focused button, as in the main window; no button takes Enter from the fields.
        button->setAutoDefault(true);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_c.cmdCopy);
    buttons->addWidget(m_c.cmdSaveChart);
    buttons->addWidget(m_c.cmdSaveClickTrack);
    buttons->addStretch(1);
    buttons->addWidget(m_c.cmdClose);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fieldGrid);
    layout->addWidget(m_c.chartArea, 1);
    layout->addWidget(m_c.lblNote);
    layout->addLayout(buttons);

    QWidget* const order[] = {
        m_c.txtFps,   m_c.txtBeat, m_c.txtBeatsPerMeasure, m_c.txtMeasures,       m_c.txtFirstFrame,
        m_c.tblChart, m_c.cmdCopy, m_c.cmdSaveChart,       m_c.cmdSaveClickTrack, m_c.cmdClose};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget::setTabOrder(order[i], order[i + 1]);
    }
    // Room for a screenful of beats; the width is the columns' (fill()).
    resize(560, 560);
}

void BeatChartWindow::connectHandlers()
{
    const auto guarded = [this](auto run) {
        return [this, run] {
            if (!m_end.ended()) {
                run();
            }
        };
    };
    for (QLineEdit* box : {m_c.txtFps, m_c.txtBeat, m_c.txtBeatsPerMeasure, m_c.txtMeasures}) {
        connect(box, &QLineEdit::textChanged, this, guarded([this] { remake(); }));
    }
    connect(m_c.txtFirstFrame, &QLineEdit::textChanged, this, guarded([this] {
                // Stored as typed, as every box of the program stores its text.
                if (!m_filling) {
                    storeSetting(m_state, m_settings, m_dialogs, keys::FirstFrame, m_c.txtFirstFrame->text());
                }
                remake();
            }));
    connect(m_c.cmdCopy, &QPushButton::clicked, this, guarded([this] { cmdCopy_Click(); }));
    connect(m_c.cmdSaveChart, &QPushButton::clicked, this, guarded([this] { cmdSaveChart_Click(); }));
    connect(m_c.cmdSaveClickTrack, &QPushButton::clicked, this, guarded([this] { cmdSaveClickTrack_Click(); }));
    connect(m_c.cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void BeatChartWindow::fill(const BeatChartTexts& texts)
{
    m_filling = true;
    m_c.txtFps->setText(texts.fps);
    m_c.txtBeat->setText(texts.beat);
    m_c.txtBeatsPerMeasure->setText(texts.beatsPerMeasure);
    m_c.txtMeasures->setText(texts.measures);
    m_c.txtFirstFrame->setText(texts.firstFrame);
    m_filling = false;
    remake();
    m_c.tblChart->scrollToTop();
    if (!m_sized) {
        // As wide as the columns first need, as the user leaves it afterwards.
        m_sized = true;
        const QMargins margins = layout()->contentsMargins();
        resize(std::max(minimumSizeHint().width(), tableWidth() + margins.left() + margins.right()), height());
    }
}

int BeatChartWindow::tableWidth() const
{
    int width = 2 * m_c.tblChart->frameWidth() + m_c.tblChart->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < m_model->columnCount(); ++column) {
        width += m_c.tblChart->columnWidth(column);
    }
    return width;
}

BeatChartTexts BeatChartWindow::texts() const
{
    return {m_c.txtFps->text(), m_c.txtBeat->text(), m_c.txtBeatsPerMeasure->text(), m_c.txtMeasures->text(),
            m_c.txtFirstFrame->text()};
}

void BeatChartWindow::remake()
{
    const std::variant<BeatChart, BeatChartError> made = BeatChart::make(texts());
    if (const auto* error = std::get_if<BeatChartError>(&made)) {
        m_model->setChart(std::nullopt);
        m_c.lblReason->setText(error->reason);
        m_c.chartArea->setCurrentWidget(m_c.lblReason);
        m_c.lblNote->clear();
        for (QPushButton* button : {m_c.cmdCopy, m_c.cmdSaveChart, m_c.cmdSaveClickTrack}) {
            button->setEnabled(false);
        }
        return;
    }
    const BeatChart& chart = std::get<BeatChart>(made);
    m_model->setChart(chart);
    m_c.chartArea->setCurrentWidget(m_c.tblChart);
    m_c.cmdCopy->setEnabled(true);
    m_c.cmdSaveChart->setEnabled(true);
    const std::optional<QString> refusal = clickTrackRefusal(chart);
    m_c.cmdSaveClickTrack->setEnabled(!refusal);
    m_c.lblNote->setText(refusal.value_or(QString()));
    fitColumns();
}

void BeatChartWindow::fitColumns()
{
    // Measured on the first rows and the last, which hold the widest numbers, rather than on every row.
    const QFontMetrics metrics = m_c.tblChart->fontMetrics();
    const QFontMetrics headerMetrics = m_c.tblChart->horizontalHeader()->fontMetrics();
    const int rows = m_model->rowCount();
    std::vector<int> sampled;
    for (int row = 0; row < std::min(rows, 16); ++row) {
        sampled.push_back(row);
    }
    for (int row = std::max(16, rows - 16); row < rows; ++row) {
        sampled.push_back(row);
    }
    // Room, in each column, for the figures of an hour or so of beats, so that the columns seldom widen as a value
    // is typed; a wider figure widens its column.
    const QString roomFor[] = {QStringLiteral("00000"),    QStringLiteral("000"),      QStringLiteral("0000000"),
                               QStringLiteral("00000.00"), QStringLiteral("0000.000"), QStringLiteral("00:00:00:00"),
                               QStringLiteral("000")};
    for (int column = 0; column < m_model->columnCount(); ++column) {
        int widest = headerMetrics.horizontalAdvance(m_model->headerData(column, Qt::Horizontal).toString()) + 24;
        if (column < static_cast<int>(std::size(roomFor))) {
            widest = std::max(widest, metrics.horizontalAdvance(roomFor[column]) + 16);
        }
        for (const int row : sampled) {
            widest = std::max(widest, metrics.horizontalAdvance(m_model->index(row, column).data().toString()) + 16);
        }
        m_c.tblChart->setColumnWidth(column, widest);
    }
}

void BeatChartWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc closes this window alone; in the main window it ends the program.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BeatChartWindow::cmdCopy_Click()
{
    if (const std::optional<BeatChart>& chart = m_model->chart()) {
        QGuiApplication::clipboard()->setText(chart->tabText());
        m_c.lblNote->setText(QStringLiteral("Copied %1 beats.").arg(chart->rowCount()));
    }
}

std::optional<QString> BeatChartWindow::askForFile(const QString& title, const QString& fileName, const QString& filter)
{
    const QString suggested = m_folder.isEmpty() ? fileName : QDir(m_folder).filePath(fileName);
    std::optional<QString> path = m_dialogs.saveFileName(title, suggested, filter);
    if (path) {
        m_folder = QFileInfo(*path).absolutePath();
    }
    return path;
}

void BeatChartWindow::tellFailure(const QString& text)
{
    m_dialogs.messageBox({text, MessageButtons::Ok, MessageIcon::Critical, windowTitle()});
}

void BeatChartWindow::cmdSaveChart_Click()
{
    const std::optional<BeatChart> chart = m_model->chart();
    if (!chart) {
        return;
    }
    const std::optional<QString> path =
        askForFile(QStringLiteral("Save chart"), QStringLiteral("beat-chart.csv"), QStringLiteral("CSV files (*.csv)"));
    if (!path || m_end.ended()) {
        return;
    }
    // Written beside the target and put in its place at the end, so that a failed write leaves no part of a file
    // and the file that was there as it was.
    QSaveFile file(*path);
    const QByteArray bytes = chart->csv().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        tellFailure(QStringLiteral("The chart could not be saved to %1.").arg(QDir::toNativeSeparators(*path)) +
                    LineBreak + reason);
        return;
    }
    m_c.lblNote->setText(QStringLiteral("Saved the chart to %1.").arg(QDir::toNativeSeparators(*path)));
}

void BeatChartWindow::cmdSaveClickTrack_Click()
{
    const std::optional<BeatChart> chart = m_model->chart();
    if (!chart) {
        return;
    }
    if (const std::optional<QString> refusal = clickTrackRefusal(*chart)) {
        tellFailure(*refusal);
        return;
    }
    const std::optional<QString> path = askForFile(
        QStringLiteral("Save click track"), QStringLiteral("click-track.wav"), QStringLiteral("WAV files (*.wav)"));
    if (!path || m_end.ended()) {
        return;
    }
    // Shown only when the write is still going after half a second; modal to this window, whose chart is being
    // written, while the main window goes on taking input.
    QProgressDialog progress(QStringLiteral("Saving the click track…"), QStringLiteral("Cancel"), 0, ProgressSteps,
                             this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    const ClickTrackResult result = writeClickTrack(*chart, *path, [&](double fraction) {
        progress.setValue(std::clamp(static_cast<int>(fraction * ProgressSteps), 0, ProgressSteps));
        return !progress.wasCanceled() && !m_end.ended();
    });
    progress.close();
    switch (result.outcome) {
    case ClickTrackOutcome::Written:
        m_c.lblNote->setText(QStringLiteral("Saved the click track to %1.").arg(QDir::toNativeSeparators(*path)));
        break;
    case ClickTrackOutcome::Cancelled:
        m_c.lblNote->setText(QStringLiteral("The click track was not saved."));
        break;
    case ClickTrackOutcome::Refused:
        tellFailure(result.message);
        break;
    case ClickTrackOutcome::Failed:
        tellFailure(QStringLiteral("The click track could not be saved to %1.").arg(QDir::toNativeSeparators(*path)) +
                    LineBreak + result.message);
        break;
    }
}

} // namespace tickwright
