// SPDX-License-Identifier: MIT
//
// Plays the WASAPI tone stream as the tone thread does and prints what it measured: one stream fed without a break,
// silence with a 730 Hz tone of 42 ms every half second, each tone at an exact frame counted in frames written. What
// the device played is checked from outside (a recording of the sound server's sink): the tones' onsets must lie
// exactly half a second of frames apart.
//
// Built with the cross compiler alone (no Qt):
//     x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Wpedantic -I. -static
//         tests/windows/wasapi_stream_probe.cpp platform/sound/wasapi_tone_stream.cpp platform/sound/wasapi_parts.cpp
//         -o wasapi_stream_probe.exe -lole32 -lavrt -lwinmm
// (one line), from the top of the tree, and run under Wine with a PulseAudio of its own by
// tests/windows/wasapi_probe.py, which also records and analyses the sink. By hand:
//     wine wasapi_stream_probe.exe [--seconds S] [--reopen-for S] [--open-only]
// --reopen-for tries again, for up to S seconds, when open() gave nothing or a stream was lost, as the tone thread
// does.
//
// Lines "figure: ..." are measurements; "event: ..." are things that happened (a stall, a lost device). The exit
// code is 0 when every frame was written, 2 when open() gave nothing, 3 when the device was lost (and not opened
// again), 4 when it stalled.

#include "platform/sound/wasapi_tone_stream.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first, for the headers below.
#include <algorithm>
#include <avrt.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

using tickwright::ToneStream;
using tickwright::WasapiToneStream;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ToneHz = 730;
constexpr int ToneMs = 42;
// The first tone comes after this much silence: a stream's first frames can be clipped while the server starts it.
constexpr int LeadMs = 100;
// The tone thread's own bound on a wait; past it with no room the device has stalled.
constexpr auto WaitTimeout = std::chrono::milliseconds(100);

double msSince(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double cpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return -1.0;
    }
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}

bool toneStarts(int64_t frame, int rate)
{
    const int64_t lead = int64_t{rate} * LeadMs / 1000;
    return frame >= lead && (frame - lead) % (rate / 2) == 0;
}

// The stream's frame `frame`: a tone at every half second from the lead on, silence between.
int16_t sampleAt(int64_t frame, int rate)
{
    const int64_t lead = int64_t{rate} * LeadMs / 1000;
    if (frame < lead) {
        return 0;
    }
    const int64_t inTone = (frame - lead) % (rate / 2);
    if (inTone >= int64_t{rate} * ToneMs / 1000) {
        return 0;
    }
    const double phase = 2.0 * std::numbers::pi * ToneHz * static_cast<double>(inTone) / rate;
    return static_cast<int16_t>(std::lround(16384.0 * std::sin(phase)));
}

std::string failure(const WasapiToneStream& stream)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s: HRESULT 0x%08lx", stream.lastFailedCall(),
                  static_cast<unsigned long>(stream.lastFailure()));
    return text;
}

struct Readings {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    void print(const char* what) const
    {
        if (values.empty()) {
            std::printf("figure: %s: no readings\n", what);
            return;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::printf("figure: %s: min %.2f median %.2f max %.2f (%zu readings)\n", what, sorted.front(),
                    sorted[sorted.size() / 2], sorted.back(), sorted.size());
    }
};

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3.0;
    bool openOnly = false;
    double reopenFor = 0.0;
    for (int n = 1; n < argc; ++n) {
        if (std::strcmp(argv[n], "--seconds") == 0 && n + 1 < argc) {
            seconds = std::atof(argv[++n]);
        } else if (std::strcmp(argv[n], "--reopen-for") == 0 && n + 1 < argc) {
            reopenFor = std::atof(argv[++n]);
        } else if (std::strcmp(argv[n], "--open-only") == 0) {
            openOnly = true;
        } else {
            std::fprintf(stderr, "usage: wasapi_stream_probe [--seconds S] [--reopen-for S] [--open-only]\n");
            return 1;
        }
    }
    // Unbuffered: a runner reads the events as they come, and the C runtime of Windows buffers a "line-buffered"
    // stream fully.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    // Whether this system schedules a thread as "Pro Audio" (the stream asks it; without it the stream plays on).
    DWORD taskIndex = 0;
    if (const HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex)) {
        std::printf("figure: Pro Audio scheduling: given (task index %lu)\n", taskIndex);
        AvRevertMmThreadCharacteristics(task);
    } else {
        std::printf("figure: Pro Audio scheduling: refused (error %lu)\n", GetLastError());
    }

    WasapiToneStream stream;
    const auto openBegan = Clock::now();
    std::optional<int> opened = stream.open();
    std::printf("figure: open() took %.1f ms\n", msSince(openBegan));
    if (!opened) {
        std::printf("event: open() gave nothing (%s)\n", failure(stream).c_str());
        // As the tone thread does at each tone while there is no device.
        while (!opened && msSince(openBegan) < reopenFor * 1000.0) {
            Sleep(250);
            opened = stream.open();
        }
        if (!opened) {
            return 2;
        }
        std::printf("event: opened %.0f ms after the first try\n", msSince(openBegan));
    }
    const int rate = *opened;
    const auto toMs = [rate](int64_t frames) { return static_cast<double>(frames) * 1000.0 / rate; };
    std::printf("figure: rate %d Hz, buffer %lld frames (%.1f ms), period %lld frames (%.1f ms)\n", rate,
                static_cast<long long>(stream.bufferFrames()), toMs(stream.bufferFrames()),
                static_cast<long long>(stream.periodFrames()), toMs(stream.periodFrames()));
    if (openOnly) {
        stream.close();
        return 0;
    }

    const int64_t total = static_cast<int64_t>(seconds * rate);
    std::vector<int16_t> block(static_cast<size_t>(stream.bufferFrames()));
    int64_t written = 0;
    int restarts = 0;
    int stalls = 0;
    bool waitedOut = false;
    int exitCode = 0;
    double longestWaitMs = 0.0;
    double longestSpaceMs = 0.0;
    Readings delays;  // delay(), ms
    Readings padding; // what space() said was queued, ms
    Readings writes;  // frames a write took
    const double cpuBefore = cpuSeconds();
    const auto began = Clock::now();
    const auto giveUp =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + 3.0 + reopenFor));
    // As the tone thread does with a stream that was lost: close it, and open one again until it opens.
    const auto reopen = [&]() {
        stream.close();
        const auto lost = Clock::now();
        while (msSince(lost) < reopenFor * 1000.0) {
            if (const std::optional<int> again = stream.open()) {
                std::printf("event: opened again %.0f ms after the loss, rate %d Hz\n", msSince(lost), *again);
                return *again == rate;
            }
            Sleep(250);
        }
        std::printf("event: not opened again in %.1f s (%s)\n", reopenFor, failure(stream).c_str());
        return false;
    };
    int losses = 0;
    while (written < total) {
        if (Clock::now() > giveUp) {
            std::printf("event: gave up at %.0f ms with %lld frames not written\n", msSince(began),
                        static_cast<long long>(total - written));
            break;
        }
        const auto asked = Clock::now();
        const ToneStream::Space space = stream.space();
        longestSpaceMs = std::max(longestSpaceMs, msSince(asked));
        if (space.lost) {
            std::printf("event: lost at %.0f ms (%s)\n", msSince(began), failure(stream).c_str());
            ++losses;
            if (reopenFor > 0.0 && reopen()) {
                continue;
            }
            exitCode = 3;
            break;
        }
        if (space.restarted) {
            ++restarts;
            std::printf("event: restarted before frame %lld (%.0f ms)\n", static_cast<long long>(written),
                        msSince(began));
        }
        // A wait that timed out with no room after it: the device has stopped taking frames. (The room is the
        // next space()'s, so that no restart it reports is missed.)
        if (waitedOut && space.frames == 0) {
            ++stalls;
            if (stalls == 1 || stalls % 10 == 0) {
                std::printf("event: stalled at %.0f ms: waitWritable() timed out (%d so far)\n", msSince(began),
                            stalls);
            }
        }
        waitedOut = false;
        if (space.frames < stream.periodFrames()) {
            const auto waited = Clock::now();
            stream.waitWritable(WaitTimeout);
            const double took = msSince(waited);
            longestWaitMs = std::max(longestWaitMs, took);
            waitedOut = took >= 0.9 * static_cast<double>(WaitTimeout.count());
            continue;
        }
        padding.add(toMs(stream.bufferFrames() - space.frames));
        const int64_t count = std::min(space.frames, total - written);
        for (int64_t n = 0; n < count; ++n) {
            block[static_cast<size_t>(n)] = sampleAt(written + n, rate);
        }
        // When each tone should sound by delay(), for a runner that sees when it does.
        const std::optional<int64_t> before = stream.delay();
        for (int64_t n = 0; n < count; ++n) {
            if (toneStarts(written + n, rate)) {
                if (before) {
                    std::printf("event: tone at frame %lld written, to sound in %.1f ms\n",
                                static_cast<long long>(written + n), toMs(*before + n));
                } else {
                    std::printf("event: tone at frame %lld written, before the stream started\n",
                                static_cast<long long>(written + n));
                }
            }
        }
        if (!stream.write(block.data(), count)) {
            std::printf("event: write() failed at %.0f ms (%s)\n", msSince(began), failure(stream).c_str());
            ++losses;
            if (reopenFor > 0.0 && reopen()) {
                continue;
            }
            exitCode = 3;
            break;
        }
        if (written == 0) {
            std::printf("event: playing\n"); // a runner that stops the sound server mid-play waits for this
        }
        written += count;
        writes.add(static_cast<double>(count));
        if (const std::optional<int64_t> delay = stream.delay()) {
            delays.add(toMs(*delay));
        }
    }
    const double playedMs = msSince(began);
    // What is queued plays out before the close, so that the last tone is heard whole.
    for (int n = 0; n < 50 && exitCode == 0; ++n) {
        const std::optional<int64_t> left = stream.delay();
        if (!left || *left == 0) {
            break;
        }
        stream.waitWritable(std::chrono::milliseconds(20));
    }
    const auto closing = Clock::now();
    stream.close();
    std::printf("figure: close() took %.1f ms\n", msSince(closing));
    const double cpu = cpuSeconds() - cpuBefore;

    std::printf("figure: wrote %lld of %lld frames in %.0f ms\n", static_cast<long long>(written),
                static_cast<long long>(total), playedMs);
    delays.print("delay() after a write, ms");
    padding.print("queued before a write (buffer less space), ms");
    writes.print("frames per write");
    std::printf("figure: longest space() %.3f ms, longest waitWritable() %.1f ms\n", longestSpaceMs, longestWaitMs);
    std::printf("figure: CPU %.3f s over %.1f s played (%.2f%%)\n", cpu, playedMs / 1000.0,
                100.0 * cpu * 1000.0 / playedMs);
    std::printf("figure: restarted %d times, stalled %d times, lost %d times\n", restarts, stalls, losses);
    if (exitCode == 0 && stalls > 0) {
        exitCode = 4;
    }
    return exitCode;
}
