// SPDX-License-Identifier: MIT
// The answer to the command line on Windows, where the program is a GUI program and has no console of its own. The
// text goes, in this order, to:
// - the standard output or error the program was given (a pipe or a file, as `tickwright --version > file` and
//   Wine give it, or a console handle passed down);
// - the console of the program that started it (a Command Prompt or PowerShell window), attached for the purpose;
// - a message box, when it was started from neither (Explorer, a shortcut).
#include "app/command_line/command_line.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringLiteral>
#include <algorithm>
#include <windows.h>

namespace tickwright {

namespace {

// In pieces: a console takes only so much in one call, and a chart of many beats is megabytes long.
bool writeConsole(HANDLE console, const QString& text)
{
    constexpr qsizetype Piece = 8192;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = std::min(Piece, text.size() - at);
        // A character of two UTF-16 units goes in one piece.
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate()) {
            --length;
        }
        const std::wstring wide = text.mid(at, length).toStdWString();
        DWORD written = 0;
        if (WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) == FALSE ||
            written != wide.size()) {
            return false;
        }
        at += length;
    }
    return true;
}

// Writes to a handle of the standard output or error: UTF-16 to a console, UTF-8 to a pipe or a file.
bool writeTo(HANDLE handle, const QString& text)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN) {
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        return writeConsole(handle, text);
    }
    const QByteArray bytes = text.toUtf8();
    DWORD written = 0;
    return WriteFile(handle, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
           written == static_cast<DWORD>(bytes.size());
}

bool writeToParentConsole(const QString& text)
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return false;
    }
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    bool wrote = false;
    if (console != INVALID_HANDLE_VALUE) {
        // The prompt of the shell is already on the screen: the text starts on a line of its own.
        wrote = writeConsole(console, QStringLiteral("\n") + text);
        CloseHandle(console);
    }
    FreeConsole();
    return wrote;
}

void showMessageBox(const CommandLineExit& exit)
{
    char name[] = "tickwright";
    int argc = 1;
    char* argv[] = {name, nullptr};
    const QApplication application(argc, argv);
    QMessageBox box(exit.toStandardError ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("Tickwright"), exit.text.trimmed(), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

int printCommandLineExit(const CommandLineExit& exit)
{
    if (exit.text.isEmpty()) {
        return exit.status; // a click track written: nothing to say, and no empty message box
    }
    const HANDLE handle = GetStdHandle(exit.toStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!writeTo(handle, exit.text) && !writeToParentConsole(exit.text)) {
        showMessageBox(exit);
    }
    return exit.status;
}

} // namespace tickwright
