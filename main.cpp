// SPDX-License-Identifier: MIT
// Tickwright: a timing aid for animation directors and animators.

#include "app/command_line/command_line.h"
#include "app/main_window/frmtickwright.h"
#include "app/start_up/desktop_session.h"
#include "platform/qt/qt_platform.h"

#include <QApplication>
#include <QLineEdit>
#include <QStringLiteral>

int main(int argc, char* argv[])
{
    // --help, --version, --chart and --click-track are answered before the toolkit is started: they need no display.
    if (const auto answer = tickwright::commandLineExit(tickwright::argumentList(argc, argv))) {
        return tickwright::printCommandLineExit(*answer);
    }
    // Nowhere to open the window: said in one line before the toolkit would abort with words of its own.
    if (const auto noDesktop = tickwright::noDesktopSessionExit()) {
        return tickwright::printCommandLineExit(*noDesktop);
    }
    // The toolkit is given the program's name alone: its options come only from its environment variables, never
    // from the command line (-reverse would mirror the window).
    char fallbackName[] = "tickwright";
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : fallbackName, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    QApplication::setOrganizationName(QStringLiteral("Tickwright"));
    QApplication::setApplicationName(QStringLiteral("Tickwright"));
    // Windows close only through Exit or the close box, each of which ends the program itself.
    QApplication::setQuitOnLastWindowClosed(false);

    tickwright::QtPlatform platform;
    tickwright::frmTickwright window(platform);
    window.Form_Load();
    if (platform.ended()) {
        return 0;
    }
    window.show();
    window.controls().txtFPS->setFocus();
    return QApplication::exec();
}
