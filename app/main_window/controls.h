// SPDX-License-Identifier: MIT
#pragma once

// The controls of the window, as the handlers reach them. The window creates and owns them.

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tickwright {

struct Controls {
    QPushButton* cmdEnd = nullptr;
    QPushButton* cmdReset = nullptr;
    QPushButton* cmdPreview = nullptr;
    QPushButton* cmdPlay = nullptr;
    QPushButton* cmdTrans = nullptr;
    QPushButton* cmdTAP = nullptr;

    QLineEdit* txtFPS = nullptr;
    QLineEdit* txtGenA = nullptr;
    QLineEdit* txtGenB = nullptr;
    QLineEdit* txtGenC = nullptr;
    QLineEdit* txtBT = nullptr;
    QLineEdit* txtMetr = nullptr;
    QLineEdit* txtBeatCount = nullptr;

    QLabel* lblAbout = nullptr;
    QLabel* lblFPS = nullptr;
    QLabel* lblDash = nullptr;
    QLabel* lblfor = nullptr;
    QLabel* lblBT = nullptr;
    QLabel* lblbpm = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblStatus = nullptr;

    QFrame* Line1 = nullptr;
    QFrame* Line2 = nullptr;
    QFrame* Line3 = nullptr;
};

} // namespace tickwright
