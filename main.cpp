// Tickwright: a timing aid for animation directors and animators.

#include "app/frmtickwright.h"
#include "platform/qt/qt_platform.h"

#include <QApplication>
#include <QLineEdit>
#include <QStringLiteral>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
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
