// SPDX-License-Identifier: MIT
// A separate process on the settings store, for the tests: reads a value as a later run of the program would, or
// writes a burst of values until it is killed.
//
//   settings_tool read <application> <section> <key>     prints the text, UTF-8, hex-encoded, then a newline
//   settings_tool burst <application> <section> <key>    writes burstText(1), burstText(2), ... and after each
//                                                        write that reached the disk prints its number
//   settings_tool write <application> <section> <key> <text>  writes the text once; prints "saved", or the failure
//   settings_tool lock <file>                            takes the lock that QSettings takes to write <file>,
//                                                        prints "locked" and holds it until it is killed

#include "platform/settings/settings_store.h"
#include "tests/platform/settings/burst_text.h"

#include <QGuiApplication>
#include <QLockFile>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // A GUI application as in the program itself: a stored @Variant may hold a picture type, which only a GUI
    // application can make. Headless by default.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("lock")) {
        QLockFile lock(args[2] + QStringLiteral(".lock"));
        if (!lock.lock()) {
            return 1;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;) {
            ::pause();
        }
    }
    if (args.size() == 6 && args[1] == QStringLiteral("write")) {
        const tickwright::SettingsWriteOutcome outcome = tickwright::writeSetting({args[2], args[3], args[4]}, args[5]);
        std::printf("%s\n", outcome.failure ? qPrintable(outcome.failure->description) : "saved");
        return 0;
    }
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: settings_tool read|burst <application> <section> <key>\n");
        return 2;
    }
    const tickwright::SettingsAddress address{args[2], args[3], args[4]};
    if (args[1] == QStringLiteral("read")) {
        const QString text = tickwright::readSetting(address, QStringLiteral("<absent>"));
        std::printf("%s\n", text.toUtf8().toHex().constData());
        return 0;
    }
    if (args[1] == QStringLiteral("burst")) {
        for (int number = 1;; ++number) {
            const tickwright::SettingsWriteOutcome outcome =
                tickwright::writeSetting(address, tickwright::testing::burstText(number));
            if (outcome.failure || outcome.notice) {
                std::fprintf(stderr, "write %d: %s\n", number,
                             qPrintable(outcome.failure ? outcome.failure->description : *outcome.notice));
                return 1;
            }
            std::printf("%d\n", number);
            std::fflush(stdout);
        }
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
