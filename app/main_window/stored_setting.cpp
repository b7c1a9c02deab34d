// SPDX-License-Identifier: MIT
#include "app/main_window/stored_setting.h"

#include <QStringLiteral>

namespace tickwright {

void storeSetting(WindowState& state, Settings& settings, Dialogs& dialogs, const QString& key, const QString& text)
{
    const std::optional<Failure> failure = settings.settingsWrite({state.AppName, state.SectionName, key}, text);
    // A write that succeeds, or fails after the user has already been told, returns silently; only
    // the first failure reaches the message box.
    if (!failure || state.ToldSaveFailure) {
        return;
    }
    // Set before the box is shown, so any later failed write returns at the check above while the
    // flag stays set.
    state.ToldSaveFailure = true;
    dialogs.messageBox({QStringLiteral("Your settings could not be saved, so Tickwright will not remember them "
                                       "next time.\r\n%1\r\nThe program goes on with the values on screen.")
                            .arg(failure->description),
                        MessageButtons::Ok, MessageIcon::None, std::nullopt});
}

} // namespace tickwright
