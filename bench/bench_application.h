// SPDX-License-Identifier: MIT
#pragma once

// What every benchmark of the real window needs: the process set up as the program sets itself up, on a settings
// store of its own, and a guard against a run that never ends.

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

namespace tickwright {

// The offscreen platform unless QT_QPA_PLATFORM names another, a fresh settings folder in XDG_CONFIG_HOME, and the
// application with the program's names. Make one at the start of main(), before anything of Qt.
class BenchApplication {
public:
    BenchApplication(int& argc, char** argv);

    bool isValid() const { return m_configHome.isValid(); }
    QString settingsFileName() const;
    // Writes the settings file anew: the disclaimer agreed to, so that start-up asks nothing, then `lines`
    // ("FPS=24\nBT=12\n").
    bool writeSettings(const QByteArray& lines) const;

private:
    static int& prepare(int& argc, const QTemporaryDir& configHome);

    QTemporaryDir m_configHome;
    QApplication m_application;
};

// Ends the process with `what` on stderr when it is still there after `milliseconds`: a message box or a loop that
// never ends would hold the benchmark for ever.
class Watchdog {
public:
    Watchdog(int milliseconds, const char* what);

private:
    QTimer m_timer;
};

} // namespace tickwright
