// SPDX-License-Identifier: MIT
#include "bench/bench_application.h"

#include <QDir>
#include <QFile>
#include <QStringLiteral>
#include <cstdio>
#include <cstdlib>

namespace tickwright {

// Runs inside the constructor's initializer list, after m_configHome exists and before
// QApplication is built, so both environment variables are in place when Qt starts; it returns
// argc so the result can be handed straight to QApplication.
int& BenchApplication::prepare(int& argc, const QTemporaryDir& configHome)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    return argc;
}

// m_configHome must stay declared before m_application, or prepare would read a directory not yet
// made.
BenchApplication::BenchApplication(int& argc, char** argv) : m_application(prepare(argc, m_configHome), argv)
{
    QApplication::setOrganizationName(QStringLiteral("Tickwright"));
    QApplication::setApplicationName(QStringLiteral("Tickwright"));
    QApplication::setQuitOnLastWindowClosed(false);
}

QString BenchApplication::settingsFileName() const
{
    return m_configHome.filePath(QStringLiteral("Tickwright/Tickwright.conf"));
}

bool BenchApplication::writeSettings(const QByteArray& lines) const
{
    if (!isValid() || !QDir(m_configHome.path()).mkpath(QStringLiteral("Tickwright"))) {
        return false;
    }
    QFile file(settingsFileName());
    const QByteArray text = QByteArrayLiteral("[Settings]\nDisclaimerAgreedTo=1\n") + lines;
    // Reports success only when the open succeeds and every byte of the text is written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

Watchdog::Watchdog(int milliseconds, const char* what)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [what] {
        std::fprintf(stderr, "%s\n", what);
        // _Exit skips destructors and exit handlers, so a blocked window cannot stall the
        // shutdown.
        std::_Exit(EXIT_FAILURE);
    });
    m_timer.start(milliseconds);
}

} // namespace tickwright
