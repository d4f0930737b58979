// SPDX-License-Identifier: GPL-3.0-or-later
// Stamps: their generation, their dates and the removal of expired ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/entry_list.h"

namespace kestrova {

// The 35 stamp symbols: A to Z, then 1 to 9.
inline constexpr std::string_view kStampSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";

// "STAMPTXT mm/dd/yyyy": index+5 symbols from a generator seeded with seed,
// dated today plus the expiry days.
std::string MakeStampEntry(int stamp_size_index, int expiry_index, CivilDate today, std::uint32_t seed);

// The entry's date key (yyyymmdd) when its date part starts with
// "mm/dd/yyyy"; a date part that goes on after that is read by its first
// ten characters.
std::optional<int> StampDateKey(std::string_view entry);

// Removes the entries whose date lies before today; true when it removed any.
bool RemoveExpiredStamps(EntryList& list, CivilDate today);

}  // namespace kestrova
