// SPDX-License-Identifier: MIT
#include "platform/sound/speaker_tone.h"

#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tickwright {
namespace {

// Plays what it is scripted to: each call takes the next answer, true once the script has run out.
class ScriptedToneDevice : public ToneDevice {
public:
    ScriptedToneDevice(std::deque<bool> answers, std::vector<std::string>& log)
        : m_answers(std::move(answers)), m_log(log)
    {
    }
    bool play(int32_t frequencyHz, int32_t durationMs) override
    {
        m_log.push_back("play " + std::to_string(frequencyHz) + " " + std::to_string(durationMs));
        if (m_answers.empty()) {
            return true;
        }
        const bool played = m_answers.front();
        m_answers.pop_front();
        return played;
    }

private:
    std::deque<bool> m_answers;
    std::vector<std::string>& m_log;
};

struct Tone {
    int32_t frequencyHz;
    int32_t durationMs;
};

TEST(SpeakerTone, TellsOnceAndHoldsForEveryToneThatCannotBeHeard)
{
    struct Case {
        const char* name;
        std::deque<bool> deviceAnswers;
        std::vector<Tone> tones;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"a working device", {}, {{730, 42}, {800, 42}}, {"play 730 42", "play 800 42"}},
        {"no device at all",
         {false, false, false},
         {{800, 42}, {730, 42}, {730, 40}},
         {"play 800 42", "message", "hold 42", "play 730 42", "hold 42", "play 730 40", "hold 40"}},
        {"a device lost after a while and found again",
         {true, false, true, false},
         {{730, 42}, {730, 42}, {730, 42}, {730, 42}},
         {"play 730 42", "play 730 42", "message", "hold 42", "play 730 42", "play 730 42", "hold 42"}},
        {"tones of no length sound nothing",
         {false},
         {{730, 0}, {730, -42}, {730, 42}},
         {"play 730 42", "message", "hold 42"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        ToneThread thread(std::make_unique<ScriptedToneDevice>(c.deviceAnswers, log));
        std::vector<MessageBoxRequest> shown;
        auto callStart = std::chrono::steady_clock::now();
        SpeakerTone tone(
            thread,
            [&](const MessageBoxRequest& request) {
                shown.push_back(request);
                log.emplace_back("message");
            },
            // The hold lasts to the tone's end, counted from the call.
            [&](std::chrono::steady_clock::time_point until) {
                const auto ms = std::chrono::round<std::chrono::milliseconds>(until - callStart);
                log.push_back("hold " + std::to_string(ms.count()));
            });
        for (const Tone& t : c.tones) {
            callStart = std::chrono::steady_clock::now();
            tone.sound(t.frequencyHz, t.durationMs);
        }
        EXPECT_EQ(log, c.log);
        for (const MessageBoxRequest& request : shown) {
            EXPECT_TRUE(request.text.startsWith(QStringLiteral("No sound device was found")))
                << request.text.toStdString();
            EXPECT_EQ(request.buttons, MessageButtons::Ok);
        }
    }
}

} // namespace
} // namespace tickwright
