// SPDX-License-Identifier: MIT
#include "platform/qt/qt_platform.h"

#include "platform/clock/local_clock.h"
#include "platform/clock/steady_clock.h"
#include "platform/settings/settings_store.h"
#include "platform/time_stamp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStringLiteral>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tickwright {

QtPlatform::QtPlatform(std::unique_ptr<ToneStream> toneStream)
    : m_toneThread(std::move(toneStream),
                   [this] {
                       // Any event wakes the window's waits, which then take the beat.
                       QCoreApplication::postEvent(&m_waker, new QEvent(QEvent::User));
                   }),
      m_soundNotices(m_toneThread)
{
}

void QtPlatform::playBeats(const BeatPlan& plan)
{
    m_toneThread.play(plan);
}

std::optional<HeardBeat> QtPlatform::takeHeardBeat()
{
    return m_toneThread.takeHeard();
}

std::optional<MessageBoxRequest> QtPlatform::takeSoundNotice()
{
    return m_soundNotices.take();
}

void QtPlatform::holdToneStream()
{
    m_toneThread.hold();
}

void QtPlatform::releaseToneStream()
{
    m_toneThread.release();
}

float QtPlatform::timerReading()
{
    return toTimeStamp(secondsSinceLocalMidnight());
}

void QtPlatform::pumpEvents()
{
    if (!m_ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

double QtPlatform::steadySeconds()
{
    return steadyClockSeconds();
}

void QtPlatform::waitForEvents(double moment)
{
    if (!m_ended) {
        m_waiter.waitUntil(moment);
    }
}

int32_t QtPlatform::messageBox(const MessageBoxRequest& request)
{
    if (m_ended) {
        return ButtonOk;
    }
    QMessageBox box;
    box.setWindowTitle(request.title.value_or(QCoreApplication::applicationName()));
    const QString text = QString(request.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    // The box would wrap lines of the disclaimer at its own narrow width; its lines are laid out already, so it
    // gets room for the longest of them, within reason.
    int widest = 0;
    for (const QString& line : text.split(u'\n')) {
        widest = std::max(widest, box.fontMetrics().horizontalAdvance(line));
    }
    // The style sheet on the label alone: on the box it would keep the buttons in the toolkit's default face, not
    // the box's (the window's face, which the window gives the message boxes).
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setStyleSheet(QStringLiteral("min-width: %1px;").arg(std::min(widest + 8, 640)));
    }
    box.setIcon(request.icon == MessageIcon::Critical ? QMessageBox::Critical : QMessageBox::NoIcon);
    if (request.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    const int pressed = box.exec();
    if (request.buttons == MessageButtons::YesNo) {
        return pressed == QMessageBox::Yes ? ButtonYes : ButtonNo;
    }
    return ButtonOk;
}

QString QtPlatform::settingsRead(const SettingsAddress& address, const QString& defaultText)
{
    return m_settings.read(address, defaultText);
}

std::optional<Failure> QtPlatform::settingsWrite(const SettingsAddress& address, const QString& text)
{
    const SettingsWriteOutcome outcome = m_settings.write(address, text);
    if (outcome.notice) {
        messageBox({*outcome.notice, MessageButtons::Ok, MessageIcon::None, std::nullopt});
    }
    return outcome.failure;
}

void QtPlatform::programEnd()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    // Every setting reached the disk when it was written, or the user was told that it could not be saved: nothing
    // is written now. Hidden windows take no
    // more input; exit() ends the main loop once the handlers that are running have unwound.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
    QCoreApplication::exit(0);
}

std::optional<QString> QtPlatform::saveFileName(const QString& title, const QString& suggestedName,
                                                const QString& filter)
{
    if (m_ended) {
        return std::nullopt;
    }
    // Over the window the user asked from, so that the dialog opens where they look.
    const QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), title, suggestedName, filter);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace tickwright
