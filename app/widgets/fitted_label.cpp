// SPDX-License-Identifier: MIT
#include "app/widgets/fitted_label.h"

#include "app/widgets/fitted_font.h"

#include <QFontMetrics>
#include <QStringList>

namespace tickwright {

FittedLabel::FittedLabel(const QString& caption, const QFont& font, QWidget* parent)
    : QLabel(caption, parent), m_fonts(fontsToFit(font))
{
    setFont(font);
}

void FittedLabel::fitCaption()
{
    m_fittedCaption = text();
    m_fittedSize = size();
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = m_fittedCaption.split(QLatin1Char('\n'));
    const QFont* chosen = firstFitting(m_fonts, [&](const QFont& font) {
        const QFontMetrics metrics(font, this);
        for (const QString& line : lines) {
            if (metrics.horizontalAdvance(line) > room.width()) {
                return false;
            }
        }
        // A caption of one line is drawn from the top and may use the label's whole height; one of several lines
        // must keep its last line within it.
        return lines.size() == 1 || lines.size() * metrics.lineSpacing() - metrics.leading() <= room.height();
    });
    const QFont& font = chosen ? *chosen : m_fonts.back();
    if (font != this->font()) {
        setFont(font);
    }
}

void FittedLabel::paintEvent(QPaintEvent* event)
{
    if (text() != m_fittedCaption || size() != m_fittedSize) {
        fitCaption();
    }
    QLabel::paintEvent(event);
}

} // namespace tickwright
