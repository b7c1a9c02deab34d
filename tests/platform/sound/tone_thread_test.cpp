// SPDX-License-Identifier: MIT
// The tone thread on a scripted stream that records every frame, both on a scripted clock that moves only when the
// thread sleeps: it is handed plans of beats as the window hands them, and the frames show where each tone landed.
// A second of beats takes the thread's work, not a second.

#include "platform/fake/fake_sound_files.h"
#include "platform/fake/scripted_thread_clock.h"
#include "platform/fake/scripted_tone_stream.h"
#include "platform/sound/tone_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace tickwright {
namespace {

using Device = ScriptedToneStream::Device;
using Fault = ToneThread::Fault;

constexpr int32_t ToneHz = 730;
constexpr int32_t AccentHz = 800;
constexpr int32_t ToneMs = 42;
constexpr double Beat = 0.25; // seconds: 12000 frames at 48 kHz

BeatRun metronome(double beatSeconds, int32_t toneMs = ToneMs, int64_t beats = -1)
{
    BeatRun run;
    run.loop = 1;
    run.beats = beats;
    run.beatSeconds = beatSeconds;
    run.durationMs = toneMs;
    run.accentHz = ToneHz;
    run.plainHz = ToneHz;
    return run;
}

// A device whose stream buffers 200 ms, on the test's clock.
std::shared_ptr<Device> roomyDevice(ScriptedThreadClock& clock)
{
    auto device = std::make_shared<Device>();
    device->bufferFrames = 9600;
    device->clock = &clock;
    return device;
}

class ToneThreadTest : public ::testing::Test {
protected:
    ScriptedThreadClock clock;
    std::shared_ptr<Device> device = roomyDevice(clock);
    std::unique_ptr<ToneThread> thread = makeThread();
    std::vector<HeardBeat> heard;

    std::unique_ptr<ToneThread> makeThread()
    {
        return std::make_unique<ToneThread>(std::make_unique<ScriptedToneStream>(device), ToneThread::Wake{}, clock);
    }
    // Takes what the thread told; a withdrawal takes its beats off the list, as the window forgets them.
    void take()
    {
        while (const std::optional<HeardBeat> beat = thread->takeHeard()) {
            if (beat->withdrawn) {
                ++withdrawals;
                std::erase_if(heard,
                              [&](const HeardBeat& h) { return h.loop == beat->loop && h.index >= beat->index; });
            } else {
                heard.push_back(*beat);
            }
        }
    }
    int withdrawals = 0;

    ~ToneThreadTest() override
    {
        {
            const std::scoped_lock lock(device->mutex);
            device->hung = false;
        }
        device->changed.notify_all();
        endThread();
    }

    // Ends the thread, the clock moving meanwhile so that a thread asleep until a moment gets to its end.
    void endThread()
    {
        std::atomic<bool> ended = false;
        std::thread ticking([&] {
            while (!ended) {
                clock.advance(0.01);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        thread.reset();
        ended = true;
        ticking.join();
    }

    // Takes what the thread told until `count` beats have been told in all, or `within` seconds have passed.
    bool told(size_t count, double within = 5.0)
    {
        const double giveUp = clock.now() + within;
        for (take(); heard.size() < count && clock.now() < giveUp; take()) {
            if (!clock.runToNextWake(giveUp)) {
                take();
                break;
            }
        }
        return heard.size() >= count;
    }
    // Lets time pass until the last beat told has been heard.
    void heardAll() { clock.runUntil(heard.back().moment + 0.1); }
    // Metronome beats of Beat, an edit to 2 * Beat once three are told (the window has heard one), and a stop once
    // five are: `between` gets the intervals of the tones.
    void editAndStop()
    {
        thread->hold();
        thread->play({{metronome(Beat)}});
        ASSERT_TRUE(told(3));
        BeatRun slower = metronome(2 * Beat);
        slower.firstIndex = 1; // the window has heard beat 0 only
        slower.firstGap = 2 * Beat;
        thread->play({{slower}});
        ASSERT_TRUE(told(5));
        thread->play({});
        const double stopped = clock.now();
        clock.runUntil(stopped + 0.7);
        take();
        thread->release();
        for (size_t k = 0; k < heard.size(); ++k) {
            EXPECT_EQ(heard[k].index, static_cast<int64_t>(k));
        }
        between = intervals();
        ASSERT_GE(between.size(), 3U);
        EXPECT_EQ(between[0], 12000);
        // Only beats written before the stop can sound after it, and only those the device could not give back.
        EXPECT_LE(heard.back().moment - stopped, (device->bufferFrames + device->latencyFrames) / 48000.0 + 0.01);
        EXPECT_EQ(starts().size(), heard.size());
    }
    std::vector<int64_t> between;

    std::vector<size_t> starts()
    {
        const std::scoped_lock lock(device->mutex);
        return device->toneStarts();
    }
    std::vector<int64_t> intervals()
    {
        const std::vector<size_t> s = starts();
        std::vector<int64_t> between;
        for (size_t k = 1; k < s.size(); ++k) {
            between.push_back(static_cast<int64_t>(s[k] - s[k - 1]));
        }
        return between;
    }
    template <typename Predicate> bool deviceBecomes(Predicate predicate, double within = 2.0)
    {
        const double giveUp = clock.now() + within;
        for (bool last = false;; last = clock.now() >= giveUp || !clock.runToNextWake(giveUp)) {
            {
                const std::scoped_lock lock(device->mutex);
                if (predicate(*device)) {
                    return true;
                }
            }
            if (last) {
                return false;
            }
        }
    }
    // A thread held in a call does not sleep: its time passes all the same.
    std::optional<Fault> faultWithin(double seconds)
    {
        const double giveUp = clock.now() + seconds;
        for (;;) {
            if (const std::optional<Fault> fault = thread->takeFault()) {
                return fault;
            }
            if (clock.now() >= giveUp) {
                return std::nullopt;
            }
            if (!clock.runToNextWake(giveUp, std::chrono::milliseconds(50))) {
                clock.moveTo(giveUp);
            }
        }
    }
};

// The thread keeps the beats itself: nobody on the window's side waits or asks for each one, and every tone is a
// whole number of frames after the one before, the fraction carried, at any frame rate up to 120 fps.
TEST_F(ToneThreadTest, EveryBeatLandsItsLengthApartInFramesAtAnyFrameRate)
{
    struct Row {
        const char* name;
        double seconds;
        int32_t toneMs;
    };
    const Row rows[] = {
        {"24 fps, 12 frames", 0.5, 42},
        {"120 fps, 4 frames", 4.0 / 120, 8},
        {"60 fps, 4 frames", 4.0 / 60, 17},
        {"23.976 fps, 12 frames", 12 / 23.976, 42},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        endThread();
        device = roomyDevice(clock);
        thread = makeThread();
        heard.clear();
        const int beats = std::max(8, static_cast<int>(1.2 / row.seconds));
        thread->hold();
        thread->play({{metronome(row.seconds, row.toneMs, beats)}});
        ASSERT_TRUE(told(beats));
        heardAll();
        thread->release();

        const std::vector<size_t> s = starts();
        ASSERT_EQ(s.size(), static_cast<size_t>(beats));
        for (size_t k = 0; k < s.size(); ++k) {
            EXPECT_EQ(static_cast<int64_t>(s[k] - s[0]), std::llround(static_cast<double>(k) * row.seconds * 48000))
                << "beat " << k;
            EXPECT_EQ(heard[k].index, static_cast<int64_t>(k));
            EXPECT_NEAR(heard[k].moment - heard[0].moment, static_cast<double>(k) * row.seconds, 1e-9) << k;
        }
    }
}

TEST_F(ToneThreadTest, AccentsFallOnEachMeasuresFirstBeatAndRunsFollowOneAnother)
{
    BeatRun rest = metronome(Beat, ToneMs, 2); // the last two beats of a measure of three
    rest.accentHz = AccentHz;
    rest.beatsPerMeasure = 3;
    rest.firstPosition = 1;
    BeatRun measures = rest;
    measures.firstIndex = 2;
    measures.beats = 4; // two measures of two
    measures.beatsPerMeasure = 2;
    measures.firstPosition = 0;
    measures.firstGap = Beat;
    BeatRun after = metronome(2 * Beat, ToneMs, 2); // the metronome beneath goes on
    after.loop = 2;
    after.firstIndex = 7;
    after.firstGap = 2 * Beat;
    thread->hold();
    thread->play({{rest, measures, after}});
    ASSERT_TRUE(told(8));
    heardAll();
    thread->release();
    std::vector<int32_t> pitches;
    for (const HeardBeat& beat : heard) {
        pitches.push_back(beat.frequencyHz);
    }
    EXPECT_EQ(pitches, (std::vector<int32_t>{730, 730, 800, 730, 800, 730, 730, 730}));
    EXPECT_EQ(heard[6].loop, 2);
    EXPECT_EQ(heard[6].index, 7);
    EXPECT_EQ(intervals(), (std::vector<int64_t>{12000, 12000, 12000, 12000, 12000, 24000, 24000}));
}

// An edit hands over a new plan: a beat written and not heard yet is taken back and takes the new length, a beat
// heard already is not played twice though the plan (made by a window that has not heard it yet) starts before it,
// and a stop takes back every beat not heard.
TEST_F(ToneThreadTest, ANewPlanChangesTheBeatsNotHeardAndNothingElse)
{
    device->rewinds = false; // first as through a stream that takes nothing back: what is written sounds
    ASSERT_NO_FATAL_FAILURE(editAndStop());
    EXPECT_EQ(withdrawals, 0);
    EXPECT_EQ(between[1], 12000) << "beat 2 was written before the edit";
    EXPECT_EQ(between[2], 24000);

    endThread();
    device = roomyDevice(clock);
    thread = makeThread();
    heard.clear();
    ASSERT_NO_FATAL_FAILURE(editAndStop());
    EXPECT_EQ(withdrawals, 2) << "beat 2 at the edit, beat 4 at the stop";
    EXPECT_EQ(between[1], 24000) << "beat 2, written and not heard, was taken back and rewritten";
    EXPECT_EQ(between[2], 24000);
    EXPECT_GT(device->rewound, 0);
    // The moments told after the stream took frames back are still those at which their frames are heard: the
    // frames counted written went back with the stream's.
    const std::vector<size_t> s = starts();
    ASSERT_EQ(s.size(), heard.size());
    for (size_t k = 0; k < s.size(); ++k) {
        EXPECT_NEAR(heard[k].moment - heard[0].moment, static_cast<double>(s[k] - s[0]) / 48000, 1e-6) << k;
    }
}

// What sounds after a stop: only what the device holds itself (a stream that rewinds), or what was written (one that
// does not).
TEST_F(ToneThreadTest, AStopTakesBackTheBeatsWrittenAndNotHeardSaveWhatTheDeviceHolds)
{
    struct Row {
        const char* name;
        bool rewinds;
        int64_t heldFrames;
        size_t tones; // after told(2) and a stop
    };
    const Row rows[] = {
        {"a stream that rewinds", true, 480, 1},
        {"one that holds all it was given", true, 20000, 2},
        {"one that cannot rewind", false, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        endThread();
        device = roomyDevice(clock);
        device->rewinds = row.rewinds;
        device->heldFrames = row.heldFrames;
        thread = makeThread();
        heard.clear();
        thread->hold();
        thread->play({{metronome(Beat)}});
        ASSERT_TRUE(told(2)); // beat 1 written, a quarter of a second before it is heard
        const double stopped = clock.now();
        thread->play({});
        clock.runUntil(stopped + 0.7);
        take();
        thread->release();
        EXPECT_EQ(starts().size(), row.tones);
        EXPECT_EQ(heard.size(), row.tones) << "the beats the window is left with are the ones heard";
        EXPECT_LE(heard.back().moment - stopped, row.tones == 1 ? 0.0 : Beat);
    }
}

TEST_F(ToneThreadTest, OneStreamWhileHeldClosedSoonAfterTheLastToneAndNoneWhileIdle)
{
    clock.runUntil(clock.now() + 0.05);
    EXPECT_EQ(device->opens, 0) << "an idle program holds no stream";
    thread->hold();
    thread->hold(); // a pattern inside the metronome
    const double asked = clock.now();
    thread->play({{metronome(Beat, ToneMs, 4)}});
    ASSERT_TRUE(told(1));
    EXPECT_LT(heard[0].moment - asked, 0.05) << "the first tone sounds at once";
    thread->release(); // the pattern ends; the metronome plays on in the same stream
    ASSERT_TRUE(told(4));
    heardAll();
    const double end = clock.now();
    thread->release();
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return !d.open; }));
    EXPECT_LT(clock.now() - end, 0.1);
    EXPECT_EQ(device->opens, 1);
    EXPECT_EQ(device->closes, 1);
    EXPECT_EQ(starts().size(), 4U);
}

// Without a device the beats keep their time silently on the steady clock and are told all the same; the device is
// tried again at every beat, and the tones come back once it is there.
TEST_F(ToneThreadTest, WithoutADeviceTheBeatsAreKeptSilentlyAndTheToneComesBackWithIt)
{
    {
        const std::scoped_lock lock(device->mutex);
        device->present = false;
    }
    thread->hold();
    thread->play({{metronome(Beat, ToneMs, 7)}});
    EXPECT_EQ(faultWithin(0.5), Fault::NoDevice);
    ASSERT_TRUE(told(4));
    for (size_t k = 1; k < heard.size(); ++k) {
        EXPECT_NEAR(heard[k].moment - heard[k - 1].moment, Beat, 1e-9);
    }
    {
        const std::scoped_lock lock(device->mutex);
        device->present = true; // a sound server started after the program
    }
    ASSERT_TRUE(told(7));
    EXPECT_EQ(faultWithin(0.5), Fault::Over) << "the word that the sound is back, once the stream takes frames";
    heardAll();
    thread->release();
    EXPECT_EQ(faultWithin(0.5), std::nullopt);
    EXPECT_GE(starts().size(), 2U);
    for (const int64_t frames : intervals()) {
        EXPECT_EQ(frames, 12000);
    }
}

// Beats kept silently (the sound off: no hold) are told ahead of their moments, as a stream's are, so that the window
// lights each flash exactly then; a new plan before a beat's moment takes it back, so nothing is told after a Stop.
TEST_F(ToneThreadTest, SilentBeatsAreToldAheadOfTheirMomentsAndTakenBackByANewPlan)
{
    thread->play({{metronome(Beat)}});
    std::vector<double> toldAt;
    for (size_t count = 1; count <= 4; ++count) {
        ASSERT_TRUE(told(count));
        toldAt.push_back(clock.now());
    }
    for (size_t k = 1; k < heard.size(); ++k) {
        EXPECT_NEAR(heard[k].moment - heard[k - 1].moment, Beat, 1e-9);
        EXPECT_LT(toldAt[k], heard[k].moment - 0.02) << "beat " << k << " told ahead of its moment";
    }
    EXPECT_TRUE(starts().empty()) << "no stream without a hold";
    thread->play({}); // a Stop while the fourth beat is told and not yet due
    clock.runUntil(heard.back().moment + 2 * Beat);
    take();
    EXPECT_EQ(withdrawals, 1);
    EXPECT_EQ(heard.size(), 3U) << "the beat told ahead is taken back";
}

TEST_F(ToneThreadTest, ALostDeviceIsOpenedAgainAndAStalledOneIsToldWhileTheBeatsGoOn)
{
    thread->hold();
    thread->play({{metronome(Beat)}});
    ASSERT_TRUE(told(1));
    {
        const std::scoped_lock lock(device->mutex);
        device->lost = true; // a sound server restarted: a fresh stream is opened at once
    }
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.opens == 2; }));
    {
        const std::scoped_lock lock(device->mutex);
        device->lost = false;
        device->stalled = true; // a frozen server that takes no frame
    }
    // It is given one fresh stream, which stalls too: the user is told, and the beats go on being told.
    EXPECT_EQ(faultWithin(4 * ToneThread::StallSeconds), Fault::NotAnswering);
    const size_t before = heard.size();
    ASSERT_TRUE(told(before + 3, 2.0)) << "beats kept while the device does not answer";
    {
        const std::scoped_lock lock(device->mutex);
        device->stalled = false;
    }
    const size_t tonesBefore = starts().size();
    ASSERT_TRUE(told(heard.size() + 4));
    std::optional<Fault> word = faultWithin(1.0);
    while (word == Fault::NotAnswering) { // the fresh stream that stalled too
        word = faultWithin(1.0);
    }
    EXPECT_EQ(word, Fault::Over) << "the sound is back";
    thread->play({});
    heardAll();
    thread->release();
    EXPECT_GT(starts().size(), tonesBefore) << "the tones come back when the device answers";
}

TEST_F(ToneThreadTest, AThreadHeldInACallIsToldAndNeverHoldsTheCaller)
{
    thread->hold();
    thread->play({{metronome(Beat)}});
    ASSERT_TRUE(told(1));
    {
        const std::scoped_lock lock(device->mutex);
        device->hung = true; // every call blocks, as one into a sound library with its server stopped
    }
    const double asked = steadyClockSeconds();
    thread->play({{metronome(2 * Beat)}});
    thread->takeHeard();
    EXPECT_LT(steadyClockSeconds() - asked, 0.01);
    EXPECT_EQ(faultWithin(ToneThread::StuckSeconds + 0.5), Fault::NotAnswering);
    thread->release();
}

// A soundtrack of marks: ten frames at a quarter of full scale two frames after each of `marks` (frames of the
// track), silence elsewhere. A tone's first two samples are zeros too (its sine starts at 0, and its fade rounds the
// second to 0), so a mark and a tone placed on the same frame are found on the same frame.
FakeSoundFile markedTrack(std::vector<int64_t> marks, int64_t frames, int channels = 1)
{
    FakeSoundFile file;
    file.rate = 48000;
    file.channels = channels;
    file.frames = frames;
    file.sample = [marks](int64_t frame, int) {
        for (const int64_t m : marks) {
            if (frame > m + 1 && frame <= m + 11) {
                return 0.25f;
            }
        }
        return 0.0f;
    };
    return file;
}

class ToneThreadTrackTest : public ToneThreadTest {
protected:
    FakeSoundFiles files;
    const QString path = QStringLiteral("/music/marks.wav");
    // Marks a beat apart, a tone planned a quarter beat after each.
    const std::vector<int64_t> marks{12000, 24000, 36000, 48000};
    static constexpr int64_t ToneAfter = 3000;

    TrackPlay play(int64_t from, bool clicks = true)
    {
        TrackPlay p;
        p.reader = [this] { return files.reader(); };
        p.path = path;
        p.fromFrame = from;
        for (size_t k = 0; k < marks.size(); ++k) {
            p.tones.push_back({marks[k] + ToneAfter, k == 0 ? AccentHz : ToneHz, ToneMs});
        }
        p.clicks = clicks;
        return p;
    }
    // Lets the track play out: the thread tells it has ended, and closes its stream.
    bool playedOut(double within = 3.0)
    {
        return deviceBecomes([this](const Device& d) { return !d.open && !thread->trackHeard(); }, within);
    }
};

// The track plays through the one stream, each of its frames in turn, and each tone lands on its own frame of the
// track: a fixed number of frames after its mark, whatever the stream did before; played from a frame, the marks and
// tones before it are left out. Stereo is mixed to the stream's one channel.
TEST_F(ToneThreadTrackTest, TheTrackPlaysInTheStreamWithEachToneOnItsFrame)
{
    struct Row {
        const char* name;
        int64_t from;
        int channels;
        bool clicks;
        std::vector<int64_t> expected; // the starts, from the first one's frame in the track
    };
    const Row rows[] = {
        {"from the start", 0, 1, true, {12000, 15000, 24000, 27000, 36000, 39000, 48000, 51000}},
        {"stereo", 0, 2, true, {12000, 15000, 24000, 27000, 36000, 39000, 48000, 51000}},
        {"from a clicked frame", 26000, 1, true, {27000, 36000, 39000, 48000, 51000}},
        {"with the clicks off", 0, 1, false, {12000, 24000, 36000, 48000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        endThread();
        device = roomyDevice(clock);
        thread = makeThread();
        files.add(path, markedTrack(marks, 60000, row.channels));
        thread->playTrack(play(row.from, row.clicks));
        ASSERT_TRUE(thread->trackHeard().has_value()) << "heard from where it plays at once";
        ASSERT_TRUE(playedOut());
        EXPECT_FALSE(thread->trackHeard().has_value());
        EXPECT_EQ(device->opens, 1);
        const std::vector<size_t> found = starts();
        ASSERT_EQ(found.size(), row.expected.size());
        for (size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(static_cast<int64_t>(found[k] - found[0]), row.expected[k] - row.expected[0]) << k;
        }
        if (row.clicks) {
            // The tone sounds over the track at the tones' own level.
            const auto loudest = *std::max_element(device->frames.begin(), device->frames.end());
            EXPECT_GT(loudest, 16000);
        }
    }
}

// The heard position moves with the stream's clock from the frame played from, and Stop ends the track at once:
// what the stream could take back of it is dropped, and the stream closes.
TEST_F(ToneThreadTrackTest, StopEndsTheTrackAndTakesBackWhatTheStreamHolds)
{
    files.add(path, markedTrack(marks, 48000 * 10));
    thread->playTrack(play(0));
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.frames.size() > 20000; }));
    clock.runUntil(clock.now() + 0.3);
    const std::optional<TrackHeard> heard = thread->trackHeard();
    ASSERT_TRUE(heard.has_value());
    EXPECT_NEAR(heard->framesPerSecond, 48000.0, 50.0);
    const double now = clock.now();
    const double at = heard->frameAt(now);
    EXPECT_GT(at, 0.0);
    const auto written = static_cast<int64_t>(device->frames.size());
    const size_t before = starts().size();
    thread->stopTrack();
    EXPECT_FALSE(thread->trackHeard().has_value());
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return !d.open; }, 1.0));
    EXPECT_GT(device->rewound, 0) << "what was written and not heard is taken back";
    // Nothing of the track after what the device kept: the frames after the cut are silent.
    const auto last = std::find_if(device->frames.rbegin(), device->frames.rend(), [](int16_t f) { return f != 0; });
    const auto lastSound = static_cast<int64_t>(device->frames.rend() - last);
    EXPECT_LE(lastSound, written - device->rewound + 2 * device->periodFrames);
    EXPECT_GT(before, 0U);
    EXPECT_LE(starts().size(), before + 1);
}

// One track at a time: a new one takes the place of the one playing, in the same stream; a file that cannot be read
// ends at once and leaves no stream open.
TEST_F(ToneThreadTrackTest, ANewTrackReplacesTheOnePlayingAndAnUnreadableOneEnds)
{
    files.add(path, markedTrack(marks, 48000 * 10));
    thread->playTrack(play(0));
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.frames.size() > 9600; }));
    thread->playTrack(play(40000));
    ASSERT_TRUE(deviceBecomes([](const Device& d) { return d.frames.size() > 96000; }));
    EXPECT_EQ(device->opens, 1);
    TrackPlay missing = play(0);
    missing.path = QStringLiteral("/music/gone.wav");
    thread->playTrack(missing);
    ASSERT_TRUE(playedOut(1.0));
    EXPECT_FALSE(thread->trackHeard().has_value());
}

} // namespace
} // namespace tickwright
