// SPDX-License-Identifier: MIT
#include "platform/sound/tone_thread.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tickwright {

namespace {

// How long the end of the program waits for the thread to close the device before leaving it to itself.
constexpr std::chrono::milliseconds StopLimit{200};

} // namespace

// Owned by both sides, so that a thread left in a hung call still has what it works with when the window side has
// gone; at the program's exit it is simply never freed.
struct ToneThread::Shared {
    enum class Job { None, Prime, Tone };

    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<ToneDevice> device;
    Job job = Job::None; // the job in hand, until it is done
    int32_t frequencyHz = 0;
    int32_t durationMs = 0;
    Clock::time_point due; // when the job in hand should have been done
    uint64_t handed = 0;   // jobs handed over so far
    uint64_t done = 0;     // jobs done so far
    bool played = false;   // the answer of the last tone done
    bool stop = false;
    bool ended = false; // the device is closed and the thread is about to end
};

ToneThread::ToneThread(std::unique_ptr<ToneDevice> device) : m_shared(std::make_shared<Shared>())
{
    m_shared->device = std::move(device);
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
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stop || shared->job != Shared::Job::None; });
        if (shared->stop) {
            break;
        }
        const Shared::Job job = shared->job;
        const int32_t frequencyHz = shared->frequencyHz;
        const int32_t durationMs = shared->durationMs;
        lock.unlock();
        bool played = false;
        if (job == Shared::Job::Prime) {
            shared->device->prime();
        } else {
            played = shared->device->play(frequencyHz, durationMs);
        }
        lock.lock();
        if (job == Shared::Job::Tone) {
            shared->played = played;
        }
        shared->job = Shared::Job::None;
        ++shared->done;
        shared->changed.notify_all();
    }
    lock.unlock();
    shared->device.reset();
    lock.lock();
    shared->ended = true;
    shared->changed.notify_all();
}

void ToneThread::prime()
{
    const std::scoped_lock lock(m_shared->mutex);
    if (m_shared->job != Shared::Job::None) {
        return;
    }
    m_shared->job = Shared::Job::Prime;
    m_shared->due = Clock::now() + PrimeLimit;
    ++m_shared->handed;
    m_shared->changed.notify_all();
}

ToneThread::Outcome ToneThread::play(int32_t frequencyHz, int32_t durationMs)
{
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(durationMs) + Margin;
    Shared& shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    const auto idle = [&] { return shared.job == Shared::Job::None; };
    if (!idle()) {
        // Only the prime can still be in hand within its time: a tone in hand is one whose caller gave up on it.
        if (start >= shared.due) {
            return Outcome::Stuck;
        }
        if (!shared.changed.wait_until(lock, deadline, idle)) {
            return Outcome::Late;
        }
    }
    shared.job = Shared::Job::Tone;
    shared.frequencyHz = frequencyHz;
    shared.durationMs = durationMs;
    shared.due = deadline;
    const uint64_t mine = ++shared.handed;
    shared.changed.notify_all();
    if (!shared.changed.wait_until(lock, deadline, [&] { return shared.done >= mine; })) {
        return Outcome::Late;
    }
    return shared.played ? Outcome::Played : Outcome::NoDevice;
}

} // namespace tickwright
