// SPDX-License-Identifier: GPL-3.0-or-later
#include "stamps/stamp_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace kestrova {
namespace {

// Cycles 2000 seeds through size indexes 0 to 3, so the symbol part is 5 to 8 characters long;
// with expiry index 3 from 1 May 2026 each entry must then hold a blank and the ten-character date
// "07/30/2026", which gives length plus 11.
TEST(MakeStampEntry, UsesAllThirtyFiveSymbolsAndNeverZero) {
    std::set<char> seen;
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        const int size_index = static_cast<int>(seed % 4);
        const std::string entry = MakeStampEntry(size_index, 3, CivilDate{2026, 5, 1}, seed);
        const std::size_t length = static_cast<std::size_t>(size_index) + 5;
        ASSERT_EQ(entry.size(), length + 11) << entry;
        ASSERT_EQ(entry[length], ' ') << entry;
        ASSERT_EQ(entry.substr(length + 1), "07/30/2026") << entry;
        for (std::size_t i = 0; i < length; ++i) {
            ASSERT_NE(kStampSymbols.find(entry[i]), std::string_view::npos) << entry;
            seen.insert(entry[i]);
        }
    }
    // Over all 2000 entries exactly 35 distinct symbols must turn up, and the digit '0' never.
    EXPECT_EQ(seen.size(), 35u);
    EXPECT_EQ(seen.count('0'), 0u);
}

TEST(MakeStampEntry, ExpiryByCalendarArithmetic) {
    struct Case {
        int expiry_index;
        CivilDate today;
        const char* date;
    };
    // Traced by the calendar, these cases pin indexes 0 to 5 to 1, 7, 30, 90, 180 and 364 days; 25
    // February plus 7 days is 4 March in 2026 but 3 March in the leap year 2028, and 1 March 2027
    // plus 364 days crosses 29 February 2028 to land on 28 February.
    const Case cases[] = {
        {0, {2025, 12, 31}, "01/01/2026"}, {1, {2026, 2, 25}, "03/04/2026"}, {1, {2028, 2, 25}, "03/03/2028"},
        {2, {2026, 1, 15}, "02/14/2026"},  {3, {2026, 5, 1}, "07/30/2026"},  {4, {2026, 12, 1}, "05/30/2027"},
        {5, {2026, 1, 1}, "12/31/2026"},   {5, {2027, 3, 1}, "02/28/2028"},
    };
    for (const Case& c : cases) {
        // Size index 0 gives five symbols and a blank, so the date starts at offset 6.
        const std::string entry = MakeStampEntry(0, c.expiry_index, c.today, 7);
        EXPECT_EQ(entry.substr(6), c.date) << c.expiry_index << ' ' << c.today.Text();
    }
}

TEST(MakeStampEntry, SameSeedSameStamp) {
    EXPECT_EQ(MakeStampEntry(3, 3, CivilDate{2026, 5, 1}, 45296789),
              MakeStampEntry(3, 3, CivilDate{2026, 5, 1}, 45296789));
    EXPECT_NE(MakeStampEntry(3, 3, CivilDate{2026, 5, 1}, 45296789),
              MakeStampEntry(3, 3, CivilDate{2026, 5, 1}, 45296790));
}

TEST(StampDateKey, ReadsTheDatePart) {
    struct Case {
        const char* entry;
        std::optional<int> key;
    };
    // The key packs the date as year * 10000 + month * 100 + day, so "05/01/2026" gives 20260501;
    // blanks around a single date part are accepted, but a second word before the date is not.
    const Case cases[] = {
        {"ABCDEFGH 05/01/2026", 20260501},
        {"own    05/01/2026  ", 20260501},   // blanks around the date part
        {"05/01/2026", 20260501},            // a bare date is its own date part
        {"ABC 13/45/2026", 20261345},        // not tested against the calendar
        {"ABC 1/5/2020", std::nullopt},      // single-digit month and day
        {"two words 05/01/2020", std::nullopt},
        {"ABC 05-01-2020", std::nullopt},
        {"ABC 05/01/202", std::nullopt},
        {"ABC", std::nullopt},
        {"", std::nullopt},
        {"ABC 05/01/2020xyz", 20200501},     // read by its first ten characters
        {"ABC 05/01/20201234567", 20200501},
    };
    for (const Case& c : cases) EXPECT_EQ(StampDateKey(c.entry), c.key) << '"' << c.entry << '"';
}

}  // namespace
}  // namespace kestrova
