// SPDX-License-Identifier: MIT
#include "app/widgets/fitted_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <QStringLiteral>
#include <optional>

namespace tickwright {

QFont windowFont(double points)
{
    // The family named here is given over to useWindowFace. The sans-serif style hint steers the
    // font matcher if none of those faces is installed.
    QFont font(QStringLiteral("MS Sans Serif"));
    useWindowFace(font);
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPointSizeF(points);
    return font;
}

QFont messageBoxFont()
{
    // This starts from the font Qt keeps for message boxes, so the size follows the system. The
    // size is read before the family changes and set again only when positive, because a font
    // sized in pixels reports -1 points.
    QFont font = QApplication::font("QMessageBox");
    const double points = font.pointSizeF();
    font.setFamilies({QStringLiteral("MS Sans Serif")});
    useWindowFace(font);
    font.setStyleHint(QFont::SansSerif);
    if (points > 0) {
        font.setPointSizeF(points);
    }
    return font;
}

namespace {

// The condensed design of the face `given` resolves to, where it is installed.
std::optional<QFont> condensedDesign(const QFont& given)
{
    // Each pair is a face and its condensed design. The first pair whose face matches, and whose
    // condensed family is installed, is used.
    const struct {
        const char* face;
        const char* condensed;
    } designs[] = {{"Liberation Sans", "Liberation Sans Narrow"}, {"DejaVu Sans", "DejaVu Sans Condensed"}};
    // QFontInfo reports the family actually resolved, not the one requested, so a request that
    // fell back to one of these faces still matches.
    const QString face = QFontInfo(given).family();
    for (const auto& design : designs) {
        const QString narrow = QString::fromLatin1(design.condensed);
        if (face == QLatin1String(design.face) && QFontDatabase::hasFamily(narrow)) {
            QFont font(given);
            font.setFamilies(QStringList{narrow});
            return font;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<QFont> fontsToFit(const QFont& given)
{
    std::vector<QFont> forms;
    if (const std::optional<QFont> design = condensedDesign(given)) {
        forms.push_back(*design);
    }
    // These are the font engine's stretch factors: SemiCondensed is 87 and Condensed is 75
    // percent.
    for (const int stretch : {QFont::SemiCondensed, QFont::Condensed}) {
        QFont font(given);
        font.setStretch(stretch);
        forms.push_back(font);
    }
    // given comes first, so a text that fits is never shrunk. Each form then follows at falling
    // sizes. For example, given at 10 pt yields 9 sizes per form (10, 9.75 … 8): 28 fonts with a
    // condensed design, 19 without.
    std::vector<QFont> fonts{given};
    for (const QFont& form : forms) {
        // The 0.001 slack keeps the floor itself in the list despite rounding. A given size below
        // the floor adds no sizes for any form.
        for (double points = given.pointSizeF(); points >= LegibleFloorPoints - 0.001; points -= 0.25) {
            QFont font(form);
            font.setPointSizeF(points);
            fonts.push_back(font);
        }
    }
    return fonts;
}

const QFont* firstFitting(const std::vector<QFont>& fonts, const std::function<bool(const QFont&)>& fits)
{
    // The pointer points into `fonts` and holds only while that vector is unchanged. With
    // fontsToFit's order, the first hit is the least narrowed form, then the largest size.
    for (const QFont& font : fonts) {
        if (fits(font)) {
            return &font;
        }
    }
    return nullptr;
}

} // namespace tickwright
