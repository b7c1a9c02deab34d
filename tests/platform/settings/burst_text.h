// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tickwright::testing {

// The text of write `number` of a burst: large, so that a kill often lands inside a write, and of a length of its
// own, so that every write changes the file's size.
inline QString burstText(int number)
{
    constexpr int Filler = 256 * 1024;
    return QString::number(number) + u':' + QString(Filler + number, u'x');
}

} // namespace tickwright::testing
