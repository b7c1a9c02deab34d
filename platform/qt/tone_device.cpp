#include "platform/qt/tone_device.h"

#include <chrono>
#include <thread>

namespace tickwright {

void holdFor(int32_t durationMs)
{
    if (durationMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    }
}

namespace {

// Until the sound card is driven, tones are silent but keep their length.
class SilentToneDevice : public ToneDevice {
public:
    bool play(int32_t, int32_t durationMs) override
    {
        holdFor(durationMs);
        return true;
    }
};

} // namespace

std::unique_ptr<ToneDevice> makeSystemToneDevice()
{
    return std::make_unique<SilentToneDevice>();
}

} // namespace tickwright
