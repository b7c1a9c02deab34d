// SPDX-License-Identifier: MIT
#include "platform/settings/ini_text.h"

#include <QStringView>
#include <algorithm>
#include <array>

namespace tickwright {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The characters that end, join or quote a line, or split a setting.
bool isSpecial(char c)
{
    static constexpr auto Table = [] {
        std::array<bool, 256> table{};
        for (const unsigned char special : {'\n', '\r', '"', ';', '=', '\\'}) {
            table[special] = true;
        }
        return table;
    }();
    return Table[static_cast<unsigned char>(c)];
}

struct Line {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype equals = -1;  // the first "=" outside quotes, or -1
    bool openQuote = false; // the file ended inside quotes
};

// The next line from `pos` on, split as QSettings splits the file: blanks and comment lines before it are skipped;
// it ends at a line break or ";" outside quotes, and a backslash takes the character after it along, a line break
// too. Gives false at the end of the file.
bool nextLine(QByteArrayView data, qsizetype& pos, Line& line)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    line.equals = -1;
    qsizetype start = pos;
    while (start < size && isBlank(data[start])) {
        ++start;
    }
    qsizetype i = start;
    const char* bytes = data.data();
    while (i < size) {
        // Most of a large file is text inside values: it is passed over in one tight loop.
        while (i < size && !isSpecial(bytes[i])) {
            ++i;
        }
        if (i == size) {
            break;
        }
        const char c = bytes[i++];
        if (c == '=') {
            if (!inQuotes && line.equals < 0) {
                line.equals = i - 1;
            }
        } else if (c == '\n' || c == '\r') {
            if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                const char escaped = data[i++];
                // "\r\n" and "\n\r" after a backslash are one line break.
                if (i < size && ((escaped == '\n' && data[i] == '\r') || (escaped == '\r' && data[i] == '\n'))) {
                    ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) { // a comment line
                while (i < size && data[i] != '\n' && data[i] != '\r') {
                    ++i;
                }
                while (i < size && isBlank(data[i])) {
                    ++i;
                }
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.start = start;
    line.length = i - start;
    line.openQuote = inQuotes;
    return line.length > 0;
}

// Just after the line break that ends the physical line holding `pos`: past a comment that follows a value.
qsizetype afterLineBreak(QByteArrayView data, qsizetype pos)
{
    while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') {
        ++pos;
    }
    if (pos < data.size() && data[pos] == '\r') {
        ++pos;
    }
    if (pos < data.size() && data[pos] == '\n') {
        ++pos;
    }
    return pos;
}

QString sectionName(QByteArrayView name)
{
    if (name.compare("general", Qt::CaseInsensitive) == 0) {
        return QString();
    }
    if (name.compare("%general", Qt::CaseInsensitive) == 0) {
        return QString::fromLatin1(name.sliced(1));
    }
    return unescapedKey(name);
}

QByteArray sectionLine(const QString& section)
{
    if (section.isEmpty()) {
        return "[General]";
    }
    const QByteArray name = escapedKey(section);
    if (name.compare("general", Qt::CaseInsensitive) == 0) {
        return "[%General]";
    }
    return '[' + name + ']';
}

QByteArray settingLine(const QString& nameInSection, const QString& text)
{
    return escapedKey(nameInSection) + '=' + escapedValue(text);
}

} // namespace

IniText scanIni(QByteArrayView bytes)
{
    IniText text;
    const qsizetype bom = bytes.startsWith("\xef\xbb\xbf") ? 3 : 0;
    qsizetype pos = bom;
    QString section;
    text.sectionEnd.insert(section, bom);
    Line line;
    while (nextLine(bytes, pos, line)) {
        const QByteArrayView view = bytes.sliced(line.start, line.length);
        if (line.openQuote) {
            // Everything after the quote is part of its value: the lines there do not read as settings.
            text.wellFormed = false;
        }
        if (view.startsWith('[')) {
            qsizetype close = view.indexOf(']');
            if (close < 0) {
                text.wellFormed = false;
                close = view.size();
            }
            section = sectionName(view.first(close).sliced(1).trimmed());
            if (!text.sectionEnd.contains(section)) {
                text.sectionEnd.insert(section, afterLineBreak(bytes, line.start + line.length));
            }
            continue;
        }
        if (line.equals < 0) {
            if (!view.startsWith(';')) {
                text.wellFormed = false;
            }
            continue;
        }
        const QString key = unescapedKey(view.first(line.equals - line.start).trimmed());
        IniEntry entry{section, section.isEmpty() ? key : section + u'/' + key, line.start, line.equals + 1,
                       line.start + line.length};
        text.lastEntry.insert(entry.key, text.entries.size());
        text.entries.push_back(std::move(entry));
    }
    return text;
}

QByteArrayView rawValue(QByteArrayView bytes, const IniEntry& entry)
{
    qsizetype start = entry.valueStart;
    qsizetype end = entry.lineEnd;
    while (start < end && (bytes[start] == ' ' || bytes[start] == '\t')) {
        ++start;
    }
    while (end > start && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t')) {
        --end;
    }
    return bytes.sliced(start, end - start);
}

bool isPlainValue(QByteArrayView raw)
{
    if (raw.startsWith('@')) {
        return false;
    }
    for (const char c : raw) {
        if (c == '\\' || c == '"' || c == ',') {
            return false;
        }
    }
    return true;
}

QByteArray escapedValue(const QString& text)
{
    // A text that begins with "@" is told apart from a typed value by a second "@".
    const QString value = text.startsWith(u'@') ? u'@' + text : text;
    QByteArray out;
    out.reserve(value.size() + 2);
    bool needsQuotes = false;
    // After "\x1" or "\0" a hex digit would be read as part of the escape, so it is escaped too.
    bool escapeHexDigit = false;
    qsizetype runStart = 0; // characters that stand as they are, written out together as UTF-8
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            out += QStringView(value).sliced(runStart, end - runStart).toUtf8();
        }
        runStart = end + 1;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (c == u';' || c == u',' || c == u'=') {
            needsQuotes = true;
        }
        if (escapeHexDigit && isHexDigit(c)) {
            flushRun(i);
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeHexDigit = false;
        const char* named = nullptr;
        switch (c) {
        case u'\a':
            named = "\\a";
            break;
        case u'\b':
            named = "\\b";
            break;
        case u'\f':
            named = "\\f";
            break;
        case u'\n':
            named = "\\n";
            break;
        case u'\r':
            named = "\\r";
            break;
        case u'\t':
            named = "\\t";
            break;
        case u'\v':
            named = "\\v";
            break;
        case u'"':
            named = "\\\"";
            break;
        case u'\\':
            named = "\\\\";
            break;
        default:
            break;
        }
        if (named != nullptr) {
            flushRun(i);
            out += named;
        } else if (c <= 0x1f) {
            flushRun(i);
            out += c == 0 ? QByteArray("\\0") : "\\x" + QByteArray::number(c, 16);
            escapeHexDigit = true;
        }
    }
    flushRun(value.size());
    if (needsQuotes || (!out.isEmpty() && (out.front() == ' ' || out.back() == ' '))) {
        out.prepend('"');
        out.append('"');
    }
    return out;
}

QByteArray escapedKey(const QString& key)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                   c == u'-' || c == u'.') {
            out += static_cast<char>(c);
        } else if (c <= 0xff) {
            out += '%';
            out += Hex[c / 16];
            out += Hex[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += Hex[(c >> shift) & 0xf];
            }
        }
    }
    return out;
}

QString unescapedKey(QByteArrayView key)
{
    const QString decoded = QString::fromUtf8(key);
    QString result;
    result.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar c = decoded[i];
        if (c == u'\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (c != u'%' || i == decoded.size() - 1) {
            result += c;
            ++i;
            continue;
        }
        const bool wide = decoded[i + 1] == u'U';
        const qsizetype digits = wide ? 4 : 2;
        const qsizetype first = i + 1 + (wide ? 1 : 0);
        bool ok = first + digits <= decoded.size();
        const ushort code = ok ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            result += u'%';
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

namespace {

// Moves every place after `from` by `delta` bytes.
void shiftAfter(IniText& scan, qsizetype from, qsizetype delta)
{
    for (IniEntry& entry : scan.entries) {
        if (entry.lineStart > from) {
            entry.lineStart += delta;
            entry.valueStart += delta;
            entry.lineEnd += delta;
        }
    }
    for (qsizetype& end : scan.sectionEnd) {
        if (end > from) {
            end += delta;
        }
    }
}

} // namespace

void setValue(QByteArray& bytes, IniText& scan, const QString& key, const QString& text)
{
    QByteArray result;
    if (const auto found = scan.lastEntry.constFind(key); found != scan.lastEntry.constEnd()) {
        IniEntry& entry = scan.entries[*found];
        const QString nameInSection = entry.section.isEmpty() ? key : key.mid(entry.section.size() + 1);
        const QByteArray name = escapedKey(nameInSection);
        const QByteArray line = name + '=' + escapedValue(text);
        result.reserve(bytes.size() - (entry.lineEnd - entry.lineStart) + line.size());
        result.append(QByteArrayView(bytes).first(entry.lineStart))
            .append(line)
            .append(QByteArrayView(bytes).sliced(entry.lineEnd));
        const qsizetype delta = line.size() - (entry.lineEnd - entry.lineStart);
        shiftAfter(scan, entry.lineStart, delta);
        entry.valueStart = entry.lineStart + name.size() + 1;
        entry.lineEnd = entry.lineStart + line.size();
        bytes = std::move(result);
        return;
    }
    const qsizetype slash = key.indexOf(u'/');
    const QString section = slash < 0 ? QString() : key.left(slash);
    const QByteArray name = escapedKey(key.mid(slash + 1));
    const QByteArray line = name + '=' + escapedValue(text) + '\n';
    qsizetype lineStart = 0;
    if (const auto found = scan.sectionEnd.constFind(section); found != scan.sectionEnd.constEnd()) {
        // Right after the section's line: whatever the section's last value is, the new line cannot join it.
        const qsizetype at = *found;
        const bool breakFirst = at > 0 && bytes[at - 1] != '\n' && bytes[at - 1] != '\r' && !section.isEmpty();
        result.reserve(bytes.size() + line.size() + 1);
        result.append(QByteArrayView(bytes).first(at));
        if (breakFirst) {
            result.append('\n');
        }
        lineStart = result.size();
        result.append(line).append(QByteArrayView(bytes).sliced(at));
        shiftAfter(scan, at - 1, lineStart - at + line.size());
        scan.sectionEnd[section] = at; // the new line is the first of the section
    } else {
        result = bytes;
        if (!result.isEmpty()) {
            // A blank line first: a backslash at the end of the last value takes one line break along.
            result.append(result.endsWith('\n') ? "\n" : "\n\n");
        }
        result.append(sectionLine(section)).append('\n');
        scan.sectionEnd.insert(section, result.size());
        lineStart = result.size();
        result.append(line);
    }
    scan.lastEntry.insert(key, scan.entries.size());
    scan.entries.push_back({section, key, lineStart, lineStart + name.size() + 1, lineStart + line.size() - 1});
    bytes = std::move(result);
}

QByteArray iniFile(const std::vector<std::pair<QString, QString>>& values)
{
    // Keys as QSettings stores them: no "/" at either end and none twice in a row. A "/" at the end of a key's name
    // would be written as a backslash, which takes the "=" after it along.
    std::vector<std::pair<QString, QString>> normalized;
    QHash<QString, size_t> at;
    for (const auto& [key, text] : values) {
        const QString clean = key.split(u'/', Qt::SkipEmptyParts).join(u'/');
        if (clean.isEmpty()) {
            continue; // garbage can read as a key without a name, which QSettings cannot store
        }
        if (const auto found = at.constFind(clean); found != at.constEnd()) {
            normalized[*found].second = text;
        } else {
            at.insert(clean, normalized.size());
            normalized.emplace_back(clean, text);
        }
    }
    std::vector<std::pair<QString, QByteArray>> sections;
    for (const auto& [key, text] : normalized) {
        const qsizetype slash = key.indexOf(u'/');
        const QString section = slash < 0 ? QString() : key.left(slash);
        auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == section; });
        if (it == sections.end()) {
            sections.emplace_back(section, QByteArray());
            it = sections.end() - 1;
        }
        it->second += settingLine(key.mid(slash + 1), text) + '\n';
    }
    QByteArray file;
    for (const auto& [section, lines] : sections) {
        if (!file.isEmpty()) {
            file += '\n';
        }
        file += sectionLine(section) + '\n' + lines;
    }
    return file;
}

} // namespace tickwright
