// SPDX-License-Identifier: MIT
#include "tempo/export/save_file.h"

#include "tempo/export/standard_output.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringLiteral>
#include <cerrno>

namespace tickwright {

namespace {

// Puts what the file holds back in its buffer on the disk: false, with the system's reason, where the disk takes only
// part of it. The toolkit's own commit and close do this too, but a disk that fills up there, under the last bytes of
// a small file, is taken for success, and a short file put in the place of the old one.
bool flushed(QFileDevice& file, QString& why)
{
    errno = 0;
    if (file.flush()) {
        return true;
    }
    // The file's own reason is lost on the way ("Unknown error"); the system's last error is the disk's.
    const QString system = qt_error_string(); // errno, or GetLastError() on Windows
    why = system.isEmpty() ? file.errorString() : system;
    return false;
}

// The file of a device, a pipe or the standard output, written as it goes.
SaveResult writeInPlace(QFile& file, const QString& path, const std::function<bool(QIODevice&)>& write)
{
    const bool going = write(file);
    // A device that refuses a write reports it here; the bytes it took are its own, and nothing can take them back.
    if (file.error() != QFileDevice::NoError) {
        return {SaveOutcome::Failed, saveFailure(path, file.errorString())};
    }
    if (QString why; !flushed(file, why)) {
        return {SaveOutcome::Failed, saveFailure(path, why)};
    }
    if (!going) {
        return {SaveOutcome::Cancelled, QStringLiteral("Cancelled.")};
    }
    return {};
}

} // namespace

QString saveFailure(const QString& path, const QString& why)
{
    return QStringLiteral("Could not write \"%1\": %2.").arg(path, why);
}

bool writeAll(QIODevice& device, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = device.write(bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            return false;
        }
        done += static_cast<qsizetype>(written);
    }
    return true;
}

SaveResult saveFile(const QString& path, const std::function<bool(QIODevice& device)>& write)
{
    if (path.isEmpty()) {
        return {SaveOutcome::Failed, saveFailure(path, QStringLiteral("no file name"))};
    }
    if (path == QStringView(StandardOutputName)) {
        QFile out;
        if (!openStandardOutput(out)) {
            return {SaveOutcome::Failed, saveFailure(path, out.errorString())};
        }
        return writeInPlace(out, QStringLiteral("the standard output"), write);
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        return {SaveOutcome::Failed, saveFailure(path, QStringLiteral("it is a folder"))};
    }
    if (info.exists() && !info.isFile()) {
        QFile node(path);
        if (!node.open(QIODevice::WriteOnly)) {
            return {SaveOutcome::Failed, saveFailure(path, node.errorString())};
        }
        return writeInPlace(node, path, write);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {SaveOutcome::Failed, saveFailure(path, file.errorString())};
    }
    const bool going = write(file);
    // A write that failed on the way is remembered by the file, with the system's reason, which commit() would
    // only call a failure.
    if (file.error() != QFileDevice::NoError) {
        const QString why = file.errorString();
        file.cancelWriting();
        return {SaveOutcome::Failed, saveFailure(path, why)};
    }
    if (QString why; going && !flushed(file, why)) {
        file.cancelWriting();
        return {SaveOutcome::Failed, saveFailure(path, why)};
    }
    if (!going) {
        file.cancelWriting();
        return {SaveOutcome::Cancelled, QStringLiteral("Cancelled.")};
    }
    if (!file.commit()) {
        return {SaveOutcome::Failed, saveFailure(path, file.errorString())};
    }
    return {};
}

} // namespace tickwright
