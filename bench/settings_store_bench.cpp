// SPDX-License-Identifier: MIT
// Starts the real window on a settings file of a given size and prints how long the start took to the shown window
// and how long each stored keystroke in txtGenC took, from the key press to the setting on disk and the repaint.
// Goal: with a 20 MB file, the window within 2 s and each keystroke within 100 ms; with a normal file no slower
// than before.
//
// Usage: settings_store_bench [megabytes=20] [keys=20]
//   Runs a normal file (the values a first start writes) and a file of about `megabytes` MB, each in a process of
//   its own, since QSettings reads the settings folder once per process. The bulk is in keys of [Settings] that the
//   window does not read, written by QSettings itself: text as pasted into a box, with markup, accents and
//   direction marks, as the store writes it.

#include "app/main_window/controls.h"
#include "app/main_window/frmtickwright.h"
#include "platform/qt/qt_platform.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStringLiteral>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace tickwright {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The settings of an accepted first start, and `bulkBytes` more in keys the window never reads.
qint64 writeSettingsFile(const QString& fileName, qint64 bulkBytes)
{
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Settings"));
    const std::pair<const char*, const char*> accepted[] = {{"DisclaimerAgreedTo", "1"},
                                                            {"FPS", "24"},
                                                            {"BT", "12"},
                                                            {"TapTot", "4"},
                                                            {"GenA", "2"},
                                                            {"GenB", "12"},
                                                            {"GenC", "4"}};
    for (const auto& [key, value] : accepted) {
        settings.setValue(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    if (bulkBytes > 0) {
        // 4 MB in the file per key: each piece takes 23 bytes there (UTF-8, no escapes).
        constexpr qint64 PieceBytes = 23;
        constexpr qint64 ValueBytes = 4 * 1024 * 1024;
        const QString piece = QStringLiteral("<b>x</b>\u00e9\u202e, 1;2 = 3 ");
        const QString value = piece.repeated(ValueBytes / PieceBytes);
        for (int n = 1; (n - 1) * ValueBytes < bulkBytes; ++n) {
            settings.setValue(QStringLiteral("Pasted%1").arg(n), value);
        }
    }
    settings.endGroup();
    settings.sync();
    return QFileInfo(fileName).size();
}

void sendKey(QLineEdit* box, Qt::Key key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(box, &release);
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

int runCase(int argc, char* argv[], qint64 bulkBytes, int keys)
{
    const QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString fileName = configHome.path() + QStringLiteral("/Tickwright/Tickwright.conf");
    const qint64 fileBytes = writeSettingsFile(fileName, bulkBytes);

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tickwright"));
    QApplication::setApplicationName(QStringLiteral("Tickwright"));
    QApplication::setQuitOnLastWindowClosed(false);
    // A message box would wait for a click that never comes: it is named and closed.
    int boxes = 0;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("  unexpected message box: %s\n", qPrintable(box->text()));
            ++boxes;
            box->done(QMessageBox::Ok);
        }
    });
    boxWatch.start(100);

    const auto start = Clock::now();
    QtPlatform platform;
    frmTickwright window(platform);
    window.Form_Load();
    window.show();
    QApplication::processEvents();
    const double startMs = msSince(start);

    QLineEdit* box = window.controls().txtGenC;
    box->setFocus();
    box->end(false);
    std::vector<double> keyMs;
    for (int n = 0; n < keys; ++n) {
        const auto keyStart = Clock::now();
        if (n % 2 == 0) {
            sendKey(box, static_cast<Qt::Key>(Qt::Key_0 + n % 10), QString::number(n % 10));
        } else {
            sendKey(box, Qt::Key_Backspace, QString());
        }
        QApplication::processEvents();
        keyMs.push_back(msSince(keyStart));
    }
    const bool stored =
        QSettings(fileName, QSettings::IniFormat).value(QStringLiteral("Settings/GenC")).toString() == box->text();

    std::printf("%-12s file %8.2f MB: window %8.1f ms; keystroke median %7.1f ms, max %7.1f ms (%d keys); "
                "peak RSS %ld MB%s%s\n",
                bulkBytes > 0 ? "large file" : "normal file", static_cast<double>(fileBytes) / (1024.0 * 1024.0),
                startMs, percentile(keyMs, 0.5), *std::max_element(keyMs.begin(), keyMs.end()), keys, peakRssMb(),
                stored ? "" : "; the last keystroke is NOT in the file", boxes > 0 ? "; message boxes shown" : "");
    return stored && boxes == 0 ? 0 : 1;
}

} // namespace
} // namespace tickwright

int main(int argc, char* argv[])
{
    if (argc >= 4 && std::string(argv[1]) == "--case") {
        return tickwright::runCase(argc, argv, std::atoll(argv[2]), std::atoi(argv[3]));
    }
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 20;
    const int keys = std::max(argc > 2 ? std::atoi(argv[2]) : 20, 1);
    int failed = 0;
    for (const long long bulk : {0LL, megabytes * 1024 * 1024}) {
        failed += QProcess::execute(QString::fromLocal8Bit(argv[0]),
                                    {QStringLiteral("--case"), QString::number(bulk), QString::number(keys)});
    }
    return failed == 0 ? 0 : 1;
}
