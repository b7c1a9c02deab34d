// SPDX-License-Identifier: MIT
#pragma once

// The test programs that play through the real ALSA device run with a home of their own, whose ~/.asoundrc says
// where the "default" PCM goes. Each program defines asoundrcFor(); its main makes the home before the first ALSA
// call, as ALSA reads its configuration only once per process.

#include <filesystem>
#include <string>

namespace tickwright::test {

// The text of ~/.asoundrc in the home `home`.
std::string asoundrcFor(const std::filesystem::path& home);

// The home the program runs with.
const std::filesystem::path& testHome();

// An ~/.asoundrc whose "default" PCM writes what it plays, raw, to the file `raw`.
inline std::string fileAsoundrc(const std::filesystem::path& raw)
{
    return "pcm.!default {\n"
           "    type file\n"
           "    slave.pcm \"null\"\n"
           "    file \"" +
           raw.string() +
           "\"\n"
           "    format \"raw\"\n"
           "}\n";
}

} // namespace tickwright::test
