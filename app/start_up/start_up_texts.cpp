// SPDX-License-Identifier: MIT
#include "app/start_up/start_up_texts.h"

#include <QStringList>

namespace tickwright {

namespace {

// CR LF goes between the entries of each text. An empty QString entry becomes an empty line, so
// two entries in a row give two CR LF pairs with nothing between them.
const QString LineBreak = QStringLiteral("\r\n");

} // namespace

// There are twelve entries: the heading, one empty line, six lines of text, three empty lines and
// the Yes/No prompt. join puts no break after the last entry, so the text ends on the prompt.
QString disclaimerText()
{
    return QStringList{
        QStringLiteral("Disclaimer:"),
        QString(),
        QStringLiteral("This program was written as a timing aid to directors and animators,"),
        QStringLiteral("by the Tickwright developers at Norvale, for Norvale's projects."),
        QStringLiteral("It was written in a virus-free environment."),
        QStringLiteral("Usage of this program is at the user's own risk: Norvale and the"),
        QStringLiteral("programmer cannot be made liable for any mishap that occurred "),
        QStringLiteral("directly or indirectly through usage of this program. "),
        QString(),
        QString(),
        QString(),
        QStringLiteral("Press Yes if you agree, No if you do not agree."),
    }
        .join(LineBreak);
}

QString aboutText()
{
    // Three lines joined the same way give two CR LF pairs and no trailing break.
    return QStringList{
        QStringLiteral("Tickwright - a metronome for animation timing"),
        QStringLiteral("(c) 2026 the Tickwright developers, Norvale"),
        QStringLiteral("more info on https://tickwright.example.org"),
    }
        .join(LineBreak);
}

QString aboutToolTip()
{
    // A single line with no breaks, for the about label's tool tip.
    return QStringLiteral("This program uses the PC speaker for output. Please check that it works and is not muted or "
                          "disconnected!");
}

} // namespace tickwright
