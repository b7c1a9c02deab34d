// SPDX-License-Identifier: MIT
#include "tempo/beat_detection/beat_analysis.h"

namespace tickwright {

class OnsetEnvelope {};

BeatAnalyser::BeatAnalyser(double sampleRate) : sampleRate_(sampleRate), envelope_(std::make_unique<OnsetEnvelope>()) {}

BeatAnalyser::~BeatAnalyser() = default;

void BeatAnalyser::feed(std::span<const float> monoSamples)
{
    if (!finished_) {
        samplesFed_ += static_cast<std::int64_t>(monoSamples.size());
    }
}

double BeatAnalyser::secondsFed() const
{
    return sampleRate_ > 0.0 ? static_cast<double>(samplesFed_) / sampleRate_ : 0.0;
}

BeatAnalysisResult BeatAnalyser::finish(const std::atomic<bool>* /*cancel*/, std::function<void(double)> progress)
{
    finished_ = true;
    if (progress) {
        progress(1.0);
    }
    return {};
}

} // namespace tickwright
