// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/stamp_commands.h"

#include "core/text.h"
#include "stamps/stamp_list.h"

namespace kestrova {

namespace {

// Adds the entry at its place, selects it and shows it in the box.
void AddAndShow(AppState& state, std::string entry) {
    state.stampList.select(state.stampList.add(std::move(entry)));
    RefreshSelectedStamp(state);
}

}  // namespace

void GenerateStamp(AppState& state) {
    AddAndShow(state, MakeStampEntry(state.stamps.stampSizeIndex, state.stamps.expiryIndex, state.clock->Today(),
                                     state.clock->MillisecondOfDay()));
}

bool AddOwnStamp(AppState& state, std::string typed) {
    if (Trim(typed).empty()) return false;
    // Kept as typed, ends included, so any break would reach the file.
    RefuseFileBreaks(typed, "The stamp");
    AddAndShow(state, std::move(typed));
    return true;
}

void DeleteStamp(AppState& state) {
    if (const std::optional<std::size_t> selected = state.stampList.selected()) state.stampList.removeAt(*selected);
    RefreshSelectedStamp(state);
}

void RefreshSelectedStamp(AppState& state) {
    const std::optional<std::size_t> selected = state.stampList.selected();
    state.currentstamp = selected ? state.stampList.at(*selected) : std::string();
}

bool PurgeOldStamps(AppState& state) {
    const bool removed = RemoveExpiredStamps(state.stampList, state.clock->Today());
    if (removed) SaveStampList(state);
    return removed;
}

}  // namespace kestrova
