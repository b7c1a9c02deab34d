// SPDX-License-Identifier: MIT
#pragma once

// The per-user settings store, where QSettings' native format keeps an application's settings: on Windows the
// registry key HKEY_CURRENT_USER\Software\<application>\<application>, one subkey per section, each value the text
// as a string value (platform/settings/registry_settings_store.cpp); on Linux the file
// $XDG_CONFIG_HOME/<application>/<application>.conf, one group per section, readable by QSettings.
//
// What follows is the Linux file store. It reads and writes that file itself (platform/settings/ini_text.h) and
// keeps what it read while the file's identity (device, inode, size, modification and change times to the
// nanosecond) stays the same, so that a large file is read once and each write only replaces the line of its key.
//
// - Only a regular file is read or replaced. Anything else in its place (a folder, a named pipe, a socket, a
//   device, or a link to one of them) is never opened: reads give their defaults and writes fail with the reason.
//   A link to a regular file stays a link: the file it leads to is replaced.
// - A write goes to a new file beside the old one with the old one's mode, which then takes its place in one
//   rename, so that the file on disk is always whole.
// - A write holds the lock file "<file>.lock" that QSettings uses, so that it never mixes with another program's
//   write; when another program holds it for more than about a second, the write fails instead of waiting.
// - A settings file that does not read in full (lines that are not settings, text that is not UTF-8) is never
//   written over as it stands: before the first write a copy of the file as it was is kept beside it, with its
//   mode, and the store goes on in a new file that holds every value that could be read.

#include "platform/platform.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tickwright {

struct SettingsWriteOutcome {
    // Set when the text did not reach the disk.
    std::optional<Failure> failure;
    // Something the user has to be told although the write was carried out: that their file could not be read and
    // where its copy is.
    std::optional<QString> notice;
};

// The file that holds the settings of `application` (on Windows, the registry key).
QString settingsFileName(const QString& application);

// The text stored under `address`, or `defaultText` when the key holds none. A value that the file format reads as a
// list ("1,5" or "a, b" unquoted) gives the text that stands in the file; a typed value ("@ByteArray(...)",
// "@Variant(...)") gives its text, or, where it has none, the text that stands in the file.
QString readSetting(const SettingsAddress& address, const QString& defaultText);

// Stores `text` under `address`, on disk before it returns.
SettingsWriteOutcome writeSetting(const SettingsAddress& address, const QString& text);

// Stores every one of `values`, all of one application, in one write: all of them reach the disk or none does. The
// first is the one that a failure names. A store without such a write (one key at a time) may store them in turn.
SettingsWriteOutcome writeSettings(const std::vector<std::pair<SettingsAddress, QString>>& values);

} // namespace tickwright
