#include "platform/qt/qt_settings.h"

#include <QSettings>
#include <QStringList>
#include <QStringLiteral>
#include <QVariant>

namespace tickwright {

namespace {

// A fresh object for every call: QSettings keeps the first error for its whole life, so only a new one can tell
// whether this write reached the disk.
class Store {
public:
    explicit Store(const SettingsAddress& address)
        : m_settings(QSettings::NativeFormat, QSettings::UserScope, address.application, address.application)
    {
        m_settings.beginGroup(address.section);
    }
    QSettings& operator*() { return m_settings; }
    QSettings* operator->() { return &m_settings; }

private:
    QSettings m_settings;
};

} // namespace

QString readSetting(const SettingsAddress& address, const QString& defaultText)
{
    Store store(address);
    const QVariant value = store->value(address.key);
    if (!value.isValid()) {
        return defaultText;
    }
    // The file format reads an unquoted "a, b" as a list: that is the text "a, b" as it stands in the file.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString();
}

std::optional<Failure> writeSetting(const SettingsAddress& address, const QString& text)
{
    Store store(address);
    store->setValue(address.key, text);
    store->sync();
    if (store->status() == QSettings::NoError) {
        return std::nullopt;
    }
    const QString reason = store->status() == QSettings::AccessError ? QStringLiteral("the file cannot be written")
                                                                     : QStringLiteral("the file is not readable");
    return Failure{
        FailureNumber::SettingsWrite,
        QStringLiteral("Could not save the setting %1 to %2: %3").arg(address.key, store->fileName(), reason)};
}

} // namespace tickwright
