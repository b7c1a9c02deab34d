// SPDX-License-Identifier: MIT
#include "platform/sound/beat_grid.h"

#include <utility>

namespace tickwright {

void BeatGrid::setPlan(BeatPlan plan)
{
    m_plan = std::move(plan);
    m_run = 0;
    m_offset = 0;
    seek();
}

void BeatGrid::begin()
{
    if (!m_next) {
        return;
    }
    m_begun[m_next->loop] = m_next->index;
    // Loops are numbered as they start; the oldest are long over, and an endless run of previews must not grow this.
    while (m_begun.size() > KeptLoops) {
        m_begun.erase(m_begun.begin());
    }
    m_begunAny = true;
    ++m_offset;
    seek();
}

void BeatGrid::takeBack(int32_t loop, int64_t index)
{
    if (const auto begun = m_begun.find(loop); begun != m_begun.end() && begun->second >= index) {
        begun->second = index - 1;
    }
    m_run = 0;
    m_offset = 0;
    seek();
}

void BeatGrid::forgetLast()
{
    m_begunAny = false;
    seek(); // the next beat was placed after the last one: it now sounds as soon as it can
}

void BeatGrid::seek()
{
    m_next.reset();
    for (; m_run < m_plan.runs.size(); ++m_run, m_offset = 0) {
        const BeatRun& run = m_plan.runs[m_run];
        // Beats begun already are passed over.
        if (const auto begun = m_begun.find(run.loop); begun != m_begun.end()) {
            m_offset = std::max(m_offset, begun->second + 1 - run.firstIndex);
        }
        if (run.beats >= 0 && m_offset >= run.beats) {
            continue;
        }
        const int64_t position = run.firstPosition + m_offset;
        const bool accent = run.beatsPerMeasure > 0 && position % run.beatsPerMeasure == 0;
        std::optional<double> after;
        if (m_begunAny) {
            after = m_offset == 0 ? run.firstGap : std::optional<double>(run.beatSeconds);
        }
        m_next = Beat{run.loop, run.firstIndex + m_offset, accent ? run.accentHz : run.plainHz, run.durationMs, after};
        return;
    }
}

} // namespace tickwright
