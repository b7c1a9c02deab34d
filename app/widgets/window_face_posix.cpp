// SPDX-License-Identifier: MIT
#include "app/widgets/fitted_font.h"

#include <QStringLiteral>

namespace tickwright {

void useWindowFace(QFont&)
{
    // Liberation Sans is close to the width of "MS Sans Serif"; DejaVu Sans runs about an eighth wider, and its
    // texts take the narrower forms below sooner.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

} // namespace tickwright
