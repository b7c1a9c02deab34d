// SPDX-License-Identifier: MIT
// The beat analysis on music written here as MIDI and rendered by fluidsynth with the General MIDI soundfont
// (sampled piano, bass, drums, strings) while the test runs: the tempo, the first beat and every beat, never half
// or double, and no tempo for music in free time.

#include "tests/support/cannot_run.h"
#include "tests/support/rendered_tracks.h"
#include "tests/tempo/beat_detection/beat_detection_test.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace tickwright {
namespace {

using testing::analyseTrack;
using testing::meetsFigures;
using tracks::Style;

TEST(BeatAnalysisOnRenderedMusic, ReachesTheFiguresAndCountsTheBeatAMusicianCounts)
{
    if (QStandardPaths::findExecutable(QStringLiteral("fluidsynth")).isEmpty() || tracks::soundfontPath().empty()) {
        TICKWRIGHT_CANNOT_RUN("needs fluidsynth and fluid-soundfont-gm (tools/install-deps test)");
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Short tracks, all rendered in one fluidsynth run.
    const std::vector<tracks::TrackSpec> rows = {
        {"pop 77", Style::Pop, 77.0, 0.0, 10.0},
        {"drums alone 151.3", Style::DrumsAlone, 151.3, 0.0, 8.0},
        {"piano and bass 83.5", Style::PianoBass, 83.5, 0.0, 10.0},
        {"piano alone 72", Style::PianoAlone, 72.0, 0.0, 10.0},
        {"ballad 60", Style::Ballad, 60.0, 0.0, 12.0},
        {"swing 140 after 2.3 s of silence", Style::Swing, 140.0, 2.3, 8.0},
        {"pop 180", Style::Pop, 180.0, 0.0, 8.0},
        {"rubato piano", Style::Rubato, 60.0, 0.0, 15.0},
    };
    std::string error;
    const std::vector<tracks::RenderedTrack> rendered = tracks::renderAll(rows, folder.path().toStdString(), &error);
    ASSERT_EQ(rendered.size(), rows.size()) << error;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const tracks::RenderedTrack* track = &rendered[i];
        const BeatAnalysisResult found = analyseTrack(*track);
        if (track->steady) {
            EXPECT_TRUE(meetsFigures(found, *track));
        } else {
            EXPECT_FALSE(found.steady) << found.bpm << " bpm";
        }
    }
}

} // namespace
} // namespace tickwright
