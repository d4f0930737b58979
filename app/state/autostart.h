// SPDX-License-Identifier: GPL-3.0-or-later
// Starting with the desktop session: an autostart entry in the user's
// configuration folder that runs this program at login.
#pragma once

#include <string>

namespace kestrova {

// $XDG_CONFIG_HOME/autostart/kestrova.desktop (only an absolute
// XDG_CONFIG_HOME counts), by default ~/.config/autostart/kestrova.desktop.
std::string AutostartEntryPath();

// The Exec value: the executable and, when given, --data-dir and the
// folder, each argument quoted as desktop entries require.
std::string AutostartExec(const std::string& executable, const std::string& data_dir);

// Writes the entry whole and at once (creating the folder), so a session
// starting meanwhile never reads half of it. data_dir empty: the program's
// default folder, no option passed.
void EnableAutostart(const std::string& executable, const std::string& data_dir);
// Removes the entry; no entry is no error.
void DisableAutostart();
// An entry exists and is not hidden.
bool IsAutostartEnabled();

}  // namespace kestrova
