// SPDX-License-Identifier: MIT
#include "app/main_window/window_layout.h"

#include "app/widgets/fitted_font.h"
#include "app/widgets/fitted_label.h"
#include "app/widgets/play_button.h"
#include "app/widgets/value_box.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringLiteral>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace tickwright {

namespace {

struct Place {
    int left, top, width, height; // twips
};

constexpr double LargePoints = 12.0;
constexpr double SmallPoints = 9.75;

void place(QWidget& widget, const Place& at)
{
    widget.setGeometry(fromTwips(at.left), fromTwips(at.top), fromTwips(at.width), fromTwips(at.height));
}

// A button of the window; one that plays is named by its caption and what it plays (PlayButton).
QPushButton* button(QWidget& window, const Place& at, const QString& caption, double points, const QString& tip,
                    const QString& played = QString())
{
    auto* control = played.isEmpty() ? new QPushButton(caption, &window) : new PlayButton(caption, played, &window);
    place(*control, at);
    control->setFont(windowFont(points));
    control->setToolTip(tip);
    // Enter presses the button that has the focus, as it does in a dialog.
    control->setAutoDefault(true);
    return control;
}

QLineEdit* textBox(QWidget& window, const Place& at, const QString& text, double points, const QString& tip)
{
    // Each box picks, text by text, the largest of its font's forms in which the text shows whole.
    auto* control = new ValueBox(text, windowFont(points), &window);
    place(*control, at);
    control->setToolTip(tip);
    control->setAlignment(Qt::AlignCenter);
    control->setMaxLength(std::numeric_limits<int>::max());
    return control;
}

QLabel* label(QWidget& window, const Place& at, const QString& caption, double points)
{
    auto* control = new FittedLabel(caption, windowFont(points), &window);
    place(*control, at);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return control;
}

// A solid line one pixel wide, from (x1, y1) to (x2, y2) in twips; lines are either level or upright.
QFrame* line(QWidget& window, int x1, int y1, int x2, int y2)
{
    auto* control = new QFrame(&window);
    const int left = fromTwips(std::min(x1, x2));
    const int top = fromTwips(std::min(y1, y2));
    const bool level = y1 == y2;
    control->setGeometry(left, top, level ? fromTwips(std::abs(x2 - x1)) + 1 : 1,
                         level ? 1 : fromTwips(std::abs(y2 - y1)) + 1);
    control->setAutoFillBackground(true);
    control->setBackgroundRole(QPalette::WindowText);
    return control;
}

} // namespace

Controls buildControls(QWidget& window)
{
    Controls c;
    // Labels and lines first, so that they lie beneath the boxes and buttons where they overlap.
    c.lblAbout = label(window, {75, 90, 5880, 945}, QStringLiteral("Tickwright"), LargePoints);
    c.lblFPS = label(window, {225, 1485, 2160, 270}, QStringLiteral("Frames Per Second:"), SmallPoints);
    c.lblDash = label(window, {4320, 1500, 135, 270}, QStringLiteral("-"), SmallPoints);
    c.lblfor = label(window, {4935, 1470, 300, 285}, QStringLiteral("for"), SmallPoints);
    c.lblBT = label(window, {945, 2250, 690, 255}, QStringLiteral("Beat ="), SmallPoints);
    c.lblbpm = label(window, {2490, 2250, 465, 255}, QStringLiteral("bpm"), SmallPoints);
    c.Label1 = label(window, {5835, 2250, 915, 195}, QStringLiteral("intervals"), SmallPoints);
    c.lblStatus = label(window, {30, 2835, 6960, 420}, QString(), LargePoints);
    c.lblStatus->setAlignment(Qt::AlignCenter);
    c.lblStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
    c.lblStatus->setLineWidth(1);
    c.lblStatus->setAutoFillBackground(true);
    // The scroll bar colour of the classic desktop: a light grey, here the palette's mid-light.
    c.lblStatus->setBackgroundRole(QPalette::Midlight);
    c.lblStatus->setForegroundRole(QPalette::WindowText);

    c.Line3 = line(window, 240, 1245, 6705, 1245);
    c.Line2 = line(window, 3450, 1350, 3450, 1845);
    c.Line1 = line(window, 165, 1995, 6720, 1995);

    c.cmdEnd = button(window, {6150, 120, 795, 465}, QStringLiteral("Exit"), LargePoints, QString());
    c.cmdReset = button(window, {6150, 675, 780, 465}, QStringLiteral("Reset"), SmallPoints,
                        QStringLiteral("Reset values to default"));
    c.cmdPreview = button(window, {5925, 1425, 795, 390}, QStringLiteral("Play"), SmallPoints,
                          QStringLiteral("Play the example tempo using PC speaker"), QStringLiteral("pattern"));
    c.cmdPlay = button(window, {3105, 2190, 885, 390}, QStringLiteral("Play"), SmallPoints,
                       QStringLiteral("Basically a metronome. Beat must be 4 or higher."), QStringLiteral("metronome"));
    c.cmdTrans = button(window, {4290, 2130, 225, 555}, QStringLiteral("<"), SmallPoints,
                        QStringLiteral("Transfer the tapped tempo to the metronome"));
    c.cmdTrans->setEnabled(false);
    c.cmdTAP = button(window, {4515, 2130, 750, 555}, QStringLiteral("TAP"), SmallPoints,
                      QStringLiteral("To tap a beat - show results on label below."));
    // Shown as the default button; the window passes Enter on to it (frmTickwright::keyPressEvent).
    c.cmdTAP->setDefault(true);

    c.txtFPS = textBox(window, {2400, 1425, 660, 420}, QStringLiteral("24"), LargePoints, QString());
    c.txtGenA = textBox(window, {3825, 1425, 465, 360}, QStringLiteral("Text1"), SmallPoints,
                        QStringLiteral("Beats per measure"));
    c.txtGenB = textBox(window, {4410, 1425, 450, 345}, QStringLiteral("Text2"), SmallPoints, QStringLiteral("Beat"));
    c.txtGenC = textBox(window, {5250, 1425, 465, 360}, QStringLiteral("Text3"), SmallPoints,
                        QStringLiteral("Number of measures"));
    c.txtBT = textBox(window, {270, 2205, 645, 345}, QStringLiteral("txtBT"), SmallPoints,
                      QStringLiteral("Like a 12 beat or an 8 beat..."));
    c.txtMetr = textBox(window, {1665, 2205, 735, 345}, QStringLiteral("txtMetr"), SmallPoints,
                        QStringLiteral("Metronome number: beats per minute"));
    c.txtBeatCount = textBox(window, {5385, 2205, 375, 345}, QStringLiteral("4"), SmallPoints,
                             QStringLiteral("Number of intervals. Tap one more than this."));

    // Screen readers name each box by the words a sighted user reads beside it or in its tooltip, and read the
    // tooltips as descriptions. Buttons keep their captions as names, so that "Play" is heard to turn into "Stop"; the
    // two Play buttons add what they play ("Play metronome", "Play pattern"), so that they are told apart by name;
    // "<" alone would be read as "less than". The status label must keep no name of its own: its text is its name,
    // and Qt announces a new text as a name change only while no name is set.
    c.txtFPS->setAccessibleName(QStringLiteral("Frames per second"));
    c.txtGenA->setAccessibleName(QStringLiteral("Beats per measure"));
    c.txtGenB->setAccessibleName(QStringLiteral("Beat length in frames"));
    c.txtGenC->setAccessibleName(QStringLiteral("Number of measures"));
    c.txtBT->setAccessibleName(QStringLiteral("Beat in frames"));
    c.txtMetr->setAccessibleName(QStringLiteral("Beats per minute"));
    c.txtBeatCount->setAccessibleName(QStringLiteral("Number of tap intervals"));
    c.cmdTrans->setAccessibleName(QStringLiteral("Transfer tapped tempo"));

    // Tab order; Qt wraps from the last back to the first and passes over a disabled "<".
    QWidget* const order[] = {c.txtFPS,  c.cmdTAP, c.cmdTrans, c.txtGenC,    c.txtGenB, c.txtGenA, c.txtBeatCount,
                              c.txtMetr, c.txtBT,  c.cmdPlay,  c.cmdPreview, c.cmdEnd,  c.cmdReset};
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget::setTabOrder(order[i], order[i + 1]);
    }
    return c;
}

} // namespace tickwright
