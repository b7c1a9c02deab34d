// SPDX-License-Identifier: MIT
#pragma once

// The variables that the window's handlers share. The window owns one; the tempo handlers work on it. A variable
// that was never set counts as 0 in sums and comparisons; the optional ones also give the empty text when a
// handler takes their number text.

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

namespace tickwright {

// The number of tap intervals: the lenient reading of the stored count after start-up, the text of the count box
// after any change of it.
using TapTotalValue = std::variant<std::monostate, double, QString>;

struct WindowState {
    int16_t Loading = 0;
    QString AppName;
    QString SectionName;
    QString DisclaimerAgreed;
    int32_t DisclaimerAnswer = 0;
    std::optional<double> FpsValue;
    std::optional<double> BeatValue;
    TapTotalValue TapTotal;
    int16_t TapCount = 0;
    float TapStart = 0.0f;
    float TapSpan = 0.0f;
    int16_t MetronomeOn = 0;
    double BeatStart = 0.0; // steadySeconds() at which the tone of the beat in progress started sounding
    int16_t BeepFreq = 0;
    double PreviewMeasure = 0.0;
    double PreviewBeat = 0.0;

    // The context menu's "Flash each beat", "Sound" and "Sound delay…", as stored.
    bool BeatFlash = true;
    bool BeatSound = true;
    int32_t SoundDelayMs = 0;

    // Set once the user has been told that a value could not be saved, so that it is said once per run.
    bool ToldSaveFailure = false;
};

} // namespace tickwright
