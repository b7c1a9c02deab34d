// SPDX-License-Identifier: MIT
#pragma once

// The values the user typed while the settings store could not be written. Each stays pending, with the latest text
// typed, until a write succeeds: that write carries every pending value along with its own, so that once the store
// can be written again it holds what the window shows. Nothing is written at the end of the program; a value whose
// write never succeeds is lost with the run, as the user was told. Any store behind readSetting() and
// writeSettings() (platform/settings/settings_store.h) gets this.

#include "platform/settings/settings_store.h"

#include <QString>
#include <vector>

namespace tickwright {

class PendingSettings {
public:
    // The pending text of `address` where it has one, else what the store holds.
    QString read(const SettingsAddress& address, const QString& defaultText) const;
    // Stores `text` and every pending value of the same application in one write; on failure `text` is pending too.
    SettingsWriteOutcome write(const SettingsAddress& address, const QString& text);

    bool hasPending() const { return !m_pending.empty(); }

private:
    // In the order of their first failed write; a later text of the same key takes its earlier one's place.
    std::vector<std::pair<SettingsAddress, QString>> m_pending;
};

} // namespace tickwright
