// SPDX-License-Identifier: MIT
// The settings store of Windows: the per-user registry, where QSettings' native format keeps an application's
// settings, HKEY_CURRENT_USER\Software\<organization>\<application>\<group>, each value the text as a string value
// (REG_SZ). The organization is the application's name, as the program sets both to "Tickwright".
//
// The values are read and written with the registry calls themselves rather than through QSettings, which would
// store a text that begins with "@" with a second "@" in front and a text holding a null character as binary
// data: here the value is always the exact text. QSettings reads every other text back as it was written.
#include "platform/settings/settings_store.h"

#include <QStringLiteral>
#include <optional>
#include <string>
#include <windows.h>

namespace tickwright {

namespace {

// The key below HKEY_CURRENT_USER that holds a section's values.
std::wstring sectionKey(const SettingsAddress& address)
{
    return (QStringLiteral("Software\\%1\\%1\\").arg(address.application) + address.section).toStdWString();
}

QString describe(LSTATUS status)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString description = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                                     : QStringLiteral("error %1").arg(status);
    LocalFree(text);
    return description;
}

// An open registry key, closed when it goes.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// The string value `name` under `key`, or nothing when there is none or it is not a string.
std::optional<QString> stringValue(HKEY key, const std::wstring& name)
{
    DWORD type = 0;
    DWORD bytes = 0;
    // The size may grow between the two calls when another program writes; then the read is tried again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        const LSTATUS status =
            RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
        if (status == ERROR_MORE_DATA) {
            bytes = got;
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        data.resize(got / sizeof(wchar_t));
        // A string value normally ends in a null character, which is not part of the text.
        if (!data.empty() && data.back() == L'\0') {
            data.pop_back();
        }
        return QString::fromStdWString(data);
    }
    return std::nullopt;
}

Failure notSaved(const SettingsAddress& address, const QString& reason)
{
    return {FailureNumber::SettingsWrite, QStringLiteral("Could not save the setting %1 in %2: %3")
                                              .arg(address.key, settingsFileName(address.application), reason)};
}

} // namespace

QString settingsFileName(const QString& application)
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%1").arg(application);
}

QString readSetting(const SettingsAddress& address, const QString& defaultText)
{
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sectionKey(address).c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
        return defaultText;
    }
    return stringValue(key.get(), address.key.toStdWString()).value_or(defaultText);
}

namespace {

// Stores one value and reads it back; gives why not where it could not.
std::optional<QString> store(const SettingsAddress& address, const QString& text)
{
    Key key;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, sectionKey(address).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) {
        return describe(status);
    }
    const std::wstring name = address.key.toStdWString();
    const std::wstring data = text.toStdWString();
    // The size counts the closing null character, as for every string value.
    status = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return describe(status);
    }
    // Not flushed: the registry writes its changes to disk by itself within seconds, and keeps them across a crash
    // of the program. A flush after each value (each key typed) would write the user's whole hive to disk there and
    // then, holding up other programs' registry writes meanwhile; QSettings leaves it to the registry as well.
    if (stringValue(key.get(), name) != text) {
        return QStringLiteral("the value read back differs from the value written");
    }
    return std::nullopt;
}

} // namespace

SettingsWriteOutcome writeSetting(const SettingsAddress& address, const QString& text)
{
    return writeSettings({{address, text}});
}

// The registry has no write of several values in one step (short of its transactions, which Wine does not have):
// the values are stored in turn, and a failure stops there, naming the first value as a failure of this call does.
SettingsWriteOutcome writeSettings(const std::vector<std::pair<SettingsAddress, QString>>& values)
{
    for (const auto& [address, text] : values) {
        if (const std::optional<QString> reason = store(address, text)) {
            return {notSaved(values.front().first, *reason), std::nullopt};
        }
    }
    return {std::nullopt, std::nullopt};
}

} // namespace tickwright
