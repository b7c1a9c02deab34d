// SPDX-License-Identifier: MIT
#pragma once

// The local time of day, finer than Qt's milliseconds.

namespace tickwright {

// Seconds since local midnight: 0 <= s < 86400 on an ordinary day.
double secondsSinceLocalMidnight();

} // namespace tickwright
