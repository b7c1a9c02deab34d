// SPDX-License-Identifier: MIT
#include "tests/support/full_disk.h"

namespace tickwright::testing {

// Windows has no limit of a process's file sizes to set.
FullDisk::FullDisk(int64_t) {}
FullDisk::~FullDisk() = default;

bool FullDisk::possible()
{
    return false;
}

} // namespace tickwright::testing
