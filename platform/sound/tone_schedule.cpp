// SPDX-License-Identifier: MIT
#include "platform/sound/tone_schedule.h"

#include "platform/sound/tone_synthesis.h"

#include <algorithm>
#include <cmath>

namespace tickwright {

namespace {

// The readings the fit takes: those of the last half minute, from five seconds of them on. Over that span a delay
// that wanders by a millisecond still gives the rate to a few parts per million.
constexpr double FitSpanSeconds = 30.0;
constexpr double ShortestFitSeconds = 5.0;
constexpr double FitEverySeconds = 1.0;
constexpr size_t FewestReadings = 50;
// A fit that puts the rate further off than this is wrong (a stream that stalled, or a sound server still settling
// its latency), not a clock: no sound card runs a tenth of a percent off.
constexpr double FarthestRateOff = 1e-3;

} // namespace

ToneSchedule::ToneSchedule(int rate, int64_t firstToneFrame) : m_rate(rate), m_firstToneFrame(firstToneFrame) {}

void ToneSchedule::observe(double now, int64_t delayFrames)
{
    const Reading reading{now, static_cast<double>(m_written - delayFrames)};
    if (!m_heard) {
        m_heard = Line{reading.heard, reading.at, static_cast<double>(m_rate)};
    }
    m_readings.push_back(reading);
    fit(now);
}

std::optional<double> ToneSchedule::heardAt(double frame) const
{
    if (!m_heard) {
        return std::nullopt;
    }
    return m_heard->moment + (frame - m_heard->frame) / m_heard->rate;
}

std::optional<double> ToneSchedule::frameAt(double moment) const
{
    if (!m_heard) {
        return std::nullopt;
    }
    return m_heard->frame + (moment - m_heard->moment) * m_heard->rate;
}

int64_t ToneSchedule::firstFreeFrame() const
{
    return std::max({m_written, m_freeFrom, m_firstToneFrame});
}

double ToneSchedule::placeOnFrame(int32_t frequencyHz, int32_t durationMs, double frame)
{
    Tone tone;
    tone.samples = synthesizeTone(frequencyHz, durationMs, m_rate, 0, toneSampleCount(durationMs, m_rate));
    const int64_t earliest = firstFreeFrame();
    const bool onTime = std::isfinite(frame) && std::llround(frame) >= earliest;
    const double placed = onTime ? frame : static_cast<double>(earliest);
    tone.start = onTime ? std::llround(frame) : earliest;
    m_freeFrom = tone.start + std::max<int64_t>(static_cast<int64_t>(tone.samples.size()), 1);
    if (!tone.samples.empty()) {
        m_tones.push_back(std::move(tone));
    }
    return placed;
}

void ToneSchedule::placeRun(int64_t start, std::vector<int16_t> samples)
{
    if (start < m_written) {
        const auto dropped = static_cast<size_t>(std::min<int64_t>(m_written - start, std::ssize(samples)));
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dropped));
        start = m_written;
    }
    if (samples.empty()) {
        return;
    }
    m_runsEnd = std::max(m_runsEnd, start + std::ssize(samples));
    m_runs.push_back({start, std::move(samples)});
}

void ToneSchedule::cutRunsFrom(int64_t frame)
{
    std::erase_if(m_runs, [&](const Tone& run) { return run.start >= frame; });
    m_runsEnd = 0;
    for (Tone& run : m_runs) {
        if (run.start + std::ssize(run.samples) > frame) {
            run.samples.resize(static_cast<size_t>(frame - run.start));
        }
        m_runsEnd = std::max(m_runsEnd, run.start + std::ssize(run.samples));
    }
}

void ToneSchedule::render(int16_t* out, int64_t count) const
{
    std::fill_n(out, count, int16_t{0});
    const int64_t end = m_written + count;
    for (const Tone& tone : m_tones) {
        const int64_t toneEnd = tone.start + static_cast<int64_t>(tone.samples.size());
        const int64_t from = std::max(tone.start, m_written);
        const int64_t to = std::min(toneEnd, end);
        if (from < to) {
            std::copy(tone.samples.begin() + (from - tone.start), tone.samples.begin() + (to - tone.start),
                      out + (from - m_written));
        }
    }
    // The runs are mixed over the tones, the sum held within the samples' range.
    for (const Tone& run : m_runs) {
        const int64_t from = std::max(run.start, m_written);
        const int64_t to = std::min(run.start + std::ssize(run.samples), end);
        for (int64_t f = from; f < to; ++f) {
            int16_t& sample = out[f - m_written];
            sample = static_cast<int16_t>(
                std::clamp(sample + run.samples[static_cast<size_t>(f - run.start)], -32768, 32767));
        }
    }
}

void ToneSchedule::advance(int64_t count)
{
    m_written += std::max<int64_t>(count, 0);
    // Tones written are kept for a second, as long as a stream can take back: one cut by a rewind goes on.
    while (!m_tones.empty() &&
           m_tones.front().start + static_cast<int64_t>(m_tones.front().samples.size()) <= m_written - m_rate) {
        m_tones.pop_front();
    }
    while (!m_runs.empty() && m_runs.front().start + std::ssize(m_runs.front().samples) <= m_written - m_rate) {
        m_runs.pop_front();
    }
}

void ToneSchedule::moveBack(int64_t frames)
{
    m_written -= std::clamp<int64_t>(frames, 0, m_written);
    while (!m_tones.empty() && m_tones.back().start >= m_written) {
        m_tones.pop_back();
    }
    m_freeFrom = m_tones.empty()
                     ? m_written
                     : std::max(m_written, m_tones.back().start + static_cast<int64_t>(m_tones.back().samples.size()));
}

bool ToneSchedule::tonesPending() const
{
    if (m_runsEnd > m_written) {
        return true;
    }
    return !m_tones.empty() && m_tones.back().start + static_cast<int64_t>(m_tones.back().samples.size()) > m_written;
}

void ToneSchedule::restart()
{
    m_heard.reset();
    m_readings.clear();
    m_lastFit = 0.0;
}

std::optional<double> ToneSchedule::lastToneEnd() const
{
    return heardAt(static_cast<double>(std::max(m_freeFrom, m_runsEnd)));
}

void ToneSchedule::fit(double now)
{
    while (!m_readings.empty() && m_readings.front().at < now - FitSpanSeconds) {
        m_readings.pop_front();
    }
    if (now - m_lastFit < FitEverySeconds || m_readings.size() < FewestReadings ||
        m_readings.back().at - m_readings.front().at < ShortestFitSeconds) {
        return;
    }
    m_lastFit = now;
    // Least squares of the frame heard against the moment, about their means so that large clock readings lose
    // no precision.
    const double n = static_cast<double>(m_readings.size());
    double meanAt = 0.0;
    double meanHeard = 0.0;
    for (const Reading& r : m_readings) {
        meanAt += r.at;
        meanHeard += r.heard;
    }
    meanAt /= n;
    meanHeard /= n;
    double sxx = 0.0;
    double sxy = 0.0;
    for (const Reading& r : m_readings) {
        sxx += (r.at - meanAt) * (r.at - meanAt);
        sxy += (r.at - meanAt) * (r.heard - meanHeard);
    }
    const double rate = sxy / sxx;
    if (std::abs(rate / m_rate - 1.0) < FarthestRateOff) {
        m_heard = Line{meanHeard, meanAt, rate};
    }
}

} // namespace tickwright
