// SPDX-License-Identifier: MIT
#pragma once

// Everything the window's handlers need of the operating system and the window system besides the controls
// themselves. All calls are made on the user-interface thread.

#include "platform/failure.h"

#include <QString>
#include <cstdint>
#include <optional>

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

struct SettingsAddress {
    QString application;
    QString section;
    QString key;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Sounds a tone of `frequencyHz` for `durationMs` milliseconds starting at `moment` of steadySeconds(), and
    // returns when it has ended; no window event is handled meanwhile. Gives the moment at which the tone started
    // sounding: `moment` when it was asked for at least toneLead() before it, otherwise as soon as the sound device
    // can (a moment that has passed asks for that). Where no sound device can be used the call still takes the
    // tone's length, from `moment` or the call, whichever is later, and gives that.
    virtual double speakerTone(int32_t frequencyHz, int32_t durationMs, double moment) = 0;

    // How long before its moment, in seconds, a tone must be asked for to sound on it: the sound device's stream is
    // written that far ahead of the listener. It may change while a stream runs.
    virtual double toneLead() = 0;

    // While held, the sound device keeps one stream running, so that the tones of a metronome or a pattern sound
    // exactly where they were asked for; when the last hold is let go the stream is closed within a tone's end.
    // Holds are counted: a pattern played inside the metronome shares its stream. Both return at once.
    virtual void holdToneStream() = 0;
    virtual void releaseToneStream() = 0;

    // The local time of day: seconds since local midnight, 0 <= t < 86400, back to 0 at midnight. Late in the day a
    // reading moves in steps of 1/128 s; the tap tempo times taps with it.
    virtual float timerReading() = 0;

    // Seconds on a steady clock, to well under a microsecond: it only moves forward, at the rate of real time, and
    // neither wraps at midnight nor steps when the wall clock is set. Only differences of readings mean anything.
    // The beat waits measure with it.
    virtual double steadySeconds() = 0;

    // Handles every pending window event, each handler running to its end nested inside the caller, then returns;
    // returns at once when nothing is pending.
    virtual void pumpEvents() = 0;

    // As pumpEvents(), but when nothing is pending it first sleeps until an event arrives or until steadySeconds()
    // reaches `moment`, whichever comes first; +inf sleeps until an event. Lets a wait for a moment handle events
    // without keeping the processor busy. It may return before the moment (after an event, or a little early on
    // some systems): callers poll until it has come.
    virtual void waitForEvents(double moment) = 0;

    // Modal: returns the pressed button when the user has pressed one (ButtonOk, ButtonYes or ButtonNo).
    virtual int32_t messageBox(const MessageBoxRequest& request) = 0;

    // The text stored for this user under `address`, or `defaultText` when the key holds none. Never fails.
    virtual QString settingsRead(const SettingsAddress& address, const QString& defaultText) = 0;

    // Stores `text` for this user under `address`, on disk before it returns; a write the store cannot carry out
    // gives the failure.
    virtual std::optional<Failure> settingsWrite(const SettingsAddress& address, const QString& text) = 0;

    // Ends the program at once: the window closes and no further handler runs. It returns to its caller, so every
    // loop checks ended() after each pump, tone and message box and gives up when it is set.
    virtual void programEnd() = 0;
    virtual bool ended() const = 0;

    // Modal: asks the user where to save a file, starting at `suggestedName` (a file name, or a path) and showing the
    // files that `filter` names (as "CSV files (*.csv)"). Gives the chosen path, or nothing when the user cancels.
    // A file the user chose that exists has been agreed to be replaced; nothing is written here.
    virtual std::optional<QString> saveFileName(const QString& title, const QString& suggestedName,
                                                const QString& filter) = 0;
};

// Holds the tone stream for as long as it lives.
class ToneStreamHold {
public:
    explicit ToneStreamHold(Platform& platform) : m_platform(platform) { m_platform.holdToneStream(); }
    ~ToneStreamHold() { m_platform.releaseToneStream(); }
    ToneStreamHold(const ToneStreamHold&) = delete;
    ToneStreamHold& operator=(const ToneStreamHold&) = delete;

private:
    Platform& m_platform;
};

} // namespace tickwright
