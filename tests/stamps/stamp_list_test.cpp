#include "stamps/stamp_list.h"

#include "app/text.h"
#include "app/text_file.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/fixtures.h"

namespace kestrova {
namespace {

using test::FixedClock;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Lines = std::vector<std::string>;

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
    EXPECT_EQ(seen.size(), 35u);
    EXPECT_EQ(seen.count('0'), 0u);
}

TEST(MakeStampEntry, ExpiryByCalendarArithmetic) {
    struct Case {
        int expiry_index;
        CivilDate today;
        const char* date;
    };
    const Case cases[] = {
        {0, {2025, 12, 31}, "01/01/2026"}, {1, {2026, 2, 25}, "03/04/2026"}, {1, {2028, 2, 25}, "03/03/2028"},
        {2, {2026, 1, 15}, "02/14/2026"},  {3, {2026, 5, 1}, "07/30/2026"},  {4, {2026, 12, 1}, "05/30/2027"},
        {5, {2026, 1, 1}, "12/31/2026"},   {5, {2027, 3, 1}, "02/28/2028"},
    };
    for (const Case& c : cases) {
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

class StampListTest : public ::testing::Test {
protected:
    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1}, 45296789)};
};

TEST_F(StampListTest, GenerateAddsSelectsAndShowsTheNewEntry) {
    state.stamps.stampSizeIndex = 0;
    state.stamps.expiryIndex = 0;
    state.stampList.assign({"ZZZZZZ 01/01/2030"});  // sorts after any generated stamp
    GenerateStamp(state);
    ASSERT_EQ(state.stampList.size(), 2u);
    ASSERT_EQ(state.stampList.selected(), 0u);
    EXPECT_EQ(state.currentstamp, state.stampList.at(0));
    EXPECT_EQ(state.currentstamp, MakeStampEntry(0, 0, CivilDate{2026, 5, 1}, 45296789));
    EXPECT_EQ(state.currentstamp.substr(6), "05/02/2026");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("stamp.lst")));  // not saved
}

TEST_F(StampListTest, OwnStampIsAddedAsTyped) {
    EXPECT_FALSE(AddOwnStamp(state, " \t "));
    EXPECT_FALSE(AddOwnStamp(state, ""));
    EXPECT_TRUE(state.stampList.empty());
    EXPECT_TRUE(AddOwnStamp(state, " My Stamp "));
    EXPECT_EQ(state.stampList.entries(), (Lines{" My Stamp "}));
    EXPECT_EQ(state.currentstamp, " My Stamp ");

    // Kept as typed, so a break anywhere, ends included, is refused.
    for (const char* bad : {"AB\nCD", "ABCD\r\n", "\x1a" "ABCD", "AB\rCD"}) {
        EXPECT_THROW(AddOwnStamp(state, bad), InputError) << bad;
    }
    EXPECT_EQ(state.stampList.entries(), (Lines{" My Stamp "}));
    EXPECT_EQ(state.currentstamp, " My Stamp ");
}

TEST_F(StampListTest, DeleteRemovesTheSelectedAndEmptiesTheBox) {
    state.stampList.assign({"a", "b", "c"});
    state.currentstamp = "c";
    DeleteStamp(state);  // nothing selected
    EXPECT_EQ(state.stampList.size(), 3u);
    EXPECT_EQ(state.currentstamp, "");
    state.stampList.select(1);
    RefreshSelectedStamp(state);
    EXPECT_EQ(state.currentstamp, "b");
    DeleteStamp(state);
    EXPECT_EQ(state.stampList.entries(), (Lines{"a", "c"}));
    EXPECT_EQ(state.stampList.selected(), std::nullopt);
    EXPECT_EQ(state.currentstamp, "");
}

TEST_F(StampListTest, PurgeRemovesOnlyEntriesBeforeTodayAndSaves) {
    state.stampList.assign({"AAAAA 04/30/2026", "BBBBB 05/01/2026", "CCCCC 1/5/2020", "own stamp", "04/01/2026",
                            "DDDDD 12/31/2025", "EEEEE 13/45/2025", "FFFFF 05/02/2026"});
    state.stampList.select(3);  // CCCCC
    state.currentstamp = "AAAAA 04/30/2026";
    EXPECT_TRUE(PurgeOldStamps(state));
    const Lines kept{"BBBBB 05/01/2026", "CCCCC 1/5/2020", "FFFFF 05/02/2026", "own stamp"};
    EXPECT_EQ(state.stampList.entries(), kept);
    EXPECT_EQ(ReadBytes(tmp.file("stamp.lst")),
              "BBBBB 05/01/2026\r\nCCCCC 1/5/2020\r\nFFFFF 05/02/2026\r\nown stamp\r\n");
    EXPECT_EQ(state.currentstamp, "AAAAA 04/30/2026");  // the box is left alone
    EXPECT_EQ(state.stampList.at(*state.stampList.selected()), "CCCCC 1/5/2020");
}

TEST_F(StampListTest, PurgeThatRemovesNothingWritesNothing) {
    state.stampList.assign({"BBBBB 05/01/2026", "own"});
    EXPECT_FALSE(PurgeOldStamps(state));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("stamp.lst")));
}

TEST_F(StampListTest, PurgeSaveFailureKeepsTheRemovalAndRaises) {
    std::filesystem::create_directory(tmp.file("stamp.lst"));
    state.stampList.assign({"AAAAA 04/30/2026", "own"});
    EXPECT_THROW(PurgeOldStamps(state), InOutError);
    EXPECT_EQ(state.stampList.entries(), (Lines{"own"}));
}

}  // namespace
}  // namespace kestrova
