// SPDX-License-Identifier: MIT
#pragma once

// A label of the window whose caption keeps within its fixed place: in the font it is given where the caption fits,
// else in the narrower or smaller forms of that font (fontsToFit).

#include <QFont>
#include <QLabel>
#include <vector>

namespace tickwright {

class FittedLabel : public QLabel {
    Q_OBJECT

public:
    FittedLabel(const QString& caption, const QFont& font, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // QLabel tells of no change of its text, so the font is chosen when a new caption is first drawn.
    void fitCaption();

    std::vector<QFont> m_fonts;
    QString m_fittedCaption;
    QSize m_fittedSize;
};

} // namespace tickwright
