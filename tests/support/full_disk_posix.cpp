// SPDX-License-Identifier: MIT
#include "tests/support/full_disk.h"

#include <csignal>
#include <sys/resource.h>

namespace tickwright::testing {

// The process's file size limit: a write beyond it fails with EFBIG ("File too large") once the signal that would
// end the process is ignored.
FullDisk::FullDisk(int64_t bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    m_before = limit.rlim_cur;
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FullDisk::~FullDisk()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_before);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
}

bool FullDisk::possible()
{
    return true;
}

} // namespace tickwright::testing
