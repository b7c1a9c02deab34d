// SPDX-License-Identifier: MIT
#pragma once

// The text of a settings file in QSettings' INI format, read and edited as bytes: where each setting stands, and the
// bytes that QSettings reads back as a given text. The store keeps a large file as it is and changes only the one
// line of the key it writes, where QSettings would decode and encode every value of the file at each write.
//
// Lines, sections and keys are split as QSettings splits them: a quoted value may run over line breaks, a backslash
// before a line break joins two lines, ";" outside quotes starts a comment, "[General]" is the section without name,
// and keys and sections escape other characters than letters, digits, "_", "-" and "." as "%XX" or "%UXXXX".

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <utility>
#include <vector>

namespace tickwright {

struct IniEntry {
    QString section; // as QSettings names it, "" for [General]
    QString key;     // the whole key, "<section>/<key>" as QSettings names it
    qsizetype lineStart = 0;
    qsizetype valueStart = 0; // just after the "="
    qsizetype lineEnd = 0;    // before the line break, or before a comment on the same line
};

struct IniText {
    std::vector<IniEntry> entries; // in the order of the file, then those setValue() added
    // The last entry of each key, which is the one QSettings reads.
    QHash<QString, size_t> lastEntry;
    // Where a new key of a section goes: right after the line of the section's first header.
    QHash<QString, qsizetype> sectionEnd;
    // False when QSettings reads the file only in part: a section without its "]", or a line that is neither a
    // setting, a section nor a comment.
    bool wellFormed = true;
};

IniText scanIni(QByteArrayView bytes);

// The value of `entry` as it stands in the file, without the blanks and tabs around it that the format drops.
QByteArrayView rawValue(QByteArrayView bytes, const IniEntry& entry);

// True when QSettings reads `raw` as the plain text it shows: no quotes, escapes, list commas or "@" types.
bool isPlainValue(QByteArrayView raw);

// The bytes after "=" that QSettings reads back as `text`, as QSettings itself writes a text.
QByteArray escapedValue(const QString& text);

// A key or section name in the file, and back.
QByteArray escapedKey(const QString& key);
QString unescapedKey(QByteArrayView key);

// Sets `key` ("<section>/<key>") to `text` in `bytes` and keeps `scan` up to date: the line of its last entry is
// replaced, or a line is added to its section, or the section is added at the end. Every other byte stays as it was.
void setValue(QByteArray& bytes, IniText& scan, const QString& key, const QString& text);

// A whole file that holds `values` (whole keys and their texts), in the order given, grouped by section.
QByteArray iniFile(const std::vector<std::pair<QString, QString>>& values);

} // namespace tickwright
