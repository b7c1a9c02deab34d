// SPDX-License-Identifier: MIT
#pragma once

// What screen readers learn of a ValueBox: what Qt tells them of a line edit, its text, cursor and selection, but
// read from the box itself whether its text is short or long. Qt's own interface reads nothing from a line edit in
// NoEcho mode, in which the box holds a long text.

namespace tickwright {

// Installs the interface for every ValueBox; once is enough, more calls do nothing.
void installValueBoxAccessibility();

} // namespace tickwright
