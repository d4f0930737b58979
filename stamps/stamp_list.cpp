#include "stamps/stamp_list.h"

#include <random>

#include "app/text.h"

namespace kestrova {

namespace {

constexpr std::size_t kDateLength = 10;  // "mm/dd/yyyy"

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Digits(std::string_view text) {
    int value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
}

// Adds the entry at its place, selects it and shows it in the box.
void AddAndShow(AppState& state, std::string entry) {
    state.stampList.select(state.stampList.add(std::move(entry)));
    RefreshSelectedStamp(state);
}

}  // namespace

std::string MakeStampEntry(int stamp_size_index, int expiry_index, CivilDate today, std::uint32_t seed) {
    const StampSettings defaults;
    const int length = ValidIndex(stamp_size_index, kStampSizeItems.size(), defaults.stampSizeIndex) + 5;
    const int days = kExpiryDays[static_cast<std::size_t>(
        ValidIndex(expiry_index, kExpiryDays.size(), defaults.expiryIndex))];

    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> draw(0, kStampSymbols.size() - 1);
    std::string entry;
    for (int i = 0; i < length; ++i) entry += kStampSymbols[draw(generator)];
    return entry + ' ' + today.PlusDays(days).Text();
}

// The date part is the text after the first blank (or the whole entry),
// trimmed. Only its first ten characters are read, so a date part that goes
// on after "mm/dd/yyyy" still expires by that date.
std::optional<int> StampDateKey(std::string_view entry) {
    const std::size_t blank = entry.find(' ');
    const std::string date = Trim(blank == std::string_view::npos ? entry : entry.substr(blank + 1));
    if (date.size() < kDateLength) return std::nullopt;
    for (std::size_t i = 0; i < kDateLength; ++i) {
        const bool slash_place = i == 2 || i == 5;
        if (slash_place ? date[i] != '/' : !IsDigit(date[i])) return std::nullopt;
    }
    const std::string_view text(date);
    const int month = Digits(text.substr(0, 2));
    const int day = Digits(text.substr(3, 2));
    const int year = Digits(text.substr(6, 4));
    return year * 10000 + month * 100 + day;
}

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
    const int today = state.clock->Today().Key();
    bool removed = false;
    for (std::size_t i = 0; i < state.stampList.size();) {
        const std::optional<int> key = StampDateKey(state.stampList.at(i));
        if (key && *key < today) {
            state.stampList.removeAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (removed) SaveStampList(state);
    return removed;
}

}  // namespace kestrova
