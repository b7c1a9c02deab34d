// SPDX-License-Identifier: MIT
#pragma once

// What the window's handlers need of the operating system and the window system besides the controls themselves, as
// the roles it plays. All calls are made on the user-interface thread.

#include "numbers/failure.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPageSize;
class QPrinter;

namespace tickwright {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Critical };

// Button numbers as messageBox() reports them.
inline constexpr int32_t ButtonOk = 1;
inline constexpr int32_t ButtonYes = 6;
inline constexpr int32_t ButtonNo = 7;

struct MessageBoxRequest {
    QString text; // lines separated by CR LF
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    std::optional<QString> title; // without one the box shows the program's name, "Tickwright"

    friend bool operator==(const MessageBoxRequest&, const MessageBoxRequest&) = default;
};

// A run of beats, a fixed length apart, that the sound device plays by itself. Each beat sounds a tone at its
// start: `accentHz` on the first beat of a measure, `plainHz` on the others.
struct BeatRun {
    int32_t loop = 0;       // the play loop the beats belong to; they are told with it
    int64_t firstIndex = 0; // the loop's number for the run's first beat; the next beats count on from it
    int64_t beats = -1;     // how many beats; -1 for no end
    // From the start of the beat before (the last one begun, of whichever loop) to the run's first beat, in
    // seconds; nothing sounds it as soon as the device can.
    std::optional<double> firstGap;
    double beatSeconds = 0.0; // from one beat's start to the next one's; a beat no longer than its tone makes the
                              // tones sound back to back
    int32_t durationMs = 0;   // each tone's length
    int32_t accentHz = 0;
    int32_t plainHz = 0;
    int64_t beatsPerMeasure = 0; // 0: no measures, every tone at plainHz
    int64_t firstPosition = 0;   // the first beat's place in its measure: 0 is a measure's first beat

    friend bool operator==(const BeatRun&, const BeatRun&) = default;
};

// The beats to play: each run after the one before it. Beats that the device has begun already (by loop and
// number) are passed over, so a plan made from a window that has not yet heard them says the same.
struct BeatPlan {
    std::vector<BeatRun> runs;

    friend bool operator==(const BeatPlan&, const BeatPlan&) = default;
};

// A beat that the sound device has begun: its loop and number, and the steady moment at which its tone is heard.
// Or, `withdrawn`, word that the beats of the loop from this number on that were told are taken back and will not be
// heard then (a new plan came before they sounded); those of the new plan are told afresh.
struct HeardBeat {
    int32_t loop = 0;
    int64_t index = 0;
    double moment = 0.0;
    int32_t frequencyHz = 0;
    bool withdrawn = false;
};

class SoundFileReader;

// A tone on a soundtrack's beat: the track's frame its tone starts on.
struct TrackTone {
    int64_t frame = 0;
    int32_t frequencyHz = 0;
    int32_t durationMs = 0;

    friend bool operator==(const TrackTone&, const TrackTone&) = default;
};

// A soundtrack to play through the tone stream, with a tone on each of its beats.
struct TrackPlay {
    // Makes the reader of the track's file; it is opened and read on the sound device's own thread.
    std::function<std::unique_ptr<SoundFileReader>()> reader;
    QString path;
    int64_t fromFrame = 0;        // the track's frame to play from
    std::vector<TrackTone> tones; // in order of their frames
    bool clicks = true;           // the tones sound; the track always does
};

// Where a track that plays is heard: its frame heard at a steady moment, and how it goes on from there.
struct TrackHeard {
    double moment = 0.0;
    double frame = 0.0;           // the track's frame heard at `moment`
    double framesPerSecond = 0.0; // the track's frames heard in a second of the steady clock; 0 before it sounds
    int64_t endFrame = 0;         // the track's frame after the last one it plays (the length, until it is read)

    // The frame heard at `now`, never past the end.
    double frameAt(double now) const
    {
        const double f = frame + (now - moment) * framesPerSecond;
        return f < static_cast<double>(endFrame) ? f : static_cast<double>(endFrame);
    }
};

// A word for the user about the sound device: a notice to show, or, `over`, word that the fault it told of is over
// (the device answers again), so that the notice goes.
struct SoundNotice {
    MessageBoxRequest box; // none when `over`
    bool over = false;

    friend bool operator==(const SoundNotice&, const SoundNotice&) = default;
};

struct SettingsAddress {
    QString application;
    QString section;
    QString key;
};

// The platform's services, one interface for each role they play; each part of the program takes the roles it uses.
// The Qt platform and the scripted fake implement every one of them (Platform below).

// The sound device: the beats to play and what it tells back.
class SoundOut {
public:
    virtual ~SoundOut() = default;

    // Hands the sound device the beats to play from here on, in place of every beat of the last plan that has not
    // sounded yet. Returns at once. The device plays them by itself, each tone on its frame, whatever the window's
    // thread does meanwhile; each beat it begins is told by takeHeardBeat(). Beats written into the stream and not
    // heard yet are taken back where the stream allows (told as withdrawn) and rewritten from the new plan; only what
    // the device holds itself (some milliseconds) sounds all the same. An empty plan ends the beats.
    virtual void playBeats(const BeatPlan& plan) = 0;

    // The oldest beat begun and not told yet, or nothing. A beat is told as its tone is written into the stream,
    // some tens of milliseconds before it is heard, and each one wakes waitForEvents(). Where no sound device
    // answers, or the sound is off, the beats are kept on time all the same on the steady clock and told some tens
    // of milliseconds before their moments too (and taken back, told as withdrawn, by a plan that comes before then).
    virtual std::optional<HeardBeat> takeHeardBeat() = 0;

    // Runs `run` on the window's thread, from whichever event loop runs then (a message box's included), soon after
    // the sound device has told beats that takeHeardBeat() gives; in place of any given before.
    virtual void onBeatsTold(std::function<void()> run) = 0;

    // What the user is to be told about the sound device, in order, or nothing: a notice once per run of the program
    // for each kind of fault, and after it the word that the fault is over once the device takes frames again. The
    // beats go on meanwhile.
    virtual std::optional<SoundNotice> takeSoundNotice() = 0;

    // While held, the sound device keeps one stream running, so that the beats of a metronome or a pattern sound
    // exactly where they fall; when the last hold is let go the stream is closed within a tone's end. Holds are
    // counted: a pattern played inside the metronome shares its stream. Both return at once.
    virtual void holdToneStream() = 0;
    virtual void releaseToneStream() = 0;

    // Plays a soundtrack in the tone stream, in place of the one playing: its reader opened and read off the
    // window's thread, block by block ahead of what is heard, and each tone on its frame of the track, mixed over
    // it. The stream is held for as long as the track plays. Returns at once.
    virtual void playTrack(TrackPlay play) = 0;
    // Ends the track playing: the stream drops what it holds of it where it can take it back. Returns at once.
    virtual void stopTrack() = 0;
    // Whether the tones over the track playing sound, from here on.
    virtual void setTrackClicks(bool on) = 0;
    // Where the track playing is heard now; nothing once it has ended (played out, stopped, or its file could not
    // be read or no stream opened).
    virtual std::optional<TrackHeard> trackHeard() = 0;
};

// The two clocks: the time of day and the steady clock.
class Clocks {
public:
    virtual ~Clocks() = default;

    // The local time of day: seconds since local midnight, 0 <= t < 86400, back to 0 at midnight. Late in the day a
    // reading moves in steps of 1/128 s; the tap tempo times taps with it.
    virtual float timerReading() = 0;

    // Seconds on a steady clock, to well under a microsecond: it only moves forward, at the rate of real time, and
    // neither wraps at midnight nor steps when the wall clock is set. Only differences of readings mean anything.
    // The beat waits measure with it.
    virtual double steadySeconds() = 0;
};

// The window system's events.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Runs `run` on the window's thread once steadySeconds() has reached `moment`, from whichever event loop runs
    // then (a play loop's wait, a message box, the program's own loop), in place of any alarm set before and not run
    // yet. Returns at once. An alarm wakes waitForEvents() as an event does.
    virtual void setAlarm(double moment, std::function<void()> run) = 0;
    // Takes back the alarm not run yet, if any: no timer runs while none is set.
    virtual void cancelAlarm() = 0;

    // Handles every pending window event, each handler running to its end nested inside the caller, then returns;
    // returns at once when nothing is pending.
    virtual void pumpEvents() = 0;

    // As pumpEvents(), but when nothing is pending it first sleeps until an event arrives or until steadySeconds()
    // reaches `moment`, whichever comes first; +inf sleeps until an event. Lets a wait for a moment handle events
    // without keeping the processor busy. It may return before the moment (after an event, or a little early on
    // some systems): callers poll until it has come.
    virtual void waitForEvents(double moment) = 0;
};

// The dialogs: modal, but for the notice.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Modal: returns the pressed button when the user has pressed one (ButtonOk, ButtonYes or ButtonNo).
    virtual int32_t messageBox(const MessageBoxRequest& request) = 0;

    // Not modal: shows `request` (OK alone) and returns at once. The main window and all its controls work while it
    // is open, and it keeps clear of the window where the screen has room; it takes no keyboard focus from the
    // window. It stays until the user presses OK or closeNotice() closes it; a notice shown while one is open takes
    // its place.
    virtual void showNotice(const MessageBoxRequest& request) = 0;
    // Closes the notice that showNotice() opened, if it is open still; nothing otherwise.
    virtual void closeNotice() = 0;

    // Modal: asks the user where to save a file, starting at `suggestedName` (a file name, or a path) and showing the
    // files that `filter` names (as "CSV files (*.csv)"). Gives the chosen path, or nothing when the user cancels.
    // A file the user chose that exists has been agreed to be replaced; nothing is written here.
    virtual std::optional<QString> saveFileName(const QString& title, const QString& suggestedName,
                                                const QString& filter) = 0;

    // Modal: asks the user which file to open, starting in `folder` (empty: where the dialog last was) and showing
    // the files that `filter` names (as "Sound files (*.wav *.mp3)"). Gives the chosen path of an existing file, or
    // nothing when the user cancels. Nothing is read here.
    virtual std::optional<QString> openFileName(const QString& title, const QString& folder, const QString& filter) = 0;
    // Modal: asks the user which printer to print `pageCount` pages on, on paper of `pageSize` at first, and which of
    // the pages. Gives the printer as the user set it up (its page range in fromPage() and toPage(), both 0 for all),
    // or null when the user cancels; nothing is printed here.
    virtual std::unique_ptr<QPrinter> choosePrinter(const QString& title, const QPageSize& pageSize, int pageCount) = 0;
    // Modal: asks the user how many milliseconds the flash is to follow the heard beat, from `currentMs`, 0 to
    // `mostMs` in steps of 1, showing a short loop of tone and flash to set it by eye (while no play loop holds the
    // sound device). Gives the chosen delay, or nothing when the user cancels.
    virtual std::optional<int32_t> soundDelayMs(int32_t currentMs, int32_t mostMs) = 0;
};

// The per-user settings store.
class Settings {
public:
    virtual ~Settings() = default;

    // The text stored for this user under `address`, or `defaultText` when the key holds none. Never fails.
    virtual QString settingsRead(const SettingsAddress& address, const QString& defaultText) = 0;

    // Stores `text` for this user under `address`, on disk before it returns; a write the store cannot carry out
    // gives the failure.
    virtual std::optional<Failure> settingsWrite(const SettingsAddress& address, const QString& text) = 0;
};

// The program's end.
class ProgramEnd {
public:
    virtual ~ProgramEnd() = default;

    // Ends the program at once: the window closes and no further handler runs. It returns to its caller, so every
    // loop checks ended() after each pump, tone and message box and gives up when it is set.
    virtual void programEnd() = 0;
    virtual bool ended() const = 0;
};

// Every service the window needs of the operating system and the window system besides the controls themselves. All
// calls are made on the user-interface thread.
class Platform : public SoundOut,
                 public Clocks,
                 public EventLoop,
                 public Dialogs,
                 public Settings,
                 public ProgramEnd {};

// Holds the tone stream for as long as it lives.
class ToneStreamHold {
public:
    explicit ToneStreamHold(SoundOut& sound) : m_sound(sound) { m_sound.holdToneStream(); }
    ~ToneStreamHold() { m_sound.releaseToneStream(); }
    ToneStreamHold(const ToneStreamHold&) = delete;
    ToneStreamHold& operator=(const ToneStreamHold&) = delete;

private:
    SoundOut& m_sound;
};

} // namespace tickwright
