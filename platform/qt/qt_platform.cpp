// SPDX-License-Identifier: MIT
#include "platform/qt/qt_platform.h"

#include "numbers/time_stamp.h"
#include "platform/clock/local_clock.h"
#include "platform/clock/steady_clock.h"
#include "platform/qt/sound_delay_dialog.h"
#include "platform/settings/settings_store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QStringLiteral>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tickwright {

QtPlatform::QtPlatform(std::unique_ptr<ToneStream> toneStream)
    : m_toneThread(std::move(toneStream),
                   [this] {
                       // A queued call wakes the window's waits, which then take the beat, and runs in any event
                       // loop, a message box's too.
                       QMetaObject::invokeMethod(
                           &m_waker,
                           [this] {
                               if (m_ended) {
                                   return;
                               }
                               // The window takes the beats (the sound delay dialog's own among them, which
                               // takeHeardBeat() hands to it).
                               if (m_beatsTold) {
                                   m_beatsTold();
                               }
                           },
                           Qt::QueuedConnection);
                   }),
      m_soundNotices(m_toneThread)
{
    m_alarm.setSingleShot(true);
    m_alarm.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_alarm, &QTimer::timeout, &m_alarm, [this] {
        if (!m_alarmRun || m_ended) {
            return;
        }
        if (steadyClockSeconds() < m_alarmMoment) {
            setAlarm(m_alarmMoment, std::move(m_alarmRun));
            return;
        }
        // Taken before it runs, since it may set the next alarm.
        const std::function<void()> run = std::move(m_alarmRun);
        m_alarmRun = nullptr;
        run();
    });
}

void QtPlatform::playBeats(const BeatPlan& plan)
{
    m_toneThread.play(plan);
}

std::optional<HeardBeat> QtPlatform::takeHeardBeat()
{
    while (std::optional<HeardBeat> beat = m_toneThread.takeHeard()) {
        if (beat->loop != SoundDelayDialog::PreviewLoop) {
            return beat;
        }
        if (m_soundDelayDialog) {
            m_soundDelayDialog->heard(*beat);
        }
    }
    return std::nullopt;
}

std::optional<SoundNotice> QtPlatform::takeSoundNotice()
{
    return m_soundNotices.take();
}

void QtPlatform::holdToneStream()
{
    ++m_holds;
    m_toneThread.hold();
}

void QtPlatform::releaseToneStream()
{
    --m_holds;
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

void QtPlatform::setAlarm(double moment, std::function<void()> run)
{
    m_alarmRun = std::move(run);
    m_alarmMoment = moment;
    // Qt's precise timers wake at whole milliseconds, at or after the interval: rounded up, the alarm never runs
    // early; a wake-up a hair short of the moment waits again for the rest.
    const double ms = std::ceil((moment - steadyClockSeconds()) * 1000.0);
    m_alarm.start(static_cast<int>(std::clamp(ms, 0.0, 2.0e9)));
}

void QtPlatform::cancelAlarm()
{
    m_alarm.stop();
    m_alarmRun = nullptr;
}

void QtPlatform::waitForEvents(double moment)
{
    if (!m_ended) {
        m_waiter.waitUntil(moment);
    }
}

namespace {

// The box's title, text, icon and buttons as `request` asks.
void dressBox(QMessageBox& box, const MessageBoxRequest& request)
{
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
}

// Where a box of `size` is to go beside `window` (its frame) so as to cover none of it: below it, above it, to its
// right or its left, the first of them that the screen has room for; centred on it where none has.
QPoint besideWindow(const QRect& window, const QSize& size, const QRect& screen)
{
    constexpr int Gap = 8;
    const int x = std::clamp(window.center().x() - size.width() / 2, screen.left(),
                             std::max(screen.left(), screen.right() + 1 - size.width()));
    const int y = std::clamp(window.center().y() - size.height() / 2, screen.top(),
                             std::max(screen.top(), screen.bottom() + 1 - size.height()));
    const QPoint places[] = {
        {x, window.bottom() + 1 + Gap},
        {x, window.top() - Gap - size.height()},
        {window.right() + 1 + Gap, y},
        {window.left() - Gap - size.width(), y},
    };
    for (const QPoint& place : places) {
        if (screen.contains(QRect(place, size))) {
            return place;
        }
    }
    return {x, y};
}

} // namespace

int32_t QtPlatform::messageBox(const MessageBoxRequest& request)
{
    if (m_ended) {
        return ButtonOk;
    }
    QMessageBox box;
    dressBox(box, request);
    const int pressed = box.exec();
    if (request.buttons == MessageButtons::YesNo) {
        return pressed == QMessageBox::Yes ? ButtonYes : ButtonNo;
    }
    return ButtonOk;
}

void QtPlatform::showNotice(const MessageBoxRequest& request)
{
    if (m_ended) {
        return;
    }
    closeNotice();
    // Beside the window it is about, which keeps its keyboard focus: the notice holds no key and no click of the
    // window. Screen readers are told of it all the same, as of any message box (an alert).
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && qobject_cast<QDialog*>(top) == nullptr) {
                window = top;
                break;
            }
        }
    }
    auto* box = new QMessageBox(window);
    dressBox(*box, request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowModality(Qt::NonModal);
    box->setModal(false);
    box->adjustSize();
    if (const QScreen* screen = window != nullptr ? window->screen() : nullptr) {
        box->move(besideWindow(window->frameGeometry(), box->frameGeometry().size(), screen->availableGeometry()));
    }
    box->show();
    m_notice = box;
}

void QtPlatform::closeNotice()
{
    if (m_notice) {
        m_notice->close();
        m_notice = nullptr;
    }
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
    // is written now. Hidden windows take no more input; exit() ends the main loop once the handlers that are
    // running have unwound.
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
    // Over the window the user asked from, so that the dialog opens where they look. The filter's extension is added
    // by the dialog to a name without one, so that the file it asks to replace is the one written.
    QFileDialog dialog(QApplication::activeWindow(), title, suggestedName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const qsizetype star = filter.indexOf(QStringLiteral("(*."));
    if (star >= 0) {
        dialog.setDefaultSuffix(filter.mid(star + 3, filter.indexOf(u')', star) - star - 3));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

std::unique_ptr<QPrinter> QtPlatform::choosePrinter(const QString& title, const QPageSize& pageSize, int pageCount)
{
    if (m_ended) {
        return nullptr;
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageSize(pageSize);
    printer->setDocName(title);
    printer->setFromTo(1, pageCount);
    QPrintDialog dialog(printer.get(), QApplication::activeWindow());
    dialog.setWindowTitle(title);
    dialog.setMinMax(1, pageCount);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange);
    if (dialog.exec() != QDialog::Accepted || m_ended) {
        return nullptr;
    }
    return printer;
}

std::optional<QString> QtPlatform::openFileName(const QString& title, const QString& folder, const QString& filter)
{
    if (m_ended) {
        return std::nullopt;
    }
    const QString chosen = QFileDialog::getOpenFileName(QApplication::activeWindow(), title, folder, filter);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace tickwright

namespace tickwright {

std::optional<int32_t> QtPlatform::soundDelayMs(int32_t currentMs, int32_t mostMs)
{
    if (m_ended) {
        return std::nullopt;
    }
    // Its own loop only where no play loop holds the stream: a metronome that plays is heard and seen as it is.
    SoundDelayDialog dialog(currentMs, mostMs, m_holds == 0 ? &m_toneThread : nullptr, QApplication::activeWindow());
    m_soundDelayDialog = &dialog;
    const int result = dialog.exec();
    m_soundDelayDialog = nullptr;
    if (result != QDialog::Accepted || m_ended) {
        return std::nullopt;
    }
    return dialog.delayMs();
}

} // namespace tickwright
