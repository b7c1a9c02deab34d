// SPDX-License-Identifier: MIT
// The real ALSA device where the "default" PCM names a sound card that is not there.

#include "platform/sound/alsa_tone_device.h"
#include "platform/qt/qt_platform.h"
#include "platform/sound/speaker_tone.h"
#include "platform/sound/tone_thread.h"
#include "tests/audio/alsa_test_home.h"

#include <QApplication>
#include <QWidget>
#include <chrono>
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

TEST(AlsaToneDeviceWithoutCard, ToneFailsAtOnceEveryTime)
{
    AlsaToneDevice device;
    device.prime();
    EXPECT_EQ(device.sampleRate(), 0);
    // Ten minutes asked: returning at all shows the call does not hold the thread itself.
    const int32_t tenMinutes = 600'000;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(device.play(730, tenMinutes));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST(AlsaToneDeviceWithoutCard, UserIsToldOnceAndEveryToneKeepsItsLength)
{
    ToneThread thread(std::make_unique<AlsaToneDevice>());
    std::vector<MessageBoxRequest> messages;
    std::vector<int64_t> holds;
    auto callStart = std::chrono::steady_clock::now();
    SpeakerTone tone(
        thread, [&](const MessageBoxRequest& request) { messages.push_back(request); },
        [&](std::chrono::steady_clock::time_point until) {
            holds.push_back(std::chrono::round<std::chrono::milliseconds>(until - callStart).count());
        });
    thread.prime();
    EXPECT_TRUE(messages.empty()) << "told at start-up";

    for (const int32_t durationMs : {42, 42, 42, 40}) {
        callStart = std::chrono::steady_clock::now();
        tone.sound(730, durationMs);
    }
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages.front().text.startsWith(QStringLiteral("No sound device was found")));
    EXPECT_EQ(holds, (std::vector<int64_t>{42, 42, 42, 40}));
}

TEST(AlsaToneDeviceWithoutCard, TheProgramStartsWithoutAWord)
{
    const QtPlatform platform(std::make_unique<AlsaToneDevice>());
    QApplication::processEvents();
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
    }
}

} // namespace
} // namespace tickwright
