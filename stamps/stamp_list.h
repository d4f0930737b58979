// The list of authorised stamps: generation, own stamps, deletion, the
// Selected Stamp box and the purge of expired stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"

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

void GenerateStamp(AppState& state);                 // adds, selects, refreshes the box
// False when blank; a line break or code 26 raises InputError.
bool AddOwnStamp(AppState& state, std::string typed);
void DeleteStamp(AppState& state);
void RefreshSelectedStamp(AppState& state);          // printcurrentstamp
// Removes expired entries; saves the list when it removed any.
bool PurgeOldStamps(AppState& state);

}  // namespace kestrova
