// SPDX-License-Identifier: MIT
// The settings file's text as bytes, checked against what QSettings itself reads from the same bytes.

#include "platform/settings/ini_text.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tickwright::testing {
namespace {

// What QSettings reads under `key` from a file of `bytes`.
QString readBack(const QByteArray& bytes, const QString& key)
{
    // The directory and its file last only for this call, long enough for QSettings to read them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.conf"));
    QFile file(path);
    // A short write fails the test and returns the empty text.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return {};
    }
    // Closing flushes the bytes before QSettings opens the same path.
    file.close();
    return QSettings(path, QSettings::IniFormat).value(key).toString();
}

// Besides a plain number, these are texts with separators, quotes, a backslash, a leading @, line
// breaks, tabs, brackets, an equals sign, surrounding spaces and non-ASCII letters, each of which
// must come back unchanged.
const char16_t* const Texts[] = {
    u"24",          u"",           u"1,5",           u" 12 ",
    u"a;b",         u"\"quoted\"", u"back\\slash",   u"@Variant(x)",
    u"line\nbreak", u"tab\there",  u"Müller – 日本", u"=",
    u"[Settings]",
};

TEST(IniText, EveryTextWrittenIsReadBackByQSettingsAsItWas)
{
    for (const char16_t* t : Texts) {
        const QString text = QString::fromUtf16(t);
        // iniFile writes a whole file from key and value pairs, each key in "Section/key" form.
        const QByteArray bytes = iniFile({{QStringLiteral("Settings/BT"), text}});
        EXPECT_EQ(readBack(bytes, QStringLiteral("Settings/BT")), text) << bytes.toStdString();
    }
}

TEST(IniText, SetValueChangesTheKeysLineAloneAndAddsWhatIsMissing)
{
    // A comment line, a comment after BT's value and a blank line before a second section must all
    // survive the edits.
    QByteArray bytes = "; kept as it is\n[Settings]\nFPS=24\nBT=12   ; a comment\n\n[Other]\nx=1\n";
    IniText scan = scanIni(bytes);
    ASSERT_TRUE(scan.wellFormed);

    // The three edits change an existing value, add a key to an existing section and add a key in
    // a section that does not yet exist.
    setValue(bytes, scan, QStringLiteral("Settings/BT"), QStringLiteral("8"));
    // "1,5" is written quoted so that QSettings does not read the comma as a list separator.
    setValue(bytes, scan, QStringLiteral("Settings/GenA"), QStringLiteral("1,5"));
    setValue(bytes, scan, QStringLiteral("New/key"), QStringLiteral("v"));

    // A new key goes first in its section, where it cannot join the line of the value before it.
    EXPECT_TRUE(bytes.startsWith("; kept as it is\n[Settings]\nGenA=\"1,5\"\nFPS=24\nBT=8")) << bytes.toStdString();
    // The other section keeps its bytes as they were.
    EXPECT_TRUE(bytes.contains("[Other]\nx=1\n")) << bytes.toStdString();
    EXPECT_EQ(readBack(bytes, QStringLiteral("Settings/BT")), QStringLiteral("8"));
    EXPECT_EQ(readBack(bytes, QStringLiteral("Settings/GenA")), QStringLiteral("1,5"));
    EXPECT_EQ(readBack(bytes, QStringLiteral("New/key")), QStringLiteral("v"));
    // FPS, which no edit touched, still reads as before.
    EXPECT_EQ(readBack(bytes, QStringLiteral("Settings/FPS")), QStringLiteral("24"));

    // The scan kept up to date finds every value where a fresh scan finds it.
    const IniText fresh = scanIni(bytes);
    // setValue keeps the scan up to date, so it holds as many keys as a fresh scan of the edited
    // bytes.
    ASSERT_EQ(fresh.lastEntry.size(), scan.lastEntry.size());
    for (auto it = fresh.lastEntry.cbegin(); it != fresh.lastEntry.cend(); ++it) {
        ASSERT_TRUE(scan.lastEntry.contains(it.key())) << it.key().toStdString();
        // lastEntry maps each key to an index into entries.
        const IniEntry& kept = scan.entries[scan.lastEntry.value(it.key())];
        EXPECT_EQ(rawValue(bytes, kept), rawValue(bytes, fresh.entries[*it])) << it.key().toStdString();
        // Line starts must match too, since inserting GenA shifted every later line.
        EXPECT_EQ(kept.lineStart, fresh.entries[*it].lineStart) << it.key().toStdString();
    }
}

TEST(IniText, TheLastEntryOfAKeyIsTheOneReadAndTheOneChanged)
{
    // With a key written twice, the last line is the one that counts.
    QByteArray bytes = "[Settings]\nBT=1\nBT=2\n";
    IniText scan = scanIni(bytes);
    EXPECT_EQ(rawValue(bytes, scan.entries[scan.lastEntry.value(QStringLiteral("Settings/BT"))]), "2");
    setValue(bytes, scan, QStringLiteral("Settings/BT"), QStringLiteral("3"));
    // Only the second BT line changes, and the first stays as it was.
    EXPECT_EQ(bytes, QByteArray("[Settings]\nBT=1\nBT=3\n"));
}

TEST(IniText, WhatQSettingsReadsOnlyInPartIsNotWellFormed)
{
    struct Case {
        const char* bytes;
        bool wellFormed;
    };
    // Comments and blank lines are well formed, but an unclosed section header or a line without
    // "=" is not.
    const Case cases[] = {
        {"[Settings]\nBT=12\n", true},
        {"; only a comment\n\n", true},
        {"[Settings\nBT=12\n", false},
        {"[Settings]\njust words\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scanIni(QByteArray(c.bytes)).wellFormed, c.wellFormed) << c.bytes;
    }
}

TEST(IniText, PlainValuesAreThoseQSettingsShowsAsTheyStand)
{
    // Only bare numbers like these are plain; a quoted value, a comma, a backslash escape or an
    // @Variant form is not.
    EXPECT_TRUE(isPlainValue("24"));
    EXPECT_TRUE(isPlainValue("23.976"));
    EXPECT_FALSE(isPlainValue("\"1,5\""));
    EXPECT_FALSE(isPlainValue("1,5"));
    EXPECT_FALSE(isPlainValue("a\\tb"));
    EXPECT_FALSE(isPlainValue("@Variant(x)"));
}

TEST(IniText, KeysWithOtherCharactersAreEscapedAndBack)
{
    // Every key, with spaces, percent signs or non-ASCII letters, must come back unchanged after
    // escaping and unescaping.
    for (const char16_t* k : {u"BT", u"a b", u"Müller", u"x%y", u"日本"}) {
        const QString key = QString::fromUtf16(k);
        EXPECT_EQ(unescapedKey(escapedKey(key)), key);
    }
    // A space is escaped as its byte in percent form, %20.
    EXPECT_EQ(escapedKey(QStringLiteral("a b")), QByteArray("a%20b"));
}

} // namespace
} // namespace tickwright::testing
