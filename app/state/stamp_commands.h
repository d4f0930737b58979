// SPDX-License-Identifier: GPL-3.0-or-later
// The stamp commands over the application state: generation, own stamps,
// deletion, the Selected Stamp box and the purge of expired stamps.
#pragma once

#include <optional>
#include <string>

#include "app/state/app_state.h"

namespace kestrova {

void GenerateStamp(AppState& state);                 // adds, selects, refreshes the box
// False when blank; a line break or code 26 raises InputError.
bool AddOwnStamp(AppState& state, std::string typed);
void DeleteStamp(AppState& state);
void RefreshSelectedStamp(AppState& state);          // printcurrentstamp
// Removes expired entries; saves the list when it removed any.
bool PurgeOldStamps(AppState& state);

}  // namespace kestrova
