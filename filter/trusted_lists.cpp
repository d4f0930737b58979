// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/trusted_lists.h"

namespace kestrova {

bool AddTrustedEntry(EntryList& list, std::string_view typed) {
    std::optional<std::string> entry = NormaliseTrustedEntry(typed);
    if (!entry) return false;
    // "a@x" LF "b" would come back from the file as two entries.
    RefuseFileBreaks(*entry, "The entry");
    list.add(std::move(*entry));
    return true;
}

bool DeleteSelectedEntry(EntryList& list) {
    const std::optional<std::size_t> selected = list.selected();
    if (!selected) return false;
    list.removeAt(*selected);
    return true;
}

}  // namespace kestrova
