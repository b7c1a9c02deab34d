// SPDX-License-Identifier: MIT
#pragma once

// A disk that fills up part of the way through a write, for the tests of a write that fails after it has begun: while
// a FullDisk lives, every file this process writes stops taking bytes at `bytes`, as a full disk does. Where the
// system cannot do that (Windows), FullDisk::possible() is false and nothing is limited.

#include <cstdint>

namespace tickwright::testing {

class FullDisk {
public:
    explicit FullDisk(int64_t bytes);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    static bool possible();

private:
    uint64_t m_before = 0;
};

} // namespace tickwright::testing
