// SPDX-License-Identifier: MIT
// While Tickwright runs it holds the named mutex "Tickwright.Running", which its installer and uninstaller look for
// (tickwright.nsi): a running program's files cannot be replaced or deleted, so they ask the user to close it first
// instead of stopping halfway. Made before main() and held to the program's end, when the system closes it, however
// the program ends.
#include <windows.h>

namespace {

class RunningMark {
public:
    RunningMark() : m_mutex(CreateMutexW(nullptr, FALSE, L"Tickwright.Running")) {}
    ~RunningMark()
    {
        if (m_mutex != nullptr) {
            CloseHandle(m_mutex);
        }
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    // Not owned by the thread (FALSE): what tells is that the name exists, and a second Tickwright opens the same.
    HANDLE m_mutex;
};

const RunningMark runningMark;

} // namespace
