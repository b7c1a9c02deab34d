// SPDX-License-Identifier: MIT
#include "platform/settings/ini_text.h"
#include "platform/settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringLiteral>
#include <QTemporaryFile>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tickwright {

namespace {

// How long a write waits for another program's lock on the file before it gives up.
constexpr int LockWaitMs = 1000;

QString keyOf(const SettingsAddress& address)
{
    return address.section + u'/' + address.key;
}

// What tells one version of the file from another without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;

    static FileIdentity of(const struct stat& status)
    {
        return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim, status.st_mode};
    }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && mode == other.mode &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// What stands where the settings file goes.
struct Place {
    enum class Kind { Absent, File, NotAFile };
    Kind kind = Kind::Absent;
    // The file that is read and replaced: the settings file, or the one its links lead to.
    QString target;
    // Why a NotAFile cannot hold the settings.
    QString reason;
};

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a named pipe");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    return QStringLiteral("something other than a plain file");
}

// Looks at the place with stat() only: opening a named pipe would wait for a writer for good.
Place inspect(const QString& fileName)
{
    Place place{Place::Kind::Absent, fileName, QString()};
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        return place; // nothing there, or out of reach: nothing to read, and a write tells why it fails
    }
    const bool link = S_ISLNK(status.st_mode);
    if (link) {
        // Settings kept elsewhere through a link (dotfiles in a repository): the file at the end of the links is
        // the one replaced, and the links stay.
        QFileInfo info(fileName);
        for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) {
            info.setFile(info.symLinkTarget());
        }
        place.target = info.filePath();
        if (::stat(path.constData(), &status) != 0) {
            return place; // a link to nothing yet: the write makes the file it leads to
        }
    }
    if (S_ISREG(status.st_mode)) {
        place.kind = Place::Kind::File;
        return place;
    }
    place.kind = Place::Kind::NotAFile;
    place.reason = link ? QStringLiteral("%1 is a link to %2, which is %3, not a file")
                              .arg(fileName, place.target, kindOf(status.st_mode))
                        : QStringLiteral("%1 is %2, not a file").arg(fileName, kindOf(status.st_mode));
    return place;
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// The file as it was last read or written by this process.
struct Image {
    FileIdentity identity;
    QByteArray bytes;
    IniText scan;
    // False when QSettings would read the file only in part: then it is kept in a copy before the first write.
    bool readsInFull = true;
};

std::map<QString, Image>& images()
{
    static std::map<QString, Image> byTarget;
    return byTarget;
}

enum class Loaded { Nothing, Read, Unreadable };

// The file at `place`, read again only when its identity has changed since it was last read or written. A place
// that turns out not to hold a regular file when it is opened becomes NotAFile.
std::pair<Loaded, const Image*> load(Place& place)
{
    if (place.kind != Place::Kind::File) {
        return {Loaded::Nothing, nullptr};
    }
    const QByteArray path = QFile::encodeName(place.target);
    struct stat status {};
    const auto cached = images().find(place.target);
    if (cached != images().end() && ::stat(path.constData(), &status) == 0 &&
        FileIdentity::of(status) == cached->second.identity) {
        return {Loaded::Read, &cached->second};
    }
    // O_NONBLOCK: a named pipe put there since the look does not hold the open.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {Loaded::Unreadable, nullptr};
    }
    QByteArray bytes;
    bool complete = ::fstat(fd, &status) == 0;
    if (complete && !S_ISREG(status.st_mode)) {
        ::close(fd);
        place.kind = Place::Kind::NotAFile;
        place.reason = QStringLiteral("%1 is %2, not a file").arg(place.target, kindOf(status.st_mode));
        return {Loaded::Nothing, nullptr};
    }
    if (complete) {
        bytes.resize(status.st_size);
        qsizetype done = 0;
        for (;;) {
            if (done == bytes.size()) {
                bytes.resize(done + 65536); // the file grew since fstat()
            }
            const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                complete = got == 0;
                break;
            }
            done += got;
        }
        bytes.resize(done);
    }
    ::close(fd);
    if (!complete) {
        return {Loaded::Unreadable, nullptr};
    }
    IniText scan = scanIni(bytes);
    const bool readsInFull = scan.wellFormed && isUtf8(bytes);
    Image& image = images()[place.target];
    image = Image{FileIdentity::of(status), std::move(bytes), std::move(scan), readsInFull};
    return {Loaded::Read, &image};
}

// The values of `raws` as QSettings reads them, from a file of their own: typed values ("@Variant(...)") are
// decoded as QSettings decodes them, which no other part of Qt does.
std::vector<QVariant> decodedValues(const std::vector<QByteArrayView>& raws)
{
    std::vector<QVariant> values(raws.size());
    QTemporaryFile file;
    if (!file.open()) {
        return values;
    }
    QByteArray text("[v]\n");
    for (size_t i = 0; i < raws.size(); ++i) {
        text += 'k' + QByteArray::number(static_cast<qulonglong>(i)) + '=' + raws[i].toByteArray() + '\n';
    }
    if (file.write(text) != text.size() || !file.flush()) {
        return values;
    }
    const QSettings settings(file.fileName(), QSettings::IniFormat);
    for (size_t i = 0; i < raws.size(); ++i) {
        values[i] = settings.value(QStringLiteral("v/k%1").arg(i));
    }
    return values;
}

// The text the program reads from `value`, which stands in the file as `asInFile`.
QString textOfValue(const QVariant& value, const QString& asInFile)
{
    QString text;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        // The file format reads an unquoted "1,5" or "a, b" as a list: the text is what was typed there.
        return asInFile;
    case QMetaType::QByteArray:
        text = QString::fromUtf8(value.toByteArray());
        break;
    default:
        // Numbers, dates and the like from "@Variant(...)" have a text.
        text = value.toString();
        break;
    }
    // A typed value without a text of its own: a point, "@Invalid()", a "@Variant(...)" that does not decode.
    return text.isEmpty() ? asInFile : text;
}

// The text of every entry in `entries` of `image`, decoding the ones that need QSettings in one go.
std::vector<QString> textsOf(const Image& image, const std::vector<const IniEntry*>& entries)
{
    std::vector<QString> texts(entries.size());
    std::vector<QByteArrayView> typed;
    std::vector<size_t> typedIndex;
    for (size_t i = 0; i < entries.size(); ++i) {
        const QByteArrayView raw = rawValue(image.bytes, *entries[i]);
        texts[i] = QString::fromUtf8(raw);
        if (!isPlainValue(raw)) {
            typed.push_back(raw);
            typedIndex.push_back(i);
        }
    }
    if (!typed.empty()) {
        const std::vector<QVariant> values = decodedValues(typed);
        for (size_t n = 0; n < typed.size(); ++n) {
            texts[typedIndex[n]] = textOfValue(values[n], texts[typedIndex[n]]);
        }
    }
    return texts;
}

// Why `fileName` could not be written, in words the user can act on.
QString whyNotSaved(const QString& fileName)
{
    const QFileInfo file(fileName);
    // The nearest folder on the way that is there: a plain file in a folder's place keeps the store from making the
    // settings folder.
    QString nearest = file.absolutePath();
    while (!QFileInfo::exists(nearest)) {
        const QString parent = QFileInfo(nearest).absolutePath();
        if (parent == nearest) {
            break;
        }
        nearest = parent;
    }
    const QFileInfo folder(nearest);
    if (folder.exists() && !folder.isDir()) {
        return QStringLiteral("%1 is a file, not a folder").arg(nearest);
    }
    if (nearest != file.absolutePath()) {
        return QStringLiteral("the folder %1 cannot be made, since %2 is read-only").arg(file.absolutePath(), nearest);
    }
    if (file.exists() && !file.isReadable()) {
        return QStringLiteral("the file cannot be read");
    }
    // The file is replaced by a new one made beside it, so the folder has to take new files too.
    const bool fileReadOnly = file.exists() && !file.isWritable();
    const bool folderReadOnly = !folder.isWritable();
    if (fileReadOnly && folderReadOnly) {
        return QStringLiteral("the file and its folder %1 are read-only").arg(nearest);
    }
    if (fileReadOnly) {
        return QStringLiteral("the file is read-only");
    }
    if (folderReadOnly) {
        return QStringLiteral("the folder %1 is read-only").arg(nearest);
    }
    return QStringLiteral("the file could not be written; the disk may be full");
}

Failure notSaved(const SettingsAddress& address, const QString& fileName, const QString& reason)
{
    return {FailureNumber::SettingsWrite,
            QStringLiteral("Could not save the setting %1 in %2: %3").arg(address.key, fileName, reason)};
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += wrote;
    }
    return ::fdatasync(fd) == 0;
}

// Keeps `bytes` in the first free name of "<file>.unreadable", "<file>.unreadable-2", ... with the file's mode; an
// earlier copy is never replaced. Gives the name, or nothing when no copy could be made.
std::optional<QString> keepCopy(const QString& fileName, const QByteArray& bytes, mode_t mode)
{
    constexpr int Tries = 100;
    for (int number = 1; number <= Tries; ++number) {
        const QString copyName =
            fileName + QStringLiteral(".unreadable") + (number == 1 ? QString() : QStringLiteral("-%1").arg(number));
        // Private until it holds the whole copy.
        const int fd = ::open(QFile::encodeName(copyName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return std::nullopt;
        }
        const bool written = writeAll(fd, bytes) && ::fchmod(fd, mode & 07777) == 0;
        ::close(fd);
        if (!written) {
            ::unlink(QFile::encodeName(copyName).constData());
            return std::nullopt;
        }
        return copyName;
    }
    return std::nullopt;
}

// Replaces `target` with `bytes` through a new file beside it and one rename; the new file gets the mode of `old`,
// or the umask's mode when there was no file. Gives the identity of the new file, or nothing.
std::optional<FileIdentity> replaceFile(const QString& target, const QByteArray& bytes, const FileIdentity* old)
{
    const QByteArray newPath = QFile::encodeName(target + QStringLiteral(".new"));
    ::unlink(newPath.constData()); // left by a write that did not end; the lock is ours
    const int fd = ::open(newPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    // Held open over the rename, so that the old file's blocks are not freed inside it but later, away from the
    // window's thread: with a large file that takes as long as writing it.
    const int oldFd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool replaced = (old == nullptr || ::fchmod(fd, old->mode & 07777) == 0) && writeAll(fd, bytes) &&
                          ::rename(newPath.constData(), QFile::encodeName(target).constData()) == 0 &&
                          ::fstat(fd, &status) == 0;
    ::close(fd);
    if (oldFd >= 0) {
        std::thread(::close, oldFd).detach();
    }
    if (!replaced) {
        ::unlink(newPath.constData());
        return std::nullopt;
    }
    return FileIdentity::of(status);
}

// A writer killed between making its lock file and writing its process id into it leaves an empty lock file, which
// QLockFile takes for a live one until it is 30 s old. One that has stayed empty for half a second, and
// on which no process holds a lock (QLockFile holds one while the file is its lock), was left so and is removed.
bool removeAbandonedLock(const QString& lockName)
{
    // As QLockFile does when it removes a stale lock, so that two programs never both remove one.
    QLockFile removing(lockName + QStringLiteral(".rmlock"));
    if (!removing.tryLock(0)) {
        return false;
    }
    const QByteArray path = QFile::encodeName(lockName);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT; // gone meanwhile
    }
    struct stat status {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ageMs = [&] {
        return (now.tv_sec - status.st_mtim.tv_sec) * 1000 + (now.tv_nsec - status.st_mtim.tv_nsec) / 1000000;
    };
    // A live writer fills its lock file within microseconds of making it.
    const bool abandoned = ::fstat(fd, &status) == 0 && status.st_size == 0 && ageMs() > LockWaitMs / 2 &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0;
    ::close(fd);
    return abandoned;
}

// The values of a file that does not read in full, as texts, with each of `changes` set.
std::vector<std::pair<QString, QString>> valuesWith(const Image& image,
                                                    const std::vector<std::pair<QString, QString>>& changes)
{
    const auto changed = [&](const QString& key) {
        return std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.first == key; });
    };
    std::vector<const IniEntry*> entries;
    for (const IniEntry& entry : image.scan.entries) {
        // Garbage can read as a key without a name, which QSettings cannot store; a key read again takes the
        // place of its first reading.
        if (!entry.key.isEmpty() && !changed(entry.key) &&
            &image.scan.entries[image.scan.lastEntry[entry.key]] == &entry) {
            entries.push_back(&entry);
        }
    }
    const std::vector<QString> texts = textsOf(image, entries);
    std::vector<std::pair<QString, QString>> values;
    for (size_t i = 0; i < entries.size(); ++i) {
        values.emplace_back(entries[i]->key, texts[i]);
    }
    values.insert(values.end(), changes.begin(), changes.end());
    return values;
}

} // namespace

QString settingsFileName(const QString& application)
{
    // As QSettings names it, without making a QSettings: that would open the file, and a named pipe there would
    // hold the program for good.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + application + u'/' +
           application + QStringLiteral(".conf");
}

QString readSetting(const SettingsAddress& address, const QString& defaultText)
{
    Place place = inspect(settingsFileName(address.application));
    const auto [loaded, image] = load(place);
    if (loaded != Loaded::Read) {
        return defaultText;
    }
    const auto found = image->scan.lastEntry.constFind(keyOf(address));
    if (found == image->scan.lastEntry.constEnd()) {
        return defaultText;
    }
    return textsOf(*image, {&image->scan.entries[*found]}).front();
}

SettingsWriteOutcome writeSetting(const SettingsAddress& address, const QString& text)
{
    return writeSettings({{address, text}});
}

SettingsWriteOutcome writeSettings(const std::vector<std::pair<SettingsAddress, QString>>& values)
{
    if (values.empty()) {
        return {};
    }
    // A failure names the first value, the one the user changed last.
    const SettingsAddress& address = values.front().first;
    const QString fileName = settingsFileName(address.application);
    std::vector<std::pair<QString, QString>> changes;
    for (const auto& [at, text] : values) {
        changes.emplace_back(keyOf(at), text);
    }
    Place place = inspect(fileName);
    if (place.kind == Place::Kind::NotAFile) {
        return {notSaved(address, fileName, place.reason), std::nullopt};
    }
    // The folder is made first: it holds the lock file and the new file.
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()) || !QDir().mkpath(QFileInfo(place.target).absolutePath())) {
        return {notSaved(address, fileName, whyNotSaved(fileName)), std::nullopt};
    }
    // The lock that QSettings takes for its writes, so that programs that write this file with QSettings (earlier
    // versions of this one) and this store never mix their writes. A program that holds it and does not go on (one
    // that is stopped) would otherwise hold this one until the lock goes stale after 30 s.
    const QString lockName = fileName + QStringLiteral(".lock");
    QLockFile lock(lockName);
    if (!lock.tryLock(LockWaitMs) && !(removeAbandonedLock(lockName) && lock.tryLock(0))) {
        const QString reason =
            lock.error() == QLockFile::LockFailedError
                ? QStringLiteral("another program is writing it and has held its lock file %1 for over a second")
                      .arg(lockName)
                : whyNotSaved(place.target);
        return {notSaved(address, fileName, reason), std::nullopt};
    }
    // Another program may have written while this one waited.
    place = inspect(fileName);
    const auto [loaded, image] = load(place);
    if (place.kind == Place::Kind::NotAFile) {
        return {notSaved(address, fileName, place.reason), std::nullopt};
    }
    if (loaded == Loaded::Unreadable) {
        // Replacing a file that cannot be read would lose every other value in it.
        return {notSaved(address, fileName, whyNotSaved(place.target)), std::nullopt};
    }

    QByteArray bytes;
    IniText scan;
    std::optional<QString> notice;
    if (image != nullptr && !image->readsInFull) {
        const std::optional<QString> copyName = keepCopy(place.target, image->bytes, image->identity.mode);
        if (!copyName) {
            return {notSaved(address, fileName,
                             QStringLiteral("the file could not be read in full and no copy of it could be kept "
                                            "beside it (%1), so it is left as it is")
                                 .arg(whyNotSaved(place.target + QStringLiteral(".unreadable")))),
                    std::nullopt};
        }
        bytes = iniFile(valuesWith(*image, changes));
        notice = QStringLiteral("Tickwright could not read all of its settings file\r\n%1\r\nA copy of that file as it "
                                "was is kept in\r\n%2\r\nTickwright goes on with a new settings file that holds every "
                                "value it could read.")
                     .arg(fileName, *copyName);
    } else if (image != nullptr) {
        // The kept text with the lines of the values changed: far less work than a new file from every value.
        bytes = image->bytes;
        scan = image->scan;
        for (const auto& [key, text] : changes) {
            setValue(bytes, scan, key, text);
        }
    } else {
        bytes = iniFile(changes);
    }
    const std::optional<FileIdentity> identity =
        replaceFile(place.target, bytes, image != nullptr ? &image->identity : nullptr);
    if (!identity) {
        return {notSaved(address, fileName, whyNotSaved(place.target)), notice};
    }
    if (scan.entries.empty()) {
        scan = scanIni(bytes); // a file made anew
    }
    const bool readsInFull = scan.wellFormed;
    images()[place.target] = Image{*identity, std::move(bytes), std::move(scan), readsInFull};
    return {std::nullopt, notice};
}

} // namespace tickwright
