// SPDX-License-Identifier: MIT
// tickwright.com, the console program beside tickwright.exe on Windows. The window program has no console, so
// Command Prompt and PowerShell do not wait for it: its output would come after the next prompt and its exit status
// would be lost. Both shells take tickwright.com before tickwright.exe when the user types `tickwright`, and this
// program answers the options itself on its console, with the program's exit status; given none, it starts the
// window program beside it and ends at once.

#include "app/command_line/command_line.h"

#include <QString>
#include <QStringList>
#include <string>
// clang-format off
#include <windows.h>
#include <shellapi.h> // after windows.h, whose types it uses
// clang-format on

namespace {

// The arguments as the shell typed them, in UTF-16: a file name outside the ANSI code page stays whole.
QStringList wideArguments()
{
    QStringList arguments;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        arguments.append(QString::fromWCharArray(words[i]));
    }
    LocalFree(words);
    return arguments;
}

QString systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<int>(length)).trimmed()
                                 : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message;
}

// Starts tickwright.exe from the folder of this program, without waiting for it.
int startWindowProgram()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type dot = path.find_last_of(L'.');
    path = path.substr(0, dot) + L".exe";
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return tickwright::printCommandLineExit({1,
                                                 QStringLiteral("tickwright: could not start %1: %2\n")
                                                     .arg(QString::fromStdWString(path), systemMessage(GetLastError())),
                                                 true});
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

} // namespace

int main()
{
    const QStringList arguments = wideArguments();
    if (const auto answer = tickwright::commandLineExit(arguments)) {
        return tickwright::printCommandLineExit(*answer);
    }
    return startWindowProgram();
}
