// SPDX-License-Identifier: MIT
#pragma once

// The window's font, and the narrower and smaller forms of it that a control falls back to, one text at a time, when
// a text does not fit the control at the size it is given.

#include <QFont>
#include <QString>
#include <functional>
#include <vector>

namespace tickwright {

// The smallest size a control shrinks its text to.
inline constexpr double LegibleFloorPoints = 8.0;

// Bold "MS Sans Serif" at `points`, which resolves to Liberation Sans where the font is not at hand, and to the
// desktop's sans-serif face (DejaVu Sans on Debian) where Liberation Sans is missing too. On Windows it is the
// outline face of that name (Wine has one) or else Microsoft Sans Serif, which Windows puts in its place.
QFont windowFont(double points);

// The window's face in the message boxes (the disclaimer, the notices): "MS Sans Serif" as windowFont() resolves
// it, not bold, at the size the system gives message boxes. Qt's own default would be the system's message font,
// which under Wine, without Tahoma, falls back to a serif face.
QFont messageBoxFont();

// Gives `font` the faces of this system that stand for "MS Sans Serif" (window_face_<system>.cpp).
void useWindowFace(QFont& font);

// `given` first, then its narrower forms, each at the same size and then a quarter point smaller at a time down to
// the legible floor: the condensed design of its face where one is installed (Liberation Sans Narrow for Liberation
// Sans, DejaVu Sans Condensed for DejaVu Sans), then the face condensed by the font engine to 87 % and to 75 %.
std::vector<QFont> fontsToFit(const QFont& given);

// The first of `fonts` in which `fits` holds; null when it holds in none.
const QFont* firstFitting(const std::vector<QFont>& fonts, const std::function<bool(const QFont&)>& fits);

} // namespace tickwright
