// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Lines = std::vector<std::string>;

// CR LF, a bare CR and a bare LF each end a line, but LF then CR is two ends. A final line without
// an end is kept, and no empty line follows a last end. Code 26 ends the text, even mid-line. The
// "nul kept" case passes its length because a literal stops at its first NUL otherwise.
TEST(SplitTextLines, FollowsTheLineEndRules) {
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"bare cr", "a\rb\r", {"a", "b"}},
        {"bare lf", "a\nb\n", {"a", "b"}},
        {"last line without end", "a\r\nb", {"a", "b"}},
        {"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
        {"empty lines kept", "\r\n\r\nx\r\n", {"", "", "x"}},
        {"code 26 ends the file", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}},
        {"code 26 at a line start", "a\r\n\x1a" "b", {"a"}},
        {"blanks and 8-bit bytes kept", " \tx\xe9\xff \r\n", {" \tx\xe9\xff "}},
        {"nul kept", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitTextLines(c.bytes), c.lines) << c.name;
}

// Reading a missing file creates it empty rather than failing.
TEST(ReadTextLines, CreatesAMissingFileEmpty) {
    TempDir tmp;
    const std::string path = tmp.file("stamp.lst");
    EXPECT_TRUE(ReadTextLines(path).empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// With FileAccess::OwnerOnly, the file created on read is 0600.
TEST(ReadTextLines, OwnerOnlyFileIsCreated0600) {
    TempDir tmp;
    const std::string path = tmp.file("userinfo.cfg");
    ReadTextLines(path, FileAccess::OwnerOnly);
    EXPECT_EQ(test::FileMode(path), 0600u);
}

// The message is the system error text, ": ", then the path. A path under a plain file gives "Not
// a directory". The inner catch checks the text and rethrows so EXPECT_THROW still sees the type.
// A folder or an empty path also throws.
TEST(ReadTextLines, ErrorsNameTheSystemTextAndThePath) {
    TempDir tmp;
    WriteBytes(tmp.file("plain"), "x");
    const std::string under_file = tmp.file("plain") + "/stamp.lst";
    EXPECT_THROW(
        {
            try {
                ReadTextLines(under_file);
            } catch (const InOutError& e) {
                EXPECT_EQ(std::string(e.what()), "Not a directory: " + under_file);
                throw;
            }
        },
        InOutError);
    EXPECT_THROW(ReadTextLines(tmp.dir()), InOutError);  // a folder
    EXPECT_THROW(ReadTextLines(""), InOutError);
}

// Both EACCES and EPERM produce the same "File access denied" wording rather than the system text.
TEST(ThrowInOutError, RefusedAccessReadsFileAccessDenied) {
    for (const int error : {EACCES, EPERM}) {
        std::string what = "nothing thrown";
        try {
            ThrowInOutError(error, "/data/userinfo.cfg");
        } catch (const InOutError& e) {
            what = e.what();
        }
        EXPECT_EQ(what, "File access denied: /data/userinfo.cfg") << "error " << error;
    }
}

// Every line gets CR LF, the last included. The shorter content leaves no tail of the old one, and
// an empty list leaves an empty file.
TEST(WriteTextLines, WritesCrLfAndReplacesTheWholeFile) {
    TempDir tmp;
    const std::string path = tmp.file("sender.lst");
    WriteBytes(path, "old content that is longer\r\n");
    WriteTextLines(path, {"a", "", " b\xe9"});
    EXPECT_EQ(ReadBytes(path), "a\r\n\r\n b\xe9\r\n");
    WriteTextLines(path, {});
    EXPECT_EQ(ReadBytes(path), "");
    // Only the file itself is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.dir()), {}), 1);
}

// OwnerOnly narrows an existing 0644 file to 0600 on rewrite.
TEST(WriteTextLines, OwnerOnlyFileIsRewritten0600) {
    TempDir tmp;
    const std::string path = tmp.file("userinfo.cfg");
    WriteBytes(path, "x\r\n");
    ::chmod(path.c_str(), 0644);
    WriteTextLines(path, {"id", "secret"}, FileAccess::OwnerOnly);
    EXPECT_EQ(test::FileMode(path), 0600u);
}

// Without OwnerOnly, the existing 0640 mode is kept.
TEST(WriteTextLines, SharedFileKeepsItsPermissions) {
    TempDir tmp;
    const std::string path = tmp.file("stamp.lst");
    WriteBytes(path, "x\r\n");
    ::chmod(path.c_str(), 0640);
    WriteTextLines(path, {"y"});
    EXPECT_EQ(test::FileMode(path), 0640u);
}

// The link stays a link, and its target receives the new content.
TEST(WriteTextLines, WritesThroughASymbolicLink) {
    TempDir tmp;
    WriteBytes(tmp.file("real.txt"), "old\r\n");
    std::filesystem::create_symlink(tmp.file("real.txt"), tmp.file("link.txt"));
    WriteTextLines(tmp.file("link.txt"), {"new"});
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.file("link.txt")));
    EXPECT_EQ(ReadBytes(tmp.file("real.txt")), "new\r\n");
}

// A write that fails part-way (here: the file-size limit, which holds for
// root too, standing in for a full disk) leaves the old file whole.
TEST(WriteTextLines, FailedWriteLeavesTheOldFileWhole) {
    TempDir tmp;
    const std::string path = tmp.file("stamp.lst");
    WriteBytes(path, "KEEP 01/01/2030\r\n");

    // SIGXFSZ is ignored so that passing the size limit makes the write fail with an error instead
    // of ending the test process. The old limit and handler are saved for restoring.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 500 lines of 19 characters plus CR LF make 10500 bytes, far past the 1000-byte limit.
    const Lines big(500, "ABCDEFGH 12/31/2030");
    EXPECT_THROW(WriteTextLines(path, big), InOutError);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // After the failure the old content is intact and the folder still holds only the one file.
    EXPECT_EQ(ReadBytes(path), "KEEP 01/01/2030\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.dir()), {}), 1);
}

// Paths under a plain file or in a missing folder, an empty path and a folder all throw
// InOutError.
TEST(WriteTextLines, UnwritablePlacesRaiseAndNameThePath) {
    TempDir tmp;
    WriteBytes(tmp.file("plain"), "x");
    const std::string under_file = tmp.file("plain") + "/stamp.lst";
    try {
        WriteTextLines(under_file, {"a"});
        ADD_FAILURE() << "no error";
    } catch (const InOutError& e) {
        EXPECT_EQ(std::string(e.what()), "Not a directory: " + under_file);
    }
    EXPECT_THROW(WriteTextLines(tmp.file("missing/stamp.lst"), {"a"}), InOutError);
    EXPECT_THROW(WriteTextLines("", {"a"}), InOutError);
    EXPECT_THROW(WriteTextLines(tmp.dir(), {"a"}), InOutError);  // a folder
}

// A 0444 file in a writable folder is refused with "File access denied", and its content stays as
// it was.
TEST(WriteTextLines, ReadOnlyFileIsRefusedNotReplaced) {
    TempDir tmp;
    const std::string path = tmp.file("signatur.txt");
    WriteBytes(path, "old\r\n");
    ::chmod(path.c_str(), 0444);
    // The folder is writable by the writer, so only the file's own mode
    // stands between it and a rename over the file.
    const auto attempt = [&]() -> std::string {
        try {
            WriteTextLines(path, {"new"});
            return "no error";
        } catch (const InOutError& e) {
            return e.what();
        }
    };
    // File modes do not hold back root, so when running as root the attempt is handed to
    // test::AsNobody with the folder and the file.
    const std::string result = ::geteuid() == 0 ? test::AsNobody({tmp.dir(), path}, attempt) : attempt();
    EXPECT_EQ(result, "File access denied: " + path);
    EXPECT_EQ(ReadBytes(path), "old\r\n");
}

}  // namespace
}  // namespace kestrova
