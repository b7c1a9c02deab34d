// SPDX-License-Identifier: MIT
// The rules of the WASAPI tone stream that Wine cannot show: which channels of a surround mix format carry the
// tone, the finer system timer held exactly while a stream is open, and a new default output device followed at
// the stream's next pause (the system's notifications scripted here, as Wine sends none).

#include "platform/sound/wasapi_parts.h"
#include "platform/sound/wasapi_tone_stream.h"

#include <gtest/gtest.h>
#include <mmreg.h>
#include <mmsystem.h>

namespace tickwright {
namespace {

// Checks three parts of the WASAPI tone stream, one test each, with every case table walked under
// SCOPED_TRACE so a failing row names itself. toneChannels turns a speaker mask and a channel
// count into the bitmask of interleaved channels the tone is written to. The finer timer is driven
// through a TimerPeriodCalls pair of counting functions; their counters are globals that
// FinerTimerTest resets before each test. DefaultDeviceWatch and followDefaultNow are fed scripted
// default-device notifications by calling the handler directly, then asked whether and when to
// move.
TEST(WasapiToneChannels, TheToneGoesToTheFrontSpeakersOnly)
{
    constexpr uint32_t stereo = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    constexpr uint32_t surround51 =
        stereo | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    constexpr uint32_t surround51Side =
        stereo | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    constexpr uint32_t surround71 = surround51 | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    const struct {
        const char* what;
        uint32_t mask;
        int channels;
        uint32_t tone; // bit n: interleaved channel n
    } cases[] = {
        {"mono", SPEAKER_FRONT_CENTER, 1, 0b1},
        {"stereo", stereo, 2, 0b11},
        {"5.1", surround51, 6, 0b000011},
        {"5.1 with side speakers", surround51Side, 6, 0b000011},
        {"7.1", surround71, 8, 0b00000011},
        {"3.0 with the centre: left and right alone", stereo | SPEAKER_FRONT_CENTER, 3, 0b011},
        {"the centre and the back speakers", SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT, 3, 0b001},
        {"the front right alone, after the subwoofer's bit", SPEAKER_FRONT_RIGHT | SPEAKER_LOW_FREQUENCY, 2, 0b01},
        {"more channels than the mask names: the rest silent", stereo, 4, 0b0011},
        {"unknown layout, mono", 0, 1, 0b1},
        {"unknown layout, stereo", 0, 2, 0b11},
        {"unknown layout, six channels: the first two", 0, 6, 0b000011},
        {"no front speaker named: the first two", SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT, 2, 0b11},
        {"no channels", stereo, 0, 0},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // Channels follow the mask's set bits in bit order, so FR|LFE gives FR as channel 0 and
        // LFE as channel 1, and only bit 0 carries the tone (0b01).
        EXPECT_EQ(toneChannels(item.mask, item.channels), item.tone);
    }
}

// The timer calls a stream made, counted.
int timerBegins = 0;
int timerEnds = 0;
// Whatever countBegin returns; a test sets TIMERR_NOCANDO here to script a refused period.
unsigned grantedPeriod = TIMERR_NOERROR;

unsigned countBegin(unsigned milliseconds)
{
    // The stream asks only for a 1 ms period, at both begin and end.
    EXPECT_EQ(milliseconds, 1u);
    ++timerBegins;
    return grantedPeriod;
}

unsigned countEnd(unsigned milliseconds)
{
    EXPECT_EQ(milliseconds, 1u);
    ++timerEnds;
    return TIMERR_NOERROR;
}

class FinerTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        timerBegins = 0;
        timerEnds = 0;
        // The counters outlive each test, so they start again from zero here.
        grantedPeriod = TIMERR_NOERROR;
    }
    // The stream and FinerTimer call this pair in place of the system's timer functions.
    const TimerPeriodCalls counted{countBegin, countEnd};
};

TEST_F(FinerTimerTest, TheStreamHoldsThePeriodOnceWhileOpenAndGivesItBackAtClose)
{
    {
        WasapiToneStream stream(counted);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // Under Wine no stream may open, so every expectation below follows from whether this
            // open succeeded.
            const bool opened = stream.open().has_value();
            EXPECT_TRUE(stream.open().has_value() == opened) << "a second open() of an open stream";
            // Under Wine without a sound server no stream opens, and a failed open() holds nothing.
            EXPECT_EQ(timerBegins - timerEnds, opened ? 1 : 0) << stream.lastFailedCall();
            // In round 1 a reopened stream shows 2 begins: close gave the period back, and open
            // took it anew.
            EXPECT_EQ(timerBegins, opened ? round + 1 : 0);
            stream.close();
            EXPECT_EQ(timerBegins, timerEnds);
            // A second close must not end the period again, or ends would outnumber begins.
            stream.close();
            EXPECT_EQ(timerBegins, timerEnds) << "a second close()";
        }
        // Left open on purpose, so only the destructor can balance the counts at the end.
        if (stream.open()) {
            EXPECT_EQ(timerBegins - timerEnds, 1);
        }
    }
    EXPECT_EQ(timerBegins, timerEnds) << "the stream went while open";
}

TEST_F(FinerTimerTest, APeriodTheSystemRefusedIsNotGivenBack)
{
    {
        const FinerTimer granted(counted);
        EXPECT_EQ(timerBegins, 1);
    }
    EXPECT_EQ(timerEnds, 1);
    // A refused begin holds nothing, so its FinerTimer's destructor must not call end.
    grantedPeriod = TIMERR_NOCANDO;
    {
        const FinerTimer refused(counted);
    }
    EXPECT_EQ(timerBegins, 2);
    EXPECT_EQ(timerEnds, 1);
}

TEST(DefaultDeviceWatch, OnlyANewDefaultRenderDeviceOfTheConsoleRoleIsAMove)
{
    const std::wstring open = L"{0.0.0.00000000}.{speakers}";
    const struct {
        const char* what;
        EDataFlow flow;
        ERole role;
        const wchar_t* newId;
        bool moved;
    } cases[] = {
        {"headphones as the new default", eRender, eConsole, L"{0.0.0.00000000}.{headphones}", true},
        {"no output device left", eRender, eConsole, nullptr, true},
        {"the same device again", eRender, eConsole, open.c_str(), false},
        {"the multimedia role, told besides", eRender, eMultimedia, L"{0.0.0.00000000}.{headphones}", false},
        {"the communications role", eRender, eCommunications, L"{0.0.0.00000000}.{headset}", false},
        {"a new default microphone", eCapture, eConsole, L"{0.0.1.00000000}.{microphone}", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // The watch is reference counted and frees itself, so it is made with new; Release
        // returning 0 shows the creator held the only reference.
        auto* watch = new DefaultDeviceWatch(open);
        EXPECT_FALSE(watch->moved());
        // A null id, with no output device left, still counts as a move.
        EXPECT_EQ(watch->OnDefaultDeviceChanged(item.flow, item.role, item.newId), S_OK);
        EXPECT_EQ(watch->moved(), item.moved);
        EXPECT_EQ(watch->Release(), 0u);
    }
}

TEST(DefaultDeviceWatch, AMoveIsFollowedOnceTheLastToneWasHeard)
{
    auto* watch = new DefaultDeviceWatch(L"{speakers}");
    const auto before = std::chrono::steady_clock::now();
    watch->OnDefaultDeviceChanged(eRender, eConsole, L"{headphones}");
    const auto movedAt = watch->movedAt();
    EXPECT_GE(movedAt, before);
    // A second move must not reset movedAt, so the wait runs from the first move.
    watch->OnDefaultDeviceChanged(eRender, eConsole, L"{bluetooth}");
    EXPECT_EQ(watch->movedAt(), movedAt) << "the wait counts from the first move";
    watch->Release();

    using std::chrono::milliseconds;
    const struct {
        const char* what;
        int64_t heard;
        int64_t soundEnd;
        milliseconds waited;
        bool now;
    } cases[] = {
        {"a tone still playing", 1000, 2016, milliseconds(10), false},
        {"its last frame heard", 2016, 2016, milliseconds(10), true},
        {"silence since", 9000, 2016, milliseconds(0), true},
        {"nothing sounded yet", 0, 0, milliseconds(0), true},
        {"sound without a pause for a second", 47000, 48001, milliseconds(1000), true},
        {"sound without a pause for less", 47000, 48001, milliseconds(999), false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        // Heard 1000 before soundEnd 2016 after 10 ms waits, while heard 2016 follows. With sound
        // going on, 1000 ms of waiting forces the move but 999 ms does not.
        EXPECT_EQ(followDefaultNow(item.heard, item.soundEnd, item.waited), item.now);
    }
}

} // namespace
} // namespace tickwright
