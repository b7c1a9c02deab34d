// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tickwright::tracks {

// Music written as MIDI and rendered by fluidsynth with the General MIDI soundfont (real sampled instruments), and
// a few tracks made here directly, each with the beats it was written on: for the beat analysis' tests and bench.
enum class Style {
    Pop,        // drums (kick 1 and 3, snare 2 and 4, hi-hat eighths), bass on the beats, piano
    Ballad,     // piano chords on the beats, bass, strings; nothing between the beats
    PianoAlone, // left hand on the beats, right hand in quarters and eighths
    PianoBass,  // piano chords and a bass line
    DrumsAlone, // a rock beat
    Swing,      // ride in swung eighths, walking bass, piano comping
    FilmCue,    // strings, pizzicato on the beats, timpani, horns
    Rubato,     // piano in free time: no steady beat
    Speech,     // made here: syllables of voice and noise in speech's rhythm, no beat
    Silence,    // made here: nothing but a little noise
    Clicks,     // made here: short clicks on the beats
};

struct TrackSpec {
    std::string name;
    Style style = Style::Pop;
    double bpm = 120.0;
    double leadInSeconds = 0.0; // silence before the first beat
    double seconds = 30.0;      // about how long the music lasts
    int sampleRate = 44100;
};

struct RenderedTrack {
    std::vector<float> mono; // the whole track, -1..1
    int sampleRate = 44100;
    bool steady = true;        // false for the tracks with no steady beat
    double bpm = 0.0;          // as the MIDI file holds it (its tempo is whole microseconds a beat)
    std::vector<double> beats; // every beat written, in seconds from the first sample
};

// The bench's table.
std::vector<TrackSpec> benchTable();

// The tracks: the MIDI styles rendered by fluidsynth, one run for all those at one rate, the others made here.
// Empty, with `error` set, if fluidsynth or the soundfont is missing or fails. `workFolder` holds the MIDI file
// and fluidsynth's output while rendering.
std::vector<RenderedTrack> renderAll(const std::vector<TrackSpec>& specs, const std::string& workFolder,
                                     std::string* error);
// One track, as renderAll renders it.
std::optional<RenderedTrack> render(const TrackSpec& spec, const std::string& workFolder, std::string* error);

// The soundfont used, or empty if it is not installed.
std::string soundfontPath();

} // namespace tickwright::tracks
