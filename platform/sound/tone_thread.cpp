// SPDX-License-Identifier: MIT
#include "platform/sound/tone_thread.h"

#include "platform/media/sound_file_reader.h"
#include "platform/media/track_resampler.h"
#include "platform/sound/beat_grid.h"
#include "platform/sound/tone_schedule.h"
#include "platform/sound/tone_synthesis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tickwright {

namespace {

// How long the end of the program waits for the thread to close the stream before leaving it to itself.
constexpr std::chrono::milliseconds StopLimit{200};
// The silence a fresh stream begins with before its first tone: PulseAudio plays the first few milliseconds of a
// stream off by some milliseconds from what follows (ten milliseconds of silence were enough).
constexpr double LeadInSeconds = 0.02;
// How often the thread reads the stream's delay.
constexpr double ReadingEverySeconds = 0.1;
// How much faster than its rate a device may take frames before the thread holds back: no sound card runs a tenth
// of a percent fast.
constexpr double FastestDevice = 1.001;
// A stream that stalls is replaced by a fresh one at most this often; one that stalls again sooner has a device that
// does not answer: the beats go on silently.
constexpr double FreshStreamEverySeconds = 2.0;
// A beat begun first in a fresh stream is told once the stream has told when its frames sound; one that has not
// told by then is taken to sound when the frames already written have played.
constexpr double SettleLimitSeconds = 0.05;
// A beat kept silently that comes this late (the thread was held) starts when the thread gets to it: nothing
// catches up.
constexpr double LatestSilentBeatSeconds = 0.1;
// A beat kept silently is told this long before its moment, as a stream's beats are told ahead of the listener, so
// that the window can light its flash exactly then; a new plan that comes before the moment takes it back.
constexpr double SilentLeadSeconds = 0.03;
// Frames beyond this are never reached: a beat of no end (a frame rate of 0).
constexpr double NeverFrame = 9e18;
// A soundtrack is read in blocks of this many frames, and placed in the stream this far ahead of the frames written
// (at the least a buffer of the stream), so that a block read late never leaves a gap.
constexpr int64_t TrackBlockFrames = 4096;
constexpr double TrackAheadSeconds = 0.25;
// At most this many blocks are read in one round of feeding the stream, and while the track is read past the frame
// it plays from, for no longer than this at a time: playing from far into a long file reads past its beginning a
// piece at a time, the stream fed meanwhile.
constexpr int MostTrackReadsARound = 64;
constexpr int MostSkippingReadsARound = 256;
constexpr double LongestSkippingSeconds = 0.02;
// The track is mixed at this share of its level, under the tones' half of full scale, so that the sum seldom
// reaches the samples' range.
constexpr double TrackGain = 0.7;

} // namespace

// Owned by both sides, so that a thread left in a hung call still has what it works with when the window side has
// gone; at the program's exit it is simply never freed. Everything here but the stream is guarded by the mutex.
struct ToneThread::Shared {
    Shared(std::unique_ptr<ToneStream> s, Wake w, ThreadClock& c) : clock(c), stream(std::move(s)), wake(std::move(w))
    {
    }

    std::mutex mutex;
    std::condition_variable changed;
    ThreadClock& clock;
    std::unique_ptr<ToneStream> stream; // the worker's alone
    Wake wake;

    // What the window's side hands the worker; the worker takes it in one step.
    struct Inbox {
        int holds = 0;
        std::optional<TrackPlay> track; // handed over, not taken yet
        bool stopTrack = false;
        std::optional<bool> trackClicks;
        bool wantOpen = false;        // a hold asks for a stream that the worker has not tried to open since
        std::optional<BeatPlan> plan; // handed over, not taken yet
        bool stop = false;
    } inbox;

    // What the worker tells the window's side.
    std::deque<HeardBeat> heard;
    std::deque<Fault> faults;
    // When the worker went into the call into the device it is in, if any; not while it sleeps for room, which is
    // bounded. Atomic, since the worker sets it without the lock.
    std::atomic<double> callSince{HUGE_VAL};
    bool toldHeldCall = false; // the window side has told of a call held past StuckSeconds
    // A fault has been told and no stream has taken frames since. Atomic, so that the worker looks at it at each
    // write without the lock.
    std::atomic<bool> faultOut{false};
    bool ended = false; // the stream is closed and the thread is about to end

    // Whether the inbox holds what a worker that sleeps is to wake for.
    bool worthWaking() const
    {
        return inbox.stop || inbox.plan || inbox.track || inbox.stopTrack || inbox.trackClicks ||
               (inbox.holds > 0 && inbox.wantOpen);
    }

    // Where the track playing is heard, as the worker last told; nothing once it has ended.
    std::optional<TrackHeard> trackHeard;

    void tell(const HeardBeat& beat)
    {
        const std::scoped_lock lock(mutex);
        heard.push_back(beat);
        if (wake) {
            wake();
        }
    }
    void fault(Fault fault)
    {
        const std::scoped_lock lock(mutex);
        faults.push_back(fault);
        faultOut = true;
        if (wake) {
            wake();
        }
    }
    // A stream took frames: a fault told before is over.
    void tookFrames()
    {
        if (!faultOut.load(std::memory_order_relaxed)) {
            return;
        }
        const std::scoped_lock lock(mutex);
        if (faultOut.exchange(false)) {
            faults.push_back(Fault::Over);
            if (wake) {
                wake();
            }
        }
    }
};

// The thread's own side: it takes the inbox, keeps the open stream fed (or the beats' time without one), and tells
// the beats it begins.
class ToneThread::Worker {
public:
    explicit Worker(std::shared_ptr<Shared> shared)
        : m_keep(std::move(shared)), m_s(*m_keep), m_clock(m_s.clock), m_stream(*m_s.stream)
    {
    }

    void run();

private:
    // Everything that belongs to one open stream, made afresh at each open and dropped at its close.
    struct Open {
        Open(int rate, int64_t bufferFrames, double at)
            : schedule(rate, std::llround(LeadInSeconds * rate)),
              frames(static_cast<size_t>(std::max<int64_t>(bufferFrames, 1))), lastProgress(at), pacedSince(at)
        {
        }

        ToneSchedule schedule;
        std::vector<int16_t> frames;
        // The last beat begun in this stream: its frame; the next beat goes a whole number of frames after it while
        // the stream plays on from it without a break.
        std::optional<double> lastFrame;
        bool playsOnFromLast = false;
        // Beats begun in the stream that it has not told yet when their frames sound; told in order once it has.
        struct Unheard {
            HeardBeat beat;
            double frame;
        };
        std::deque<Unheard> unheard;
        // The beats placed in the last second of the stream, with what the worker knew of the beat before each, so
        // that the stream's end can be taken back and written again from a new plan.
        struct Placed {
            int32_t loop;
            int64_t index;
            int32_t frequencyHz;
            int32_t durationMs;
            double frame;
            bool told;
            double lastMomentBefore;
            std::optional<double> lastFrameBefore;
            bool playsOnBefore;
            std::optional<double> after; // the gap the plan gave it
        };
        std::deque<Placed> placed;
        double unheardSince = 0.0;
        double lastProgress;
        int64_t mostDelay = 0;
        bool wasStalled = false;
        // No more is written than the stream can have played since it opened, and a buffer: a device that takes
        // frames faster than it plays them (a file) would otherwise be fed as fast as the thread can go.
        double pacedSince;
        int64_t pacedFrom = 0;
        double lastReading = -HUGE_VAL; // when the stream's delay was last read
    };

    enum class Fed { On, Lost, StalledOut };

    // A soundtrack that plays: read a block at a time, turned to the stream's rate, and placed as runs.
    struct Track {
        TrackPlay play;
        std::unique_ptr<SoundFileReader> reader;
        std::unique_ptr<TrackResampler> resampler;
        bool opened = false;
        double ratio = 1.0;   // stream frames a track frame
        int64_t skipLeft = 0; // track frames before the one to play from, still to read past
        int64_t endFrame = std::numeric_limits<int64_t>::max(); // the track's frame after its last
        std::vector<float> block;
        std::vector<float> mono;      // at the stream's rate, not placed yet
        std::optional<int64_t> start; // the stream frame on which the track's `fromFrame` sounds
        int64_t placed = 0;           // stream frames of the track placed from `start` on
        size_t nextTone = 0;
        bool readAll = false;
    };

    // A call into the device, timed so that the window's side can tell a call that does not come back.
    template <typename Body> void call(Body&& body)
    {
        m_s.callSince = m_clock.now();
        body();
        m_s.callSince = HUGE_VAL;
    }

    // Takes what the window's side handed over since the last time, in one step; says whether it held a new plan.
    bool takeInbox();
    // A track handed over, or its end asked for: the one playing ends, its frames taken back where the stream
    // allows, and the new one begins.
    void takeTrack();
    void endTrack();
    // Reads and places the track up to a little past `limit`, and its tones.
    void feedTrack(int64_t limit);
    void tellTrackHeard();
    // A new plan came while no stream is open: the beat told ahead of its moment, if any, is taken back.
    void takeBackSilent();
    // A new plan came: the beats written into the open stream and not heard yet are taken back as far as the stream
    // allows, the window told, and the grid walks the new plan from the last beat that stays.
    void takeBack();
    // Whether a new plan puts the beat where it was placed.
    bool samePlace(const Open::Placed& placed, const BeatGrid::Beat& beat) const;

    void openStream();
    void closeStream();
    // One round of feeding the open stream: what it has room for, then a sleep until it takes more.
    Fed feed();
    // The stream took nothing for too long: a fresh one, or the word that the device does not answer.
    Fed recoverStall(double at);
    // Without a stream the beats keep their time on the clock; sleeps until the next is due, or until woken.
    void keepTimeSilently();

    // The stream started again (it ran dry, or is a fresh one): its frames are timed anew, and paced from here.
    // A break in the stream: the next beat goes by the moment it is due, from the stream's next reading.
    void startAfresh(double at);
    // Begins every beat of the plan whose tone starts before frame `limit`, each on its frame: the beat's length
    // after the last one, at the stream's rate, without losing the fraction from beat to beat.
    void beginBeats(int64_t limit);
    void tellUnheard();

    std::shared_ptr<Shared> m_keep;
    Shared& m_s;
    ThreadClock& m_clock;
    ToneStream& m_stream;

    // Taken from the inbox.
    int m_holds = 0;
    bool m_stop = false;
    bool m_wantOpen = false; // a stream is to be tried: a hold asked for one, or a beat was kept silently
    std::optional<TrackPlay> m_newTrack;
    bool m_stopTrack = false;
    bool m_trackClicks = true;
    std::optional<Track> m_track;

    BeatGrid m_grid;
    std::optional<Open> m_open;
    double m_lastMoment = 0.0;    // when the last beat begun is heard
    double m_freshAt = -HUGE_VAL; // when a stalled stream was last replaced by a fresh one
    bool m_saidNoDevice = false;
    // The beat kept silently that was told ahead of its moment, until the moment comes.
    struct SilentAhead {
        int32_t loop;
        int64_t index;
        double moment;
        double lastMomentBefore;
    };
    std::optional<SilentAhead> m_silentAhead;
    bool m_notAnswering = false; // since the stream last stalled out, until one opens again
};

ToneThread::ToneThread(std::unique_ptr<ToneStream> stream, Wake wake, ThreadClock& clock)
    : m_shared(std::make_shared<Shared>(std::move(stream), std::move(wake), clock))
{
    m_thread = std::thread([shared = m_shared]() mutable { Worker(std::move(shared)).run(); });
}

ToneThread::~ToneThread()
{
    bool ended = false;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->inbox.stop = true;
        m_shared->wake = nullptr;
        m_shared->clock.notify(m_shared->changed);
        ended = m_shared->changed.wait_for(lock, StopLimit, [this] { return m_shared->ended; });
    }
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

bool ToneThread::Worker::takeInbox()
{
    const std::scoped_lock lock(m_s.mutex);
    Shared::Inbox& inbox = m_s.inbox;
    const bool newPlan = inbox.plan.has_value();
    if (newPlan) {
        m_grid.setPlan(std::move(*inbox.plan));
        inbox.plan.reset();
    }
    if (inbox.stopTrack || inbox.track) {
        m_stopTrack = true;
        m_newTrack = std::move(inbox.track);
        inbox.track.reset();
        if (m_newTrack) {
            m_trackClicks = m_newTrack->clicks;
        }
        inbox.stopTrack = false;
    }
    if (inbox.trackClicks) {
        m_trackClicks = *inbox.trackClicks;
        inbox.trackClicks.reset();
    }
    m_holds = inbox.holds;
    m_stop = inbox.stop;
    m_wantOpen = m_wantOpen || inbox.wantOpen;
    inbox.wantOpen = false;
    return newPlan;
}

void ToneThread::Worker::takeBack()
{
    Open& o = *m_open;
    // The first beat placed that has not begun to sound.
    const double hearing = o.schedule.frameAt(m_clock.now()).value_or(-HUGE_VAL);
    auto first =
        std::find_if(o.placed.begin(), o.placed.end(), [&](const Open::Placed& p) { return p.frame > hearing; });
    if (first == o.placed.end()) {
        return;
    }
    // A plan that gives the beats written as they are (the window hands one at every beat heard) changes nothing:
    // only from the first beat it puts elsewhere, or drops, is the stream taken back.
    BeatGrid walk = m_grid;
    walk.takeBack(first->loop, first->index);
    for (; first != o.placed.end(); ++first) {
        const std::optional<BeatGrid::Beat>& beat = walk.next();
        if (!beat || beat->loop != first->loop || beat->index != first->index ||
            beat->frequencyHz != first->frequencyHz || beat->durationMs != first->durationMs ||
            !samePlace(*first, *beat)) {
            break;
        }
        walk.begin();
    }
    if (first == o.placed.end()) {
        m_grid = std::move(walk);
        return;
    }
    const int64_t asked = o.schedule.written() - std::llround(first->frame);
    if (asked <= 0) {
        return;
    }
    int64_t taken = 0;
    call([&] { taken = m_stream.rewind(asked); });
    if (taken <= 0) {
        return;
    }
    o.schedule.moveBack(taken);
    const int64_t written = o.schedule.written();
    const auto cut = std::find_if(o.placed.begin(), o.placed.end(),
                                  [&](const Open::Placed& p) { return std::llround(p.frame) >= written; });
    if (cut == o.placed.end()) {
        return;
    }
    m_lastMoment = cut->lastMomentBefore;
    o.lastFrame = cut->lastFrameBefore;
    o.playsOnFromLast = cut->playsOnBefore;
    // Each loop's first beat taken back: the grid begins it again, and the window forgets what it was told of it
    // and of the beats after it.
    std::vector<std::pair<int32_t, int64_t>> firsts;
    bool told = false;
    for (auto p = cut; p != o.placed.end(); ++p) {
        if (std::none_of(firsts.begin(), firsts.end(), [&](const auto& f) { return f.first == p->loop; })) {
            firsts.emplace_back(p->loop, p->index);
        }
        told = told || p->told;
    }
    for (const auto& [loop, index] : firsts) {
        m_grid.takeBack(loop, index);
        if (told) {
            m_s.tell({loop, index, 0.0, 0, true});
        }
    }
    std::erase_if(o.unheard, [&](const Open::Unheard& u) { return std::llround(u.frame) >= written; });
    o.placed.erase(cut, o.placed.end());
}

bool ToneThread::Worker::samePlace(const Open::Placed& placed, const BeatGrid::Beat& beat) const
{
    if (placed.lastFrameBefore && placed.playsOnBefore) {
        return beat.after &&
               std::abs(*placed.lastFrameBefore + *beat.after * m_open->schedule.rate() - placed.frame) <= 0.5;
    }
    // The first beat of a fresh stream, or one after a beat kept silently, went where the stream's timing put it:
    // the same gap puts it there again, and taking it back would only move it by that timing's error.
    return beat.after == placed.after;
}

void ToneThread::Worker::run()
{
    call([&] { m_stream.prepare(); });
    for (;;) {
        if (takeInbox()) {
            if (m_open) {
                takeBack();
            } else {
                takeBackSilent();
            }
        }
        takeTrack();
        if (m_stop) {
            break;
        }
        if (!m_open) {
            if ((m_holds > 0 || m_track) && m_wantOpen) {
                openStream();
                if (!m_open) {
                    endTrack();
                }
            } else {
                keepTimeSilently();
            }
            continue;
        }
        if (m_holds == 0 && !m_track && m_open->unheard.empty() && !m_open->schedule.tonesPending()) {
            // Let go, and the last tone written: once it has been heard the stream goes, so that the device can rest.
            const std::optional<double> end = m_open->schedule.lastToneEnd();
            if (!end || m_clock.now() >= *end) {
                closeStream();
                continue;
            }
        }
        const Fed fed = feed();
        if (fed != Fed::On) {
            closeStream();
            if (fed == Fed::StalledOut) {
                m_s.fault(Fault::NotAnswering);
                m_notAnswering = true;
            }
            // A sound server that restarted is back already: one fresh stream at once. A stalled one is tried
            // again at the next beat, which is kept silently meanwhile.
            m_wantOpen = fed == Fed::Lost;
            continue;
        }
        tellUnheard();
    }
    if (m_open) {
        m_stream.close();
    }
    std::unique_ptr<ToneStream> gone;
    {
        // Under the lock, which play() holds while it wakes the stream's wait.
        const std::scoped_lock lock(m_s.mutex);
        gone = std::move(m_s.stream);
    }
    gone.reset();
    const std::scoped_lock lock(m_s.mutex);
    m_s.ended = true;
    m_clock.notify(m_s.changed);
}

void ToneThread::Worker::openStream()
{
    m_wantOpen = false;
    std::optional<int> rate;
    call([&] { rate = m_stream.open(); });
    if (rate) {
        m_open.emplace(*rate, m_stream.bufferFrames(), m_clock.now());
        m_silentAhead.reset(); // the beat told ahead is heard at its moment all the same
        m_saidNoDevice = false;
        m_notAnswering = false;
    } else if (!m_saidNoDevice && !m_notAnswering && (m_grid.next() || m_track)) {
        // A device that stopped answering and gives no stream yet is the same fault, told already.
        m_saidNoDevice = true;
        m_s.fault(Fault::NoDevice);
    }
}

void ToneThread::Worker::closeStream()
{
    call([&] { m_stream.close(); });
    // The track's frames are counted in this stream: it ends with it.
    endTrack();
    // Beats begun in it that it never timed are told as they were due, so that the window goes on.
    for (Open::Unheard& beat : m_open->unheard) {
        beat.beat.moment = m_clock.now();
        m_lastMoment = beat.beat.moment;
        m_s.tell(beat.beat);
    }
    m_open.reset();
}

void ToneThread::Worker::startAfresh(double at)
{
    Open& o = *m_open;
    o.schedule.restart();
    o.pacedSince = at;
    o.pacedFrom = o.schedule.written();
    o.playsOnFromLast = false;
    o.lastReading = -HUGE_VAL;
}

void ToneThread::Worker::tellUnheard()
{
    Open& o = *m_open;
    while (!o.unheard.empty()) {
        const std::optional<double> moment = o.schedule.heardAt(o.unheard.front().frame);
        if (!moment) {
            return;
        }
        HeardBeat beat = o.unheard.front().beat;
        beat.moment = *moment;
        for (Open::Placed& p : o.placed) {
            if (p.loop == beat.loop && p.index == beat.index) {
                p.told = true;
            }
        }
        if (o.lastFrame == o.unheard.front().frame) {
            m_lastMoment = *moment;
        }
        o.unheard.pop_front();
        m_s.tell(beat);
    }
}

void ToneThread::Worker::beginBeats(int64_t limit)
{
    Open& o = *m_open;
    while (m_grid.next()) {
        const BeatGrid::Beat beat = *m_grid.next();
        double frame = -HUGE_VAL; // as soon as it can sound
        if (beat.after) {
            if (o.lastFrame && o.playsOnFromLast) {
                frame = *o.lastFrame + *beat.after * o.schedule.rate();
            } else if (const std::optional<double> at = o.schedule.frameAt(m_lastMoment + *beat.after)) {
                frame = *at; // the beat before was kept silently, or played before a break in the stream
            } else if (m_clock.now() < m_lastMoment + *beat.after) {
                return; // until the stream's next reading tells when its frames sound
            }           // else due, and nothing tells yet where: as soon as it can sound
        }
        if (!(frame < NeverFrame)) {
            return; // a beat that never comes, until a new plan
        }
        const int64_t start =
            std::max<int64_t>(std::isfinite(frame) ? std::llround(frame) : int64_t{0}, o.schedule.firstFreeFrame());
        if (start >= limit) {
            return;
        }
        const double placed = o.schedule.placeOnFrame(beat.frequencyHz, beat.durationMs, frame);
        o.placed.push_back({beat.loop, beat.index, beat.frequencyHz, beat.durationMs, placed, false, m_lastMoment,
                            o.lastFrame, o.playsOnFromLast, beat.after});
        while (o.placed.front().frame < static_cast<double>(o.schedule.written() - o.schedule.rate())) {
            o.placed.pop_front();
        }
        o.lastFrame = placed;
        o.playsOnFromLast = true;
        m_grid.begin();
        if (o.unheard.empty()) {
            o.unheardSince = m_clock.now();
        }
        o.unheard.push_back({{beat.loop, beat.index, 0.0, beat.frequencyHz}, placed});
        tellUnheard();
    }
}

ToneThread::Worker::Fed ToneThread::Worker::feed()
{
    Open& o = *m_open;
    Fed fed = Fed::On;
    call([&] {
        const ToneStream::Space space = m_stream.space();
        if (space.lost) {
            fed = Fed::Lost;
            return;
        }
        const double t = m_clock.now();
        if (space.restarted || (o.wasStalled && space.frames > 0)) {
            startAfresh(t);
        }
        bool paceHeld = false;
        bool idle = false;
        if (space.frames > 0) {
            const auto paced = static_cast<int64_t>((t - o.pacedSince) * o.schedule.rate() * FastestDevice) +
                               m_stream.bufferFrames() - (o.schedule.written() - o.pacedFrom);
            const int64_t count = std::min({space.frames, paced, static_cast<int64_t>(o.frames.size())});
            paceHeld = count < space.frames;
            if (count > 0) {
                // The plan is taken right before the beats are begun, so that a beat taken back before here never
                // sounds.
                if (takeInbox()) {
                    takeBack();
                }
                takeTrack();
                // A fresh stream starts with the plan's first beat, not with a buffer of silence that the beat
                // would have to wait behind.
                idle = o.schedule.written() == 0 && !m_grid.next() && !m_track;
                if (!idle) {
                    // Without a hold no beat is begun in the stream: it plays out what it has and closes, and the
                    // beats go on silently.
                    if (m_holds > 0) {
                        beginBeats(o.schedule.written() + count);
                    }
                    if (m_track) {
                        feedTrack(o.schedule.written() + count);
                    }
                    o.schedule.render(o.frames.data(), count);
                    const int64_t taken = m_stream.write(o.frames.data(), count);
                    if (taken < 0) {
                        fed = Fed::Lost;
                        return;
                    }
                    o.schedule.advance(taken);
                    if (taken > 0) {
                        m_s.tookFrames();
                    }
                }
            }
            o.lastProgress = t;
        }
        // Through a sound server a reading costs a call into its library: ten a second serve the fit, and each is
        // taken right after a write.
        const double before = m_clock.now();
        std::optional<int64_t> delay;
        if (!o.unheard.empty() || before - o.lastReading >= ReadingEverySeconds) {
            delay = m_stream.delay();
            o.lastReading = before;
        }
        const double after = m_clock.now();
        if (delay) {
            o.schedule.observe(0.5 * (before + after), *delay);
            o.mostDelay = std::max(o.mostDelay, *delay);
        }
        if (!o.unheard.empty() && !o.schedule.heardAt(0.0) && after - o.unheardSince > SettleLimitSeconds) {
            o.schedule.observe(after, o.schedule.written());
        }
        tellTrackHeard();
        const double rate = o.schedule.rate();
        // A sink that takes its frames in large blocks leaves the stream full for as long as a block.
        const bool stalledNow =
            after - o.lastProgress > std::max(StallSeconds, 2.0 * static_cast<double>(o.mostDelay) / rate);
        if (stalledNow) {
            fed = recoverStall(after);
            if (fed != Fed::On) {
                return;
            }
        }
        o.wasStalled = stalledNow;
        const double period = static_cast<double>(std::max<int64_t>(m_stream.periodFrames(), 1)) / rate;
        m_s.callSince = HUGE_VAL;
        if (idle) {
            // A new plan ends the wait: what it takes back is still ahead of the listener.
            std::unique_lock lock(m_s.mutex);
            m_clock.waitUntil(m_s.changed, lock, m_clock.now() + period, [this] { return m_s.worthWaking(); });
        } else if (paceHeld) {
            // A plain sleep: a wait on the condition ended by a new plan overslept by tens of milliseconds under
            // Wine now and then, longer than the WASAPI buffer holds, and the beats after it came late.
            m_clock.sleepUntil(m_clock.now() + period);
        } else {
            m_stream.waitWritable(std::chrono::microseconds(static_cast<int64_t>(period * 1e6)) +
                                  std::chrono::milliseconds(1));
        }
    });
    return fed;
}

ToneThread::Worker::Fed ToneThread::Worker::recoverStall(double at)
{
    Open& o = *m_open;
    if (at - m_freshAt <= FreshStreamEverySeconds) {
        return Fed::StalledOut;
    }
    // A stream that takes nothing more may be one that its sound library has lost track of (PulseAudio right after
    // its start can leave one so) rather than a frozen server: a fresh stream tells which.
    m_freshAt = at;
    std::fprintf(stderr, "Tickwright: the sound stream took nothing for %.0f ms; playing on in a fresh one\n",
                 (at - o.lastProgress) * 1000.0);
    m_stream.close();
    if (m_stream.open() != o.schedule.rate()) {
        // The server that stalled does not give a fresh stream either: it does not answer, which is not a missing
        // device.
        return Fed::StalledOut;
    }
    startAfresh(at);
    o.lastProgress = at;
    return Fed::On;
}

void ToneThread::Worker::takeTrack()
{
    if (!m_stopTrack) {
        return;
    }
    m_stopTrack = false;
    if (m_track && m_open && m_track->start) {
        // What the stream holds of the track and has not played is taken back where it can be; no tone of the
        // metronome or the pattern is: their beat in progress runs out.
        Open& o = *m_open;
        const double hearing = o.schedule.frameAt(m_clock.now()).value_or(0.0);
        const int64_t keep = std::max(static_cast<int64_t>(std::ceil(hearing)), o.schedule.tonesEnd());
        const int64_t asked = o.schedule.written() - keep;
        if (asked > 0) {
            int64_t taken = 0;
            call([&] { taken = m_stream.rewind(asked); });
            o.schedule.moveBack(std::clamp<int64_t>(taken, 0, asked));
        }
        o.schedule.cutRunsFrom(o.schedule.written());
    }
    m_track.reset();
    if (m_newTrack) {
        m_track.emplace();
        m_track->play = std::move(*m_newTrack);
        m_newTrack.reset();
        m_wantOpen = true;
    }
}

void ToneThread::Worker::endTrack()
{
    if (!m_track) {
        return;
    }
    m_track.reset();
    const std::scoped_lock lock(m_s.mutex);
    // A track handed over meanwhile is told of by its own rounds.
    if (!m_s.inbox.track && !m_s.inbox.stopTrack) {
        m_s.trackHeard.reset();
        if (m_s.wake) {
            m_s.wake();
        }
    }
}

void ToneThread::Worker::feedTrack(int64_t limit)
{
    Open& o = *m_open;
    Track& t = *m_track;
    const int rate = o.schedule.rate();
    // Reading a file is not a call into the device: a slow share does not make the device look hung.
    const double since = m_s.callSince;
    m_s.callSince = HUGE_VAL;
    if (!t.opened) {
        t.opened = true;
        t.reader = t.play.reader ? t.play.reader() : nullptr;
        if (!t.reader || t.reader->open(t.play.path)) {
            std::fprintf(stderr, "Tickwright: the soundtrack could not be read to play it\n");
            m_s.callSince = since;
            endTrack();
            return;
        }
        t.resampler = makeTrackResampler(t.reader->sampleRate(), t.reader->channels(), rate);
        if (!t.resampler) {
            std::fprintf(stderr, "Tickwright: the soundtrack could not be turned to the stream's rate\n");
            m_s.callSince = since;
            endTrack();
            return;
        }
        t.ratio = static_cast<double>(rate) / t.reader->sampleRate();
        t.skipLeft = std::max<int64_t>(t.play.fromFrame, 0);
        if (t.reader->lengthFrames() > 0) {
            t.endFrame = t.reader->lengthFrames();
        }
        t.block.resize(static_cast<size_t>(TrackBlockFrames * t.reader->channels()));
    }
    const int64_t ahead = limit + std::max<int64_t>(m_stream.bufferFrames(), std::llround(TrackAheadSeconds * rate));
    const int channels = t.reader->channels();
    for (int reads = 0;
         !t.readAll && (!t.start || *t.start + t.placed + std::ssize(t.mono) < ahead) && reads < MostTrackReadsARound;
         ++reads) {
        const SoundFileRead read = t.reader->read(t.block);
        const int64_t* frames = std::get_if<int64_t>(&read);
        if (frames == nullptr || *frames == 0) {
            // The end, or a file that changed under it: what was read plays out.
            t.readAll = true;
            t.resampler->finish(t.mono);
            continue;
        }
        const int64_t skipped = std::min(t.skipLeft, *frames);
        t.skipLeft -= skipped;
        if (skipped < *frames && !t.resampler->convert(std::span<const float>(t.block).subspan(
                                                           static_cast<size_t>(skipped * channels),
                                                           static_cast<size_t>((*frames - skipped) * channels)),
                                                       t.mono)) {
            t.readAll = true;
        }
    }
    m_s.callSince = since;
    if (!t.start && !t.mono.empty()) {
        t.start = o.schedule.firstFreeFrame();
    }
    if (t.start && !t.mono.empty()) {
        std::vector<int16_t> samples(t.mono.size());
        std::transform(t.mono.begin(), t.mono.end(), samples.begin(), [](float v) {
            return static_cast<int16_t>(std::lround(std::clamp(v * TrackGain, -1.0, 1.0) * 32767.0));
        });
        o.schedule.placeRun(*t.start + t.placed, std::move(samples));
        t.placed += std::ssize(t.mono);
        t.mono.clear();
    }
    if (t.readAll) {
        t.endFrame = t.play.fromFrame + static_cast<int64_t>(std::llround(static_cast<double>(t.placed) / t.ratio));
    }
    if (!t.start) {
        if (t.readAll) {
            endTrack(); // nothing to play from there
        }
        return;
    }
    // Each tone on its frame of the track, counted from the frame the track's first frame played sounds on.
    const std::vector<TrackTone>& tones = t.play.tones;
    for (; t.nextTone < tones.size(); ++t.nextTone) {
        const TrackTone& tone = tones[t.nextTone];
        if (tone.frame < t.play.fromFrame) {
            continue;
        }
        const int64_t frame = *t.start + std::llround(static_cast<double>(tone.frame - t.play.fromFrame) * t.ratio);
        if (frame >= ahead) {
            break;
        }
        if (m_trackClicks) {
            o.schedule.placeRun(frame, synthesizeTone(tone.frequencyHz, tone.durationMs, rate, 0,
                                                      toneSampleCount(tone.durationMs, rate)));
        }
    }
    if (t.readAll && t.nextTone >= tones.size()) {
        const std::optional<double> end = o.schedule.lastToneEnd();
        if (o.schedule.written() >= o.schedule.runsEnd() && end && m_clock.now() >= *end) {
            endTrack();
        }
    }
}

void ToneThread::Worker::tellTrackHeard()
{
    if (!m_track || !m_track->start || !m_open) {
        return;
    }
    const Track& t = *m_track;
    const double now = m_clock.now();
    const std::optional<double> heard = m_open->schedule.frameAt(now);
    if (!heard) {
        return;
    }
    TrackHeard told;
    told.moment = now;
    told.endFrame = t.endFrame;
    const double fromStart = *heard - static_cast<double>(*t.start);
    if (fromStart < 0.0) {
        told.frame = static_cast<double>(t.play.fromFrame);
    } else {
        told.frame = static_cast<double>(t.play.fromFrame) + fromStart / t.ratio;
        told.framesPerSecond = (*m_open->schedule.frameAt(now + 1.0) - *heard) / t.ratio;
    }
    const std::scoped_lock lock(m_s.mutex);
    if (!m_s.inbox.track && !m_s.inbox.stopTrack) {
        m_s.trackHeard = told;
    }
}

void ToneThread::Worker::takeBackSilent()
{
    if (!m_silentAhead) {
        return;
    }
    const SilentAhead ahead = *m_silentAhead;
    m_silentAhead.reset();
    if (m_clock.now() >= ahead.moment) {
        return; // heard already
    }
    m_grid.takeBack(ahead.loop, ahead.index);
    m_lastMoment = ahead.lastMomentBefore;
    m_s.tell({ahead.loop, ahead.index, 0.0, 0, true});
}

void ToneThread::Worker::keepTimeSilently()
{
    double due = HUGE_VAL;
    while (m_grid.next()) {
        const BeatGrid::Beat beat = *m_grid.next();
        const double t = m_clock.now();
        const double beatDue = beat.after ? m_lastMoment + *beat.after : t;
        if (!(beatDue < HUGE_VAL)) {
            break;
        }
        if (t < beatDue - SilentLeadSeconds) {
            due = beatDue - SilentLeadSeconds;
            break;
        }
        const double before = m_lastMoment;
        m_lastMoment = t - beatDue > LatestSilentBeatSeconds ? t : beatDue;
        m_grid.begin();
        m_silentAhead.reset();
        if (m_lastMoment > t) {
            m_silentAhead = SilentAhead{beat.loop, beat.index, m_lastMoment, before};
        }
        m_s.tell({beat.loop, beat.index, m_lastMoment, beat.frequencyHz});
        if (m_holds > 0) {
            m_wantOpen = true; // the device is tried again at every beat
            return;
        }
    }
    std::unique_lock lock(m_s.mutex);
    m_clock.waitUntil(m_s.changed, lock, due, [this] { return m_s.worthWaking(); });
}

void ToneThread::hold()
{
    const std::scoped_lock lock(m_shared->mutex);
    if (m_shared->inbox.holds++ == 0) {
        m_shared->inbox.wantOpen = true;
        m_shared->clock.notify(m_shared->changed);
    }
}

void ToneThread::release()
{
    const std::scoped_lock lock(m_shared->mutex);
    m_shared->inbox.holds = std::max(m_shared->inbox.holds - 1, 0);
    m_shared->clock.notify(m_shared->changed);
}

void ToneThread::play(BeatPlan plan)
{
    const std::scoped_lock lock(m_shared->mutex);
    m_shared->inbox.plan = std::move(plan);
    m_shared->clock.notify(m_shared->changed);
    // A worker asleep in the stream's wait takes the plan now rather than a period on: what it wrote and the plan
    // takes back is still ahead of the listener.
    if (m_shared->stream) {
        m_shared->stream->interruptWait();
    }
}

void ToneThread::playTrack(TrackPlay play)
{
    const std::scoped_lock lock(m_shared->mutex);
    // Heard where it begins until the worker tells more.
    TrackHeard heard;
    heard.moment = m_shared->clock.now();
    heard.frame = static_cast<double>(std::max<int64_t>(play.fromFrame, 0));
    heard.endFrame = std::numeric_limits<int64_t>::max();
    m_shared->trackHeard = heard;
    m_shared->inbox.track = std::move(play);
    m_shared->inbox.stopTrack = true;
    m_shared->clock.notify(m_shared->changed);
}

void ToneThread::stopTrack()
{
    const std::scoped_lock lock(m_shared->mutex);
    m_shared->trackHeard.reset();
    m_shared->inbox.track.reset();
    m_shared->inbox.stopTrack = true;
    m_shared->clock.notify(m_shared->changed);
}

void ToneThread::setTrackClicks(bool on)
{
    const std::scoped_lock lock(m_shared->mutex);
    m_shared->inbox.trackClicks = on;
    m_shared->clock.notify(m_shared->changed);
}

std::optional<TrackHeard> ToneThread::trackHeard()
{
    const std::scoped_lock lock(m_shared->mutex);
    return m_shared->trackHeard;
}

std::optional<HeardBeat> ToneThread::takeHeard()
{
    const std::scoped_lock lock(m_shared->mutex);
    if (m_shared->heard.empty()) {
        return std::nullopt;
    }
    const HeardBeat beat = m_shared->heard.front();
    m_shared->heard.pop_front();
    return beat;
}

std::optional<ToneThread::Fault> ToneThread::takeFault()
{
    Shared& s = *m_shared;
    const std::scoped_lock lock(s.mutex);
    if (!s.toldHeldCall && s.clock.now() - s.callSince > StuckSeconds) {
        s.toldHeldCall = true;
        s.faults.push_back(Fault::NotAnswering);
        s.faultOut = true;
    }
    if (s.faults.empty()) {
        return std::nullopt;
    }
    const Fault fault = s.faults.front();
    s.faults.pop_front();
    return fault;
}

} // namespace tickwright
