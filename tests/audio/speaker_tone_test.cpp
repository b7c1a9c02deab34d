// SPDX-License-Identifier: MIT
#include "platform/fake/scripted_tone_stream.h"
#include "platform/sound/speaker_tone.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tickwright {
namespace {

// One tone of the script: whether the scripted device is there when the tone is asked for, and its
// length in ms.
struct Tone {
    bool devicePresent;
    int32_t durationMs;
};

TEST(SpeakerTone, TellsOnceAndHoldsForEveryToneThatCannotBeHeard)
{
    struct Case {
        const char* name;
        std::vector<Tone> tones;
        // Per tone: "sounded", or "silent N" for a silent hold of N ms from the call; "message" where told.
        std::vector<std::string> log;
    };
    // In each expected log a "message" stands just before the hold of the first tone that cannot
    // be heard after one that could, or at the very start.
    const Case cases[] = {
        {"a working device", {{true, 42}, {true, 42}}, {"sounded", "sounded"}},
        {"no device at all",
         {{false, 42}, {false, 42}, {false, 40}},
         {"message", "silent 42", "silent 42", "silent 40"}},
        {"a device lost after a while and found again",
         {{true, 42}, {false, 42}, {true, 42}, {false, 42}},
         {"sounded", "message", "silent 42", "sounded", "silent 42"}},
        {"tones of no length sound nothing", {{false, 0}, {false, -42}, {false, 42}}, {"message", "silent 42"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test and the stream share this device, so the test can switch it present or absent
        // between tones.
        const auto device = std::make_shared<ScriptedToneStream::Device>();
        ToneThread thread(std::make_unique<ScriptedToneStream>(device));
        std::vector<std::string> log;
        std::vector<MessageBoxRequest> shown;
        double asked = 0.0;
        SpeakerTone tone(
            thread,
            [&](const MessageBoxRequest& request) {
                shown.push_back(request);
                log.emplace_back("message");
            },
            [&](double until) {
                // The hold really waits, so each logged tone has ended before the next one is
                // asked for; its entry starts as "hold N" and the loop below renames it.
                SpeakerTone::holdUntil(until);
                log.push_back("hold " + std::to_string(std::lround((until - asked) * 1000.0)));
            });
        for (const Tone& t : c.tones) {
            {
                // Without a hold the stream of the tone before closes once that tone has been heard.
                std::unique_lock lock(device->mutex);
                // Presence is changed only once the previous stream is closed, so the next tone
                // opens a fresh stream and meets the new state.
                ASSERT_TRUE(device->changed.wait_for(lock, std::chrono::seconds(2), [&] { return !device->open; }));
                device->present = t.devicePresent;
            }
            asked = ToneThread::now();
            const size_t before = log.size();
            const double sounded = tone.sound(730, t.durationMs, asked);
            // Zero and negative lengths add nothing: no hold and no message, so in the last case
            // the message comes with the 42 ms tone.
            if (t.durationMs <= 0) {
                EXPECT_EQ(log.size(), before) << "a tone of no length holds nothing";
                continue;
            }
            // Guards the log.back() calls below.
            ASSERT_FALSE(log.empty());
            if (t.devicePresent) {
                // It sounds as soon as the stream runs, and the call returns when it has ended.
                EXPECT_GE(sounded, asked);
                EXPECT_LT(sounded - asked, 0.05);
                EXPECT_GE(ToneThread::now(), sounded + t.durationMs / 1000.0);
                log.back() = "sounded";
            } else {
                EXPECT_NEAR(sounded, asked, 0.002) << "a silent tone keeps the time of the call";
                // "hold 42" becomes "silent 42": the first four characters are swapped and the ms
                // count from the call is kept.
                log.back().replace(0, 4, "silent");
            }
        }
        EXPECT_EQ(log, c.log);
        // Every message shown, however many, must be the no-device text with only an Ok button.
        for (const MessageBoxRequest& request : shown) {
            EXPECT_TRUE(request.text.startsWith(QStringLiteral("No sound device was found")))
                << request.text.toStdString();
            EXPECT_EQ(request.buttons, MessageButtons::Ok);
        }
    }
}

} // namespace
} // namespace tickwright
