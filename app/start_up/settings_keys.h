// SPDX-License-Identifier: MIT
#pragma once

// Where the program's values are stored: the application and section of every key, and the keys. The stored files
// and registry keys of earlier runs are read by these names, so they never change.

#include <QString>

namespace tickwright::keys {

inline const QString AppName = QStringLiteral("Tickwright");
inline const QString SectionName = QStringLiteral("Settings");

inline const QString DisclaimerAgreedTo = QStringLiteral("DisclaimerAgreedTo");
inline const QString FPS = QStringLiteral("FPS");
inline const QString BT = QStringLiteral("BT");
inline const QString TapTot = QStringLiteral("TapTot");
inline const QString GenA = QStringLiteral("GenA");
inline const QString GenB = QStringLiteral("GenB");
inline const QString GenC = QStringLiteral("GenC");
// The beat chart window's first frame, and its own choices.
inline const QString FirstFrame = QStringLiteral("FirstFrame");
inline const QString ChartDropFrame = QStringLiteral("ChartDropFrame");
inline const QString ChartFrameRounding = QStringLiteral("ChartFrameRounding");
inline const QString ChartStartTimecode = QStringLiteral("ChartStartTimecode");
inline const QString ChartSheetLayout = QStringLiteral("ChartSheetLayout");
inline const QString ChartPageSize = QStringLiteral("ChartPageSize");
inline const QString ChartFolder = QStringLiteral("ChartFolder"); // of the last save that worked
// The context menu's "Flash each beat" and "Sound" ("1" on, "0" off), and "Sound delay…" in whole milliseconds.
inline const QString BeatFlash = QStringLiteral("BeatFlash");
inline const QString BeatSound = QStringLiteral("BeatSound");
inline const QString SoundDelayMs = QStringLiteral("SoundDelayMs");

} // namespace tickwright::keys
