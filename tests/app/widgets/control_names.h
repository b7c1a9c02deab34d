// SPDX-License-Identifier: MIT
#pragma once

// The window's controls looked up by their names, for tables of cases.

#include "app/main_window/controls.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string_view>
#include <utility>
#include <vector>

namespace tickwright::testing {

inline std::vector<std::pair<std::string_view, QWidget*>> controlsByName(const Controls& c)
{
    return {
        {"cmdEnd", c.cmdEnd},
        {"cmdReset", c.cmdReset},
        {"cmdPreview", c.cmdPreview},
        {"cmdPlay", c.cmdPlay},
        {"cmdTrans", c.cmdTrans},
        {"cmdTAP", c.cmdTAP},
        {"txtFPS", c.txtFPS},
        {"txtGenA", c.txtGenA},
        {"txtGenB", c.txtGenB},
        {"txtGenC", c.txtGenC},
        {"txtBT", c.txtBT},
        {"txtMetr", c.txtMetr},
        {"txtBeatCount", c.txtBeatCount},
        {"lblAbout", c.lblAbout},
        {"lblFPS", c.lblFPS},
        {"lblDash", c.lblDash},
        {"lblfor", c.lblfor},
        {"lblBT", c.lblBT},
        {"lblbpm", c.lblbpm},
        {"Label1", c.Label1},
        {"lblStatus", c.lblStatus},
        {"Line1", c.Line1},
        {"Line2", c.Line2},
        {"Line3", c.Line3},
    };
}

// The control called `name`; null for a name the window does not have.
inline QWidget* controlNamed(const Controls& c, std::string_view name)
{
    for (const auto& [controlName, widget] : controlsByName(c)) {
        if (controlName == name) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace tickwright::testing
