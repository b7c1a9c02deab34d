// SPDX-License-Identifier: MIT
#include "app/main_window/beat_wait.h"

#include "numbers/arithmetic.h"
#include "numbers/numeric_text.h"

#include <QStringLiteral>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tickwright {

namespace {

// While beats are to come, the wait looks again this often even without an event, so that a sound device that
// stopped answering is told of.
constexpr double LookAgainSeconds = 0.5;

} // namespace

BeatWait::Loop::Loop(BeatWait& wait, Kind kind, Beats beats)
    : m_wait(wait), m_kind(kind), m_beats(std::move(beats)), m_id(wait.m_nextId++)
{
    holdStream(m_wait.m_soundOn);
    for (Loop* older : m_wait.m_loops) {
        if (older->m_kind == m_kind) {
            older->m_stopped = true;
        }
    }
    m_wait.m_loops.push_back(this);
}

BeatWait::Loop::~Loop()
{
    std::erase(m_wait.m_loops, this);
    m_wait.replan();
    holdStream(false);
}

void BeatWait::Loop::holdStream(bool hold)
{
    if (hold == m_holdsStream) {
        return;
    }
    m_holdsStream = hold;
    if (hold) {
        m_wait.m_sound.holdToneStream();
    } else {
        m_wait.m_sound.releaseToneStream();
    }
}

void BeatWait::setSound(bool on)
{
    m_soundOn = on;
    for (Loop* loop : m_loops) {
        loop->holdStream(on);
    }
}

void BeatWait::replan()
{
    BeatPlan plan;
    // The length of the beats above: a loop's first beat after them comes no sooner than they have run out, nor
    // sooner than its own beat after the last one begun.
    std::optional<double> above;
    for (auto it = m_loops.rbegin(); it != m_loops.rend(); ++it) {
        Loop& loop = **it;
        loop.m_planned = loop.m_beats(loop);
        const LoopBeats& beats = loop.m_planned;
        for (size_t i = 0; i < beats.runs.size(); ++i) {
            BeatRun run = beats.runs[i];
            run.loop = loop.m_id;
            if (i == 0 && above) {
                run.firstGap = std::max({*above, run.firstGap.value_or(0.0), beats.beatSeconds});
            }
            plan.runs.push_back(run);
        }
        if (beats.then != LoopBeats::Then::Continue || (!beats.runs.empty() && beats.runs.back().beats < 0)) {
            break;
        }
        above = beats.runs.empty() ? std::max(above.value_or(beats.beatSeconds), beats.beatSeconds) : beats.beatSeconds;
    }
    if (plan != m_sent) {
        m_sound.playBeats(plan);
        m_sent = std::move(plan);
    }
}

void BeatWait::takeTold()
{
    while (const std::optional<HeardBeat> beat = m_sound.takeHeardBeat()) {
        const auto loop = std::find_if(m_loops.begin(), m_loops.end(), [&](Loop* l) { return l->m_id == beat->loop; });
        if (loop != m_loops.end() && beat->withdrawn) {
            // Taken back before they sounded: the beats of the new plan are told afresh.
            Loop& l = **loop;
            std::erase_if(l.m_told, [&](const HeardBeat& b) { return b.index >= beat->index; });
            if (m_onTold) {
                m_onTold({l.m_kind, *beat, l.m_planned.beatSeconds, 0});
            }
        } else if (loop != m_loops.end() && beat->index >= (*loop)->m_heard) {
            Loop& l = **loop;
            l.m_told.push_back(*beat);
            if (m_onTold) {
                const int32_t toneMs = l.m_planned.runs.empty() ? 0 : l.m_planned.runs.front().durationMs;
                m_onTold({l.m_kind, *beat, l.m_planned.beatSeconds, toneMs});
            }
        }
    }
}

void BeatWait::wait(double moment)
{
    m_events.waitForEvents(moment);
    if (m_end.ended()) {
        return;
    }
    tellNotices();
}

void BeatWait::tellNotices()
{
    // Shown from here, never from inside the beats, and not modal: the beats go on and the window answers while the
    // notice is open.
    while (!m_end.ended()) {
        const std::optional<SoundNotice> notice = m_sound.takeSoundNotice();
        if (!notice) {
            return;
        }
        if (notice->over) {
            m_dialogs.closeNotice();
        } else {
            m_dialogs.showNotice(notice->box);
        }
    }
}

std::optional<HeardBeat> BeatWait::nextBeat(Loop& loop)
{
    while (!m_end.ended()) {
        replan();
        takeTold();
        const double now = m_clocks.steadySeconds();
        if (!loop.m_told.empty()) {
            const HeardBeat beat = loop.m_told.front();
            if (now >= beat.moment) {
                loop.m_told.erase(loop.m_told.begin());
                loop.m_heard = beat.index + 1;
                m_state.BeatStart = beat.moment;
                return beat;
            }
            wait(beat.moment);
            continue;
        }
        const LoopBeats& planned = loop.m_planned;
        if (planned.then == LoopBeats::Then::Hold) {
            wait(std::numeric_limits<double>::infinity());
        } else if (!planned.runs.empty()) {
            wait(now + LookAgainSeconds);
        } else {
            const double end = m_state.BeatStart + planned.beatSeconds;
            if (now >= end) {
                return std::nullopt;
            }
            wait(end);
        }
    }
    return std::nullopt;
}

void BeatWait::runOut(Loop& loop)
{
    // A loop that sounded nothing has no beat to run out.
    while (loop.m_heard > 0 && !m_end.ended()) {
        replan();
        takeTold();
        const double end = m_state.BeatStart + loop.m_planned.beatSeconds;
        if (m_clocks.steadySeconds() >= end) {
            return;
        }
        wait(end);
    }
}

void BeatWait::untilAnEvent(Loop& loop)
{
    replan();
    takeTold();
    loop.m_told.clear(); // none is to come: the plan holds no beat of its own
    wait(std::numeric_limits<double>::infinity());
}

double beatSeconds(double frames, const WindowState& state)
{
    const double length = frames / state.FpsValue.value_or(0.0);
    return std::isnan(length) ? 0.0 : length; // 0 frames at an unset frame rate: a beat of no length
}

void showFrameRateNotice(Dialogs& dialogs)
{
    dialogs.messageBox(
        {QStringLiteral("Stopped because FPS is not defined"), MessageButtons::Ok, MessageIcon::None, std::nullopt});
}

} // namespace tickwright
