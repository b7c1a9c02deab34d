// SPDX-License-Identifier: MIT
#pragma once

// A test that cannot run on this machine (a package or a permission it lacks) is skipped with the words of what it
// needs; in CI (CI=true) it fails instead, so that a package missing from the lists tools/install-deps installs
// never passes as a green run.

#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

namespace tickwright::testing {

inline bool inContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace tickwright::testing

// Ends the test: skipped with `why`, or failed with it in CI. `why` may be a chain of `<<` operands.
#define TICKWRIGHT_CANNOT_RUN(why)                                                                                     \
    do {                                                                                                               \
        if (::tickwright::testing::inContinuousIntegration()) {                                                        \
            GTEST_FAIL() << "cannot run here: " << why << "; in CI (CI=true) a test that cannot run fails";            \
        }                                                                                                              \
        GTEST_SKIP() << why;                                                                                           \
    } while (false)
