// SPDX-License-Identifier: MIT
// The main of the test programs that play through ALSA: a fresh home holding the program's ~/.asoundrc, then a
// QApplication on the offscreen platform.

#include "tests/platform/sound/alsa_test_home.h"

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <string>

namespace tickwright::test {

namespace {

std::filesystem::path home;

} // namespace

const std::filesystem::path& testHome()
{
    return home;
}

} // namespace tickwright::test

int main(int argc, char* argv[])
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tickwright-alsa-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot make a home in " << fs::temp_directory_path() << '\n';
        return 1;
    }
    tickwright::test::home = pattern;
    std::ofstream(tickwright::test::home / ".asoundrc") << tickwright::test::asoundrcFor(tickwright::test::home);
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tickwright::test::home / ".config").c_str(), 1);
    unsetenv("ALSA_CONFIG_PATH");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    int result = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    fs::remove_all(tickwright::test::home, ignored);
    return result;
}
