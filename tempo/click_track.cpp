// SPDX-License-Identifier: MIT
#include "tempo/click_track.h"

#include "platform/sound/tone_synthesis.h"
#include "tempo/tones.h"

#include <QStringLiteral>
#include <algorithm>
#include <cmath>

namespace tickwright {

namespace {

// The metronome's tone length for the chart's frame rate, which the chart's limits keep usable (1 to 1000 ms).
int32_t toneMs(const BeatChart& chart)
{
    return toneLengthMs(chart.fpsText()).value_or(0);
}

} // namespace

std::optional<QString> clickTrackRefusal(const BeatChart& chart)
{
    const ExactDecimal beat = chart.beat();
    int64_t scale = 1;
    for (int i = 0; i < beat.places; ++i) {
        scale *= 10;
    }
    if (beat.units < scale) {
        return QStringLiteral("A click track needs a beat of at least 1 frame: its tones are a frame long.");
    }
    if (chart.rowCount() > BeatChartLimits::MostBeats) {
        return QStringLiteral("A click track has at most %1 beats.").arg(BeatChartLimits::MostBeats);
    }
    // The exact sample count decides, so that a track of exactly an hour is taken.
    if (clickTrackLength(chart) > static_cast<int64_t>(LongestClickTrackSeconds) * ClickTrackSampleRate) {
        return QStringLiteral("A click track lasts at most 1 hour; this one would last %1 minutes.")
            .arg(static_cast<int64_t>(std::ceil(chart.lengthSeconds() / 60.0)));
    }
    return std::nullopt;
}

int64_t clickTrackLength(const BeatChart& chart)
{
    return chart.beatSample(chart.rowCount(), ClickTrackSampleRate);
}

std::vector<int16_t> clickTrackSamples(const BeatChart& chart, int64_t first, int64_t count)
{
    std::vector<int16_t> samples(static_cast<size_t>(std::max<int64_t>(count, 0)), 0);
    if (count <= 0 || clickTrackRefusal(chart)) {
        return samples;
    }
    const int64_t total = clickTrackLength(chart);
    const int64_t beats = chart.rowCount();
    const int32_t ms = toneMs(chart);
    const int64_t toneSamples = toneSampleCount(ms, ClickTrackSampleRate);
    const int64_t last = first + count;

    // The beat sounding at `first`: a guess from the mean beat, put right on the exact starts.
    const double perBeat = static_cast<double>(total) / static_cast<double>(beats);
    int64_t k = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(first) / perBeat), 0, beats - 1);
    while (k > 0 && chart.beatSample(k, ClickTrackSampleRate) > first) {
        --k;
    }
    while (k + 1 < beats && chart.beatSample(k + 1, ClickTrackSampleRate) <= first) {
        ++k;
    }
    for (; k < beats; ++k) {
        const int64_t start = chart.beatSample(k, ClickTrackSampleRate);
        if (start >= last) {
            break;
        }
        const int64_t end = std::min({start + toneSamples, chart.beatSample(k + 1, ClickTrackSampleRate), total});
        const int64_t from = std::max(start, first);
        const int64_t to = std::min(end, last);
        if (from >= to) {
            continue;
        }
        const int32_t hz = k % chart.beatsPerMeasure() == 0 ? AccentHz : BeatHz;
        const std::vector<int16_t> tone = synthesizeTone(hz, ms, ClickTrackSampleRate, from - start, to - from);
        std::copy(tone.begin(), tone.end(), samples.begin() + (from - first));
    }
    return samples;
}

} // namespace tickwright
