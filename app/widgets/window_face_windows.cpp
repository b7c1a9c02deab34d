// SPDX-License-Identifier: MIT
#include "app/widgets/fitted_font.h"

#include <QFontDatabase>
#include <QStringList>
#include <QStringLiteral>

namespace tickwright {

void useWindowFace(QFont& font)
{
    const QString classic = QStringLiteral("MS Sans Serif");
    // Windows keeps "MS Sans Serif" as a bitmap font of a few pixel sizes (sserife.fon), which neither scales to
    // 150 % or 200 % nor takes the condensed forms; the font mapper of Windows puts Microsoft Sans Serif, its
    // outline successor of the same widths, in its place. Where neither is at hand (Wine has neither as an outline
    // font), Liberation Sans, which Wine takes from the Linux system, and then the system's sans-serif face.
    QFont::insertSubstitution(classic, QStringLiteral("Liberation Sans"));
    if (!QFontDatabase::isSmoothlyScalable(classic)) {
        font.setFamilies({QStringLiteral("Microsoft Sans Serif"), classic});
    }
}

} // namespace tickwright
