// SPDX-License-Identifier: MIT
#include "tests/support/rendered_tracks.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace tickwright::tracks {

namespace {

// Builds the test music the beat tests listen to, and the beat times that go with it. Each
// TrackSpec is either made directly as samples (speech, near-silence or clicks) or composed into a
// Score of notes; the scores of every spec at one sample rate go into a single MIDI file, one
// piece after another, which fluidsynth plays in one run. The rendered stereo is averaged to mono
// and cut back into pieces. Each piece's beats are moved by the delay measured at the claves hit
// before it. The results come back in the order of the specs.
constexpr int TicksPerBeat = 480;
constexpr int DrumChannel = 9;

// One note in ticks from its piece's start: channel 9 is the General MIDI drum channel, where the
// key picks the drum.
struct Note {
    int tick = 0;
    int channel = 0;
    int key = 60;
    int velocity = 90;
    int length = TicksPerBeat;
};

// A small, fixed random sequence, so that every run writes the same music.
class Random {
public:
    // The multiplier spreads small seeds such as 7 or 4242 across the state before the first step.
    explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    std::uint32_t next()
    {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, so the result is the
        // same on every platform.
        state_ = state_ * 1664525u + 1013904223u;
        // Dropping the low 8 bits, which cycle with short periods in such a generator, leaves 24
        // bits.
        return state_ >> 8;
    }
    // `n` must be positive; zero would divide by zero. The result lies in 0..n-1.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // In [0, 1) in steps of one millionth.
    double unit() { return static_cast<double>(next() % 1000000u) / 1000000.0; }

private:
    std::uint32_t state_;
};

// A piece as composed before it becomes MIDI: its tempo, silent lead-in, beat count, instruments
// and notes, all in ticks of 480 per beat.
struct Score {
    int microsecondsPerBeat = 500000;
    int leadTicks = 0;
    int beats = 0;                             // beats written, the last one the final chord
    std::vector<std::pair<int, int>> programs; // channel, program
    std::vector<Note> notes;
};

// C, A minor, F, G: the roots (bass octave) and the chords (middle octave).
constexpr int Roots[] = {36, 33, 29, 31};
// Each row is a triad matching Roots at the same index; bar % 4 picks the row, so the four chords
// cycle every four bars.
constexpr int Chords[][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
// Callers index with below(5), below(8) or below(10) to keep the melody within a range; below(10)
// reaches all ten entries.
constexpr int Scale[] = {60, 62, 64, 65, 67, 69, 71, 72, 74, 76};

// Pushes the three notes of the bar's chord; `octave` is in semitones, so -12 puts the chord an
// octave lower.
void chord(Score& s, int tick, int bar, int channel, int velocity, int length, int octave = 0)
{
    for (int key : Chords[bar % 4]) {
        s.notes.push_back({tick, channel, key + octave, velocity, length});
    }
}

// Turns a spec into notes: a bar loop that depends on the style, then a closing chord one beat
// past the last bar. Rubato returns early with its own timing. For 120 bpm over 60 s: 500000 µs
// per beat, 960 ticks a second, round(60 * 120 / 240) = 30 bars and 30 * 4 + 1 = 121 beats.
Score compose(const TrackSpec& spec)
{
    Score s;
    // Rounded to whole microseconds, as a MIDI tempo holds; 92.5 bpm gives 648649, so the beats
    // follow this rounded tempo.
    s.microsecondsPerBeat = static_cast<int>(std::lround(60e6 / spec.bpm));
    const double ticksPerSecond = TicksPerBeat * 1e6 / s.microsecondsPerBeat;
    s.leadTicks = static_cast<int>(std::lround(spec.leadInSeconds * ticksPerSecond));
    // At least two bars even for a very short or slow spec.
    const int bars = std::max(2, static_cast<int>(std::lround(spec.seconds * spec.bpm / 60.0 / 4.0)));
    s.beats = bars * 4 + 1;
    // The seed depends on tempo and style, so two entries that share a style but differ in tempo
    // get different melodies, while each entry gets the same melody on every run.
    Random random(static_cast<std::uint32_t>(spec.bpm * 100.0) + static_cast<std::uint32_t>(spec.style) * 7919u);
    const int b = TicksPerBeat;
    // 320 ticks with 480 per beat.
    const int swung = 2 * b / 3; // a swung eighth falls two thirds into the beat
    // Drum hits last a quarter beat; the length matters only for the note-off, since drums are not
    // held.
    auto drum = [&](int tick, int key, int velocity) { s.notes.push_back({tick, DrumChannel, key, velocity, b / 4}); };
    for (int bar = 0; bar < bars; ++bar) {
        const int t0 = s.leadTicks + bar * 4 * b;
        const int root = Roots[bar % 4];
        switch (spec.style) {
        case Style::Pop:
            // The programs are set inside the bar loop but are the same each bar, so only the last
            // assignment counts.
            s.programs = {{0, 0}, {1, 33}};
            for (int beat = 0; beat < 4; ++beat) {
                const int t = t0 + beat * b;
                drum(t, beat % 2 == 0 ? 36 : 38, beat % 2 == 0 ? 110 : 100);
                drum(t, 42, 80);
                drum(t + b / 2, 42, 55);
                // The bass plays the root, and on the last beat of the bar the fifth above it.
                s.notes.push_back({t, 1, root + (beat == 3 ? 7 : 0), 100, b * 9 / 10});
                s.notes.push_back({t, 0, Scale[random.below(8)] + 12, beat == 0 ? 90 : 75, b});
            }
            // A crash cymbal marks the start of every fourth bar, where the chord cycle begins
            // again.
            if (bar % 4 == 0) {
                drum(t0, 49, 100);
            }
            chord(s, t0, bar, 0, 80, 2 * b);
            chord(s, t0 + 2 * b, bar, 0, 70, 2 * b);
            break;
        case Style::Ballad:
            s.programs = {{0, 0}, {1, 32}, {2, 48}};
            for (int beat = 0; beat < 4; ++beat) {
                chord(s, t0 + beat * b, bar, 0, beat == 0 ? 85 : 70, b);
            }
            s.notes.push_back({t0, 1, root, 95, 2 * b});
            s.notes.push_back({t0 + 2 * b, 1, root + 7, 85, 2 * b});
            // The same chord an octave lower on channel 2, held the whole bar.
            chord(s, t0, bar, 2, 60, 4 * b, -12);
            s.notes.push_back({t0, 0, Scale[random.below(10)] + 12, 90, 2 * b});
            s.notes.push_back({t0 + 2 * b, 0, Scale[random.below(10)] + 12, 80, b});
            s.notes.push_back({t0 + 3 * b, 0, Scale[random.below(10)] + 12, 80, b});
            break;
        case Style::PianoAlone:
            s.programs = {{0, 0}};
            // The left hand plays the bass root on beat one and the chord an octave down on the
            // other three.
            s.notes.push_back({t0, 0, root, 95, b});
            for (int beat = 1; beat < 4; ++beat) {
                chord(s, t0 + beat * b, bar, 0, 72, b * 3 / 4, -12);
            }
            for (int beat = 0; beat < 4; ++beat) {
                const int t = t0 + beat * b;
                s.notes.push_back({t, 0, Scale[random.below(10)] + 12, beat == 0 ? 92 : 82, b / 2});
                // A coin toss adds an off-beat eighth, so the melody's rhythm varies from bar to
                // bar.
                if (random.below(2) == 0) {
                    s.notes.push_back({t + b / 2, 0, Scale[random.below(10)] + 12, 62, b / 2});
                }
            }
            break;
        case Style::PianoBass:
            s.programs = {{0, 0}, {1, 32}};
            for (int beat = 0; beat < 4; ++beat) {
                chord(s, t0 + beat * b, bar, 0, beat == 0 ? 88 : 74, b * 4 / 5);
            }
            s.notes.push_back({t0, 1, root, 100, 2 * b});
            s.notes.push_back({t0 + 2 * b, 1, root + 7, 95, b});
            s.notes.push_back({t0 + 3 * b, 1, root + 12, 90, b});
            break;
        case Style::DrumsAlone:
            s.programs = {};
            for (int beat = 0; beat < 4; ++beat) {
                const int t = t0 + beat * b;
                drum(t, beat % 2 == 0 ? 36 : 38, beat % 2 == 0 ? 112 : 104);
                drum(t, 42, 85);
                drum(t + b / 2, 42, 60);
            }
            if (bar % 2 == 1) {
                drum(t0 + 2 * b + b / 2, 36, 90);
            }
            if (bar % 4 == 0) {
                drum(t0, 49, 105);
            }
            break;
        case Style::Swing:
            s.programs = {{0, 0}, {1, 32}};
            for (int beat = 0; beat < 4; ++beat) {
                const int t = t0 + beat * b;
                drum(t, 51, beat % 2 == 0 ? 90 : 100);
                if (beat % 2 == 1) {
                    drum(t + swung, 51, 70);
                    drum(t, 44, 80);
                }
                // A walking line: the root on beat one, then the root plus 0 to 9 semitones taken
                // from the lowest five scale steps.
                s.notes.push_back({t, 1, root + (beat == 0 ? 0 : Scale[random.below(5)] - 60), 105, b * 9 / 10});
            }
            // Comping, as the Charleston: on 1 and on the swung "and" of 2.
            chord(s, t0, bar, 0, 82, b / 2);
            // The "and" of 2 lands at one beat plus the swung offset.
            chord(s, t0 + b + swung, bar, 0, 72, b / 3);
            s.notes.push_back({t0 + 2 * b, 0, Scale[random.below(10)] + 12, 80, b});
            s.notes.push_back({t0 + 3 * b + swung, 0, Scale[random.below(10)] + 12, 66, b / 3});
            break;
        case Style::FilmCue:
            s.programs = {{0, 48}, {1, 45}, {2, 47}, {3, 60}};
            chord(s, t0, bar, 0, 70, 4 * b);
            for (int beat = 0; beat < 4; ++beat) {
                s.notes.push_back({t0 + beat * b, 1, root + 12 + (beat % 2) * 7, beat == 0 ? 100 : 86, b / 2});
            }
            s.notes.push_back({t0, 2, root + 12, 105, b});
            s.notes.push_back({t0 + 2 * b, 2, root + 19, 90, b});
            s.notes.push_back({t0, 3, Chords[bar % 4][0] - 12, 80, 2 * b});
            s.notes.push_back({t0 + 2 * b, 3, Chords[bar % 4][2] - 12, 75, 2 * b});
            break;
        // These styles have no bars: Rubato is written below, and the other three are made as
        // samples and never composed into notes by renderAll.
        case Style::Rubato:
        case Style::Speech:
        case Style::Silence:
        case Style::Clicks:
            break;
        }
    }
    if (spec.style == Style::Rubato) {
        // Free time: the beat stretches and shrinks from 0.45 to 1.6 s as a phrase breathes, notes come early
        // and late, and phrases end on long holds.
        s.microsecondsPerBeat = 1000000; // one beat a second: ticks count 1/480 s
        // One tick is 1/480 s here, so a note's tick is its time in seconds times 480.
        s.programs = {{0, 0}};
        double t = spec.leadInSeconds;
        int n = 0;
        while (t < spec.leadInSeconds + spec.seconds) {
            // The sine of the step count, shifted by a random phase, swings the beat between 0.45
            // and 1.6 s.
            const double beat = 0.45 + 1.15 * (0.5 + 0.5 * std::sin(n * 0.37 + random.unit() * 2.0));
            const int tick = static_cast<int>(std::lround(t * TicksPerBeat));
            // n / 3 keeps each chord for three steps before moving on.
            chord(s, tick, n / 3, 0, 60 + random.below(30), TicksPerBeat, -12);
            // The melody note comes up to 60 ticks (125 ms) after its chord, so it does not line
            // up with it.
            s.notes.push_back(
                {tick + random.below(60), 0, Scale[random.below(10)] + 12, 70 + random.below(25), TicksPerBeat / 2});
            // Every seventh step adds 1.5 s, the long hold at a phrase's end.
            t += beat * (0.7 + 0.6 * random.unit()) + (n % 7 == 6 ? 1.5 : 0.0);
            ++n;
        }
        // No beats are listed for free time, so the timeline gives this piece a tempo of 0.
        s.beats = 0;
        return s;
    }
    // The closing chord falls on beat bars * 4, the last of the s.beats listed beats.
    chord(s, s.leadTicks + bars * 4 * b, 0, 0, 90, 2 * b);
    if (spec.style != Style::DrumsAlone && spec.style != Style::PianoAlone) {
        s.notes.push_back({s.leadTicks + bars * 4 * b, 1, Roots[0], 100, 2 * b});
    }
    if (spec.style == Style::Pop || spec.style == Style::DrumsAlone) {
        s.notes.push_back({s.leadTicks + bars * 4 * b, DrumChannel, 49, 100, b});
        s.notes.push_back({s.leadTicks + bars * 4 * b, DrumChannel, 36, 110, b});
    }
    return s;
}

// A MIDI variable-length number: seven bits a byte, most significant first, every byte but the
// last with its top bit set. 480 = 3 * 128 + 96 becomes 0x83 0x60. The low group is taken first,
// so the bytes are gathered in reverse and written out backwards; a 32-bit value needs at most 5.
void variableLength(std::vector<unsigned char>& out, std::uint32_t value)
{
    unsigned char bytes[5];
    int n = 0;
    bytes[n++] = value & 0x7f;
    while ((value >>= 7) != 0) {
        bytes[n++] = static_cast<unsigned char>((value & 0x7f) | 0x80);
    }
    while (n > 0) {
        out.push_back(bytes[--n]);
    }
}

// Writes the low `bytes` bytes of `value`, most significant first, as MIDI headers need.
void bigEndian(std::vector<unsigned char>& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
    }
}

// Syllables of a voice (a buzz at a gliding pitch through two formant-like resonances) and of noise
// (consonants), 60..300 ms, with pauses as between words and breaths.
std::vector<float> speech(const TrackSpec& spec)
{
    // The buffer covers lead-in and length; syllables start only at the lead-in's end and stop 0.5
    // s before the end, so the end stays quiet.
    const int rate = spec.sampleRate;
    std::vector<float> out(static_cast<std::size_t>((spec.leadInSeconds + spec.seconds) * rate), 0.0f);
    Random random(4242);
    double t = spec.leadInSeconds;
    while (t < spec.leadInSeconds + spec.seconds - 0.5) {
        const double length = 0.06 + 0.24 * random.unit();
        // Two syllables in three are voiced; the rest are noise.
        const bool voiced = random.below(3) != 0;
        const double pitch = 110.0 + 90.0 * random.unit();
        const double level = 0.1 + 0.2 * random.unit();
        const auto from = static_cast<std::size_t>(t * rate);
        const auto count = static_cast<std::size_t>(length * rate);
        double phase = 0.0, low = 0.0;
        for (std::size_t i = 0; i < count && from + i < out.size(); ++i) {
            // Position 0..1 within the syllable; sin(pi * x) squared gives a fade in and out with
            // no click at either end.
            const double x = static_cast<double>(i) / static_cast<double>(count);
            const double shape = std::sin(std::numbers::pi * x);
            double v;
            if (voiced) {
                // Phase is added up sample by sample so the pitch can glide down by 20% across the
                // syllable without jumps in the wave.
                phase += 2.0 * std::numbers::pi * pitch * (1.0 - 0.2 * x) / rate;
                v = 0.6 * std::sin(phase) + 0.3 * std::sin(2.0 * phase + 0.5) + 0.2 * std::sin(3.0 * phase) +
                    0.1 * std::sin(5.0 * phase);
            } else {
                const double noise = random.unit() * 2.0 - 1.0;
                // A one-pole low-pass of the noise; subtracting it leaves the high part, the hiss
                // of a consonant.
                low += 0.3 * (noise - low);
                v = noise - low;
            }
            out[from + i] = static_cast<float>(level * shape * shape * v);
        }
        // 20 to 170 ms between syllables, and one time in six an extra 0.3 to 0.8 s pause.
        t += length + 0.02 + 0.15 * random.unit() + (random.below(6) == 0 ? 0.3 + 0.5 * random.unit() : 0.0);
    }
    return out;
}

// Plays the MIDI file through fluidsynth into interleaved stereo floats at `rate`.
std::optional<std::vector<float>> renderMidi(const std::vector<unsigned char>& midi, const QString& midiPath,
                                             const QString& rawPath, int rate, const std::string& soundfont,
                                             std::string* error)
{
    {
        // The MIDI file must be on disk before fluidsynth starts, and the inner scope closes it
        // first.
        QFile file(midiPath);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(midi.data()), static_cast<qint64>(midi.size())) !=
                static_cast<qint64>(midi.size())) {
            *error = "cannot write " + midiPath.toStdString();
            return std::nullopt;
        }
    }
    QProcess fluidsynth;
    // Merged output puts fluidsynth's error text into readAll() for the message below.
    fluidsynth.setProcessChannelMode(QProcess::MergedChannels);
    // No MIDI input, no shell, quiet, gain 0.5; it renders to a file of raw little-endian 32-bit
    // floats at `rate`, as fast as it can rather than in real time.
    fluidsynth.start(QStringLiteral("fluidsynth"),
                     {QStringLiteral("-n"), QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-g"),
                      QStringLiteral("0.5"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-T"),
                      QStringLiteral("raw"), QStringLiteral("-O"), QStringLiteral("float"), QStringLiteral("-E"),
                      QStringLiteral("little"), QStringLiteral("-F"), rawPath, QString::fromStdString(soundfont),
                      midiPath});
    // Two minutes at most; a timeout, a crash and a nonzero exit are all failures.
    if (!fluidsynth.waitForFinished(120000) || fluidsynth.exitStatus() != QProcess::NormalExit ||
        fluidsynth.exitCode() != 0) {
        *error = "fluidsynth failed (install fluidsynth): " + fluidsynth.readAll().toStdString() +
                 fluidsynth.errorString().toStdString();
        return std::nullopt;
    }
    QFile raw(rawPath);
    if (!raw.open(QIODevice::ReadOnly)) {
        *error = "fluidsynth wrote no " + rawPath.toStdString();
        return std::nullopt;
    }
    const QByteArray bytes = raw.readAll();
    raw.close();
    QFile::remove(rawPath);
    QFile::remove(midiPath);
    // The byte count divided by four, rounding down; the data is stereo interleaved, left then
    // right.
    std::vector<float> out(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

} // namespace

// The cases the benchmark runs: a name, a style, bpm, lead-in in seconds, length in seconds and,
// for one entry, a sample rate of 48000. The tempo of the speech and silence entries is 0, since
// no beat is made for them.
std::vector<TrackSpec> benchTable()
{
    return {
        {"pop 120", Style::Pop, 120.0, 0.0, 60.0},
        {"pop 77", Style::Pop, 77.0, 0.0, 60.0},
        {"pop 92.5", Style::Pop, 92.5, 0.0, 60.0},
        {"pop 151.3", Style::Pop, 151.3, 0.0, 60.0},
        {"pop 180", Style::Pop, 180.0, 0.0, 60.0},
        {"pop 133.3 at 48 kHz", Style::Pop, 133.3, 0.0, 60.0, 48000},
        {"ballad 60", Style::Ballad, 60.0, 0.0, 60.0},
        {"ballad 66", Style::Ballad, 66.0, 0.0, 60.0},
        {"piano and bass 83.5", Style::PianoBass, 83.5, 0.0, 60.0},
        {"piano alone 100", Style::PianoAlone, 100.0, 0.0, 60.0},
        {"piano alone 72", Style::PianoAlone, 72.0, 0.0, 60.0},
        {"drums alone 128", Style::DrumsAlone, 128.0, 0.0, 60.0},
        {"drums alone 165", Style::DrumsAlone, 165.0, 0.0, 60.0},
        {"swing 140", Style::Swing, 140.0, 0.0, 60.0},
        {"swing 96", Style::Swing, 96.0, 0.0, 60.0},
        {"film cue 72", Style::FilmCue, 72.0, 0.0, 60.0},
        {"film cue 108", Style::FilmCue, 108.0, 0.0, 60.0},
        {"lead-in 3.7 s, pop 110", Style::Pop, 110.0, 3.7, 60.0},
        {"lead-in 1.25 s, piano 88", Style::PianoAlone, 88.0, 1.25, 60.0},
        {"rubato piano (no beat)", Style::Rubato, 60.0, 0.0, 60.0},
        {"speech (no beat)", Style::Speech, 0.0, 0.0, 60.0},
        {"silence", Style::Silence, 0.0, 0.0, 30.0},
        {"clicks 100 (made here)", Style::Clicks, 100.0, 0.5, 30.0},
        {"4 minutes, pop 124", Style::Pop, 124.0, 0.0, 240.0},
    };
}

std::string soundfontPath()
{
    // The first of the two General MIDI soundfont paths that exists; empty if neither does.
    for (const char* path : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
        if (QFile::exists(QString::fromUtf8(path))) {
            return path;
        }
    }
    return {};
}

namespace {

// Made here, without fluidsynth.
RenderedTrack made(const TrackSpec& spec)
{
    RenderedTrack out;
    out.sampleRate = spec.sampleRate;
    if (spec.style == Style::Speech || spec.style == Style::Silence) {
        // Speech and near-silence have no steady beat; bpm and beats are left as RenderedTrack
        // starts them.
        out.steady = false;
        if (spec.style == Style::Speech) {
            out.mono = speech(spec);
        } else {
            out.mono.assign(static_cast<std::size_t>(spec.seconds * spec.sampleRate), 0.0f);
            Random random(7);
            for (float& v : out.mono) {
                // Noise of at most 5e-5 either way rather than exact zeros.
                v = static_cast<float>((random.unit() - 0.5) * 1e-4);
            }
        }
        return out;
    }
    const double period = 60.0 / spec.bpm;
    out.bpm = spec.bpm;
    out.mono.assign(static_cast<std::size_t>((spec.leadInSeconds + spec.seconds) * spec.sampleRate), 0.0f);
    // Beats from the lead-in's end, one period apart, stopping 0.1 s before the end so the last
    // click fits. Clicks 100 over 30 s with 0.5 s lead-in: period 0.6 s, beats at 0.5, 1.1, ... up
    // to 29.9, which makes 50.
    for (double t = spec.leadInSeconds; t < spec.leadInSeconds + spec.seconds - 0.1; t += period) {
        out.beats.push_back(t);
        const auto from = static_cast<std::size_t>(std::llround(t * spec.sampleRate));
        // Each click is 10 ms of a 1500 Hz tone starting at full level and falling with a 2 ms
        // time constant; the size check stops a click at the buffer's end.
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.01 * spec.sampleRate) && from + i < out.mono.size();
             ++i) {
            const double x = static_cast<double>(i) / spec.sampleRate;
            out.mono[from + i] =
                static_cast<float>(0.5 * std::exp(-x / 0.002) * std::sin(2 * std::numbers::pi * 1500.0 * x));
        }
    }
    return out;
}

// The styles made as samples in this file; every other style goes through fluidsynth.
bool madeHere(Style style)
{
    return style == Style::Speech || style == Style::Silence || style == Style::Clicks;
}

// Silence after each piece, for its last notes and the reverberation to die away.
constexpr double Gap = 2.5;

// Before each piece: a claves hit, whose sound starts at once, then quiet until the piece starts.
constexpr double ClavesAt = 0.3;
// The claves hit at 0.3 s falls well inside the 1.5 s before the piece, leaving a second of quiet
// after it.
constexpr double PreRoll = 1.5;

// One MIDI file of all the pieces one after the other, each at its own tempo and with its own instruments and
// a claves hit before it; with where each piece and its hit start, and its beats from its start, in seconds.
struct Timeline {
    // A complete format-0 MIDI file with one track.
    std::vector<unsigned char> file;
    std::vector<double> starts, lengths, claves; // each piece's start, length (its music and the gap after it)
    // Each piece's beats in seconds from its own start.
    std::vector<std::vector<double>> beats;
    // 0 for a piece with no beats.
    std::vector<double> bpms;
};

// Places the pieces one after another in ticks. Each piece sets its tempo at `offset`, so its
// ticks and the seconds they become use its own tempo. At 120 bpm a tick is 1/960 s: the claves
// comes 288 ticks in, the music starts 1440 ticks in and the gap is 2400 ticks. The next offset
// follows the last note-off, so no note of one piece is still sounding when the next one's tempo
// begins.
Timeline timeline(const std::vector<TrackSpec>& specs)
{
    Timeline t;
    struct Event {
        int tick;
        // At one tick, tempo and programs come first. Note-offs come before note-ons, so a note
        // that ends where the same key starts again is not cut off by its own end.
        int order; // tempo and programs first, then note-offs, then note-ons
        std::vector<unsigned char> bytes;
    };
    std::vector<Event> events;
    int offset = 0;
    double seconds = 0.0;
    for (const TrackSpec& spec : specs) {
        const Score s = compose(spec);
        const int microseconds = s.microsecondsPerBeat;
        const double secondsPerTick = microseconds / 1e6 / TicksPerBeat;
        // Tempo meta event FF 51 03 with the microseconds per beat in three bytes, most
        // significant first.
        events.push_back({offset,
                          0,
                          {0xff, 0x51, 0x03, static_cast<unsigned char>((microseconds >> 16) & 0xff),
                           static_cast<unsigned char>((microseconds >> 8) & 0xff),
                           static_cast<unsigned char>(microseconds & 0xff)}});
        // All four melodic channels are set for every piece; a channel the piece does not name
        // gets program 0, so an instrument from an earlier piece is never kept.
        for (int channel = 0; channel < 4; ++channel) {
            int program = 0;
            for (const auto& [c, p] : s.programs) {
                if (c == channel) {
                    program = p;
                }
            }
            events.push_back(
                {offset, 0, {static_cast<unsigned char>(0xc0 | channel), static_cast<unsigned char>(program)}});
        }
        const int claves = offset + static_cast<int>(std::lround(ClavesAt / secondsPerTick));
        // Note 75 on the drum channel (0x99 is note-on, channel 10) is claves in General MIDI; its
        // sharp onset is what renderPieces looks for.
        events.push_back({claves, 2, {0x99, 75, 110}});
        events.push_back({claves + TicksPerBeat / 4, 1, {0x89, 75, 0}});
        const int start = offset + static_cast<int>(std::lround(PreRoll / secondsPerTick));
        int end = 0;
        for (const Note& n : s.notes) {
            const auto channel = static_cast<unsigned char>(n.channel);
            // Keys are clamped to the MIDI range, and velocity to at least 1, since a note-on of
            // velocity 0 would act as a note-off.
            const auto key = static_cast<unsigned char>(std::clamp(n.key, 0, 127));
            events.push_back({start + n.tick,
                              2,
                              {static_cast<unsigned char>(0x90 | channel), key,
                               static_cast<unsigned char>(std::clamp(n.velocity, 1, 127))}});
            events.push_back({start + n.tick + n.length, 1, {static_cast<unsigned char>(0x80 | channel), key, 0}});
            end = std::max(end, n.tick + n.length);
        }
        // Music plus the gap, counted from the piece's start, not from `offset`.
        const int length = end + static_cast<int>(std::lround(Gap / secondsPerTick));
        std::vector<double> beats;
        for (int k = 0; k < s.beats; ++k) {
            beats.push_back((s.leadTicks + k * TicksPerBeat) * secondsPerTick);
        }
        // Claves time and start in seconds from the file's start: the seconds before this piece
        // plus ticks into it at this piece's tempo.
        t.claves.push_back(seconds + (claves - offset) * secondsPerTick);
        t.starts.push_back(seconds + (start - offset) * secondsPerTick);
        t.lengths.push_back(length * secondsPerTick);
        t.beats.push_back(std::move(beats));
        t.bpms.push_back(s.beats > 0 ? 60e6 / s.microsecondsPerBeat : 0.0);
        // The pre-roll and the length together move `seconds` to the next piece's offset, the same
        // place `offset` moves to in ticks.
        seconds += (start - offset + length) * secondsPerTick;
        offset = start + length;
    }
    // Stable, so events with the same tick and order keep the order in which they were pushed.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<unsigned char> track;
    int last = 0;
    for (const Event& e : events) {
        // Each event is written with the ticks since the one before, so the sort above must come
        // first.
        variableLength(track, static_cast<std::uint32_t>(e.tick - last));
        last = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    // Delta 0, then the end-of-track meta event.
    track.insert(track.end(), {0x00, 0xff, 0x2f, 0x00});
    // The header chunk: length 6, format 0, one track, and then the 480 ticks per beat.
    t.file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    bigEndian(t.file, TicksPerBeat, 2);
    t.file.insert(t.file.end(), {'M', 'T', 'r', 'k'});
    bigEndian(t.file, static_cast<std::uint32_t>(track.size()), 4);
    t.file.insert(t.file.end(), track.begin(), track.end());
    return t;
}

// The pieces at one rate, in one fluidsynth run: it spends most of its time loading the soundfont.
bool renderPieces(const std::vector<TrackSpec>& specs, int rate, const std::string& workFolder,
                  std::vector<RenderedTrack>* out, std::string* error)
{
    // Checked first, so a missing soundfont fails before any file is written.
    const std::string soundfont = soundfontPath();
    if (soundfont.empty()) {
        *error = "no General MIDI soundfont (install fluid-soundfont-gm)";
        return false;
    }
    const Timeline t = timeline(specs);
    const QString stem = QString::fromStdString(workFolder) + QStringLiteral("/pieces-") + QString::number(rate);
    const auto stereo =
        renderMidi(t.file, stem + QStringLiteral(".mid"), stem + QStringLiteral(".raw"), rate, soundfont, error);
    if (!stereo) {
        return false;
    }
    // Left and right averaged; an odd trailing float is dropped.
    std::vector<float> mono(stereo->size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = 0.5f * ((*stereo)[2 * i] + (*stereo)[2 * i + 1]);
    }
    // fluidsynth sounds each note a few milliseconds after its time in the file (3 to 5 ms here), and each change
    // of tempo moves what follows by up to a millisecond more, either way. The claves hit before each piece, whose
    // sound starts at once, shows by how much: where it first stands out of what rings before it. The beats are where
    // the notes sound, so they move by as much.
    const auto at = [&](double seconds) {
        // Turns seconds into a sample index clamped to 0..size, so the windows below stay in the
        // buffer even near the ends.
        return std::min(mono.size(), static_cast<std::size_t>(std::max(0.0, seconds) * rate));
    };
    for (std::size_t p = 0; p < specs.size(); ++p) {
        const double claves = t.claves[p];
        float before = 0.0f, peak = 0.0f;
        // A change of tempo can also bring what follows forward, so the hit is looked for from 100 ms early.
        for (std::size_t i = at(claves - 0.3); i < at(claves - 0.1); ++i) {
            // The loudest level from 300 to 100 ms before the hit: whatever still rings there from
            // the piece before.
            before = std::max(before, std::abs(mono[i]));
        }
        for (std::size_t i = at(claves - 0.1); i < at(claves + 0.1); ++i) {
            peak = std::max(peak, std::abs(mono[i]));
        }
        // The onset is the first sample above both 1% of the peak and four times the level before.
        // If the hit's sample is at 10.0 s and the first such sample at 44100 Hz is index 441176,
        // the delay is about 4 ms. The delay may also be negative.
        const float threshold = std::max(0.01f * peak, 4.0f * before);
        std::optional<double> delay;
        // With peak 0 nothing can be found, and the loop does not run.
        for (std::size_t i = at(claves - 0.1); i < at(claves + 0.1) && peak > 0.0f; ++i) {
            if (std::abs(mono[i]) > threshold) {
                delay = static_cast<double>(i) / rate - claves;
                break;
            }
        }
        // Without a measured delay the beat times would not match the sound, so the whole run
        // fails.
        if (!delay) {
            *error = "fluidsynth played no claves hit before " + specs[p].name;
            return false;
        }
        RenderedTrack track;
        track.sampleRate = rate;
        track.steady = specs[p].style != Style::Rubato;
        track.bpm = t.bpms[p];
        // Each piece's own samples, from its start to 1 s into the gap after it.
        const std::size_t from = at(t.starts[p]);
        // The music and the first second of the gap; the last 1.5 s of silence is dropped.
        const std::size_t to = at(t.starts[p] + t.lengths[p] - Gap + 1.0);
        track.mono.assign(mono.begin() + static_cast<std::ptrdiff_t>(from),
                          mono.begin() + static_cast<std::ptrdiff_t>(to));
        // `from` is rounded down to a whole sample, so the cut lies at or a fraction of a sample
        // before the start; the beats shift by that amount too.
        const double cut = static_cast<double>(from) / rate - t.starts[p];
        for (double beat : t.beats[p]) {
            track.beats.push_back(beat + *delay - cut);
        }
        out->push_back(std::move(track));
    }
    return true;
}

} // namespace

// Makes the directly made tracks first and gathers the distinct sample rates in first-seen order.
// Then it runs one fluidsynth render per rate and puts each result back at its spec's index, so
// the output follows the input order. If any render fails, it returns an empty vector with `error`
// set.
std::vector<RenderedTrack> renderAll(const std::vector<TrackSpec>& specs, const std::string& workFolder,
                                     std::string* error)
{
    std::vector<std::optional<RenderedTrack>> tracks(specs.size());
    std::vector<int> rates;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (madeHere(specs[i].style)) {
            tracks[i] = made(specs[i]);
        } else if (std::find(rates.begin(), rates.end(), specs[i].sampleRate) == rates.end()) {
            rates.push_back(specs[i].sampleRate);
        }
    }
    for (const int rate : rates) {
        std::vector<TrackSpec> pieces;
        std::vector<std::size_t> places;
        for (std::size_t i = 0; i < specs.size(); ++i) {
            if (!madeHere(specs[i].style) && specs[i].sampleRate == rate) {
                pieces.push_back(specs[i]);
                places.push_back(i);
            }
        }
        std::vector<RenderedTrack> rendered;
        if (!renderPieces(pieces, rate, workFolder, &rendered, error)) {
            return {};
        }
        // renderPieces pushes one track per piece in the order given, so `places[k]` is where the
        // k-th result belongs.
        for (std::size_t k = 0; k < places.size(); ++k) {
            tracks[places[k]] = std::move(rendered[k]);
        }
    }
    std::vector<RenderedTrack> out;
    // Every slot is filled at this point: each spec was either made here or had its rate in
    // `rates`.
    for (auto& t : tracks) {
        out.push_back(std::move(*t));
    }
    return out;
}

// One spec: a made track never needs fluidsynth; any other goes through renderAll alone, and an
// empty result means it failed.
std::optional<RenderedTrack> render(const TrackSpec& spec, const std::string& workFolder, std::string* error)
{
    if (madeHere(spec.style)) {
        return made(spec);
    }
    std::vector<RenderedTrack> tracks = renderAll({spec}, workFolder, error);
    if (tracks.empty()) {
        return std::nullopt;
    }
    return std::move(tracks.front());
}

} // namespace tickwright::tracks
