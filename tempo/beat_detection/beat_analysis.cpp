// SPDX-License-Identifier: MIT
//
// How the beat is found
// ---------------------
// 1. Onsets. As the samples come, each short window's spectrum is compared with the one before it; the sum of the
//    rises in log magnitude (the spectral flux) peaks where a note or a drum starts (onset_envelope.h). Only these
//    values are kept, a few hundred a second. The onsets are the flux's peaks above its local level, each timed to
//    a fraction of a frame.
// 2. A first tempo. The envelope's autocorrelation, summed over the first multiples of each lag (a comb), is
//    highest at a period the music repeats at; that period is the first guess.
// 3. One steady grid through the whole track. Starting in the busiest stretch of the track and widening it step
//    by step to the whole track, each onset near a grid line is given that line's number, and the period and the
//    phase are fitted to all of them at once by weighted least squares. A beat 0.05 % off would be a whole beat
//    off after some minutes: fitting the whole track at once is what holds the tempo to a small fraction of that.
// 4. The level a musician counts. The grid's halves and doubles (and thirds and triples) are all grids of the same
//    music. Each is scored by how strong the onsets on its lines are. The fastest level whose lines are about as
//    strong as the strongest level's is the beat; the faster the level, the closer to the strongest it must come
//    (off-beats of a hi-hat are weaker than the beats, a snare on 2 and 4 is as strong as the kick on 1 and 3).
// 5. The first beat is the first grid line with a strong onset on it, so a lead-in of silence counts no beats;
//    every beat runs from there to the last line with a strong onset on it.
// 6. The confidence is the share of those beats that have an onset of the music within 20 ms. The track has no
//    steady beat (speech, free rubato, silence), and no tempo is given, when the confidence is below 0.5, when it
//    is hardly above what onsets at random times would give, or when the onsets on the beats are hardly stronger
//    than those between the beats' common subdivisions (as in noise).

#include "tempo/beat_detection/beat_analysis.h"

#include "tempo/beat_detection/onset_envelope.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace tickwright {

namespace {

constexpr double MinBpm = 40.0;
constexpr double MaxBpm = 240.0;
// An onset within this of a beat is on it, for the confidence.
constexpr double OnBeat = 0.020;
// Onsets within this of a grid line count for the fit.
constexpr double FitTolerance = 0.040;
// The least confidence of a steady beat, and the least above what random onsets would give.
constexpr double SteadyConfidence = 0.5;
constexpr double SteadyAboveChance = 0.4;
// The least contrast between the onsets on the beats and those between them (see below).
constexpr double SteadyContrast = 0.6;

// The last beat's onset within this of its line, and stronger by this than any between it and the lines beside it.
constexpr double EndTolerance = 0.060;
constexpr double StandsOut = 1.2;

// Below this flux nothing starts: it is what noise at about -60 dBFS gives, far below a soft piano note.
constexpr double QuietestOnset = 1.0;

struct Onset {
    double seconds = 0.0;
    double strength = 0.0;
};

// Beat k falls at phase + k * period.
struct Grid {
    double period = 0.0;
    double phase = 0.0;
};

class Cancelled {};

struct Analysis {
    const std::atomic<bool>* cancel = nullptr;
    const std::function<void(double)>* progress = nullptr;

    void check() const
    {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            throw Cancelled{};
        }
    }
    void report(double share) const
    {
        if (progress != nullptr && *progress) {
            (*progress)(share);
        }
    }
};

// The flux less its local level (a centred mean over 0.4 s each side), never below 0.
std::vector<float> detrended(const std::vector<float>& flux, double framesPerSecond)
{
    const auto n = static_cast<std::ptrdiff_t>(flux.size());
    std::vector<double> sums(flux.size() + 1, 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        sums[i + 1] = sums[i] + flux[i];
    }
    const auto reach = static_cast<std::ptrdiff_t>(std::lround(0.4 * framesPerSecond));
    std::vector<float> out(flux.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - reach);
        const std::ptrdiff_t to = std::min(n, i + reach + 1);
        // The track is silent before its start and after its end, so the mean there counts those as 0.
        const double mean = (sums[to] - sums[from]) / static_cast<double>(2 * reach + 1);
        out[i] = static_cast<float>(std::max(0.0, flux[i] - mean));
    }
    return out;
}

double quantile(std::vector<float> values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// The peaks of the detrended envelope: the largest value within 30 ms each side, above a small share of the
// track's loud peaks, timed by the parabola through the peak and its neighbours.
std::vector<Onset> pickOnsets(const std::vector<float>& envelope, const OnsetEnvelope& source, double loud)
{
    std::vector<Onset> onsets;
    const auto n = static_cast<std::ptrdiff_t>(envelope.size());
    const auto reach = std::max<std::ptrdiff_t>(1, std::lround(0.030 / source.frameSeconds()));
    const double floor = std::max(0.1 * loud, QuietestOnset);
    if (loud < QuietestOnset) {
        return onsets;
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const float v = envelope[i];
        if (v <= floor) {
            continue;
        }
        bool peak = true;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - reach); j <= std::min(n - 1, i + reach); ++j) {
            if (envelope[j] > v || (envelope[j] == v && j < i)) {
                peak = false;
                break;
            }
        }
        if (!peak) {
            continue;
        }
        double offset = 0.0;
        if (i > 0 && i + 1 < n) {
            const double a = envelope[i - 1], b = v, c = envelope[i + 1];
            const double curve = a - 2.0 * b + c;
            if (curve < 0.0) {
                offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
            }
        }
        onsets.push_back({source.onsetSeconds(static_cast<double>(i) + offset), v});
    }
    return onsets;
}

// The envelope's autocorrelation at lags 0..maxLag frames, each divided by the number of products.
std::vector<double> autocorrelation(const std::vector<float>& envelope, std::size_t maxLag, const Analysis& analysis)
{
    std::vector<double> out(maxLag + 1, 0.0);
    const std::size_t n = envelope.size();
    for (std::size_t lag = 0; lag <= maxLag && lag < n; ++lag) {
        if (lag % 32 == 0) {
            analysis.check();
        }
        // Four sums side by side, which the processor adds at once.
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        const float* a = envelope.data();
        const float* b = envelope.data() + lag;
        const std::size_t count = n - lag;
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            for (std::size_t j = 0; j < 4; ++j) {
                sums[j] += static_cast<double>(a[i + j]) * b[i + j];
            }
        }
        for (; i < count; ++i) {
            sums[0] += static_cast<double>(a[i]) * b[i];
        }
        out[lag] = (sums[0] + sums[1] + sums[2] + sums[3]) / static_cast<double>(count);
    }
    return out;
}

double interpolated(const std::vector<double>& values, double at)
{
    const auto i = static_cast<std::size_t>(at);
    if (i + 1 >= values.size()) {
        return values.empty() ? 0.0 : values.back();
    }
    const double f = at - static_cast<double>(i);
    return values[i] * (1.0 - f) + values[i + 1] * f;
}

// The period (in frames) whose first multiples the envelope repeats at most strongly, between MaxBpm and MinBpm.
double combPeriod(const std::vector<double>& correlation, double framesPerSecond)
{
    const double shortest = framesPerSecond * 60.0 / MaxBpm;
    const double longest = framesPerSecond * 60.0 / MinBpm;
    const double maxLag = static_cast<double>(correlation.size() - 1);
    double best = 0.0, bestScore = -1.0;
    for (double lag = shortest; lag <= longest; lag += 0.1) {
        double score = 0.0;
        int count = 0;
        for (int k = 1; k <= 4 && k * lag <= maxLag; ++k) {
            score += interpolated(correlation, k * lag);
            ++count;
        }
        score /= std::max(1, count);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Fits one steady grid to the onsets, starting from `start` around `centre` and widening to the whole track.
// Without a phase to start from, it takes the onsets' own near the centre.
Grid fitGrid(const std::vector<Onset>& onsets, Grid start, bool startPhase, double centre, double span,
             double strengthCap, const Analysis& analysis)
{
    Grid grid = start;
    double reach = std::max(6.0 * grid.period, 4.0);
    if (!startPhase) {
        // The phase near the centre, as the strength-weighted mean of the onsets' places in the beat.
        std::complex<double> sum;
        for (const Onset& o : onsets) {
            if (std::abs(o.seconds - centre) <= reach) {
                sum += std::min(o.strength, strengthCap) *
                       std::polar(1.0, 2.0 * std::numbers::pi * o.seconds / grid.period);
            }
        }
        grid.phase = std::arg(sum) / (2.0 * std::numbers::pi) * grid.period;
    }
    const auto refine = [&](double from, double to, double tolerance) {
        double sw = 0.0, sk = 0.0, st = 0.0, skk = 0.0, skt = 0.0;
        for (const Onset& o : onsets) {
            if (o.seconds < from || o.seconds > to) {
                continue;
            }
            const double k = std::round((o.seconds - grid.phase) / grid.period);
            const double residual = o.seconds - grid.phase - k * grid.period;
            if (std::abs(residual) > tolerance) {
                continue;
            }
            // Tukey's weights: an onset at the edge of the tolerance counts little.
            const double u = residual / tolerance;
            const double strength = std::min(o.strength, strengthCap);
            const double w = strength * strength * (1.0 - u * u) * (1.0 - u * u);
            sw += w;
            sk += w * k;
            st += w * o.seconds;
            skk += w * k * k;
            skt += w * k * o.seconds;
        }
        if (sw <= 0.0) {
            return;
        }
        const double meanK = sk / sw, meanT = st / sw;
        const double spread = skk / sw - meanK * meanK;
        if (spread > 1e-9) {
            const double period = (skt / sw - meanK * meanT) / spread;
            if (period > 0.5 * grid.period && period < 2.0 * grid.period) {
                grid.period = period;
            }
        }
        grid.phase = meanT - grid.period * meanK;
    };
    for (;;) {
        analysis.check();
        const double tolerance = std::min(0.2 * grid.period, 0.060);
        for (int pass = 0; pass < 3; ++pass) {
            refine(centre - reach, centre + reach, tolerance);
        }
        if (reach >= span) {
            break;
        }
        reach *= 1.5;
    }
    for (int pass = 0; pass < 4; ++pass) {
        refine(-1e300, 1e300, FitTolerance);
    }
    // The phase as the first beat at or after time 0 would give it, which keeps it well away from huge numbers.
    grid.phase -= grid.period * std::floor(grid.phase / grid.period);
    return grid;
}

// How strong the onsets on the grid's lines are: the mean over the lines in [from, to] of the strongest onset
// within OnBeat of each (0 where there is none).
double salience(const std::vector<Onset>& onsets, Grid grid, double from, double to, double strengthCap)
{
    double sum = 0.0;
    int count = 0;
    auto next = onsets.begin();
    for (double k = std::ceil((from - grid.phase) / grid.period);; k += 1.0) {
        const double t = grid.phase + k * grid.period;
        if (t > to) {
            break;
        }
        while (next != onsets.end() && next->seconds < t - OnBeat) {
            ++next;
        }
        double best = 0.0;
        for (auto o = next; o != onsets.end() && o->seconds <= t + OnBeat; ++o) {
            const double v = std::min(o->strength, strengthCap);
            best = std::max(best, v * v);
        }
        sum += best;
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

// How near a level's salience one twice as fast must come to be the one counted (less a little for one three
// times as fast): a fast pulse needs more to be counted than one near a walking pace.
double fasterThreshold(double bpm)
{
    // Up to 110 bpm the faster level is counted as soon as its off lines carry onsets at all (a timpani on 1 and
    // 3 over pizzicato on every beat is counted in four); from 125 it takes off-beats nearly as strong as the
    // beats, and more again towards 240.
    struct Point {
        double bpm, share;
    };
    constexpr Point points[] = {{110.0, 0.53}, {125.0, 0.62}, {170.0, 0.62}, {240.0, 0.78}};
    if (bpm <= points[0].bpm) {
        return points[0].share;
    }
    for (std::size_t i = 1; i < std::size(points); ++i) {
        if (bpm <= points[i].bpm) {
            const double f = (bpm - points[i - 1].bpm) / (points[i].bpm - points[i - 1].bpm);
            return points[i - 1].share + f * (points[i].share - points[i - 1].share);
        }
    }
    return points[std::size(points) - 1].share;
}

BeatAnalysisResult analyse(const OnsetEnvelope& source, const Analysis& analysis)
{
    BeatAnalysisResult result;
    const std::vector<float>& flux = source.flux();
    const double framesPerSecond = 1.0 / source.frameSeconds();
    if (flux.size() < 8) {
        return result;
    }
    const std::vector<float> envelope = detrended(flux, framesPerSecond);
    analysis.check();
    const double loud = quantile(envelope, 0.99);
    const std::vector<Onset> onsets = pickOnsets(envelope, source, loud);
    analysis.report(0.1);
    if (onsets.size() < 8) {
        return result;
    }
    std::vector<float> strengths;
    strengths.reserve(onsets.size());
    for (const Onset& o : onsets) {
        strengths.push_back(static_cast<float>(o.strength));
    }
    const double strengthCap = quantile(strengths, 0.9);
    const double strongFloor = 0.25 * strengthCap;
    // A crash or a slam on one beat should not outweigh the rest.
    const double salienceCap = quantile(strengths, 0.98);
    // The music runs from its first strong onset to its last (an attack at sample 0 is timed a little before it).
    double musicStart = 0.0, musicEnd = 0.0;
    bool started = false;
    for (const Onset& o : onsets) {
        if (o.strength >= strongFloor) {
            if (!started) {
                musicStart = o.seconds;
                started = true;
            }
            musicEnd = o.seconds;
        }
    }
    if (musicEnd - musicStart < 2.0) {
        return result;
    }

    const auto maxLag =
        static_cast<std::size_t>(std::min<double>(flux.size() - 1, 4.0 * 60.0 / MinBpm * framesPerSecond));
    const std::vector<double> correlation = autocorrelation(envelope, maxLag, analysis);
    analysis.report(0.6);
    const double lag = combPeriod(correlation, framesPerSecond);
    if (lag <= 0.0) {
        return result;
    }

    // The busiest 8 s of the music, where the fit starts.
    double centre = 0.5 * (musicStart + musicEnd);
    {
        double best = -1.0;
        std::size_t from = 0, to = 0;
        double sum = 0.0;
        for (; from < onsets.size(); ++from) {
            while (to < onsets.size() && onsets[to].seconds < onsets[from].seconds + 8.0) {
                sum += std::min(onsets[to].strength, strengthCap);
                ++to;
            }
            if (sum > best) {
                best = sum;
                centre = onsets[from].seconds + 4.0;
            }
            sum -= std::min(onsets[from].strength, strengthCap);
        }
    }
    const double span = std::max(centre - musicStart, musicEnd - centre) + 1.0;
    const double combSeconds = lag / framesPerSecond;

    // The grid at the comb's period, and the levels of the same pulse: its halves, thirds and quarters, its
    // doubles, triples and quadruples (each at the phase of those lines that the onsets are strongest on), and
    // the pulses three to two and two to three against it.
    const Grid base = fitGrid(onsets, {combSeconds, 0.0}, false, centre, span, strengthCap, analysis);
    struct Level {
        Grid grid;
        double salience = 0.0;
    };
    std::vector<Level> levels;
    const double from = musicStart - OnBeat, to = musicEnd + OnBeat;
    for (const auto& [factor, phases] : {std::pair{0.25, 1},
                                         {1.0 / 3.0, 1},
                                         {0.5, 1},
                                         {2.0 / 3.0, 2},
                                         {1.0, 1},
                                         {1.5, 3},
                                         {2.0, 2},
                                         {3.0, 3},
                                         {4.0, 4}}) {
        const double period = base.period * factor;
        if (60.0 / period < MinBpm || 60.0 / period > MaxBpm) {
            continue;
        }
        // Fitted on its own too, which finds the phase where the comb's own grid went astray.
        const Grid own = fitGrid(onsets, {period, 0.0}, false, centre, span, strengthCap, analysis);
        Level best{own,
                   std::abs(own.period / period - 1.0) < 0.02 ? salience(onsets, own, from, to, salienceCap) : 0.0};
        for (int j = 0; j < phases; ++j) {
            const Grid g{period, base.phase + j * base.period};
            const double s = salience(onsets, g, from, to, salienceCap);
            if (s > best.salience) {
                best = {g, s};
            }
        }
        levels.push_back(best);
    }
    // A level's own fit can go astray where the onsets on its lines come late (the slow attack of strings and
    // horns) while a level twice or three times as fast or as slow, whose lines the same onsets fall on, is fitted
    // well: each level takes the best of the grids the related levels' fits give it, so that the levels are
    // compared on grids of the same quality.
    {
        const std::vector<Level> fitted = levels;
        for (Level& l : levels) {
            for (const Level& m : fitted) {
                for (const int n : {2, 3, 4}) {
                    if (std::abs(l.grid.period / m.grid.period - n) < 0.01 * n) {
                        // A slower level from a faster one's grid: every n-th line, from each of n places.
                        for (int j = 0; j < n; ++j) {
                            const Grid g{m.grid.period * n, m.grid.phase + j * m.grid.period};
                            const double s = salience(onsets, g, from, to, salienceCap);
                            if (s > l.salience) {
                                l = {g, s};
                            }
                        }
                    } else if (std::abs(m.grid.period / l.grid.period - n) < 0.01 * n) {
                        // A faster level from a slower one's grid: n lines to each of its beats.
                        const Grid g{m.grid.period / n, m.grid.phase};
                        const double s = salience(onsets, g, from, to, salienceCap);
                        if (s > l.salience) {
                            l = {g, s};
                        }
                    }
                }
            }
        }
    }
    analysis.report(0.8);
    if (levels.empty()) {
        return result;
    }
    // From the strongest level, step to a level twice or three times as fast while its lines are nearly as
    // strong: with nothing between the beats, the twice-as-fast level scores half, the thrice-as-fast a third.
    const Level* chosen = &levels.front();
    for (const Level& l : levels) {
        if (l.salience > chosen->salience) {
            chosen = &l;
        }
    }
    for (bool stepped = true; stepped;) {
        stepped = false;
        for (const Level& l : levels) {
            const double ratio = chosen->grid.period / l.grid.period;
            const double bpm = 60.0 / l.grid.period;
            const bool twice = std::abs(ratio - 2.0) < 0.01, thrice = std::abs(ratio - 3.0) < 0.01;
            if ((twice && l.salience >= fasterThreshold(bpm) * chosen->salience) ||
                (thrice && l.salience >= (fasterThreshold(bpm) - 0.12) * chosen->salience)) {
                chosen = &l;
                stepped = true;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return result;
    }
    // Refitted at its own level, with every onset on its lines; where the refit goes astray (its lines carry less
    // than the grid it started from), the grid it started from stands.
    Grid grid = fitGrid(onsets, chosen->grid, true, centre, span, strengthCap, analysis);
    if (salience(onsets, grid, from, to, salienceCap) < chosen->salience) {
        grid = chosen->grid;
        grid.phase -= grid.period * std::floor(grid.phase / grid.period);
    }
    analysis.report(0.9);

    const double bpm = 60.0 / grid.period;
    if (!(bpm >= MinBpm - 0.5 && bpm <= MaxBpm + 0.5)) {
        return result;
    }
    // The beats run from the first line with a strong onset on it to the last: a note that sounds on, or the
    // ringing of a last chord, counts no beats.
    const auto struck = [&](double k) {
        const double t = grid.phase + k * grid.period;
        auto o = std::lower_bound(onsets.begin(), onsets.end(), t - FitTolerance,
                                  [](const Onset& onset, double time) { return onset.seconds < time; });
        for (; o != onsets.end() && o->seconds <= t + FitTolerance; ++o) {
            if (o->strength >= strongFloor) {
                return true;
            }
        }
        return false;
    };
    double firstIndex = std::ceil((musicStart - FitTolerance - grid.phase) / grid.period);
    double lastIndex = std::floor((musicEnd + FitTolerance - grid.phase) / grid.period);
    while (firstIndex < lastIndex && !struck(firstIndex)) {
        firstIndex += 1.0;
    }
    // A chord that rings on after the last beat (a string section's bowing) has onsets of its own near the lines
    // after it, but none that stands out: the last beat is the last line whose onset is stronger than any between
    // it and the lines beside it.
    const auto standsOut = [&](double k) {
        const double t = grid.phase + k * grid.period;
        double on = 0.0, around = 0.0;
        for (auto o = std::lower_bound(onsets.begin(), onsets.end(), t - grid.period,
                                       [](const Onset&onset, double time) { return onset.seconds < time; });
             o != onsets.end() && o->seconds <= t + grid.period; ++o) {
            const double off = std::abs(o->seconds - t);
            if (off <= EndTolerance) {
                on = std::max(on, o->strength);
            } else if (off < grid.period - EndTolerance) {
                around = std::max(around, o->strength);
            }
        }
        return on >= strongFloor && on > StandsOut * around;
    };
    while (lastIndex > firstIndex && !standsOut(lastIndex)) {
        lastIndex -= 1.0;
    }
    if (lastIndex - firstIndex < 3.0) {
        return result;
    }
    std::vector<double> beats;
    for (double k = firstIndex; k <= lastIndex; k += 1.0) {
        beats.push_back(std::max(0.0, grid.phase + k * grid.period));
    }
    // The confidence: the share of the beats with an onset within OnBeat.
    std::size_t heard = 0;
    std::size_t next = 0;
    for (double beat : beats) {
        while (next < onsets.size() && onsets[next].seconds < beat - OnBeat) {
            ++next;
        }
        if (next < onsets.size() && onsets[next].seconds <= beat + OnBeat) {
            ++heard;
        }
    }
    const double confidence = static_cast<double>(heard) / static_cast<double>(beats.size());
    // What onsets at random, as many a second as this music has, would give.
    const double spanSeconds = std::max(1.0, musicEnd - musicStart);
    const double density = static_cast<double>(onsets.size()) / spanSeconds;
    const double chance = 1.0 - std::exp(-density * 2.0 * OnBeat);
    const double aboveChance = chance < 1.0 ? (confidence - chance) / (1.0 - chance) : 0.0;
    // How much stronger the onsets on the beats are than those at the eighths between the subdivisions a
    // beat is commonly divided in (halves, thirds, quarters): in music, several times; in noise, not at all.
    double between = 0.0;
    for (const double place : {0.125, 0.375, 0.625, 0.875}) {
        between += salience(onsets, {grid.period, grid.phase + place * grid.period}, musicStart, musicEnd, salienceCap);
    }
    const double onBeats = salience(onsets, grid, musicStart - OnBeat, musicEnd + OnBeat, salienceCap);
    const double contrast = onBeats > 0.0 ? 1.0 - between / 4.0 / onBeats : 0.0;
    if (confidence < SteadyConfidence || aboveChance < SteadyAboveChance || contrast < SteadyContrast) {
        return result;
    }
    result.steady = true;
    result.bpm = bpm;
    result.firstBeatSeconds = beats.front();
    result.beatSeconds = std::move(beats);
    result.confidence = confidence;
    return result;
}

} // namespace

BeatAnalyser::BeatAnalyser(double sampleRate)
    : sampleRate_(sampleRate), envelope_(std::make_unique<OnsetEnvelope>(sampleRate))
{
}

BeatAnalyser::~BeatAnalyser() = default;

void BeatAnalyser::feed(std::span<const float> monoSamples)
{
    if (finished_) {
        return;
    }
    samplesFed_ += static_cast<std::int64_t>(monoSamples.size());
    envelope_->feed(monoSamples);
}

double BeatAnalyser::secondsFed() const
{
    return sampleRate_ > 0.0 ? static_cast<double>(samplesFed_) / sampleRate_ : 0.0;
}

BeatAnalysisResult BeatAnalyser::finish(const std::atomic<bool>* cancel, std::function<void(double)> progress)
{
    finished_ = true;
    const Analysis analysis{cancel, &progress};
    BeatAnalysisResult result;
    try {
        result = analyse(*envelope_, analysis);
    } catch (const Cancelled&) {
        return {};
    }
    analysis.report(1.0);
    return result;
}

} // namespace tickwright
