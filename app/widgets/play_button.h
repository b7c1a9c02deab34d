// SPDX-License-Identifier: MIT
#pragma once

// A Play button that screen readers tell from the other one: its accessible name is its caption followed by what it
// plays ("Play metronome", "Stop pattern"), worked out whenever the name is asked for, so that it follows every
// change of the caption that the tempo code makes. Qt tells screen readers of each change of the caption as a change
// of the name.

#include <QPushButton>
#include <QString>

namespace tickwright {

class PlayButton : public QPushButton {
    Q_OBJECT

public:
    PlayButton(const QString& caption, const QString& played, QWidget* parent);

    // The caption with what the button plays: "Stop metronome".
    QString spokenName() const { return text() + u' ' + m_played; }

private:
    QString m_played;
};

} // namespace tickwright
