// SPDX-License-Identifier: MIT
#pragma once

// A Play button that screen readers tell from the other one: its accessible name is its caption followed by what it
// plays ("Play metronome", "Stop pattern"), worked out whenever the name is asked for, so that it follows every
// change of the caption that the tempo code makes. Qt tells screen readers of each change of the caption as a change
// of the name.
//
// While its loop plays, its face lights at each beat: the palette's highlight colour with the caption in the
// highlighted-text colour, full for a measure's first beat and a weaker mix with the button's colour for the others.
// Only the face changes: the caption, the accessible name and the state screen readers see stay as they are.

#include <QPushButton>
#include <QString>
#include <optional>

namespace tickwright {

class PlayButton : public QPushButton {
    Q_OBJECT

public:
    enum class Light { Accent, Plain };

    PlayButton(const QString& caption, const QString& played, QWidget* parent);

    // The caption with what the button plays: "Stop metronome".
    QString spokenName() const { return text() + u' ' + m_played; }

    // Lights the face, or puts it out with nothing.
    void setLight(std::optional<Light> light);
    std::optional<Light> light() const { return m_light; }

    // The face's colour for a light, from the button's palette.
    QColor lightColor(Light light) const;

Q_SIGNALS:
    void lightChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_played;
    std::optional<Light> m_light;
};

} // namespace tickwright
