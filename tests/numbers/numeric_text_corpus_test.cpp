// SPDX-License-Identifier: MIT
// Replays the fuzz corpus of the numeric text rules in every build, so that the properties are checked by the
// ordinary test run too, not only by tools/fuzz.

#include "tests/numbers/numeric_text_properties.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace tickwright::reliability {
namespace {

std::vector<uint8_t> contentsOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NumericTextProperties, HoldForEveryInputOfTheSeedCorpus)
{
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TICKWRIGHT_NUMERIC_TEXT_CORPUS)) {
        const std::vector<uint8_t> input = contentsOf(entry.path());
        for (const std::string& violation : numericTextViolations(input)) {
            ADD_FAILURE() << entry.path().filename() << ": " << violation;
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no seed corpus at " << TICKWRIGHT_NUMERIC_TEXT_CORPUS;
}

// Where number text changes its form (to and from exponents, at the largest and the smallest doubles), written out
// here where the corpus holds them only as bytes.
TEST(NumericTextProperties, HoldAtTheEdgesOfEachNumberTextForm)
{
    const double values[] = {1e15,
                             999999999999999.4,
                             999999999999999.6,
                             1e-5,
                             0.0000099999999999999995,
                             -1e-5,
                             1.7976931348623157e308,
                             -5e-324,
                             2.2250738585072014e-308,
                             0.0};
    for (const double value : values) {
        uint8_t bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        for (const std::string& violation : numericTextViolations(bytes)) {
            ADD_FAILURE() << value << ": " << violation;
        }
    }
}

} // namespace
} // namespace tickwright::reliability
