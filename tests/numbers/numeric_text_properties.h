// SPDX-License-Identifier: MIT
#pragma once

// The properties that the numeric text rules keep on any input, shared by the fuzz target and by the test that
// replays its corpus.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tickwright::reliability {

// Reads `input` as texts (UTF-8, and UTF-16 so that any 16-bit character can occur) and as doubles and floats made
// from its bytes, puts them through the numeric text rules and gives one line for each property that fails. Empty
// when every property holds.
std::vector<std::string> numericTextViolations(std::span<const uint8_t> input);

} // namespace tickwright::reliability
