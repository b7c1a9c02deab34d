// SPDX-License-Identifier: MIT
// The Windows settings store on the registry of the user (under Wine, the private prefix's): each value the exact
// text as a string value under HKEY_CURRENT_USER\Software\<application>\<application>\<section>, where QSettings'
// native format reads it too; values that are not strings, absent keys and failed writes.

#include "platform/settings/settings_store.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringLiteral>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace tickwright {
namespace {

// Fixture for the registry tests: each test writes under a registry key named by this process's
// application name, and TearDown removes that key and everything below it.
class RegistryStoreTest : public ::testing::Test {
protected:
    // An application name of this run alone, so that the tests never meet the program's own settings.
    const QString application = QStringLiteral("TickwrightStoreTest%1").arg(QCoreApplication::applicationPid());

    void TearDown() override
    {
        // Deletes Software\<application> with all its sections and values, so no value from one
        // test is seen by the next; the result is not checked.
        RegDeleteTreeW(HKEY_CURRENT_USER, (QStringLiteral("Software\\") + application).toStdWString().c_str());
    }

    // The section defaults to "Settings", the one these tests mostly use.
    SettingsAddress at(const QString& key, const QString& section = QStringLiteral("Settings")) const
    {
        return {application, section, key};
    }
    std::wstring keyPath(const QString& section = QStringLiteral("Settings")) const
    {
        // The application name appears twice, as in the native layout that QSettings uses for an
        // organization and application of the same name: for an application
        // "TickwrightStoreTest1234" this gives
        // Software\TickwrightStoreTest1234\TickwrightStoreTest1234\Settings.
        return QStringLiteral("Software\\%1\\%1\\%2").arg(application, section).toStdWString();
    }

    struct RawValue {
        DWORD type = REG_NONE;
        std::wstring data;
    };
    // The value as the registry holds it, type and bytes, read past the store.
    std::optional<RawValue> raw(const QString& key) const
    {
        RawValue value;
        DWORD bytes = 0;
        const std::wstring name = key.toStdWString();
        // The first call passes no buffer and only asks for the size in bytes; RRF_RT_ANY accepts
        // every value type and RRF_NOEXPAND keeps expandable strings as stored. A missing key or
        // value gives nullopt.
        if (RegGetValueW(HKEY_CURRENT_USER, keyPath().c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                         nullptr, &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // One wchar_t more than the reported size leaves room for the closing null that
        // RegGetValueW can add to a string stored without one: 4 bytes reported gives 3
        // characters, 6 bytes of room.
        value.data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.data.size() * sizeof(wchar_t));
        if (RegGetValueW(HKEY_CURRENT_USER, keyPath().c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                         value.data.data(), &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // Trims to the bytes actually returned; for a REG_SZ value this keeps the closing null,
        // which the first test counts on.
        value.data.resize(bytes / sizeof(wchar_t));
        return value;
    }
    // Writes a value of any type directly, with no store involved; the key is created if absent,
    // and a failed create ends the helper at once through ASSERT_EQ.
    void writeRaw(const QString& key, DWORD type, const void* data, DWORD bytes) const
    {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                                  nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(handle, key.toStdWString().c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }
};

TEST_F(RegistryStoreTest, EachTextIsStoredExactlyAsAStringValue)
{
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"a whole number", QStringLiteral("24")},
        {"a fraction", QStringLiteral("23.976")},
        {"a comma, which an INI file would read as a list", QStringLiteral("1,5")},
        {"blanks around", QStringLiteral("  12  ")},
        {"nothing", QString()},
        {"what QSettings writes as a typed value", QStringLiteral("@ByteArray(12)")},
        {"a leading @, which QSettings would double", QStringLiteral("@12")},
        {"letters beyond Latin-1", QStringLiteral(u"\u00bd \u2013 \u0661\u0662 \u65e5")},
        {"a character outside the Basic Multilingual Plane", QStringLiteral(u"\U0001D11E")},
        {"a backslash and quotes", QStringLiteral("C:\\\"x\"")},
        {"a megabyte", QString(1 << 20, u'9')},
    };
    // Every case writes the same key, so each one also shows that a write replaces the value
    // before it.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        const SettingsWriteOutcome outcome = writeSetting(at(QStringLiteral("BT")), item.text);
        // The message is built only when the expectation fails, which is also the only case where
        // failure holds a value to dereference.
        EXPECT_FALSE(outcome.failure.has_value()) << outcome.failure->description.toStdString();
        EXPECT_FALSE(outcome.notice.has_value());
        // The default "default" differs from every case's text, so a read that falls back to it
        // shows up as a mismatch.
        EXPECT_EQ(readSetting(at(QStringLiteral("BT")), QStringLiteral("default")), item.text);
        const std::optional<RawValue> value = raw(QStringLiteral("BT"));
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
        // The raw data ends with the stored null; for the empty text it is that null alone.
        EXPECT_EQ(QString::fromStdWString(value->data), item.text + QChar(u'\0')) << "the text and its closing null";
    }
}

TEST_F(RegistryStoreTest, QSettingsReadsWhatTheStoreWrites)
{
    for (const QString& text : {QStringLiteral("24"), QStringLiteral("1,5"), QStringLiteral(u"\u00bd")}) {
        ASSERT_FALSE(writeSetting(at(QStringLiteral("FPS")), text).failure.has_value());
        // A QSettings made after the write, as a later start of an earlier version would make it.
        const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, application, application);
        EXPECT_EQ(settings.value(QStringLiteral("Settings/FPS")).toString(), text);
    }
    // And what QSettings wrote, the store reads.
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, application, application);
        settings.setValue(QStringLiteral("Settings/GenA"), QStringLiteral("3"));
        // sync pushes the value into the registry before the store reads it below.
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(readSetting(at(QStringLiteral("GenA")), QStringLiteral("2")), u"3");
    // On Windows the reported name is the registry key of the application, without the section.
    EXPECT_EQ(settingsFileName(application), QStringLiteral("HKEY_CURRENT_USER\\Software\\%1\\%1").arg(application));
}

TEST_F(RegistryStoreTest, ReadingGivesTheDefaultWhereNoTextIsStored)
{
    EXPECT_EQ(readSetting(at(QStringLiteral("BT")), QStringLiteral("12")), u"12") << "no key at all";
    ASSERT_FALSE(writeSetting(at(QStringLiteral("FPS")), QStringLiteral("25")).failure.has_value());
    // The application and section keys now exist, but the value BT does not.
    EXPECT_EQ(readSetting(at(QStringLiteral("BT")), QStringLiteral("12")), u"12") << "the key, not the value";
    EXPECT_EQ(readSetting(at(QStringLiteral("FPS"), QStringLiteral("Other")), QStringLiteral("24")), u"24")
        << "another section";
    EXPECT_EQ(readSetting({application + QStringLiteral("Other"), QStringLiteral("Settings"), QStringLiteral("FPS")},
                          QStringLiteral("24")),
              u"24")
        << "another application";
    // A value that is not a string (binary data, a list) holds no text: the default stands.
    const char bytes[] = {'2', '5'};
    // As text these bytes would read "25"; because the value is REG_BINARY, the default "12" must
    // come back instead.
    writeRaw(QStringLiteral("GenB"), REG_BINARY, bytes, sizeof bytes);
    EXPECT_EQ(readSetting(at(QStringLiteral("GenB")), QStringLiteral("12")), u"12");
    // Two strings, "1" and "2", then the closing double null; sizeof counts the literal's own
    // final null too.
    const wchar_t list[] = L"1\0002\000";
    writeRaw(QStringLiteral("GenC"), REG_MULTI_SZ, list, sizeof list);
    EXPECT_EQ(readSetting(at(QStringLiteral("GenC")), QStringLiteral("4")), u"4");
    // A string written without its closing null, as some tools write them, is still the whole text.
    writeRaw(QStringLiteral("TapTot"), REG_SZ, L"16", 2 * sizeof(wchar_t));
    EXPECT_EQ(readSetting(at(QStringLiteral("TapTot")), QStringLiteral("4")), u"16");
}

TEST_F(RegistryStoreTest, WritesChangeOnlyTheirOwnValue)
{
    ASSERT_FALSE(writeSetting(at(QStringLiteral("FPS")), QStringLiteral("25")).failure.has_value());
    ASSERT_FALSE(writeSetting(at(QStringLiteral("BT")), QStringLiteral("8")).failure.has_value());
    // The optional failure converts to bool here, so no has_value() call is needed.
    ASSERT_FALSE(writeSetting(at(QStringLiteral("BT"), QStringLiteral("Other")), QStringLiteral("9")).failure);
    ASSERT_FALSE(writeSetting(at(QStringLiteral("BT")), QStringLiteral("10")).failure.has_value());
    // An empty default would pass only if the stored text were also empty, and none of the stored
    // texts is.
    EXPECT_EQ(readSetting(at(QStringLiteral("FPS")), {}), u"25");
    EXPECT_EQ(readSetting(at(QStringLiteral("BT")), {}), u"10");
    EXPECT_EQ(readSetting(at(QStringLiteral("BT"), QStringLiteral("Other")), {}), u"9");
}

TEST_F(RegistryStoreTest, AWriteTheRegistryRefusesIsAFailureThatNamesTheKey)
{
    // The registry takes key names of up to 255 characters and value names of up to 16383.
    const struct {
        const char* what;
        SettingsAddress address;
    } cases[] = {
        {"a section name too long for a key", at(QStringLiteral("BT"), QString(300, u'S'))},
        {"a key name too long for a value", at(QString(17000, u'K'))},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.what);
        const SettingsWriteOutcome outcome = writeSetting(item.address, QStringLiteral("8"));
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_EQ(outcome.failure->number, FailureNumber::SettingsWrite);
        // The description names the key and the application's registry path; the section is not
        // part of it.
        const QString start = QStringLiteral("Could not save the setting %1 in HKEY_CURRENT_USER\\Software\\%2\\%2: ")
                                  .arg(item.address.key, application);
        EXPECT_TRUE(outcome.failure->description.startsWith(start)) << outcome.failure->description.toStdString();
        // Something must follow the ": ", namely the reason the registry gave.
        EXPECT_GT(outcome.failure->description.size(), start.size()) << "the reason follows";
        // After the failed write, reading the same address still gives the default, so the refused
        // write stored no value there.
        EXPECT_EQ(readSetting(item.address, QStringLiteral("12")), u"12");
    }
}

} // namespace
} // namespace tickwright
