// SPDX-License-Identifier: GPL-3.0-or-later
// Adding and deleting trusted senders and mailing lists.
#pragma once

#include <string_view>

#include "core/entry_list.h"
#include "core/text.h"  // NormaliseTrustedEntry

namespace kestrova {

// Adds the normalised text at its sorted place; false when it was blank.
// Text holding a line break or code 26 raises InputError and adds nothing.
bool AddTrustedEntry(EntryList& list, std::string_view typed);

// Removes the selected entry; false when none was selected.
bool DeleteSelectedEntry(EntryList& list);

}  // namespace kestrova
