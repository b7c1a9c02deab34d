// SPDX-License-Identifier: MIT
// The processor's share that playing a soundtrack takes: the tone thread reading a 4-minute track a block at a time,
// turning it to the stream's 48 kHz and mixing a tone on every beat, into a scripted stream that plays its frames on
// the steady clock as a sound card does. Prints the share of one core over ten seconds of playing, for a WAV and,
// where the ffmpeg tool is installed, an MP3 of the same track. The window's playhead is not counted: it draws a
// few columns 25 times a second.
//
//     soundtrack_play_bench [SECONDS]

#include "platform/fake/scripted_tone_stream.h"
#include "platform/media/sound_file_reader.h"
#include "platform/sound/tone_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace tickwright;

namespace {

constexpr int Rate = 44100;
constexpr double TrackSeconds = 240.0;
constexpr double Bpm = 120.0;

// A 16-bit stereo WAV of a beat of decaying 3 kHz bursts over a low hum.
bool writeTrack(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const auto frames = static_cast<uint32_t>(TrackSeconds * Rate);
    const uint32_t bytes = frames * 4;
    const auto put32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF");
    put32(36 + bytes);
    file.write("WAVEfmt ");
    put32(16);
    put16(1);
    put16(2);
    put32(Rate);
    put32(Rate * 4);
    put16(4);
    put16(16);
    file.write("data");
    put32(bytes);
    std::vector<int16_t> block;
    const double beat = 60.0 / Bpm * Rate;
    for (uint32_t f = 0; f < frames; ++f) {
        const double since = std::fmod(f, beat) / Rate;
        const double v = 0.6 * std::sin(2 * M_PI * 3000 * since) * std::exp(-since / 0.004) +
                         0.1 * std::sin(2 * M_PI * 110 * f / Rate);
        const auto s = static_cast<int16_t>(std::lround(v * 32767));
        block.push_back(s);
        block.push_back(s);
        if (block.size() >= 8192) {
            file.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size() * 2));
            block.clear();
        }
    }
    file.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size() * 2));
    return true;
}

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The processor's share over `seconds` of steady playing, after the first second that opens the reader and fills
// the stream: its processor seconds and the wall seconds they were spent in.
struct Share {
    double cpu = 0.0;
    double wall = 0.0;
    double percent() const { return 100.0 * cpu / wall; }
};

Share steadyShare(double seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpuFrom = processSeconds();
    const auto wallFrom = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return {processSeconds() - cpuFrom,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count()};
}

void measure(const char* name, const QString& path, double seconds)
{
    auto device = std::make_shared<ScriptedToneStream::Device>();
    device->bufferFrames = 4800; // 100 ms, as a sound server's stream
    device->periodFrames = 1024;
    ToneThread thread(std::make_unique<ScriptedToneStream>(device));
    if (path.isEmpty()) {
        // The metronome alone in the same stream, for comparison: what the stream costs without a track.
        BeatRun run;
        run.loop = 1;
        run.beatSeconds = 60.0 / Bpm;
        run.durationMs = 42;
        run.accentHz = 730;
        run.plainHz = 730;
        thread.hold();
        thread.play({{run}});
        const Share share = steadyShare(seconds);
        std::printf("%-4s  %.2f %% of a core while the metronome plays, no track (%.2f s of processor in %.1f s)\n",
                    name, share.percent(), share.cpu, share.wall);
        thread.play({});
        thread.release();
        return;
    }
    TrackPlay play;
    play.reader = [] { return makeSystemSoundFileReader(); };
    play.path = path;
    play.fromFrame = 0;
    for (double t = 0.0; t < TrackSeconds; t += 60.0 / Bpm) {
        play.tones.push_back({std::llround(t * Rate), 730, 42});
    }
    thread.playTrack(play);
    const Share share = steadyShare(seconds);
    const std::optional<TrackHeard> heard = thread.trackHeard();
    std::printf("%-4s  %.2f %% of a core while the track plays (%.2f s of processor in %.1f s), heard at %.1f s\n",
                name, share.percent(), share.cpu, share.wall, heard ? heard->frameAt(heard->moment) / Rate : -1.0);
    size_t frames = 0;
    {
        const std::scoped_lock lock(device->mutex);
        frames = device->frames.size();
    }
    std::printf("      %zu frames written to the stream\n", frames);
    thread.stopTrack();

    // Played from near its end, the track is read past its first 230 seconds first.
    play.fromFrame = static_cast<int64_t>(230.0 * Rate);
    const auto asked = std::chrono::steady_clock::now();
    thread.playTrack(play);
    for (;;) {
        const std::optional<TrackHeard> at = thread.trackHeard();
        if (!at || at->framesPerSecond > 0.0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("      played from 3:50 heard %.2f s after Play\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    thread.stopTrack();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    QTemporaryDir folder;
    const QString wav = QDir(folder.path()).filePath(QStringLiteral("track.wav"));
    if (!writeTrack(wav)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(wav));
        return 1;
    }
    std::printf("A 4-minute 44.1 kHz stereo track at %.0f bpm, played into a 48 kHz stream with a tone on every beat\n",
                Bpm);
    measure("-", QString(), seconds);
    measure("WAV", wav, seconds);
    const QString mp3 = QDir(folder.path()).filePath(QStringLiteral("track.mp3"));
    if (QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                           QStringLiteral("-b:a"), QStringLiteral("192k"), mp3}) == 0) {
        measure("MP3", mp3, seconds);
    } else {
        std::printf("MP3   not measured: the ffmpeg tool is not installed\n");
    }
    return 0;
}
