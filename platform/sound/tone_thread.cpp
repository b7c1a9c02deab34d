// SPDX-License-Identifier: MIT
#include "platform/sound/tone_thread.h"

#include "platform/sound/beat_grid.h"
#include "platform/sound/tone_schedule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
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
// Frames beyond this are never reached: a beat of no end (a frame rate of 0).
constexpr double NeverFrame = 9e18;

std::chrono::steady_clock::time_point timePoint(double seconds)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
}

} // namespace

double ToneThread::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Owned by both sides, so that a thread left in a hung call still has what it works with when the window side has
// gone; at the program's exit it is simply never freed.
struct ToneThread::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<ToneStream> stream;
    Wake wake;
    int holds = 0;
    bool wantOpen = false;        // a hold or a beat asks for a stream that the thread has not tried to open since
    std::optional<BeatPlan> plan; // handed over, not taken yet
    std::deque<HeardBeat> heard;
    std::deque<Fault> faults;
    // When the thread went into the call into the device it is in, if any; not while it sleeps for room, which is
    // bounded. Atomic, since the thread clears it for its sleep without the lock.
    std::atomic<double> callSince{HUGE_VAL};
    bool toldHeldCall = false; // the window side has told of a call held past StuckSeconds
    bool stop = false;
    bool ended = false; // the stream is closed and the thread is about to end

    void tell(const HeardBeat& beat)
    {
        heard.push_back(beat);
        if (wake) {
            wake();
        }
    }
    void fault(Fault fault)
    {
        faults.push_back(fault);
        if (wake) {
            wake();
        }
    }
};

ToneThread::ToneThread(std::unique_ptr<ToneStream> stream, Wake wake) : m_shared(std::make_shared<Shared>())
{
    m_shared->stream = std::move(stream);
    m_shared->wake = std::move(wake);
    m_thread = std::thread(work, m_shared);
}

ToneThread::~ToneThread()
{
    bool ended = false;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake = nullptr;
        m_shared->changed.notify_all();
        ended = m_shared->changed.wait_for(lock, StopLimit, [this] { return m_shared->ended; });
    }
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

void ToneThread::work(std::shared_ptr<Shared> shared)
{
    Shared& s = *shared;
    ToneStream& stream = *s.stream;
    std::unique_lock lock(s.mutex);
    const auto call = [&](auto&& body) {
        s.callSince = now();
        lock.unlock();
        body();
        lock.lock();
        s.callSince = HUGE_VAL;
    };
    call([&] { stream.prepare(); });

    BeatGrid grid;
    std::optional<ToneSchedule> schedule; // while the stream is open
    std::vector<int16_t> frames;
    // The last beat begun: the moment it is heard, and its frame in the open stream; the next beat goes a whole
    // number of frames after it while the stream plays on from it without a break.
    double lastMoment = 0.0;
    std::optional<double> lastFrame;
    bool playsOnFromLast = false;
    // Beats begun in a stream that has not told yet when its frames sound; told in order once it has.
    struct Unheard {
        HeardBeat beat;
        double frame;
    };
    std::deque<Unheard> unheard;
    double unheardSince = 0.0;
    double lastProgress = 0.0;
    int64_t mostDelay = 0;
    bool wasStalled = false;
    double freshAt = -HUGE_VAL; // when a stalled stream was last replaced by a fresh one
    // No more is written than the stream can have played since it opened, and a buffer: a device that takes frames
    // faster than it plays them (a file) would otherwise be fed as fast as the thread can go.
    double pacedSince = 0.0;
    int64_t pacedFrom = 0;
    double lastReading = -HUGE_VAL; // when the stream's delay was last read
    bool saidNoDevice = false;

    // The stream started again (it ran dry, or is a fresh one): its frames are timed anew, and paced from here.
    // A break in the stream: the next beat goes by the moment it is due, from the stream's next reading, taken at once.
    const auto startAfresh = [&](double at) {
        schedule->restart();
        pacedSince = at;
        pacedFrom = schedule->written();
        playsOnFromLast = false;
        lastReading = -HUGE_VAL;
    };
    const auto tellUnheard = [&] {
        while (!unheard.empty()) {
            const std::optional<double> moment = schedule->heardAt(unheard.front().frame);
            if (!moment) {
                return;
            }
            HeardBeat beat = unheard.front().beat;
            beat.moment = *moment;
            if (lastFrame == unheard.front().frame) {
                lastMoment = *moment;
            }
            unheard.pop_front();
            s.tell(beat);
        }
    };
    const auto closeStream = [&] {
        call([&] { stream.close(); });
        // Beats begun in it that it never timed are told as they were due, so that the window goes on.
        for (Unheard& beat : unheard) {
            beat.beat.moment = now();
            lastMoment = beat.beat.moment;
            s.tell(beat.beat);
        }
        unheard.clear();
        schedule.reset();
        lastFrame.reset();
    };
    // Begins every beat of the plan whose tone starts before frame `limit`, each on its frame: the beat's length
    // after the last one, at the stream's rate, without losing the fraction from beat to beat.
    const auto beginBeats = [&](int64_t limit) {
        while (grid.next()) {
            const BeatGrid::Beat beat = *grid.next();
            double frame = -HUGE_VAL; // as soon as it can sound
            if (beat.after) {
                if (lastFrame && playsOnFromLast) {
                    frame = *lastFrame + *beat.after * schedule->rate();
                } else if (const std::optional<double> at = schedule->frameAt(lastMoment + *beat.after)) {
                    frame = *at; // the beat before was kept silently, or played before a break in the stream
                } else if (now() < lastMoment + *beat.after) {
                    return; // until the stream's next reading tells when its frames sound
                }           // else due, and nothing tells yet where: as soon as it can sound
            }
            if (!(frame < NeverFrame)) {
                return; // a beat that never comes, until a new plan
            }
            const int64_t start =
                std::max<int64_t>(std::isfinite(frame) ? std::llround(frame) : int64_t{0}, schedule->firstFreeFrame());
            if (start >= limit) {
                return;
            }
            const double placed = schedule->placeOnFrame(beat.frequencyHz, beat.durationMs, frame);
            lastFrame = placed;
            playsOnFromLast = true;
            grid.begin();
            const HeardBeat told{beat.loop, beat.index, 0.0, beat.frequencyHz};
            if (unheard.empty()) {
                unheardSince = now();
            }
            unheard.push_back({told, placed});
            tellUnheard();
        }
    };
    // Without a stream the beats keep their time on the steady clock. Gives when the next one is due.
    const auto keepSilently = [&] {
        while (grid.next()) {
            const BeatGrid::Beat beat = *grid.next();
            const double t = now();
            const double due = beat.after ? lastMoment + *beat.after : t;
            if (!(due < HUGE_VAL)) {
                return HUGE_VAL;
            }
            if (t < due) {
                return due;
            }
            lastMoment = t - due > LatestSilentBeatSeconds ? t : due;
            lastFrame.reset();
            grid.begin();
            s.tell({beat.loop, beat.index, lastMoment, beat.frequencyHz});
            if (s.holds > 0) {
                s.wantOpen = true; // the device is tried again at every beat
                break;
            }
        }
        return grid.next() ? now() : HUGE_VAL;
    };

    while (!s.stop) {
        if (s.plan) {
            grid.setPlan(std::move(*s.plan));
            s.plan.reset();
        }
        if (!schedule && s.holds > 0 && s.wantOpen) {
            s.wantOpen = false;
            std::optional<int> rate;
            call([&] { rate = stream.open(); });
            if (rate) {
                schedule.emplace(*rate, std::llround(LeadInSeconds * *rate));
                frames.resize(static_cast<size_t>(std::max<int64_t>(stream.bufferFrames(), 1)));
                lastProgress = now();
                pacedSince = lastProgress;
                pacedFrom = 0;
                mostDelay = 0;
                wasStalled = false;
                lastReading = -HUGE_VAL;
                saidNoDevice = false;
            } else if (!saidNoDevice && grid.next()) {
                saidNoDevice = true;
                s.fault(Fault::NoDevice);
            }
            continue;
        }
        if (!schedule) {
            const double due = keepSilently();
            if (s.holds > 0 && s.wantOpen) {
                continue;
            }
            const auto woken = [&] { return s.stop || s.plan || (s.holds > 0 && s.wantOpen); };
            if (due < HUGE_VAL) {
                s.changed.wait_until(lock, timePoint(due), woken);
            } else {
                s.changed.wait(lock, woken);
            }
            continue;
        }
        if (s.holds == 0 && unheard.empty() && !schedule->tonesPending()) {
            // Let go, and the last tone written: once it has been heard the stream goes, so that the device can rest.
            const std::optional<double> end = schedule->lastToneEnd();
            if (!end || now() >= *end) {
                closeStream();
                continue;
            }
        }

        bool lost = false;
        bool stalledOut = false;
        call([&] {
            const ToneStream::Space space = stream.space();
            if (space.lost) {
                lost = true;
                return;
            }
            const double t = now();
            if (space.restarted || (wasStalled && space.frames > 0)) {
                startAfresh(t);
            }
            bool paceHeld = false;
            if (space.frames > 0) {
                const auto paced = static_cast<int64_t>((t - pacedSince) * schedule->rate() * FastestDevice) +
                                   stream.bufferFrames() - (schedule->written() - pacedFrom);
                const int64_t count = std::min({space.frames, paced, static_cast<int64_t>(frames.size())});
                paceHeld = count < space.frames;
                if (count > 0) {
                    // The plan is read under the lock, so that a beat taken back before here never sounds.
                    lock.lock();
                    if (s.plan) {
                        grid.setPlan(std::move(*s.plan));
                        s.plan.reset();
                    }
                    beginBeats(schedule->written() + count);
                    lock.unlock();
                    schedule->render(frames.data(), count);
                    const int64_t taken = stream.write(frames.data(), count);
                    if (taken < 0) {
                        lost = true;
                        return;
                    }
                    schedule->advance(taken);
                }
                lastProgress = t;
            }
            // Through a sound server a reading costs a call into its library: ten a second serve the fit, and
            // each is taken right after a write.
            const double before = now();
            std::optional<int64_t> delay;
            if (!unheard.empty() || before - lastReading >= ReadingEverySeconds) {
                delay = stream.delay();
                lastReading = before;
            }
            const double after = now();
            if (delay) {
                schedule->observe(0.5 * (before + after), *delay);
                mostDelay = std::max(mostDelay, *delay);
            }
            if (!unheard.empty() && !schedule->heardAt(0.0) && after - unheardSince > SettleLimitSeconds) {
                schedule->observe(after, schedule->written());
            }
            const double rate = schedule->rate();
            // A sink that takes its frames in large blocks leaves the stream full for as long as a block.
            const bool stalledNow =
                after - lastProgress > std::max(StallSeconds, 2.0 * static_cast<double>(mostDelay) / rate);
            if (stalledNow) {
                if (after - freshAt <= FreshStreamEverySeconds) {
                    stalledOut = true;
                    return;
                }
                // A stream that takes nothing more may be one that its sound library has lost track of (PulseAudio
                // right after its start can leave one so) rather than a frozen server: a fresh stream tells which.
                freshAt = after;
                std::fprintf(stderr,
                             "Tickwright: the sound stream took nothing for %.0f ms; playing on in a fresh one\n",
                             (after - lastProgress) * 1000.0);
                stream.close();
                if (stream.open() != schedule->rate()) {
                    lost = true;
                    return;
                }
                startAfresh(after);
                lastProgress = after;
            }
            wasStalled = stalledNow;
            const double period = static_cast<double>(std::max<int64_t>(stream.periodFrames(), 1)) / rate;
            const std::chrono::microseconds periodTime(static_cast<int64_t>(period * 1e6));
            s.callSince = HUGE_VAL;
            if (paceHeld) {
                std::this_thread::sleep_for(periodTime);
            } else {
                stream.waitWritable(periodTime + std::chrono::milliseconds(1));
            }
        });
        if (lost || stalledOut) {
            closeStream();
            if (stalledOut) {
                s.fault(Fault::NotAnswering);
            }
            // A sound server that restarted is back already: one fresh stream at once. A stalled one is tried
            // again at the next beat, which is kept silently meanwhile.
            s.wantOpen = lost;
            continue;
        }
        tellUnheard();
    }
    if (schedule) {
        lock.unlock();
        stream.close();
        lock.lock();
    }
    lock.unlock();
    s.stream.reset();
    lock.lock();
    s.ended = true;
    s.changed.notify_all();
}

void ToneThread::hold()
{
    const std::scoped_lock lock(m_shared->mutex);
    if (m_shared->holds++ == 0) {
        m_shared->wantOpen = true;
        m_shared->changed.notify_all();
    }
}

void ToneThread::release()
{
    const std::scoped_lock lock(m_shared->mutex);
    m_shared->holds = std::max(m_shared->holds - 1, 0);
    m_shared->changed.notify_all();
}

void ToneThread::play(BeatPlan plan)
{
    const std::scoped_lock lock(m_shared->mutex);
    m_shared->plan = std::move(plan);
    m_shared->changed.notify_all();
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
    if (!s.toldHeldCall && now() - s.callSince > StuckSeconds) {
        s.toldHeldCall = true;
        s.faults.push_back(Fault::NotAnswering);
    }
    if (s.faults.empty()) {
        return std::nullopt;
    }
    const Fault fault = s.faults.front();
    s.faults.pop_front();
    return fault;
}

} // namespace tickwright
