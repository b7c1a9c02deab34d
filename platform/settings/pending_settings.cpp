// SPDX-License-Identifier: MIT
#include "platform/settings/pending_settings.h"

#include <algorithm>

namespace tickwright {

namespace {

// Two addresses are the same key only when application, section and key all match.
bool sameKey(const SettingsAddress& a, const SettingsAddress& b)
{
    return a.application == b.application && a.section == b.section && a.key == b.key;
}

} // namespace

QString PendingSettings::read(const SettingsAddress& address, const QString& defaultText) const
{
    // A pending text comes before the store, because after a failed write the store still holds
    // the older value.
    for (const auto& [at, text] : m_pending) {
        if (sameKey(at, address)) {
            return text;
        }
    }
    return readSetting(address, defaultText);
}

SettingsWriteOutcome PendingSettings::write(const SettingsAddress& address, const QString& text)
{
    // The value written first, so that a failure names it; then what is pending for the same file.
    std::vector<std::pair<SettingsAddress, QString>> values{{address, text}};
    for (const auto& pending : m_pending) {
        // The same key's pending text is left out because `text` replaces it, and values of other
        // applications stay pending.
        if (pending.first.application == address.application && !sameKey(pending.first, address)) {
            values.push_back(pending);
        }
    }
    const SettingsWriteOutcome outcome = writeSettings(values);
    if (outcome.failure) {
        const auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                        [&](const auto& pending) { return sameKey(pending.first, address); });
        // A key already pending keeps its place and takes the new text, so the first-failure order
        // holds.
        if (found != m_pending.end()) {
            found->second = text;
        } else {
            m_pending.emplace_back(address, text);
        }
    } else {
        // The write carried every pending value of this application, so all of them are dropped.
        std::erase_if(m_pending, [&](const auto& pending) { return pending.first.application == address.application; });
    }
    return outcome;
}

} // namespace tickwright
