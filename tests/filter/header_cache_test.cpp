// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/header_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::FileMode;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Every byte a header value can carry, the file's own syntax included.
const std::string kHostile = std::string("\r\n\x1a\t\a\x7f%%41 \xff\xc3\xa9 ") + '\0' + "%";

// Every text field gets the same text behind a different prefix, so a field loaded into the wrong
// slot is caught by ExpectSame. The header line also carries bell bytes ahead of the text.
CachedHeader Entry(std::string uidl, std::int32_t size, std::string text) {
    return {std::move(uidl), size, " from\a to\a" + text,
            SoundFields{"from " + text, "to " + text, text, "id." + text, "post@" + text, "a@" + text,
                        "mx; spf=" + text}};
}

// Compares field by field so a failure names the field that differs. The ASSERT stops the rest
// when Find returned null, and the uidl in the message tells which lookup missed.
void ExpectSame(const CachedHeader* got, const CachedHeader& want) {
    ASSERT_NE(got, nullptr) << want.uidl;
    EXPECT_EQ(got->uidl, want.uidl);
    EXPECT_EQ(got->size, want.size);
    EXPECT_EQ(got->headerLine, want.headerLine);
    EXPECT_EQ(got->sound.senders, want.sound.senders);
    EXPECT_EQ(got->sound.recipients, want.sound.recipients);
    EXPECT_EQ(got->sound.subject, want.sound.subject);
    EXPECT_EQ(got->sound.listIds, want.sound.listIds);
    EXPECT_EQ(got->sound.listPosts, want.sound.listPosts);
    EXPECT_EQ(got->sound.fromAddress, want.sound.fromAddress);
    EXPECT_EQ(got->sound.authResults, want.sound.authResults);
}

// Takes a size at the largest int32 value and an entry whose text fields are all empty through
// Save and Load, so both ends of the ranges round-trip. The saved file must have mode 0600, read
// and write for the owner only.
TEST(HeaderCache, SavesAndLoadsAnyBytesOwnerOnly) {
    TempDir dir;
    const std::string path = dir.file("headers.cache");
    // The % in the uidl and in every field checks that the file's escape character itself
    // round-trips, since % followed by two hex digits is the escape form.
    const CachedHeader hostile = Entry("a%b.1", 2147483647, kHostile);
    const CachedHeader empty = {"Z", 0, "", {}};
    HeaderCache cache;
    ASSERT_TRUE(cache.Put(hostile));
    ASSERT_TRUE(cache.Put(empty));
    cache.Save(path);
    EXPECT_EQ(FileMode(path), 0600u);

    HeaderCache loaded;
    ASSERT_EQ(loaded.Load(path), HeaderCache::LoadResult::Loaded);
    EXPECT_EQ(loaded.size(), 2u);
    // Find needs the exact uidl and size given to Put. Here the size is 2147483647, the largest
    // value a record may hold.
    ExpectSame(loaded.Find("a%b.1", 2147483647), hostile);
    ExpectSame(loaded.Find("Z", 0), empty);

    // Saved again unchanged, the file is the same byte for byte.
    const std::string first = ReadBytes(path);
    // A second save from the loaded copy must give the same bytes, so the saved form depends only
    // on the entries and not on how the cache was filled.
    loaded.Save(path);
    EXPECT_EQ(ReadBytes(path), first);
}

// A lookup matches only when the uidl (case-sensitively) and the size both equal the stored ones.
// A second Put with a known uidl replaces that entry even when its size differs, so size() stays
// at 2.
TEST(HeaderCache, FindNeedsUidlAndSizeToMatch) {
    HeaderCache cache;
    ASSERT_TRUE(cache.Put(Entry("uid-1", 100, "one")));
    ASSERT_TRUE(cache.Put(Entry("uid-2", 200, "two")));
    EXPECT_EQ(cache.Find("uid-1", 101), nullptr);
    EXPECT_EQ(cache.Find("UID-1", 100), nullptr);
    EXPECT_EQ(cache.Find("uid-3", 100), nullptr);

    ASSERT_TRUE(cache.Put(Entry("uid-1", 150, "replaced")));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.Find("uid-1", 100), nullptr);
    ExpectSame(cache.Find("uid-1", 150), Entry("uid-1", 150, "replaced"));

    // Retain keeps only entries whose uidl is listed. uid-9 names no entry and adds nothing, and
    // the unlisted uid-1 is dropped.
    cache.Retain({"uid-2", "uid-9"});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.Find("uid-1", 150), nullptr);
    EXPECT_NE(cache.Find("uid-2", 200), nullptr);
}

// ValidUidl accepts 1 to 70 bytes from '!' to '~'. So 70 tildes pass and 71 fail, as do the empty
// string, space, tab, DEL, bytes above 127 and an embedded NUL. Put refuses each such uidl and
// adds nothing.
TEST(HeaderCache, RefusesUidlsOutsideThePrintableRange) {
    const std::string longest(70, '~');
    EXPECT_TRUE(HeaderCache::ValidUidl(longest));
    EXPECT_TRUE(HeaderCache::ValidUidl("!"));
    for (const std::string& bad : {std::string(), longest + "~", std::string("a b"), std::string("a\tb"),
                                   std::string("a\x7f"), std::string("\xc3\xa9"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(HeaderCache::ValidUidl(bad)) << bad;
        HeaderCache cache;
        EXPECT_FALSE(cache.Put(Entry(bad, 1, "x")));
        EXPECT_EQ(cache.size(), 0u);
    }
    HeaderCache cache;
    // A negative size is refused by Put in the same way.
    EXPECT_FALSE(cache.Put(Entry("ok", -1, "x")));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(HeaderCache, MissingFileIsNeitherReadNorCreated) {
    TempDir dir;
    const std::string path = dir.file("headers.cache");
    HeaderCache cache;
    ASSERT_TRUE(cache.Put(Entry("old", 1, "x")));
    // Load on a missing path returns Missing and still clears what was Put before. It never
    // creates the file.
    EXPECT_EQ(cache.Load(path), HeaderCache::LoadResult::Missing);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A file that is wrong anywhere is not trusted in part.
TEST(HeaderCache, AnyFaultDiscardsTheWholeFile) {
    // Every case is built from a real save of two entries. version is its first line with the
    // CRLF, and records is everything between that line and the first "count ". A full record has
    // ten tab-separated fields: uidl, size, header line and the seven sound fields.
    TempDir dir;
    const std::string path = dir.file("headers.cache");
    HeaderCache original;
    ASSERT_TRUE(original.Put(Entry("uid-1", 10, "one")));
    ASSERT_TRUE(original.Put(Entry("uid-2", 20, "two")));
    original.Save(path);
    const std::string good = ReadBytes(path);
    const std::string version = good.substr(0, good.find("\r\n") + 2);
    const std::string records = good.substr(version.size(), good.find("count ") - version.size());
    const std::string record = "uid-3\t30\tline\tfrom\tto\tsubject\tid\tpost\taddr\tresults\r\n";

    struct Case {
        const char* name;
        std::string contents;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"other version", "Kestrova header cache 4\t\t\r\n" + records + "count 2\r\n"},
        // The first version lacked what the trust checks read.
        // The second version did not name its owner.
        {"second version", "Kestrova header cache 2\r\n" + records + "count 2\r\n"},
        {"first version", "Kestrova header cache 1\r\nuid-3\t30\tline\tfrom\tto\tsubject\r\ncount 1\r\n"},
        {"count too high", version + records + "count 3\r\n"},
        {"count too low", version + records + "count 1\r\n"},
        {"count not a number", version + records + "count two\r\n"},
        {"no count line", version + records},
        {"cut inside a record", good.substr(0, good.size() - 20)},
        {"line after the count", good + record},
        {"end-of-file code inside", version + records.substr(0, 8) + "\x1a" + records.substr(8) + "count 2\r\n"},
        {"nine fields", version + "uid-3\t30\tline\tfrom\tto\tsubject\tid\tpost\taddr\r\ncount 1\r\n"},
        {"eleven fields", version + "uid-3\t30\tline\tfrom\tto\tsubject\tid\tpost\taddr\tresults\textra\r\ncount 1\r\n"},
        {"broken escape", version + "uid-3\t30\tli%4\tfrom\tto\tsubject\t\t\t\t\r\ncount 1\r\n"},
        {"escape not hex", version + "uid-3\t30\tline\tfrom\tto\tsub%G1\t\t\t\t\r\ncount 1\r\n"},
        {"raw control byte", version + "uid-3\t30\tli\x01ne\tfrom\tto\tsubject\t\t\t\t\r\ncount 1\r\n"},
        {"negative size", version + "uid-3\t-30\tline\tfrom\tto\tsubject\t\t\t\t\r\ncount 1\r\n"},
        {"size past 32 bits", version + "uid-3\t2147483648\tline\tfrom\tto\tsubject\t\t\t\t\r\ncount 1\r\n"},
        {"size with a sign", version + "uid-3\t+30\tline\tfrom\tto\tsubject\t\t\t\t\r\ncount 1\r\n"},
        {"bad uidl", version + "uid 3\t30\tline\tfrom\tto\tsubject\t\t\t\t\r\ncount 1\r\n"},
        {"same uidl twice", version + record + record + "count 2\r\n"},
    };
    // An entry is Put first so each case also shows that a discarded load empties the cache rather
    // than keeping old entries.
    for (const Case& c : cases) {
        WriteBytes(path, c.contents);
        HeaderCache cache;
        ASSERT_TRUE(cache.Put(Entry("before", 1, "x")));
        EXPECT_EQ(cache.Load(path), HeaderCache::LoadResult::Discarded) << c.name;
        EXPECT_EQ(cache.size(), 0u) << c.name;
    }

    // The unchanged file and a hand-written one of the same form still load.
    WriteBytes(path, good);
    HeaderCache cache;
    EXPECT_EQ(cache.Load(path), HeaderCache::LoadResult::Loaded);
    EXPECT_EQ(cache.size(), 2u);
    WriteBytes(path, version + record + "count 1\r\n");
    EXPECT_EQ(cache.Load(path), HeaderCache::LoadResult::Loaded);
    // After uidl, size and header line, the fields are read in this order: senders, recipients,
    // subject, listIds, listPosts, fromAddress, authResults.
    ExpectSame(cache.Find("uid-3", 30),
               CachedHeader{"uid-3", 30, "line", {"from", "to", "subject", "id", "post", "addr", "results"}});
}

// A cache is read only for the server and user that wrote it; another's,
// or one from before the owner was named, is replaced by the next save.
TEST(HeaderCache, OnlyTheOwnersCacheIsRead) {
    TempDir dir;
    const std::string path = dir.file("headers.cache");
    // An owner is the server with its port plus the user name. Both must match for a load.
    const CacheOwner owner{"pop.mail.test:995", "joe"};
    const std::string entry = "uid-1\t10\tline\tfrom\tto\tsubject\tid\tpost\taddr\tresults\r\n";
    struct Case {
        const char* name;
        CacheOwner writer;
        bool loads;
    };
    const Case cases[] = {
        {"same owner", owner, true},
        {"other server", {"pop.other.test:995", "joe"}, false},
        {"other user", {"pop.mail.test:995", "ann"}, false},
        {"server and user run together", {"pop.mail.test:995\tjoe", ""}, false},
    };
    for (const Case& c : cases) {
        HeaderCache written(c.writer);
        ASSERT_TRUE(written.Put(Entry("uid-1", 10, "one")));
        written.Save(path);
        HeaderCache cache(owner);
        EXPECT_EQ(cache.Load(path), c.loads ? HeaderCache::LoadResult::Loaded : HeaderCache::LoadResult::Discarded)
            << c.name;
        EXPECT_EQ(cache.Find("uid-1", 10) != nullptr, c.loads) << c.name;
        // Changed() is true after a discarded load, telling the caller a save is due. After a
        // matching load it is false.
        EXPECT_EQ(cache.Changed(), !c.loads) << c.name;
        if (!c.loads) {
            // Saving after a foreign file was discarded replaces it. After that the owner reads it
            // and the earlier writer no longer can.
            cache.Save(path);
            EXPECT_EQ(HeaderCache(owner).Load(path), HeaderCache::LoadResult::Loaded) << c.name;
            EXPECT_EQ(HeaderCache(c.writer).Load(path), HeaderCache::LoadResult::Discarded) << c.name;
        }
    }
    WriteBytes(path, "Kestrova header cache 2\r\n" + entry + "count 1\r\n");
    HeaderCache old(owner);
    // A version 2 file names no owner, so even the right owner discards it.
    EXPECT_EQ(old.Load(path), HeaderCache::LoadResult::Discarded) << "old file without the owner";
    EXPECT_EQ(old.Find("uid-1", 10), nullptr);
}

// A failed pipelining is remembered for its server and user alone; a state
// file that is not exactly right says nothing failed.
TEST(HeaderCache, PipeliningFailureIsRememberedForItsOwner) {
    TempDir dir;
    const std::string path = dir.file("server.state");
    const CacheOwner owner{"pop.mail.test", "joe"};
    // Asking before anything was remembered reports no failure and leaves no file behind.
    EXPECT_FALSE(PipeliningFailed(path, owner));
    EXPECT_FALSE(std::filesystem::exists(path));
    RememberPipeliningFailed(path, owner);
    // The state file is created with mode 0600, like the cache.
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_TRUE(PipeliningFailed(path, owner));
    // A different server or user with the same file still reads as no failure.
    EXPECT_FALSE(PipeliningFailed(path, {"pop.other.test", "joe"}));
    EXPECT_FALSE(PipeliningFailed(path, {"pop.mail.test", "ann"}));

    const std::string good = ReadBytes(path);
    // An empty file, the first line alone, or the good content with an extra line all read as no
    // failure. Only the exact content counts.
    for (const std::string& bad : {std::string(), good.substr(0, good.find("\r\n") + 2), good + "more\r\n"}) {
        WriteBytes(path, bad);
        EXPECT_FALSE(PipeliningFailed(path, owner)) << bad;
    }
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // A directory in the file's place also reads as no failure rather than an error.
    EXPECT_FALSE(PipeliningFailed(path, owner));
}

// The cache is the program's own file: whatever else is in its place is
// neither read nor written through, and the save puts a file of its own there.
TEST(HeaderCache, OnlyARegularFileWithinTheBoundIsRead) {
    TempDir dir;
    const std::string path = dir.file("headers.cache");
    const std::string notes = dir.file("notes.txt");
    HeaderCache good;
    ASSERT_TRUE(good.Put(Entry("uid-1", 10, "one")));
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"link to the user's notes", [&] { std::filesystem::create_symlink(notes, path); }},
        {"link to a good cache", [&] {
             // The linked target here is a valid cache. Even so it must be discarded, because the
             // path itself is a link.
             good.Save(dir.file("elsewhere.cache"));
             std::filesystem::create_symlink(dir.file("elsewhere.cache"), path);
         }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"past the bound", [&] {
             good.Save(path);
             // The file is grown to kFileLimit plus one byte, just past the size Load will read.
             std::filesystem::resize_file(path, HeaderCache::kFileLimit + 1);
         }},
    };
    for (const Case& c : cases) {
        // std::filesystem::remove deletes a link itself and not its target, so notes survives
        // between cases.
        std::filesystem::remove(path);
        WriteBytes(notes, "my notes");
        c.make();
        HeaderCache cache;
        ASSERT_TRUE(cache.Put(Entry("before", 1, "x")));
        EXPECT_EQ(cache.Load(path), HeaderCache::LoadResult::Discarded) << c.name;
        EXPECT_EQ(cache.size(), 0u) << c.name;
        ASSERT_TRUE(cache.Put(Entry("uid-2", 20, "two")));
        // Save must replace a link or pipe with a regular file of its own rather than write
        // through it. notes must therefore stay "my notes".
        cache.Save(path);
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular) << c.name;
        EXPECT_EQ(FileMode(path), 0600u) << c.name;
        EXPECT_EQ(ReadBytes(notes), "my notes") << c.name;
        EXPECT_EQ(cache.Load(path), HeaderCache::LoadResult::Loaded) << c.name;
    }
}

// The entries are bounded in all, so a mailbox of huge headers cannot
// grow the file past what the next run will read.
TEST(HeaderCache, EntriesPastTheStoreLimitAreNotKept) {
    const std::size_t quarter = HeaderCache::kStoreLimit / 4;
    const auto big = [&](const std::string& uidl) {
        // Each header line is quarter minus the uidl length minus 10 bytes long. The test expects
        // four such entries to fit within kStoreLimit and a fifth to be refused.
        return CachedHeader{uidl, 1, std::string(quarter - uidl.size() - 10, 'h'), SoundFields{"", "", "subject"}};
    };
    HeaderCache cache;
    for (const char* uidl : {"a", "b", "c", "d"}) EXPECT_TRUE(cache.Put(big(uidl))) << uidl;
    EXPECT_FALSE(cache.Put(big("e")));
    EXPECT_EQ(cache.Find("e", 1), nullptr);
    // Replacing d with an entry of equal size is accepted, so the space of the entry being
    // replaced is not counted twice.
    EXPECT_TRUE(cache.Put(big("d")));  // the same size again, in its place
    // Dropping d through Retain frees its share, so e now fits and the count is back to four.
    cache.Retain({"a", "b", "c"});
    EXPECT_TRUE(cache.Put(big("e")));
    EXPECT_EQ(cache.size(), 4u);
}

}  // namespace
}  // namespace kestrova
