// SPDX-License-Identifier: MIT
// The main of every test program: a QApplication on a headless platform, numbers in the C locale.

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", TICKWRIGHT_TEST_PLATFORM);
    }
    QLocale::setDefault(QLocale::c());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tickwright"));
    QApplication::setApplicationName(QStringLiteral("Tickwright"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
