// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/entry_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/clock.h"
#include "core/data_paths.h"

namespace kestrova {
namespace {

using Lines = std::vector<std::string>;

// Letters A to Z compare without case, and everything else compares byte by byte. So "10" sorts
// before "9" ('1' is below '9'), and "zeb" before "Zed" (b before d). "b" and "B" tie and keep the
// order they were added in.
TEST(EntryList, SortedOrderFoldsOnlyAToZ) {
    EntryList list;
    for (const char* entry : {"b", "B", "a", "C", "\xc9t", "_x", "10", "9", "Zed", "zeb"}) list.add(entry);
    // Other bytes by their code: '_' (95) before the folded letters, bytes
    // above 127 after them.
    EXPECT_EQ(list.entries(), (Lines{"10", "9", "_x", "a", "b", "B", "C", "zeb", "Zed", "\xc9t"}));
}

// add returns the index where the entry landed. "aBC" ties with "Abc" and goes after it at 1;
// "ABC" goes after both at 2. assign gives the same result as adding b, B, a, A one at a time.
TEST(EntryList, EqualEntryGoesAfterTheExistingOnes) {
    EntryList list;
    list.add("Abc");
    list.add("x");
    EXPECT_EQ(list.add("aBC"), 1u);
    EXPECT_EQ(list.add("ABC"), 2u);
    EXPECT_EQ(list.entries(), (Lines{"Abc", "aBC", "ABC", "x"}));
    list.assign({"b", "B", "a", "A"});
    EXPECT_EQ(list.entries(), (Lines{"a", "A", "b", "B"}));  // as adding one by one
}

// In Appended order, add returns the last index, and assign keeps the given order without sorting.
TEST(EntryList, AppendedKeepsArrivalOrder) {
    EntryList list(EntryList::Order::Appended);
    list.add("z");
    EXPECT_EQ(list.add("a"), 1u);
    list.assign({"q", "b"});
    EXPECT_EQ(list.entries(), (Lines{"q", "b"}));
}

// The selection is an index that moves with its entry. Inserting "a" before "d" moves it from 1 to
// 2, "z" after leaves it at 2, and removing index 0 brings it back to 1. Removing the selected
// entry, selecting out of range and assign all leave nothing selected. removeAt out of range
// throws std::out_of_range.
TEST(EntryList, SelectionFollowsItsEntry) {
    EntryList list;
    list.assign({"b", "d", "f"});
    list.select(1);  // d
    list.add("a");
    EXPECT_EQ(list.selected(), 2u);
    list.add("z");
    EXPECT_EQ(list.selected(), 2u);
    list.removeAt(0);
    EXPECT_EQ(list.selected(), 1u);
    EXPECT_EQ(list.at(*list.selected()), "d");
    list.removeAt(1);  // the selected entry itself
    EXPECT_EQ(list.selected(), std::nullopt);
    list.select(7);  // past the end
    EXPECT_EQ(list.selected(), std::nullopt);
    list.select(0);
    list.assign({"x"});
    EXPECT_EQ(list.selected(), std::nullopt);
    EXPECT_THROW(list.removeAt(5), std::out_of_range);
}

// Each change logs "<" with the size before it and ">" with the size after it. add gives <0>1,
// assign <1>2, select(1) gives s, and the repeated select logs nothing. removeAt(0) shifts the
// selected "b" from 1 to 0 and logs <2>1 with no s. clear logs <1>0, also with no s. The list
// pointer is set before setListener so the callbacks can read the size.
TEST(EntryList, ListenerIsToldAroundEveryChange) {
    struct Recorder : EntryList::Listener {
        std::string log;
        const EntryList* list = nullptr;
        void aboutToChange() override { log += "<" + std::to_string(list->size()); }
        void changed() override { log += ">" + std::to_string(list->size()); }
        void selectionChanged() override { log += "s"; }
    } recorder;
    EntryList list;
    recorder.list = &list;
    list.setListener(&recorder);
    list.add("a");
    list.assign({"a", "b"});
    list.select(1);
    list.select(1);  // no change, no call
    list.removeAt(0);
    list.clear();
    EXPECT_EQ(recorder.log, "<0>1<1>2s<2>1<1>0");
}

// A name without a slash is trimmed and joined to the data folder. A path containing a slash comes
// back untouched, outer blanks included. DataFiles::In adds the trailing slash the joined names
// rely on.
TEST(ResolveDataFile, BareNamesGoToTheDataFolder) {
    EXPECT_EQ(ResolveDataFile(" stamp.lst ", "/opt/k/"), "/opt/k/stamp.lst");
    EXPECT_EQ(ResolveDataFile(" /tmp/a b.txt ", "/opt/k/"), " /tmp/a b.txt ");  // unchanged, blanks kept
    EXPECT_EQ(ResolveDataFile("sub/x.txt", "/opt/k/"), "sub/x.txt");
    const DataFiles files = DataFiles::In("/opt/k");
    EXPECT_EQ(files.dataDir, "/opt/k/");
    EXPECT_EQ(files.userInfo, "/opt/k/userinfo.cfg");
    EXPECT_EQ(files.signature, "/opt/k/signatur.txt");
}

// program_invocation_short_name is the GNU name of this program without its folder, and
// /proc/self/exe is the Linux link to the running executable. Together they check that the folder
// plus the name is this very binary.
TEST(ExecutableDirectory, IsTheFolderOfThisProgram) {
    const std::string dir = ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // This very program lies in it under its own name.
    EXPECT_TRUE(std::filesystem::equivalent(dir + program_invocation_short_name, "/proc/self/exe")) << dir;
    EXPECT_EQ(ExecutablePath(), dir + program_invocation_short_name);
}

// The cases cover a year rollover, a leap day, and 2100, which is not a leap year (divisible by
// 100 but not 400). 364 days after 1 January lands on 31 December in 2025 but on 30 December in
// leap 2024. Text is zero-padded MM/DD/YYYY, and Key is YYYYMMDD as an integer, so keys order like
// dates.
TEST(CivilDate, CalendarArithmeticAndText) {
    EXPECT_EQ((CivilDate{2025, 12, 31}.PlusDays(1)), (CivilDate{2026, 1, 1}));
    EXPECT_EQ((CivilDate{2024, 2, 28}.PlusDays(1)), (CivilDate{2024, 2, 29}));
    EXPECT_EQ((CivilDate{2100, 2, 28}.PlusDays(1)), (CivilDate{2100, 3, 1}));
    EXPECT_EQ((CivilDate{2025, 1, 1}.PlusDays(364)), (CivilDate{2025, 12, 31}));
    EXPECT_EQ((CivilDate{2024, 1, 1}.PlusDays(364)), (CivilDate{2024, 12, 30}));
    EXPECT_EQ((CivilDate{2026, 3, 5}.Text()), "03/05/2026");
    EXPECT_EQ((CivilDate{2026, 3, 5}.Key()), 20260305);
}

}  // namespace
}  // namespace kestrova
