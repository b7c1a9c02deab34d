// SPDX-License-Identifier: MIT
#pragma once

#include "platform/platform.h"
#include "tempo/window_state.h"

#include <functional>
#include <optional>

namespace tickwright {

// Reads the beat in frames from its field, afresh at every poll. Nothing means the field holds no usable beat at
// the moment: the wait then holds until an event changes that.
using BeatFramesSource = std::function<std::optional<double>()>;

// Waits until the time since BeatStart, on the steady clock, reaches the source's frames divided by FpsValue, less
// the platform's tone lead, handling events meanwhile, each nested inside the wait; gives the moment the beat ends,
// at which the next beat's tone is to sound. The tone is asked for that lead early, so that the sound device puts
// it on the beat exactly, however late the thread wakes within the lead. BeatStart, FpsValue, the field and the
// lead are read anew at every poll; the first poll comes at once. The steady clock neither wraps at midnight nor
// steps with the wall clock, so a beat ends on time whatever the hour. Between polls it sleeps until the next event
// or the moment to ask for the tone. Returns early only when the program has ended.
double beatWait(WindowState& state, Platform& platform, const BeatFramesSource& frames);

// The tone length in ms for a frame rate text: the whole-number conversion of 1000 / the strict conversion of the
// text. Nothing where the text gives no usable length: no number, 0, negative, or too long for 32 bits.
std::optional<int32_t> toneLengthMs(QStringView fpsText);

// "Stopped because FPS is not defined", with OK alone.
void showFrameRateNotice(Platform& platform);

} // namespace tickwright
