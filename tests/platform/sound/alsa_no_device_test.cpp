// SPDX-License-Identifier: MIT
// The real ALSA device where the "default" PCM names a sound card that is not there.

#include "platform/clock/steady_clock.h"
#include "platform/qt/qt_platform.h"
#include "platform/sound/alsa_tone_stream.h"
#include "platform/sound/sound_notices.h"
#include "platform/sound/tone_thread.h"
#include "tests/platform/sound/alsa_test_home.h"
#include "tests/support/cannot_run.h"

#include <QApplication>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace tickwright {

// Defines this program's ~/.asoundrc. It ignores the home because nothing is written to a file,
// and the default PCM is a hardware PCM on a card name the tests expect never to exist, so every
// open fails.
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
    // Three attempts, each timed: a failed open must not leave anything behind that makes a later
    // open hang or behave differently, and each must return within two seconds.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(stream.open());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(AlsaToneStreamWithoutCard, UserIsToldOnceAndTheBeatsKeepTheirTime)
{
    ToneThread thread(std::make_unique<AlsaToneStream>());
    SoundNotices notices(thread);
    thread.hold();
    // Waits after hold() so that a notice raised by holding or opening alone would already be
    // queued; none may appear before a beat is played.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(notices.take()) << "told before a beat";
    BeatRun run;
    run.beats = 4;
    run.beatSeconds = 0.1;
    run.durationMs = 42;
    run.plainHz = 730;
    thread.play({{run}});
    std::vector<double> moments;
    std::vector<MessageBoxRequest> told;
    const double giveUp = steadyClockSeconds() + 3.0;
    // Polls both queues every millisecond until four beats are heard or three seconds pass,
    // whichever comes first.
    while (moments.size() < 4 && steadyClockSeconds() < giveUp) {
        while (const std::optional<HeardBeat> beat = thread.takeHeard()) {
            moments.push_back(beat->moment);
        }
        while (const std::optional<SoundNotice> notice = notices.take()) {
            EXPECT_FALSE(notice->over) << "no stream ever took frames";
            told.push_back(notice->box);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.release();
    ASSERT_EQ(moments.size(), 4U);
    // The heard moments must stay 0.1 s apart to within a nanosecond even though no stream takes
    // frames, so beat timing does not depend on the device.
    for (size_t k = 1; k < moments.size(); ++k) {
        EXPECT_NEAR(moments[k] - moments[k - 1], 0.1, 1e-9) << "beat " << k;
    }
    // Four beats on a missing card must produce exactly one message box, not one per beat or per
    // failed open.
    ASSERT_EQ(told.size(), 1U);
    EXPECT_TRUE(told.front().text.startsWith(QStringLiteral("No sound device was found")));
}

// The one-line warning is English throughout, whatever the user's language: the system's words for an error come in
// English too, not in the locale's language beside the program's English.
TEST(AlsaToneStreamWithoutCard, ErrorWordsAreEnglishInAGermanLocale)
{
    // Copied into a string because the text setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        TICKWRIGHT_CANNOT_RUN("no German locale here (tools/install-deps test-audio: locales-all)");
    }
    // Read while the German locale is set: if it still equals the English text, the C library has
    // no German messages, and the checks below only showed English staying English.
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
    // Builds the whole platform on the cardless stream and runs one round of events; no top-level
    // window may then be visible.
    const QtPlatform platform(std::make_unique<AlsaToneStream>());
    QApplication::processEvents();
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    }
}

} // namespace
} // namespace tickwright
