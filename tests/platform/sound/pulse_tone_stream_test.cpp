// SPDX-License-Identifier: MIT
// The tone stream through a PulseAudio server of the test's own (a null sink, its socket in a private runtime
// folder), and the system's stream that falls back to ALSA's "default" PCM, here a file, where no server runs.

#include "platform/sound/pulse_tone_stream.h"
#include "platform/sound/tone_thread.h"
#include "tests/platform/sound/alsa_test_home.h"

#include <QRegularExpression>
#include <QString>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace tickwright {

std::string test::asoundrcFor(const std::filesystem::path& home)
{
    return test::fileAsoundrc(home / "alsa.raw");
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (const size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
            output.append(buffer.data(), got);
        }
        pclose(pipe);
    }
    return output;
}

bool found(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A PulseAudio of the test's own, as the user of the test: one null sink, and the volumes it keeps per stream.
class PrivateServer {
public:
    ~PrivateServer() { kill(SIGKILL); }

    void start()
    {
        const std::string log = (test::testHome() / "pulseaudio.log").string();
        std::vector<std::string> words = {"pulseaudio",
                                          "--daemonize=no",
                                          "-n",
                                          "--load=module-null-sink rate=48000 channels=1",
                                          "--load=module-native-protocol-unix",
                                          "--load=module-stream-restore",
                                          "--exit-idle-time=-1",
                                          "--use-pid-file=no",
                                          "--log-target=file:" + log};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), environ), 0);
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (std::system("pactl info >/dev/null 2>&1") != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the private PulseAudio does not answer";
            std::this_thread::sleep_for(50ms);
        }
    }

    void kill(int signal)
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            ::kill(m_pid, signal);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    void pause() { ::kill(m_pid, SIGSTOP); }
    void goOn() { ::kill(m_pid, SIGCONT); }

private:
    pid_t m_pid = 0;
};

// What `pactl list sink-inputs` says of each playback stream on the server.
std::vector<std::string> sinkInputs()
{
    std::vector<std::string> inputs;
    const std::string all = run("pactl list sink-inputs");
    size_t at = all.find("Sink Input #");
    while (at != std::string::npos) {
        const size_t next = all.find("Sink Input #", at + 1);
        inputs.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return inputs;
}

// The frames of silence that fill what the stream takes now.
int64_t fill(ToneStream& stream)
{
    const ToneStream::Space space = stream.space();
    const std::vector<int16_t> silence(static_cast<size_t>(std::max<int64_t>(space.frames, 0)));
    return space.frames > 0 ? stream.write(silence.data(), space.frames) : 0;
}

// Fills the stream and waits for room, until `done` holds or `limit` passes.
template <typename Done> bool playUntil(ToneStream& stream, std::chrono::milliseconds limit, Done done)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        fill(stream);
        stream.waitWritable(std::chrono::microseconds(stream.periodFrames() * 1000000 / 48000) + 1ms);
    }
    return true;
}

// A null sink just started takes its frames in blocks of up to two seconds before it runs at the latency its
// streams ask for: a stream's first frames may wait that long to play.
constexpr std::chrono::milliseconds SinkSettles{3000};

class PulseToneStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The server's socket, the client's configuration and the stored volumes are the test's own; no server is
        // started for the test but its own.
        const fs::path runtime = test::testHome() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::ofstream(test::testHome() / "client.conf") << "autospawn = no\n";
        setenv("PULSE_CLIENTCONFIG", (test::testHome() / "client.conf").c_str(), 1);
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_PROP");
    }

    void SetUp() override
    {
        if (!found("pulseaudio") || !found("pactl")) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << "pulseaudio and pactl are needed (tools/install-deps build test-audio)";
            }
            GTEST_SKIP() << "needs pulseaudio and pactl (pulseaudio-utils)";
        }
    }

    PrivateServer server;
};

TEST_F(PulseToneStreamTest, PlaysUnderItsNamesTellsItsDelayAndGoesOnClose)
{
    server.start();
    PulseToneStream stream;
    stream.prepare();
    EXPECT_TRUE(stream.serverAnswered());
    EXPECT_TRUE(sinkInputs().empty()) << "a stream before open()";
    ASSERT_EQ(stream.open(), 48000);
    EXPECT_GT(stream.periodFrames(), 0);
    EXPECT_GE(stream.bufferFrames(), 2 * stream.periodFrames());
    EXPECT_FALSE(stream.delay()) << "a delay before the stream started";

    const std::vector<std::string> inputs = sinkInputs();
    ASSERT_EQ(inputs.size(), 1U);
    for (const char* property : {R"(application.name = "Tickwright")", R"(application.icon_name = "tickwright")",
                                 R"(application.id = "org.example.tickwright")", R"(media.role = "production")",
                                 R"(media.name = "Metronome")"}) {
        EXPECT_NE(inputs.front().find(property), std::string::npos) << property << " in\n" << inputs.front();
    }

    // Once written to, the stream tells its delay within a round trip or two, and it falls at the stream's rate
    // while nothing more is written: the next frame sounds that much sooner.
    std::optional<int64_t> before;
    ASSERT_TRUE(playUntil(stream, SinkSettles, [&] { return (before = stream.delay()).has_value(); }));
    // What the stream holds when full, the sink's part included, is no more than it says it buffers: the tone thread
    // paces its writes by that.
    const auto playing = std::chrono::steady_clock::now();
    playUntil(stream, 1s, [&] { return std::chrono::steady_clock::now() - playing > 300ms; });
    fill(stream);
    before = stream.delay();
    ASSERT_TRUE(before);
    EXPECT_GT(*before, 0);
    EXPECT_LE(*before, stream.bufferFrames());
    const auto readAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
    const std::optional<int64_t> after = stream.delay();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - readAt).count();
    ASSERT_TRUE(after);
    EXPECT_NEAR(static_cast<double>(*before - *after), waited * 48000, 96.0) << "more than 2 ms off";

    stream.close();
    const auto closed = std::chrono::steady_clock::now();
    while (!sinkInputs().empty() && std::chrono::steady_clock::now() - closed < 2s) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(sinkInputs().empty()) << "the stream stayed on the server after close()";
}

// The sink runs at the latency the stream asks of it, and it asks for no less than 1024 frames: a sound server that
// runs its whole graph at the least latency a stream asks for (PipeWire) misses cycles at a few milliseconds on a
// busy machine, and whole blocks are heard late.
TEST_F(PulseToneStreamTest, TheSinkRunsAtNoLessThanAThousandFramesWhileTheStreamPlays)
{
    server.start();
    PulseToneStream stream;
    ASSERT_TRUE(stream.open());
    ASSERT_TRUE(playUntil(stream, SinkSettles, [&] { return stream.delay().has_value(); }));
    const QRegularExpression configured(QStringLiteral(R"(\n\s*Latency: \d+ usec, configured (\d+) usec)"));
    const std::string sinks = run("pactl list sinks");
    const QRegularExpressionMatch match = configured.match(QString::fromStdString(sinks));
    ASSERT_TRUE(match.hasMatch()) << sinks;
    const int sinkUs = match.captured(1).toInt();
    EXPECT_GE(sinkUs, 1024 * 1000000 / 48000 - 1) << sinks;
}

// The server keeps the volume the user gave the stream in the desktop's volume control for the next stream.
TEST_F(PulseToneStreamTest, TheNextStreamHasTheVolumeTheUserGaveTheLast)
{
    server.start();
    PulseToneStream stream;
    ASSERT_TRUE(stream.open());
    std::vector<std::string> inputs = sinkInputs();
    ASSERT_EQ(inputs.size(), 1U);
    const std::string index = inputs.front().substr(std::string("Sink Input #").size(),
                                                    inputs.front().find('\n') - std::string("Sink Input #").size());
    ASSERT_EQ(std::system(("pactl set-sink-input-volume " + index + " 40%").c_str()), 0);
    stream.close();
    ASSERT_TRUE(stream.open());
    inputs = sinkInputs();
    ASSERT_EQ(inputs.size(), 1U);
    const QRegularExpression volume(QStringLiteral(R"(\n\s*Volume:[^\n]*/\s+40%)"));
    EXPECT_TRUE(volume.match(QString::fromStdString(inputs.front())).hasMatch()) << inputs.front();
}

// A rewind takes back what the stream holds beyond what the sink has rendered, and the delay falls by as much at
// once: the next frame written is heard in the place of the first one taken back, so that the tone thread's count
// of frames written stays the stream's clock. The room it gives is what was taken back.
TEST_F(PulseToneStreamTest, ARewindTakesBackAllButWhatTheSinkHoldsAndTheDelayFallsByIt)
{
    server.start();
    PulseToneStream stream;
    ASSERT_TRUE(stream.open());
    ASSERT_TRUE(playUntil(stream, SinkSettles, [&] { return stream.delay().has_value(); }));
    const auto playing = std::chrono::steady_clock::now();
    playUntil(stream, 1s, [&] { return std::chrono::steady_clock::now() - playing > 300ms; });
    fill(stream);
    const std::optional<int64_t> before = stream.delay();
    const auto readAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(before);
    const int64_t taken = stream.rewind(*before);
    const std::optional<int64_t> after = stream.delay();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - readAt).count();
    ASSERT_TRUE(after);
    EXPECT_GT(taken, *before / 2) << "of " << *before << " unheard";
    EXPECT_LT(taken, *before) << "the sink's part stays";
    EXPECT_GT(*after, 0);
    EXPECT_NEAR(static_cast<double>(*before - taken - *after), waited * 48000, 96.0) << "more than 2 ms off";
    EXPECT_GE(stream.space().frames, taken);
    EXPECT_LE(stream.rewind(*before), 96) << "nothing but what played meanwhile is left to take back";

    // Written again, the frames taken back count as they did before.
    const std::vector<int16_t> silence(static_cast<size_t>(taken));
    ASSERT_EQ(stream.write(silence.data(), taken), taken);
    const std::optional<int64_t> again = stream.delay();
    ASSERT_TRUE(again);
    EXPECT_NEAR(static_cast<double>(*again - *after), static_cast<double>(taken), 96.0 + 5e-3 * 48000);
}

TEST_F(PulseToneStreamTest, RunningDryIsToldOnceAsARestart)
{
    server.start();
    PulseToneStream stream;
    ASSERT_TRUE(stream.open());
    ASSERT_TRUE(playUntil(stream, SinkSettles, [&] { return stream.delay().has_value(); }));
    // Nothing written for a few buffers' length: the stream runs dry.
    std::this_thread::sleep_for(std::chrono::microseconds(stream.bufferFrames() * 4000000 / 48000));
    stream.waitWritable(1ms);
    const ToneStream::Space dry = stream.space();
    EXPECT_TRUE(dry.restarted);
    EXPECT_FALSE(dry.lost);
    fill(stream);
    EXPECT_FALSE(stream.space().restarted) << "told twice";
    // Started again with a full buffer: the delay counts it, not the pause as played.
    std::optional<int64_t> delay;
    ASSERT_TRUE(playUntil(stream, SinkSettles, [&] { return (delay = stream.delay()).has_value(); }));
    EXPECT_GT(*delay, stream.periodFrames());
}

TEST_F(PulseToneStreamTest, AKilledServerIsLostAndARestartedOneIsFoundAtTheNextOpen)
{
    server.start();
    PulseToneStream stream;
    ASSERT_TRUE(stream.open());
    fill(stream);
    server.kill(SIGKILL);
    bool lost = false;
    playUntil(stream, 2s, [&] { return lost = stream.space().lost; });
    EXPECT_TRUE(lost);
    EXPECT_EQ(stream.write(std::vector<int16_t>(10).data(), 10), -1);
    stream.close();

    EXPECT_FALSE(stream.open()) << "no server now";
    EXPECT_FALSE(stream.serverAnswered());
    server.start();
    ASSERT_EQ(stream.open(), 48000);
    EXPECT_TRUE(playUntil(stream, SinkSettles, [&] { return stream.delay().has_value(); }));
}

// A server that takes the connection and answers nothing (stopped, or hung) holds open() no longer than its limit,
// and is known to be there; one that answers again during the wait ends it with a stream.
TEST_F(PulseToneStreamTest, AServerThatDoesNotAnswerHoldsTheOpenUntilItAnswersOrTheLimit)
{
    server.start();
    PulseToneStream stream;
    stream.prepare();
    server.pause();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stream.open());
    EXPECT_LT(std::chrono::steady_clock::now() - start, PulseToneStream::OpenLimit + 500ms);
    EXPECT_TRUE(stream.serverAnswered());

    std::thread goOn([&] {
        std::this_thread::sleep_for(300ms);
        server.goOn();
    });
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(stream.open(), 48000);
    EXPECT_LT(std::chrono::steady_clock::now() - again, PulseToneStream::OpenLimit) << "the wait went on";
    goOn.join();
}

// The system's stream plays through ALSA while no server runs, through the server from the first open after it
// started, and, once a server has played it, waits for that server rather than play around it.
TEST_F(PulseToneStreamTest, TheSystemStreamPlaysThroughALSAOnlyWhileNoServerHasRun)
{
    const fs::path file = test::testHome() / "alsa.raw";
    const auto alsaFrames = [&] { return fs::exists(file) ? static_cast<int64_t>(fs::file_size(file)) / 2 : 0; };
    const std::unique_ptr<ToneStream> stream = makeSystemToneStream();
    stream->prepare();
    ASSERT_TRUE(stream->open());
    const int64_t written = fill(*stream);
    stream->close();
    EXPECT_GT(written, 0);
    EXPECT_EQ(alsaFrames(), written) << "not through ALSA's default PCM";

    server.start();
    ASSERT_EQ(stream->open(), 48000);
    fill(*stream);
    EXPECT_EQ(sinkInputs().size(), 1U);
    EXPECT_EQ(alsaFrames(), written) << "through ALSA with a server running";
    stream->close();

    server.kill(SIGKILL);
    EXPECT_FALSE(stream->open());
    EXPECT_EQ(alsaFrames(), written) << "through ALSA after the server went";
    server.start();
    EXPECT_EQ(stream->open(), 48000);
    EXPECT_EQ(sinkInputs().size(), 1U);
}

} // namespace
} // namespace tickwright
