// SPDX-License-Identifier: GPL-3.0-or-later
// The copies of deleted mail: Maildir delivery, failures that must leave
// nothing behind, the listing, removal and the purge by age.
#include "filter/quarantine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "core/text_file.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::FileMode;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;

// Returns the sorted file names of a folder, or none when the folder does not exist, so checks on
// tmp/ or new/ work before any delivery has made them.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A copy as a mail program would leave it, with its delivery time in its name.
std::string Place(const std::string& box, const std::string& sub, Clock::time_point when, const std::string& suffix,
                  const std::string& contents) {
    // The subfolder is made first; the name is the seconds, the fixed .M000000P1Q, the count of
    // entries already there, .host and the suffix, e.g. the second copy placed in new/ at
    // 1700000000 seconds is 1700000000.M000000P1Q1.host.
    fs::create_directories(box + "/" + sub);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const std::string name = std::to_string(seconds) + ".M000000P1Q" + std::to_string(Names(box + "/" + sub).size()) +
                             ".host" + suffix;
    WriteBytes(box + "/" + sub + "/" + name, contents);
    return name;
}

// Members are initialised in declaration order, so tmp exists before box is derived from it and
// box is set before quarantine is built on it; each test gets its own temporary folder.
class QuarantineTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string box = QuarantineFolder(tmp.dir());
    Quarantine quarantine{box};
};

TEST_F(QuarantineTest, DeliveryStoresReasonAndMessageInNewOwnerOnly) {
    std::string body;
    // The reason carries a CR LF and a header of its own; the expected first line shows the break
    // turned into two blanks, so the whole reason stays inside the one reason field and adds no
    // header.
    auto delivery = quarantine.Begin("no stamp, sender or list matched\r\nX-Injected: yes");
    // The empty lines and the leading dot are stored as given, each line ended by a bare LF, with
    // no dot doubling.
    const std::vector<std::string> lines{"From: A <a@example.org>", "Subject: hi", "", ".leading dot kept", ""};
    for (const std::string& line : lines) ASSERT_TRUE(delivery.Add(line));
    // Past the write buffer, so the copy is streamed in more than one write.
    const std::string long_line(1000, 'x');
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(delivery.Add(long_line));
    const std::string name = delivery.Commit();

    std::string expected = "X-Kestrova-Reason: no stamp, sender or list matched  X-Injected: yes\n";
    for (const std::string& line : lines) expected += line + "\n";
    for (int i = 0; i < 200; ++i) expected += long_line + "\n";
    // The copy lies under the name Commit returned and nothing is left in tmp/.
    EXPECT_EQ(ReadBytes(box + "/new/" + name), expected);
    EXPECT_EQ(Names(box + "/new"), std::vector<std::string>{name});
    EXPECT_TRUE(Names(box + "/tmp").empty());
    // The box and its three Maildir folders are owner-only at 0700, the copy at 0600.
    for (const char* folder : {"", "/tmp", "/new", "/cur"}) EXPECT_EQ(FileMode(box + folder), 0700u) << folder;
    EXPECT_EQ(FileMode(box + "/new/" + name), 0600u);
    EXPECT_NE(name.find(".M"), std::string::npos);
    EXPECT_EQ(name.find('/'), std::string::npos);
    // No slash and no colon: a colon starts the info suffix mail programs add in cur/, like the
    // :2,S in the removal test.
    EXPECT_EQ(name.find(':'), std::string::npos);
}

TEST_F(QuarantineTest, AbandonedDeliveryLeavesNothing) {
    {
        auto delivery = quarantine.Begin("reason");
        delivery.Add("Subject: never stored");
        // Moving the delivery still leaves exactly one file in tmp/; when both objects leave scope
        // without a Commit, that file is removed and nothing reaches new/.
        auto moved = std::move(delivery);  // the run may hand it on
        EXPECT_EQ(Names(box + "/tmp").size(), 1u);
    }
    EXPECT_TRUE(Names(box + "/tmp").empty());
    EXPECT_TRUE(Names(box + "/new").empty());
}

// Begun within the same second, mostly the same microsecond: the counter
// keeps the names apart.
TEST_F(QuarantineTest, RepeatedFastDeliveriesGetDistinctNames) {
    std::vector<Quarantine::Delivery> open;
    // Each Begin creates its file in tmp/ at once, so 300 files wait there.
    for (int i = 0; i < 300; ++i) open.push_back(quarantine.Begin("r"));
    EXPECT_EQ(Names(box + "/tmp").size(), 300u);
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) names.insert(open[static_cast<std::size_t>(i)].Commit());
    EXPECT_EQ(names.size(), 3u);
    // Destroying the 297 uncommitted deliveries removes their tmp/ files, leaving only the three
    // committed copies.
    open.clear();
    EXPECT_EQ(Names(box + "/new").size(), 3u);
    EXPECT_TRUE(Names(box + "/tmp").empty());
}

// A batch is made safe together; a copy that cannot join it (a name taken
// in new/ by another program) takes the whole batch back: no copy, no DELE.
TEST_F(QuarantineTest, ABatchIsCommittedWholeOrNotAtAll) {
    std::vector<Quarantine::Delivery> batch;
    for (int i = 0; i < 3; ++i) {
        batch.push_back(quarantine.Begin("r"));
        batch.back().Add("Subject: " + std::to_string(i));
        batch.back().Finish();
    }
    std::vector<Quarantine::Delivery*> all;
    for (auto& delivery : batch) all.push_back(&delivery);
    // Each delivery was Finished first; CommitAll returns one name per pointer in the given order,
    // so names[2] is the copy with Subject: 2.
    const std::vector<std::string> names = quarantine.CommitAll(all);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(ReadBytes(box + "/new/" + names[2]), "X-Kestrova-Reason: r\nSubject: 2\n");
    EXPECT_TRUE(Names(box + "/tmp").empty());

    std::vector<Quarantine::Delivery> second;
    for (int i = 0; i < 2; ++i) {
        second.push_back(quarantine.Begin("r"));
        second.back().Finish();
    }
    const std::vector<std::string> waiting = Names(box + "/tmp");
    ASSERT_EQ(waiting.size(), 2u);
    // A copy's tmp/ name is the name it takes in new/, so a file planted in new/ under the last
    // waiting name blocks that copy.
    WriteBytes(box + "/new/" + waiting.back(), "someone else's");
    EXPECT_THROW(quarantine.CommitAll({&second[0], &second[1]}), InOutError);
    EXPECT_EQ(Names(box + "/new").size(), 4u);  // the three and the other program's
    // The first copy of the failed batch is taken back too, so tmp/ ends empty and new/ gains
    // nothing of it.
    EXPECT_TRUE(Names(box + "/tmp").empty());
}

// A full disk, seen through the file size limit: the delivery fails and
// leaves neither a partial copy in tmp/ nor anything in new/.
TEST_F(QuarantineTest, WriteFailureIsReportedAndLeavesNothing) {
    struct Case {
        const char* what;
        int lines;  // 100 bytes each
        bool addFails;
    };
    // Each line is 99 bytes plus its LF; 2000 lines pass the 4096-byte limit while streaming, so
    // some Add returns false, while 60 lines (about 6 kB with the reason line) fail only in
    // Commit's last flush, after every Add succeeded.
    const Case cases[] = {
        {"fails while streaming", 2000, true},
        {"fails in the last flush", 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Begun before the limit is lowered, so creating the folders and the tmp/ file is not what
        // fails.
        auto delivery = quarantine.Begin("reason");
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead of
        // ending the process, which yields the File too large text.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool all_added = true;
        // Add sits left of &&, so it is called for every line even after one failed; all_added
        // only records whether any failed.
        for (int i = 0; i < c.lines; ++i) all_added = delivery.Add(std::string(99, 'y')) && all_added;
        std::string raised;
        try {
            delivery.Commit();
        } catch (const InOutError& error) {
            raised = error.what();
        }
        // Restored before any check can print to a file.
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The old SIGXFSZ handler is put back as well, so later cases and tests run as before.
        std::signal(SIGXFSZ, old_handler);
        EXPECT_NE(raised.find("File too large"), std::string::npos) << raised;
        EXPECT_EQ(all_added, !c.addFails);
        // Whichever step failed, the delivery reports failed() and its partial file is gone from
        // tmp/.
        EXPECT_TRUE(delivery.failed());
        EXPECT_TRUE(Names(box + "/tmp").empty());
        EXPECT_TRUE(Names(box + "/new").empty());
    }
}

TEST_F(QuarantineTest, FolderThatCannotHoldCopiesIsAnError) {
    // A plain file in place of the box makes Begin throw before any copy exists.
    WriteBytes(box, "a file where the folder should be");
    EXPECT_THROW(quarantine.Begin("reason"), InOutError);
    if (::geteuid() == 0) return;  // permissions do not bind root
    TempDir other;
    const std::string locked = QuarantineFolder(other.dir());
    fs::create_directories(locked + "/new");
    fs::create_directories(locked + "/cur");
    fs::create_directories(locked + "/tmp");
    // tmp/ is readable and searchable but not writable, so Begin cannot create its file there.
    fs::permissions(locked + "/tmp", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(Quarantine(locked).Begin("reason"), InOutError);
    // Write access is given back so the temporary folder can be cleaned up.
    fs::permissions(locked + "/tmp", fs::perms::owner_all);
}

// A new/ that cannot be written is named as the cause, not the file in tmp/.
TEST_F(QuarantineTest, AnUnwritableNewFolderIsNamed) {
    for (const char* sub : {"", "/tmp", "/cur", "/new"}) fs::create_directories(box + sub);
    ::chmod(tmp.dir().c_str(), 0755);
    ::chmod((box + "/new").c_str(), 0555);
    // Returns the error text, or kept if no error was raised.
    const auto commit = [&]() -> std::string {
        try {
            quarantine.Begin("reason").Commit();
        } catch (const InOutError& e) {
            return e.what();
        }
        return "kept";
    };
    // Since permissions do not bind root, the commit then runs through test::AsNobody with the box
    // folders it needs; either way the message must name new/, and the tmp/ file must be gone.
    EXPECT_EQ(::geteuid() == 0 ? test::AsNobody({box, box + "/tmp", box + "/cur"}, commit) : commit(),
              "File access denied: " + box + "/new");
    EXPECT_TRUE(Names(box + "/tmp").empty());
}

TEST_F(QuarantineTest, ListReadsNewAndCurNewestFirst) {
    const auto now = Clock::now();
    // Copies are placed 48 hours and one hour back, the second in cur/ with a seen flag, beside a
    // hidden file List must skip and a file with no time in its name.
    Place(box, "new", now - std::chrono::hours(48),  "",
          "X-Kestrova-Reason: sender test\nFrom: Old <old@example.org>\nSubject: old one\n\nbody\n");
    const std::string seen = Place(box, "cur", now - std::chrono::hours(1), ":2,S",
                                   "X-Kestrova-Reason: no stamp, sender or list matched\n"
                                   "from: =?UTF-8?Q?J=C3=BCrgen?=\n <j@example.org>\n"
                                   "SUBJECT: folded\n\tsubject  \n"
                                   "Subject: a second one is ignored\n"
                                   "\n"
                                   "From: not a header, in the body\n");
    WriteBytes(box + "/cur/.hidden", "Subject: skipped\n\n");
    // A copy without a time in its name takes its file's time.
    WriteBytes(box + "/new/renamed-by-someone", "Subject: no time in name\n");

    // List reads new/ and cur/ together ordered newest first, so the renamed file, dated by its
    // fresh file time, comes first.
    const auto copies = quarantine.List();
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].subject, "no time in name");
    EXPECT_EQ(copies[1].name, seen);
    EXPECT_EQ(copies[1].path, box + "/cur/" + seen);
    // The lower-case from field is found and its fold joined with one blank, but its encoded word
    // stays undecoded.
    EXPECT_EQ(copies[1].from, "=?UTF-8?Q?J=C3=BCrgen?= <j@example.org>");
    // The fold's newline goes and its tab stays, trailing blanks are trimmed, and neither the
    // second Subject nor the From in the body is read.
    EXPECT_EQ(copies[1].subject, "folded\tsubject");
    EXPECT_EQ(copies[1].reason, "no stamp, sender or list matched");
    EXPECT_EQ(copies[1].size, fs::file_size(copies[1].path));
    EXPECT_EQ(copies[2].from, "Old <old@example.org>");
    EXPECT_EQ(copies[2].reason, "sender test");
    // The 48-hour copy is strictly older than the one-hour copy; the renamed file only has to be
    // no older than the latter.
    EXPECT_LT(copies[2].deleted, copies[1].deleted);
    EXPECT_LE(copies[1].deleted, copies[0].deleted);
}

TEST_F(QuarantineTest, ListStopsAtTheHeaderCap) {
    // A "header" that never ends must not be read whole.
    std::string endless = "Subject: big\n";
    // 20000 filler lines of 51 bytes put about 1 MB of header before the From line.
    for (int i = 0; i < 20000; ++i) endless += "X-Filler: 0123456789012345678901234567890123456789\n";
    endless += "From: too far <late@example.org>\n\n";
    Place(box, "new", Clock::now(), "", endless);
    const auto copies = quarantine.List();
    ASSERT_EQ(copies.size(), 1u);
    // Subject lies before the cap and is read, From lies after it and stays empty, yet size is the
    // whole file's.
    EXPECT_EQ(copies[0].subject, "big");
    EXPECT_EQ(copies[0].from, "");
    EXPECT_EQ(copies[0].size, endless.size());
}

TEST(QuarantineFolderTest, RootOrEmptyIsRefused) {
    // The folder name is appended whether or not the data folder ends in a slash; a Quarantine on
    // an empty or root folder is refused.
    EXPECT_EQ(QuarantineFolder("/data/"), "/data/quarantine");
    EXPECT_EQ(QuarantineFolder("/data"), "/data/quarantine");
    for (const char* folder : {"", "/", "//"}) EXPECT_THROW(Quarantine{folder}, InOutError) << folder;
}

TEST_F(QuarantineTest, MissingFolderListsAndPurgesNothing) {
    // Without a quarantine folder, List, Purge and Remove answer empty, zero and false rather than
    // throwing.
    EXPECT_TRUE(quarantine.List().empty());
    EXPECT_EQ(quarantine.Purge(30, Clock::now()), 0u);
    EXPECT_FALSE(quarantine.Remove("1.M0P1Q1.host"));
}

TEST_F(QuarantineTest, RemoveFindsTheCopyAlsoAfterAMailProgramMovedIt) {
    auto first = quarantine.Begin("r");
    const std::string moved = first.Commit();
    auto second = quarantine.Begin("r");
    const std::string stays = second.Commit();
    fs::create_directories(box + "/cur");
    // Renamed into cur/ with a seen flag, as a mail program does once the message is read.
    fs::rename(box + "/new/" + moved, box + "/cur/" + moved + ":2,S");

    EXPECT_TRUE(quarantine.Remove(moved));  // by the name Commit gave
    // The flagged file in cur/ is gone, so Remove matched the Commit name against the name with
    // its suffix.
    EXPECT_TRUE(Names(box + "/cur").empty());
    EXPECT_FALSE(quarantine.Remove(moved));
    // Empty names, dots and names with a path separator are refused, and the next check shows they
    // removed nothing.
    for (const char* unsafe : {"", ".", "..", "../new", "x/../../y"}) EXPECT_FALSE(quarantine.Remove(unsafe));
    EXPECT_EQ(Names(box + "/new"), std::vector<std::string>{stays});
    EXPECT_TRUE(quarantine.Remove(stays));
    EXPECT_TRUE(Names(box + "/new").empty());
}

TEST_F(QuarantineTest, PurgeRemovesCopiesOlderThanTheDaysKept) {
    const auto now = Clock::now();
    const auto day = std::chrono::hours(24);
    // Copies 31 and 40 days old, one 29 days old and one a day in the future; only the first two
    // are past 30 days.
    Place(box, "new", now - 31 * day, "", "X-Kestrova-Reason: r\nSubject: old\n\n");
    Place(box, "cur", now - 40 * day, ":2,S", "X-Kestrova-Reason: r\nSubject: old and seen\n\n");
    const std::string young = Place(box, "new", now - 29 * day, "", "X-Kestrova-Reason: r\nSubject: young\n\n");
    const std::string future = Place(box, "new", now + day, "", "X-Kestrova-Reason: r\nSubject: clock was wrong\n\n");
    fs::create_directories(box + "/tmp");
    // In tmp/, a delivery-shaped name with a 37-hour-old file time is removed, the same shape with
    // a fresh time stays, and a foreign name stays whatever its age.
    const std::string stale = "100.M000000P1Q1.host";
    const std::string fresh = "100.M000000P1Q2.host";
    const std::string foreign = "not-a-delivery";
    for (const std::string& name : {stale, fresh, foreign}) {
        WriteBytes(box + "/tmp/" + name, "interrupted");
        if (name != fresh) {
            fs::last_write_time(box + "/tmp/" + name, fs::file_time_type::clock::now() - std::chrono::hours(37));
        }
    }

    // Only the two old copies in new/ and cur/ are counted, not the stale tmp/ file the purge also
    // removes.
    EXPECT_EQ(quarantine.Purge(30, now), 2u);
    std::vector<std::string> kept{future, young};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(box + "/new"), kept);
    EXPECT_TRUE(Names(box + "/cur").empty());
    EXPECT_EQ(Names(box + "/tmp"), (std::vector<std::string>{fresh, foreign}));

    // Zero days is taken as one: the copy of the last day stays.
    EXPECT_EQ(quarantine.Purge(0, now), 1u);
    // The 29-day copy is the one removed.
    EXPECT_EQ(Names(box + "/new"), std::vector<std::string>{future});
    // Thirty days on, the copy dated a day ahead of the first now is 29 days old, past the one day
    // kept, so it goes too.
    EXPECT_EQ(quarantine.Purge(1, now + 30 * day), 1u);
}

// The purge removes its own old copies and nothing else, whatever lies in
// the folders under a name or through a link.
TEST_F(QuarantineTest, PurgeTouchesOnlyItsOwnCopies) {
    const auto now = Clock::now();
    const auto old = now - std::chrono::hours(24 * 100);
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(old.time_since_epoch()).count());
    // The old time is put into the name, so every case below is old by its name.
    const std::string own = seconds + ".M000000P1Q1.host";
    const std::string copy = "X-Kestrova-Reason: r\nSubject: s\n\nbody\n";
    const std::string elsewhere = tmp.file("elsewhere");  // someone else's Maildir and files
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) fs::create_directories(elsewhere + sub);
    WriteBytes(elsewhere + "/new/" + own, copy);
    WriteBytes(elsewhere + "/notes.txt", "mine");

    enum class Kind { File, LinkToFile, LinkToFolder, Folder };
    struct Case {
        const char* what;
        std::string name;
        Kind kind;
        std::string contents;
        bool removed;
    };
    // Only a regular file whose name has this program's delivery shape and which has the reason
    // line counts as an own copy; each other row breaks one of these, and the two own rows go in
    // both new/ and cur/, four in all.
    const Case cases[] = {
        {"own copy", own, Kind::File, copy, true},
        {"own copy, seen", seconds + ".M000000P1Q2.host:2,S", Kind::File, copy, true},
        {"user file", "notes.txt", Kind::File, copy, false},
        {"digits and a dot", "1.txt", Kind::File, copy, false},
        {"Maildir name of another program", seconds + ".M1P2.otherhost,S=40", Kind::File, copy, false},
        {"moved in, no reason line", seconds + ".M000000P1Q3.host", Kind::File, "Subject: s\n\n", false},
        {"link to a file", seconds + ".M000000P1Q4.host", Kind::LinkToFile, "", false},
        {"link to a folder", seconds + ".M000000P1Q5.host", Kind::LinkToFolder, "", false},
        {"folder", seconds + ".M000000P1Q6.host", Kind::Folder, "", false},
    };
    for (const char* sub : {"new", "cur"}) {
        fs::create_directories(box + "/" + sub);
        for (const Case& c : cases) {
            const std::string path = box + "/" + sub + "/" + c.name;
            switch (c.kind) {
                case Kind::File:
                    WriteBytes(path, c.contents);
                    // Files are also dated 100 days back, so the kept ones are kept for their
                    // kind, not their age.
                    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 100));
                    break;
                // Links point into the other Maildir, at a copy of the same name or at the whole
                // folder.
                case Kind::LinkToFile: fs::create_symlink(elsewhere + "/new/" + own, path); break;
                case Kind::LinkToFolder: fs::create_directory_symlink(elsewhere, path); break;
                case Kind::Folder: fs::create_directory(path); break;
            }
        }
    }

    EXPECT_EQ(quarantine.Purge(30, now), 4u);
    for (const char* sub : {"new", "cur"}) {
        for (const Case& c : cases) {
            // symlink_status checks the entry itself, so a removed link counts as removed even
            // while its target remains.
            EXPECT_EQ(fs::symlink_status(box + "/" + sub + "/" + c.name).type() == fs::file_type::not_found, c.removed)
                << sub << ": " << c.what;
        }
    }
    // Files reached only through links are untouched.
    EXPECT_EQ(ReadBytes(elsewhere + "/new/" + own), copy);
    EXPECT_EQ(ReadBytes(elsewhere + "/notes.txt"), "mine");
    EXPECT_EQ(quarantine.Purge(30, now), 0u);  // a folder among the copies stops nothing
}

// A copy folder linked to another Maildir is not purged through the link.
TEST_F(QuarantineTest, PurgeDoesNotFollowALinkedMaildir) {
    const auto old = Clock::now() - std::chrono::hours(24 * 100);
    const std::string other = tmp.file("other");
    // The other Maildir holds an old copy and a 48-hour-old tmp/ file, both of a kind Purge
    // removes inside its own box.
    const std::string victim = Place(other, "new", old, "", "X-Kestrova-Reason: r\nSubject: s\n\n");
    const std::string tmp_name = "100.M000000P1Q1.host";
    fs::create_directories(other + "/tmp");
    WriteBytes(other + "/tmp/" + tmp_name, "x");
    fs::last_write_time(other + "/tmp/" + tmp_name, fs::file_time_type::clock::now() - std::chrono::hours(48));

    // With the box itself a link to the other Maildir, Purge removes nothing.
    fs::create_directory_symlink(other, box);  // the whole folder
    EXPECT_EQ(quarantine.Purge(30, Clock::now()), 0u);
    fs::remove(box);
    fs::create_directories(box);
    // With a real box whose new/, cur/ and tmp/ are links, Purge again removes nothing.
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directory_symlink(other + "/" + sub, box + "/" + sub);
    EXPECT_EQ(quarantine.Purge(30, Clock::now()), 0u);  // only its parts

    // Both files in the other Maildir survive both purges.
    EXPECT_EQ(Names(other + "/new"), std::vector<std::string>{victim});
    EXPECT_EQ(Names(other + "/tmp"), std::vector<std::string>{tmp_name});
}

TEST(SenderAddressTest, TakesTheAddressPartLowerCased) {
    // Cases cover a display name, a bare address, a comment after it, a quoted name holding
    // brackets and a comma, an encoded name, surrounding blanks, and inputs with no address, which
    // yield an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"Jane Doe <Jane.Doe@Example.ORG>", "jane.doe@example.org"},
        {"plain@example.org", "plain@example.org"},
        {"plain@example.org (Jane <x@y>)", "plain@example.org"},
        {"\"Doe, <Jane>\" <jane@example.org>", "jane@example.org"},
        {"=?UTF-8?Q?J=C3=BCrgen?= <j@example.org>", "j@example.org"},
        {"  <Spaced@Example.org>  ", "spaced@example.org"},
        {"Undisclosed", ""},
        {"<>", ""},
        {"", ""},
    };
    for (const auto& [from, address] : cases) EXPECT_EQ(SenderAddress(from), address) << from;
}

TEST(SaveCopyAsTest, WritesTheMessageWithCrLf) {
    TempDir tmp;
    // Bare LFs become CR LF, while the CR LF already in the body is not doubled.
    WriteBytes(tmp.file("copy"), "X-Kestrova-Reason: r\nSubject: s\n\nbody\r\nend\n");
    SaveCopyAs(tmp.file("copy"), tmp.file("saved.eml"));
    EXPECT_EQ(ReadBytes(tmp.file("saved.eml")), "X-Kestrova-Reason: r\r\nSubject: s\r\n\r\nbody\r\nend\r\n");
    // The saved file is owner-only, and a missing source copy throws InOutError.
    EXPECT_EQ(FileMode(tmp.file("saved.eml")), 0600u);
    EXPECT_THROW(SaveCopyAs(tmp.file("gone"), tmp.file("x.eml")), InOutError);
}

}  // namespace
}  // namespace kestrova
