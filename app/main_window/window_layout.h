// SPDX-License-Identifier: MIT
#pragma once

// Builds the controls of the window at their fixed places, with their texts, fonts and tooltips.

#include "app/main_window/controls.h"

class QWidget;

namespace tickwright {

// The client area, in pixels at 96 dpi (7050 x 3300 twips).
inline constexpr int ClientWidth = 470;
inline constexpr int ClientHeight = 220;

// Places and sizes are given in twips; 15 twips make a pixel at 96 dpi.
constexpr int fromTwips(int twips)
{
    return twips / 15;
}

// Creates every control as a child of `window`, labels and lines beneath the boxes and buttons, and sets the tab
// order. Connects nothing, so building raises no handler.
Controls buildControls(QWidget& window);

} // namespace tickwright
