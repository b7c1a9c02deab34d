// SPDX-License-Identifier: MIT
#include "platform/sound/tone_thread.h"

#include "platform/sound/tone_schedule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tickwright {

namespace {

// How long the end of the program waits for the thread to close the stream before leaving it to itself.
constexpr std::chrono::milliseconds StopLimit{200};
// Room for the window's thread to wake late, on top of how far ahead the stream is written: a virtual machine's
// timer wake-ups are now and then a few milliseconds late.
constexpr double LeadMarginSeconds = 0.008;
// The lead before the stream has told its delay: a sound server's stream is written some tens of milliseconds ahead.
constexpr double FirstLeadSeconds = 0.06;
// The longest lead: the window's thread is held from the ask to the tone's end, so a stream written further ahead
// (a sound server that runs its sink at a long latency) has its tones land late rather than hold the window.
constexpr double LongestLeadSeconds = 0.15;
// The silence a fresh stream begins with, in periods, before its first tone: PulseAudio plays the first few
// milliseconds of a stream off by some milliseconds from what follows (ten milliseconds of silence were enough).
constexpr int64_t LeadInPeriods = 1;
// How often the thread reads the stream's delay.
constexpr double ReadingEverySeconds = 0.1;
// How much faster than its rate a device may take frames before the thread holds back: no sound card runs a tenth
// of a percent fast.
constexpr double FastestDevice = 1.001;
// A stream that stalls is replaced by a fresh one at most this often; one that stalls again sooner has a device that
// does not answer, and is reported.
constexpr double FreshStreamEverySeconds = 2.0;
// A tone placed first in a fresh stream is answered once the stream has told when its frames sound; one that has
// not told by then is taken to sound when the frames already written have played.
constexpr double SettleLimitSeconds = 0.05;

std::chrono::duration<double> seconds(double s)
{
    return std::chrono::duration<double>(std::max(s, 0.0));
}

} // namespace

double ToneThread::now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Owned by both sides, so that a thread left in a hung call still has what it works with when the window side has
// gone; at the program's exit it is simply never freed.
struct ToneThread::Shared {
    struct Request {
        int32_t frequencyHz = 0;
        int32_t durationMs = 0;
        double moment = 0.0;
        uint64_t id = 0;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<ToneStream> stream;
    int holds = 0;
    bool wantOpen = false;          // a hold or a tone asks for a stream that the thread has not tried to open since
    std::optional<Request> request; // handed over, not taken yet
    uint64_t handed = 0;
    uint64_t answered = 0; // the id of the last request answered, with its answer
    Placed answer;
    // When the thread went into the call into the device it is in, if any; not while it sleeps for room, which is
    // bounded. Atomic, since the thread clears it for its sleep without the lock.
    std::atomic<double> callSince{HUGE_VAL};
    bool stalled = false;
    bool stop = false;
    bool ended = false; // the stream is closed and the thread is about to end
    std::atomic<double> lead{FirstLeadSeconds};

    void reply(uint64_t id, Placed placed)
    {
        answered = id;
        answer = placed;
        changed.notify_all();
    }
};

ToneThread::ToneThread(std::unique_ptr<ToneStream> stream) : m_shared(std::make_shared<Shared>())
{
    m_shared->stream = std::move(stream);
    m_thread = std::thread(work, m_shared);
}

ToneThread::~ToneThread()
{
    bool ended = false;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->stop = true;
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
    std::optional<ToneSchedule> schedule; // while the stream is open
    std::vector<int16_t> frames;
    std::optional<uint64_t> unsettled; // a request placed before the stream told when its frames sound
    double unsettledSince = 0.0;
    double lastProgress = 0.0;
    int64_t mostDelay = 0;
    bool wasStalled = false;
    double freshAt = -HUGE_VAL; // when a stalled stream was last replaced by a fresh one
    // No more is written than the stream can have played since it opened, and a buffer: a device that takes frames
    // faster than it plays them (a file) would otherwise be fed as fast as the thread can go.
    double pacedSince = 0.0;
    int64_t pacedFrom = 0;
    double lastReading = -HUGE_VAL; // when the stream's delay was last read

    std::unique_lock lock(s.mutex);
    const auto call = [&](auto&& body) {
        s.callSince = now();
        lock.unlock();
        body();
        lock.lock();
        s.callSince = HUGE_VAL;
    };
    // The stream started again (it ran dry, or is a fresh one): its frames are timed anew, and paced from here.
    const auto startAfresh = [&](double at) {
        schedule->restart();
        pacedSince = at;
        pacedFrom = schedule->written();
    };
    const auto closeStream = [&] {
        call([&] { stream.close(); });
        schedule.reset();
        s.stalled = false;
        if (unsettled) {
            s.reply(*unsettled, {Outcome::NoDevice, 0.0});
            unsettled.reset();
        }
    };

    while (!s.stop) {
        if (!schedule) {
            s.changed.wait(lock, [&] { return s.stop || s.request || (s.holds > 0 && s.wantOpen); });
            if (s.stop) {
                break;
            }
            s.wantOpen = false;
            std::optional<int> rate;
            call([&] { rate = stream.open(); });
            if (!rate) {
                // Tried again at the next tone: a sound server started later, a card plugged in.
                if (s.request) {
                    s.reply(s.request->id, {Outcome::NoDevice, 0.0});
                    s.request.reset();
                }
                continue;
            }
            schedule.emplace(*rate, LeadInPeriods * stream.periodFrames());
            frames.resize(static_cast<size_t>(std::max<int64_t>(stream.bufferFrames(), 1)));
            lastProgress = now();
            pacedSince = lastProgress;
            pacedFrom = 0;
            mostDelay = 0;
            wasStalled = false;
        }

        if (s.request) {
            const Shared::Request request = *s.request;
            s.request.reset();
            if (const std::optional<double> sounds =
                    schedule->place(request.frequencyHz, request.durationMs, request.moment)) {
                s.reply(request.id, {Outcome::Played, *sounds});
            } else {
                unsettled = request.id;
                unsettledSince = now();
            }
        }
        if (s.holds == 0 && !unsettled && !schedule->tonesPending()) {
            // Let go, and the last tone written: once it has been heard the stream goes, so that the device can rest.
            const std::optional<double> end = schedule->lastToneEnd();
            if (!end || now() >= *end) {
                closeStream();
                continue;
            }
        }

        bool lost = false;
        std::optional<double> settled;
        bool stalledNow = false;
        double leadNow = 0.0;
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
            // each is taken right after a write, when the stream is fullest, which is what the lead must cover.
            const double before = now();
            std::optional<int64_t> delay;
            if (unsettled || before - lastReading >= ReadingEverySeconds) {
                delay = stream.delay();
                lastReading = before;
            }
            const double after = now();
            if (delay) {
                schedule->observe(0.5 * (before + after), *delay);
                mostDelay = std::max(mostDelay, *delay);
            }
            if (unsettled) {
                settled = schedule->settle();
                if (!settled && after - unsettledSince > SettleLimitSeconds) {
                    schedule->observe(after, schedule->written());
                    settled = schedule->settle();
                }
            }
            const double rate = schedule->rate();
            // A sink that takes its frames in large blocks leaves the stream full for as long as a block.
            stalledNow = after - lastProgress > std::max(StallSeconds, 2.0 * static_cast<double>(mostDelay) / rate);
            if (stalledNow && after - freshAt > FreshStreamEverySeconds) {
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
                stalledNow = false;
            }
            wasStalled = stalledNow;
            leadNow = (static_cast<double>(mostDelay) + static_cast<double>(stream.periodFrames())) / rate +
                      LeadMarginSeconds;
            const double period = static_cast<double>(std::max<int64_t>(stream.periodFrames(), 1)) / rate;
            const std::chrono::microseconds periodTime(static_cast<int64_t>(period * 1e6));
            s.callSince = HUGE_VAL;
            if (paceHeld) {
                std::this_thread::sleep_for(periodTime);
            } else {
                stream.waitWritable(periodTime + std::chrono::milliseconds(1));
            }
        });
        if (lost) {
            closeStream();
            s.wantOpen = true; // one fresh stream at once: a sound server that restarted is back already
            continue;
        }
        if (settled) {
            s.reply(*unsettled, {Outcome::Played, *settled});
            unsettled.reset();
        }
        s.stalled = stalledNow;
        if (mostDelay > 0) {
            s.lead = std::min(leadNow, LongestLeadSeconds);
        }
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
}

double ToneThread::lead() const
{
    return m_shared->lead;
}

ToneThread::Placed ToneThread::play(int32_t frequencyHz, int32_t durationMs, double moment)
{
    Shared& s = *m_shared;
    const double start = now();
    const double deadline = std::max(moment, start) + durationMs / 1000.0 + MarginSeconds;
    std::unique_lock lock(s.mutex);
    if (s.stalled || start - s.callSince > StuckSeconds) {
        return {Outcome::Stuck, 0.0};
    }
    const uint64_t mine = ++s.handed;
    s.request = Shared::Request{frequencyHz, durationMs, moment, mine};
    s.wantOpen = true;
    s.changed.notify_all();
    if (!s.changed.wait_for(lock, seconds(deadline - start), [&] { return s.answered >= mine; })) {
        if (s.request && s.request->id == mine) {
            s.request.reset(); // never taken: it must not sound after its caller has given up on it
        }
        return {Outcome::Late, 0.0};
    }
    return s.answer;
}

} // namespace tickwright
