// SPDX-License-Identifier: MIT
#pragma once

// The toolkit's platform that draws without a display, for the sheet the command line writes: offscreen where Qt
// has it, its minimal platform with the system's fonts on Windows.

namespace tickwright {

const char* headlessPlatformName();

} // namespace tickwright
