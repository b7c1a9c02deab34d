#pragma once

// The per-user settings store: QSettings in the native format, one file per application
// ($XDG_CONFIG_HOME/<application>/<application>.conf on Linux), one group per section.

#include "platform/platform.h"

namespace tickwright {

QString readSetting(const SettingsAddress& address, const QString& defaultText);
std::optional<Failure> writeSetting(const SettingsAddress& address, const QString& text);

} // namespace tickwright
