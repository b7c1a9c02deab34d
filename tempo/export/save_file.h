// SPDX-License-Identifier: MIT
#pragma once

// The one way the chart's outputs reach a file: written beside it and put in its place at the end, so that a failed
// or cancelled write leaves no file and no part of one, and a file of that name as it was.
//
// Two outputs are not files to put anything in the place of:
// - "-" is the standard output, written as it goes (the command line's pipes);
// - a device, a named pipe or a socket that is already there (/dev/full, a FIFO a player reads) is written in
//   place, as cp writes it, and never renamed over: replacing the node would take it away from whoever uses it.

#include <QByteArrayView>
#include <QString>
#include <functional>

class QIODevice;

namespace tickwright {

enum class SaveOutcome { Written, Failed, Cancelled };

struct SaveResult {
    SaveOutcome outcome = SaveOutcome::Written;
    QString message; // empty when written; "Could not write \"PATH\": WHY." on a failure; "Cancelled." on a cancel
};

// The name that stands for the standard output.
inline constexpr char16_t StandardOutputName[] = u"-";

// Writes `path` through `write`, which puts the bytes into the device it is given and returns false to cancel (a
// write that fails it may leave to this: the failure is found and told here). Blocks until done.
SaveResult saveFile(const QString& path, const std::function<bool(QIODevice& device)>& write);

// The whole of `bytes`: a write to a disk that fills up takes part of them first, and only the next one says why it
// takes no more. False when the device took no more.
bool writeAll(QIODevice& device, QByteArrayView bytes);

// The failure message of saveFile, for a refusal found before anything is written.
QString saveFailure(const QString& path, const QString& why);

} // namespace tickwright
