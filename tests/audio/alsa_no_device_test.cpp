// SPDX-License-Identifier: MIT
// The real ALSA device where the "default" PCM names a sound card that is not there.

#include "platform/qt/qt_platform.h"
#include "platform/sound/alsa_tone_stream.h"
#include "platform/sound/speaker_tone.h"
#include "platform/sound/tone_thread.h"
#include "tests/audio/alsa_test_home.h"
#include "tests/support/cannot_run.h"

#include <QApplication>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tickwright {

std::string test::asoundrcFor(const std::filesystem::path&)
{
    return "pcm.!default {\n"
           "    type hw\n"
           "    card \"TickwrightHasNoSuchCard\"\n"
           "}\n";
}

namespace {

TEST(AlsaToneStreamWithoutCard, OpenFailsAtOnceEveryTime)
{
    AlsaToneStream stream;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(stream.open());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(AlsaToneStreamWithoutCard, UserIsToldOnceAndEveryToneKeepsItsLength)
{
    ToneThread thread(std::make_unique<AlsaToneStream>());
    std::vector<MessageBoxRequest> messages;
    std::vector<int64_t> holds;
    double asked = 0.0;
    SpeakerTone tone(
        thread, [&](const MessageBoxRequest& request) { messages.push_back(request); },
        [&](double until) { holds.push_back(std::lround((until - asked) * 1000.0)); });
    thread.hold();
    EXPECT_TRUE(messages.empty()) << "told before a tone";
    for (const int32_t durationMs : {42, 42, 42, 40}) {
        asked = ToneThread::now() + 0.1; // each tone due a little later: the silent ones keep that moment too
        EXPECT_DOUBLE_EQ(tone.sound(730, durationMs, asked), asked);
    }
    thread.release();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages.front().text.startsWith(QStringLiteral("No sound device was found")));
    EXPECT_EQ(holds, (std::vector<int64_t>{42, 42, 42, 40}));
}

// The one-line warning is English throughout, whatever the user's language: the system's words for an error come in
// English too, not in the locale's language beside the program's English.
TEST(AlsaToneStreamWithoutCard, ErrorWordsAreEnglishInAGermanLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        TICKWRIGHT_CANNOT_RUN("no German locale here (tools/install-deps test-audio: locales-all)");
    }
    const std::string german = std::strerror(EHOSTDOWN);
    EXPECT_EQ(soundErrorText(-EHOSTDOWN), "Host is down");
    EXPECT_EQ(soundErrorText(-ENOENT), "No such file or directory");
    EXPECT_EQ(soundErrorText(-123456), "error 123456") << "a code the system has no words for";
    std::setlocale(LC_ALL, before.c_str());
    if (german == "Host is down") {
        TICKWRIGHT_CANNOT_RUN("the C library's German messages are not installed (tools/install-deps test-audio: "
                              "libc-l10n): checked in English only");
    }
}

TEST(AlsaToneStreamWithoutCard, TheProgramStartsWithoutAWord)
{
    const QtPlatform platform(std::make_unique<AlsaToneStream>());
    QApplication::processEvents();
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    }
}

} // namespace
} // namespace tickwright
