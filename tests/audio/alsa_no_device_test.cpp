// The real ALSA device where the "default" PCM names a sound card that is not there.

#include "platform/qt/alsa_tone_device.h"
#include "platform/qt/qt_platform.h"
#include "platform/qt/speaker_tone.h"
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
    AlsaToneDevice device;
    int messages = 0;
    std::vector<int32_t> holds;
    SpeakerTone tone(
        device, [&](const MessageBoxRequest&) { ++messages; }, [&](int32_t ms) { holds.push_back(ms); });
    device.prime();
    EXPECT_EQ(messages, 0) << "told at start-up";

    tone.sound(800, 42);
    EXPECT_EQ(messages, 1);
    tone.sound(730, 42);
    tone.sound(730, 42);
    tone.sound(730, 40);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(holds, (std::vector<int32_t>{42, 42, 42, 40}));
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
