// SPDX-License-Identifier: MIT
#pragma once

// The texts the start-up shows: the disclaimer and the about label.

#include <QString>

namespace tickwright {

// The disclaimer text, twelve lines joined by CR LF.
QString disclaimerText();
// The about text, three lines joined by CR LF.
QString aboutText();
// The about label's tool tip.
QString aboutToolTip();

} // namespace tickwright
