// Adding and deleting trusted senders and mailing lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/entry_list.h"

namespace kestrova {

// Codes 0 to 32 cut from both ends, A to Z lower-cased; nothing when empty.
std::optional<std::string> NormaliseTrustedEntry(std::string_view text);

// Adds the normalised text at its sorted place; false when it was blank.
bool AddTrustedEntry(EntryList& list, std::string_view typed);

// Removes the selected entry; false when none was selected.
bool DeleteSelectedEntry(EntryList& list);

}  // namespace kestrova
