// SPDX-License-Identifier: MIT
#include "tempo/beat_detection/onset_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace tickwright {

namespace {

// Where the log compression bends: magnitudes of a full-scale sine are 1, so quieter parts than about -60 dB
// count little, and a loud and a soft attack both stand out.
constexpr float LogKnee = 1000.0f;
// Where in its window an attack stands, as a share of the window counted back from its end, when the flux rises
// most: measured on clicks and on rendered piano, bass and drums.
constexpr double AttackPlace = 0.40;

// ln(y) for y >= 1, to about 1e-5: the exponent from the float's bits, and the series of ln((1 + s) / (1 - s))
// for the mantissa. The flux needs no more, and std::log1p for every bin of every frame took most of the time.
float logAtLeastOne(float y)
{
    std::uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127;
    bits = (bits & 0x7fffffu) | 0x3f800000u;
    float mantissa;
    std::memcpy(&mantissa, &bits, sizeof mantissa);
    const float s = (mantissa - 1.0f) / (mantissa + 1.0f);
    const float s2 = s * s;
    const float series = 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 / 9.0f))));
    return static_cast<float>(exponent) * 0.69314718f + series;
}

} // namespace

OnsetEnvelope::OnsetEnvelope(double sampleRate)
{
    const double rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 44100.0;
    decimation_ = std::max(1, static_cast<int>(std::floor(rate / 11025.0)));
    rate_ = rate / decimation_;
    const int power = static_cast<int>(std::lround(std::log2(rate_ * 0.023)));
    size_ = 1 << std::clamp(power, 7, 12);
    hop_ = size_ / 4;
    ring_.assign(size_, 0.0f);
    window_.resize(size_);
    for (int i = 0; i < size_; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / size_));
    }
    const int half = size_ / 2;
    previous_.assign(half + 1, 0.0f);
    levels_.assign(half + 1, 0.0f);
    work_.assign(2 * half + 2, 0.0f);
    cosines_.resize(half / 2);
    sines_.resize(half / 2);
    for (int k = 0; k < half / 2; ++k) {
        cosines_[k] = static_cast<float>(std::cos(2.0 * std::numbers::pi * k / half));
        sines_[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * k / half));
    }
    realCosines_.resize(half + 1);
    realSines_.resize(half + 1);
    for (int k = 0; k <= half; ++k) {
        realCosines_[k] = static_cast<float>(std::cos(2.0 * std::numbers::pi * k / size_));
        realSines_[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * k / size_));
    }
    reversed_.resize(half);
    int bits = 0;
    while ((1 << bits) < half) {
        ++bits;
    }
    for (int i = 0; i < half; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) {
            r |= ((i >> b) & 1) << (bits - 1 - b);
        }
        reversed_[i] = r;
    }
}

void OnsetEnvelope::feed(std::span<const float> samples)
{
    if (decimation_ == 1) {
        for (float s : samples) {
            addInternal(std::isfinite(s) ? s : 0.0f);
        }
        return;
    }
    for (float s : samples) {
        sum_ += std::isfinite(s) ? s : 0.0f;
        if (++summed_ == decimation_) {
            addInternal(sum_ / static_cast<float>(decimation_));
            sum_ = 0.0f;
            summed_ = 0;
        }
    }
}

double OnsetEnvelope::onsetSeconds(double frame) const
{
    // The averaging delays each internal sample by half its run of input samples.
    const double averagingDelay = 0.5 * (decimation_ - 1) / (rate_ * decimation_);
    return ((frame + 1.0) * hop_ - AttackPlace * size_) / rate_ - averagingDelay;
}

void OnsetEnvelope::addInternal(float sample)
{
    ring_[static_cast<std::size_t>(written_) & static_cast<std::size_t>(size_ - 1)] = sample;
    ++written_;
    if (++sinceFrame_ == hop_) {
        sinceFrame_ = 0;
        analyseFrame();
    }
}

void OnsetEnvelope::analyseFrame()
{
    // The real window as size_ / 2 complex points (even samples real, odd imaginary), in bit-reversed order, then
    // one complex transform and the turn that parts it into the real spectrum's bins 0..size_ / 2.
    const int half = size_ / 2;
    const auto mask = static_cast<std::size_t>(size_ - 1);
    const auto oldest = static_cast<std::size_t>(written_) & mask;
    float* re = work_.data();
    float* im = work_.data() + half + 1;
    for (int j = 0; j < half; ++j) {
        const std::size_t a = (oldest + 2 * j) & mask;
        const std::size_t b = (oldest + 2 * j + 1) & mask;
        const int to = reversed_[j];
        re[to] = ring_[a] * window_[2 * j];
        im[to] = ring_[b] * window_[2 * j + 1];
    }
    for (int length = 2; length <= half; length <<= 1) {
        const int step = half / length;
        const int middle = length / 2;
        for (int start = 0; start < half; start += length) {
            for (int j = 0; j < middle; ++j) {
                const float wr = cosines_[j * step];
                const float wi = -sines_[j * step];
                const int p = start + j;
                const int q = p + middle;
                const float vr = re[q] * wr - im[q] * wi;
                const float vi = re[q] * wi + im[q] * wr;
                re[q] = re[p] - vr;
                im[q] = im[p] - vi;
                re[p] += vr;
                im[p] += vi;
            }
        }
    }
    const float scale = 4.0f / static_cast<float>(size_); // a full-scale sine's peak bin comes out near 1
    for (int k = 1; k < half; ++k) {
        const float zr = re[k], zi = im[k];
        const float cr = re[half - k], ci = -im[half - k];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        // (z - c) / 2i
        const float orr = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
        const float tr = realCosines_[k], ti = -realSines_[k];
        const float xr = er + orr * tr - oi * ti;
        const float xi = ei + orr * ti + oi * tr;
        levels_[k] = logAtLeastOne(1.0f + LogKnee * std::sqrt(xr * xr + xi * xi) * scale);
    }
    // Each bin's rise over the largest of its neighbours in the frame before: a sound that glides (vibrato, a
    // voice) moves between neighbouring bins and rises in none, where an attack rises in all.
    float rise = 0.0f;
    for (int k = 1; k < half; ++k) {
        const float before = std::max({previous_[k - 1], previous_[k], previous_[k + 1]});
        rise += std::max(0.0f, levels_[k] - before);
    }
    std::swap(previous_, levels_);
    flux_.push_back(rise);
}

} // namespace tickwright
