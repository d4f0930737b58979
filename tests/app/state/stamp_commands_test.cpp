// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/stamp_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "core/text_file.h"
#include "stamps/stamp_list.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::FixedClock;
using test::ReadBytes;
using test::TempDir;
using Lines = std::vector<std::string>;

// Each test gets a fresh temporary folder and an AppState whose data files live in it. The clock
// is fixed at 2026-05-01, so generated expiry dates and the purge cut-off come out the same on
// every run.
class StampCommandsTest : public ::testing::Test {
protected:
    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1}, 45296789)};
};

// With size index 0 and expiry index 0, the generated entry expires one day after the fixed date,
// 05/01/2026 becoming 05/02/2026. The text before the date takes six characters. The entry is
// checked against MakeStampEntry fed the same indexes, date and second clock value, so the test
// does not restate how a stamp is built.
TEST_F(StampCommandsTest, GenerateAddsSelectsAndShowsTheNewEntry) {
    state.stamps.stampSizeIndex = 0;
    state.stamps.expiryIndex = 0;
    // Because a sorted entry already exists, index 0 for the new stamp proves it was inserted by
    // sort order rather than appended.
    state.stampList.assign({"ZZZZZZ 01/01/2030"});  // sorts after any generated stamp
    GenerateStamp(state);
    ASSERT_EQ(state.stampList.size(), 2u);
    ASSERT_EQ(state.stampList.selected(), 0u);
    EXPECT_EQ(state.currentstamp, state.stampList.at(0));
    EXPECT_EQ(state.currentstamp, MakeStampEntry(0, 0, CivilDate{2026, 5, 1}, 45296789));
    EXPECT_EQ(state.currentstamp.substr(6), "05/02/2026");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("stamp.lst")));  // not saved
}

// Empty or blank-only text returns false and adds nothing. Anything else is stored untrimmed, and
// the box shows it.
TEST_F(StampCommandsTest, OwnStampIsAddedAsTyped) {
    EXPECT_FALSE(AddOwnStamp(state, " \t "));
    EXPECT_FALSE(AddOwnStamp(state, ""));
    EXPECT_TRUE(state.stampList.empty());
    EXPECT_TRUE(AddOwnStamp(state, " My Stamp "));
    EXPECT_EQ(state.stampList.entries(), (Lines{" My Stamp "}));
    EXPECT_EQ(state.currentstamp, " My Stamp ");

    // Kept as typed, so a break anywhere, ends included, is refused.
    for (const char* bad : {"AB\nCD", "ABCD\r\n", "\x1a" "ABCD", "AB\rCD"}) {
        // The "\x1a" "ABCD" case is two literals because a \x escape swallows every hex digit that
        // follows, and A to D are hex digits. Refused texts cover a break inside, a CR LF at the
        // end, code 26 at the start and a bare CR.
        EXPECT_THROW(AddOwnStamp(state, bad), InputError) << bad;
    }
    // A refused text leaves no partial entry, and the box keeps the last accepted stamp.
    EXPECT_EQ(state.stampList.entries(), (Lines{" My Stamp "}));
    EXPECT_EQ(state.currentstamp, " My Stamp ");
}

// Deleting with nothing selected removes nothing but still empties the box, even though the box
// text "c" matches an entry.
TEST_F(StampCommandsTest, DeleteRemovesTheSelectedAndEmptiesTheBox) {
    state.stampList.assign({"a", "b", "c"});
    state.currentstamp = "c";
    DeleteStamp(state);  // nothing selected
    EXPECT_EQ(state.stampList.size(), 3u);
    EXPECT_EQ(state.currentstamp, "");
    state.stampList.select(1);
    // RefreshSelectedStamp copies the selected entry into the box, here "b" at index 1.
    RefreshSelectedStamp(state);
    EXPECT_EQ(state.currentstamp, "b");
    // Removing the selected entry leaves no selection, and the box is emptied again.
    DeleteStamp(state);
    EXPECT_EQ(state.stampList.entries(), (Lines{"a", "c"}));
    EXPECT_EQ(state.stampList.selected(), std::nullopt);
    EXPECT_EQ(state.currentstamp, "");
}

// Today is 05/01/2026. Removed are AAAAA (04/30/2026), the bare "04/01/2026", DDDDD (a 2025 date)
// and EEEEE, whose 13/45/2025 is no real day but still goes. Kept are BBBBB (dated today), FFFFF
// (later), "own stamp" (no date) and CCCCC, whose 1/5/2020 lacks two-digit month and day.
TEST_F(StampCommandsTest, PurgeRemovesOnlyEntriesBeforeTodayAndSaves) {
    state.stampList.assign({"AAAAA 04/30/2026", "BBBBB 05/01/2026", "CCCCC 1/5/2020", "own stamp", "04/01/2026",
                            "DDDDD 12/31/2025", "EEEEE 13/45/2025", "FFFFF 05/02/2026"});
    // assign sorts first, so index 3 counts in sorted order: 04/01/2026, AAAAA, BBBBB, CCCCC.
    state.stampList.select(3);  // CCCCC
    state.currentstamp = "AAAAA 04/30/2026";
    EXPECT_TRUE(PurgeOldStamps(state));
    const Lines kept{"BBBBB 05/01/2026", "CCCCC 1/5/2020", "FFFFF 05/02/2026", "own stamp"};
    EXPECT_EQ(state.stampList.entries(), kept);
    // The list is saved in sorted order, with CR LF after every entry including the last.
    EXPECT_EQ(ReadBytes(tmp.file("stamp.lst")),
              "BBBBB 05/01/2026\r\nCCCCC 1/5/2020\r\nFFFFF 05/02/2026\r\nown stamp\r\n");
    EXPECT_EQ(state.currentstamp, "AAAAA 04/30/2026");  // the box is left alone
    // Two removed entries sorted before CCCCC, so its selection moves from index 3 to 1.
    EXPECT_EQ(state.stampList.at(*state.stampList.selected()), "CCCCC 1/5/2020");
}

// Returns false when no entry is old, and the list file is not even created.
TEST_F(StampCommandsTest, PurgeThatRemovesNothingWritesNothing) {
    state.stampList.assign({"BBBBB 05/01/2026", "own"});
    EXPECT_FALSE(PurgeOldStamps(state));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("stamp.lst")));
}

// A folder sitting at the list file's path makes the save fail. The error is raised only after the
// old entry has already left memory.
TEST_F(StampCommandsTest, PurgeSaveFailureKeepsTheRemovalAndRaises) {
    std::filesystem::create_directory(tmp.file("stamp.lst"));
    state.stampList.assign({"AAAAA 04/30/2026", "own"});
    EXPECT_THROW(PurgeOldStamps(state), InOutError);
    EXPECT_EQ(state.stampList.entries(), (Lines{"own"}));
}

}  // namespace
}  // namespace kestrova
