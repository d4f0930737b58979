// SPDX-License-Identifier: GPL-3.0-or-later
#include "stamps/stamp_list.h"

#include <random>

#include "core/settings.h"
#include "core/text.h"

namespace kestrova {

namespace {

constexpr std::size_t kDateLength = 10;  // "mm/dd/yyyy"

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Expects digits only; StampDateKey checks them first. For example, "07" gives 7.
int Digits(std::string_view text) {
    int value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

// The length is the valid size index plus 5, so index 0 gives 5 symbols. Out-of-range indexes fall
// back to the defaults passed to ValidIndex. The same seed gives the same symbols with a given
// standard library.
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
    // Places 2 and 5 must be slashes and every other place a digit; anything else gives no key.
    for (std::size_t i = 0; i < kDateLength; ++i) {
        const bool slash_place = i == 2 || i == 5;
        if (slash_place ? date[i] != '/' : !IsDigit(date[i])) return std::nullopt;
    }
    const std::string_view text(date);
    const int month = Digits(text.substr(0, 2));
    const int day = Digits(text.substr(3, 2));
    const int year = Digits(text.substr(6, 4));
    // Packing as year*10000 + month*100 + day makes integer order the same as date order.
    return year * 10000 + month * 100 + day;
}

// i advances only when nothing was removed, because removeAt moves later entries down. Entries
// without a readable date are kept, and an entry dated today stays.
bool RemoveExpiredStamps(EntryList& list, CivilDate today) {
    const int today_key = today.Key();
    bool removed = false;
    for (std::size_t i = 0; i < list.size();) {
        const std::optional<int> key = StampDateKey(list.at(i));
        if (key && *key < today_key) {
            list.removeAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    return removed;
}

}  // namespace kestrova
