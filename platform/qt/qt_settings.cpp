#include "platform/qt/qt_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringDecoder>
#include <QStringList>
#include <QStringLiteral>
#include <QTemporaryFile>
#include <QVariant>
#include <cstdio>

namespace tickwright {

namespace {

// A fresh object for every call: QSettings keeps the first error for its whole life, so only a new one can tell
// whether this write reached the disk. Keys are "<section>/<key>", so that allKeys() sees every section.
class Store {
public:
    explicit Store(const QString& application)
        : m_settings(QSettings::NativeFormat, QSettings::UserScope, application, application)
    {
    }
    QSettings& operator*() { return m_settings; }
    QSettings* operator->() { return &m_settings; }

private:
    QSettings m_settings;
};

QString keyOf(const SettingsAddress& address)
{
    return address.section + u'/' + address.key;
}

// The value as it stands in the file, for a typed value that has no text of its own (a point, "@Invalid()", a
// "@Variant(...)" that does not decode): that is what the user wrote there. The last line for the key counts, as
// it does for QSettings.
std::optional<QString> textInFile(const QString& fileName, const SettingsAddress& address)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString sectionLine = u'[' + address.section + u']';
    bool inSection = false;
    std::optional<QString> text;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inSection = line == sectionLine;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inSection && equals > 0 && QStringView(line).first(equals).trimmed() == address.key) {
            text = line.mid(equals + 1).trimmed();
        }
    }
    return text;
}

bool isUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// True when the file is there but QSettings cannot make sense of all of it. QSettings would then write back only
// what it understood, in place of the user's file, and still report the format error after a write that succeeded.
// The bytes are parsed from a copy under a name of their own: QSettings keeps what it parsed of a file for the whole
// process, and tells of a format error only the object that parsed the file first, which may have been a read.
bool readsOnlyInPart(QSettings& settings, const QByteArray& bytes)
{
    if (!isUtf8(bytes)) {
        return true;
    }
    QTemporaryFile copy;
    if (copy.open() && copy.write(bytes) == bytes.size() && copy.flush()) {
        QSettings parsed(copy.fileName(), QSettings::IniFormat);
        parsed.allKeys(); // parses every section: one that does not read sets FormatError
        return parsed.status() == QSettings::FormatError;
    }
    // Without a place for the copy, the store's own object is the best there is.
    settings.allKeys();
    return settings.status() == QSettings::FormatError;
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
    if (file.isDir()) {
        return QStringLiteral("%1 is a folder, not a file").arg(fileName);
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

// Keeps `bytes` in the first free name of "<file>.unreadable", "<file>.unreadable-2", ...; an earlier copy is
// never replaced. Gives the name, or nothing when no copy could be made.
std::optional<QString> keepCopy(const QString& fileName, const QByteArray& bytes)
{
    constexpr int Tries = 100;
    for (int number = 1; number <= Tries; ++number) {
        const QString copyName =
            fileName + QStringLiteral(".unreadable") + (number == 1 ? QString() : QStringLiteral("-%1").arg(number));
        if (QFileInfo::exists(copyName)) {
            continue;
        }
        QSaveFile copy(copyName);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
            return std::nullopt;
        }
        return copyName;
    }
    return std::nullopt;
}

// The file at `settings` does not read in full and its bytes are kept in a copy: a new file with every value that
// could be read and the new one takes its place in one rename, so that a crash leaves either the old or the new.
SettingsWriteOutcome writeAnew(QSettings& settings, const SettingsAddress& address, const QString& text,
                               const QString& copyName)
{
    const QString fileName = settings.fileName();
    const QString newName = fileName + QStringLiteral(".new");
    QFile::remove(newName); // left by a write that did not end
    {
        QSettings fresh(newName, QSettings::IniFormat);
        for (const QString& key : settings.allKeys()) {
            if (!key.isEmpty()) { // garbage can read as a key without a name, which QSettings cannot store
                fresh.setValue(key, settings.value(key));
            }
        }
        fresh.setValue(keyOf(address), text);
        fresh.sync();
        if (fresh.status() != QSettings::NoError) {
            QFile::remove(newName);
            return {notSaved(address, fileName, whyNotSaved(newName)), std::nullopt};
        }
    }
    // QFile::rename() does not replace a file that is there; rename() does, in one step.
    if (std::rename(QFile::encodeName(newName).constData(), QFile::encodeName(fileName).constData()) != 0) {
        QFile::remove(newName);
        return {notSaved(address, fileName, whyNotSaved(fileName)), std::nullopt};
    }
    return {std::nullopt,
            QStringLiteral("Tickwright could not read all of its settings file\r\n%1\r\nA copy of that file as it was "
                           "is kept in\r\n%2\r\nTickwright goes on with a new settings file that holds every value "
                           "it could read.")
                .arg(fileName, copyName)};
}

} // namespace

QString settingsFileName(const QString& application)
{
    return Store(application)->fileName();
}

QString readSetting(const SettingsAddress& address, const QString& defaultText)
{
    Store store(address.application);
    const QString key = keyOf(address);
    if (!store->contains(key)) {
        return defaultText;
    }
    const QVariant value = store->value(key);
    QString text;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        // The file format reads an unquoted "a, b" as a list: that is the text "a, b" as it was typed.
        text = value.toStringList().join(QStringLiteral(", "));
        break;
    case QMetaType::QByteArray:
        text = QString::fromUtf8(value.toByteArray());
        break;
    default:
        // Numbers, dates and the like from "@Variant(...)" have a text.
        text = value.toString();
        break;
    }
    if (text.isEmpty()) {
        // A typed value without a text of its own: a point, "@Invalid()", a "@Variant(...)" that does not decode.
        return textInFile(store->fileName(), address).value_or(QString());
    }
    return text;
}

SettingsWriteOutcome writeSetting(const SettingsAddress& address, const QString& text)
{
    Store store(address.application);
    const QString fileName = store->fileName();
    if (QFile file(fileName); file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (readsOnlyInPart(*store, bytes)) {
            const std::optional<QString> copyName = keepCopy(fileName, bytes);
            if (!copyName) {
                return {notSaved(address, fileName,
                                 QStringLiteral("the file could not be read in full and no copy of it could be kept "
                                                "beside it (%1), so it is left as it is")
                                     .arg(whyNotSaved(fileName + QStringLiteral(".unreadable")))),
                        std::nullopt};
            }
            return writeAnew(*store, address, text, *copyName);
        }
    }
    store->setValue(keyOf(address), text);
    store->sync();
    if (store->status() == QSettings::NoError) {
        return {};
    }
    return {notSaved(address, fileName, whyNotSaved(fileName)), std::nullopt};
}

} // namespace tickwright
