#pragma once

// The per-user settings store: QSettings in the native format, one file per application
// ($XDG_CONFIG_HOME/<application>/<application>.conf on Linux), one group per section.
//
// A settings file that the store cannot read in full (lines that are not settings, text that is not UTF-8) is never
// written over as it stands, since QSettings would write back only what it understood: before the first write a
// copy of the file as it was is kept beside it, and the store goes on in a new file that holds every value that
// could be read.

#include "platform/platform.h"

#include <QString>
#include <optional>

namespace tickwright {

struct SettingsWriteOutcome {
    // Set when the text did not reach the disk.
    std::optional<Failure> failure;
    // Something the user has to be told although the write was carried out: that their file could not be read and
    // where its copy is.
    std::optional<QString> notice;
};

// The file that holds the settings of `application`.
QString settingsFileName(const QString& application);

// The text stored under `address`, or `defaultText` when the key holds none. A value that the file format reads as a
// list ("a, b" unquoted) gives its items joined by ", "; a typed value ("@ByteArray(...)", "@Variant(...)") gives its
// text, or, where it has none, the text that stands in the file.
QString readSetting(const SettingsAddress& address, const QString& defaultText);

// Stores `text` under `address`, on disk before it returns: written to a new file that replaces the old one, so that
// the file on disk is always whole.
SettingsWriteOutcome writeSetting(const SettingsAddress& address, const QString& text);

} // namespace tickwright
