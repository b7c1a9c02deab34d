// SPDX-License-Identifier: MIT
#pragma once

// The window "Soundtrack — Tickwright": a sound file read and analysed off the window's thread, its picture with
// the beats found, the reading in one line, the corrections a user makes where it is not what they count (×2, ÷2,
// the first beat a beat earlier or later), and Use and Beat chart…, which hand the beat to the main window's fields
// and to the chart. Not modal, as the beat chart's window is. Nothing of the main window changes but by Use.

#include "app/main_window/controls.h"
#include "app/main_window/window_state.h"
#include "app/soundtrack/soundtrack_reading.h"
#include "platform/platform.h"
#include "tempo/beat_chart.h"

#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

namespace tickwright {

class WaveformView;

// Makes a reader of sound files for each file opened.
using SoundFileReaders = std::function<std::unique_ptr<SoundFileReader>()>;
// Opens the beat chart on a track's beats.
using TrackChartOpener = std::function<void(const BeatChartTexts& texts, const std::vector<double>& beatSeconds)>;

struct SoundtrackControls {
    QLabel* lblName = nullptr;
    QLabel* lblLength = nullptr;
    WaveformView* picture = nullptr;
    QLabel* lblReading = nullptr; // the beat in one line, or why there is none
    QLineEdit* txtStartFrame = nullptr;
    QPushButton* cmdDouble = nullptr;
    QPushButton* cmdHalve = nullptr;
    QPushButton* cmdEarlier = nullptr;
    QPushButton* cmdLater = nullptr;
    QPushButton* cmdPlay = nullptr; // "Play", or "Stop" while the track plays
    QPushButton* cmdUse = nullptr;
    QPushButton* cmdChart = nullptr;
    QPushButton* cmdClose = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class SoundtrackWindow : public QWidget {
    Q_OBJECT

public:
    // `platform`, `state` and `mainControls` are the main window's and must outlive this one; `parent` owns it.
    SoundtrackWindow(Platform& platform, WindowState& state, const Controls& mainControls, SoundFileReaders readers,
                     TrackChartOpener openChart, QWidget* parent);
    ~SoundtrackWindow() override;

    // Reads `path` off the window's thread, in place of any file being read or shown.
    void open(const QString& path);
    bool reading() const { return m_thread != nullptr; }

    const SoundtrackControls& controls() const { return m_c; }
    // The beats as shown, the user's corrections made; nothing while none are.
    const std::optional<BeatAnalysisResult>& shownBeats() const { return m_beats; }
    const std::shared_ptr<const Soundtrack>& track() const { return m_track; }

    void cmdDouble_Click();
    void cmdHalve_Click();
    void cmdEarlier_Click();
    void cmdLater_Click();
    void cmdUse_Click();
    void cmdChart_Click();
    void cmdCancel_Click();
    // Plays the track from its start, with a tone on every beat shown; while it plays, stops it.
    void cmdPlay_Click();
    // A click in the picture: plays the track from there.
    void playFrom(double seconds);
    // Ends the track playing, if it plays.
    void stopPlaying();
    bool playing() const { return m_playing; }
    // Called before the track begins to play: whatever else plays stops (the metronome, the pattern).
    void onPlay(std::function<void()> stopOthers) { m_stopOthers = std::move(stopOthers); }
    // Whether the tones over the track sound, as the main window's "Sound" says.
    void setClicks(bool on);
    // Moves the playhead to where the track is heard, and sees when it has ended.
    void followPlayhead();

Q_SIGNALS:
    // The reading of a file ended, with a track or without (its reason shown).
    void readingEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void readingFinished();
    void stopReading();
    // The main window's frame rate and beats per measure, as its fields hold them now.
    std::optional<double> fps() const;
    int64_t beatsPerMeasure() const;
    std::optional<int64_t> startFrame() const;
    // Shows the reading and the picture's marks from m_beats and the fields.
    void showBeats();

    Platform& m_platform;
    WindowState& m_state;
    const Controls& m_main;
    SoundFileReaders m_readers;
    TrackChartOpener m_openChart;
    SoundtrackControls m_c;

    QString m_path;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    std::atomic<double> m_progress{0.0};
    std::optional<std::variant<Soundtrack, SoundtrackFailure>> m_result; // written by the thread before it ends
    QTimer* m_progressTimer = nullptr;
    double m_readingBegan = 0.0;
    std::shared_ptr<const Soundtrack> m_track;
    std::optional<BeatAnalysisResult> m_beats;
    std::function<void()> m_stopOthers;
    QTimer* m_playTimer = nullptr; // runs only while the track plays
    bool m_playing = false;
    double m_playBegan = 0.0;   // the steady moment of the last Play
    double m_playSeconds = 0.0; // how long the track plays from where it was played from
};

} // namespace tickwright
