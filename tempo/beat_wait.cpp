// SPDX-License-Identifier: MIT
#include "tempo/beat_wait.h"

#include "platform/arithmetic.h"
#include "platform/numeric_text.h"

#include <QStringLiteral>
#include <cmath>
#include <limits>

namespace tickwright {

double beatWait(WindowState& state, Platform& platform, const BeatFramesSource& frames)
{
    // Starting from BeatStart means that a program which has already ended before the first poll
    // gets the beat's start back.
    double end = state.BeatStart;
    while (!platform.ended()) {
        const double now = platform.steadySeconds();
        const std::optional<double> beatFrames = frames();
        // An empty field blocks with an infinite timeout, so only an event (such as typing a beat)
        // wakes the loop to read the field again.
        if (!beatFrames) {
            platform.waitForEvents(std::numeric_limits<double>::infinity());
            continue;
        }
        // With FpsValue unset the divisor is 0, so a positive beat gives an infinite length and
        // the wait holds until an event sets a rate.
        double length = *beatFrames / state.FpsValue.value_or(0.0);
        if (std::isnan(length)) {
            length = 0.0; // 0 frames at an unset frame rate: a beat of no length
        }
        end = state.BeatStart + length;
        // For example, BeatStart 10.0 s, 12 frames at 24 fps gives a length of 0.5 s and an end of
        // 10.5 s; with a 0.05 s lead, the tone is asked for at 10.45 s.
        const double askAt = end - platform.toneLead();
        if (now >= askAt) {
            return end;
        }
        platform.waitForEvents(askAt);
    }
    return end;
}

// For example, "25" gives 1000 / 25 = 40 ms. Each step gives up on its own failure, so a bad text
// never reaches the division.
std::optional<int32_t> toneLengthMs(QStringView fpsText)
{
    const Result<double> fps = strictConversion(fpsText);
    if (!fps) {
        return std::nullopt;
    }
    const Result<double> ms = checkedDivide(1000.0, *fps);
    if (!ms) {
        return std::nullopt;
    }
    const Result<int32_t> whole = wholeNumberConversion(*ms);
    // A non-positive whole catches negative rates and rates so high that the length comes out at
    // 0.
    if (!whole || *whole <= 0) {
        return std::nullopt;
    }
    return *whole;
}

void showFrameRateNotice(Platform& platform)
{
    platform.messageBox(
        {QStringLiteral("Stopped because FPS is not defined"), MessageButtons::Ok, MessageIcon::None, std::nullopt});
}

} // namespace tickwright
