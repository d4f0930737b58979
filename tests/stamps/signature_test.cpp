// SPDX-License-Identifier: GPL-3.0-or-later
#include "stamps/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "core/text_file.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Each test gets a fresh temporary folder, and `DataFiles::In` places every data path inside it.
class SignatureTest : public ::testing::Test {
protected:
    TempDir tmp;
    DataFiles files = DataFiles::In(tmp.dir());
    std::string head = files.sigHead;
    std::string tail = files.sigTail;
    std::string signature = files.signature;
};

TEST_F(SignatureTest, MissingHeadAndTailAreCreatedEmpty) {
    // With neither head nor tail present, the signature is just the stamp plus CRLF, and both
    // files are created.
    PrintStampToSignature(files, signature, "ABCDEFGH 07/30/2026");
    EXPECT_EQ(ReadBytes(signature), "ABCDEFGH 07/30/2026\r\n");
    EXPECT_TRUE(std::filesystem::exists(head));
    EXPECT_TRUE(std::filesystem::exists(tail));
}

TEST_F(SignatureTest, CopiesHeadAndTailLinesExactly) {
    // The head mixes CRLF and bare LF and lacks a final line end; the tail has bytes after a 0x1A.
    // In the output every line ends in CRLF, and nothing from the 0x1A on is copied.
    WriteBytes(head, "-- \r\n\t  Jane Doe\nlast line without end");
    WriteBytes(tail, "\r\nStamp above\r\x1aignored");
    // The old signature is longer than the new one, so leftover bytes would show if the file were
    // not truncated.
    WriteBytes(signature, "a much longer old signature that must go entirely\r\n");
    PrintStampToSignature(files, signature, "MY STAMP");
    const std::string expected = "-- \r\n\t  Jane Doe\r\nlast line without end\r\nMY STAMP\r\n\r\nStamp above\r\n";
    EXPECT_EQ(ReadBytes(signature), expected);
    // Running a second time gives the same bytes.
    PrintStampToSignature(files, signature, "MY STAMP");
    EXPECT_EQ(ReadBytes(signature), expected);  // replaced, not extended
}

TEST_F(SignatureTest, EmptyStampGivesAnEmptyLine) {
    WriteBytes(head, "h\r\n");
    // An empty stamp still ends its line, and the tail file, created empty, adds nothing after it.
    PrintStampToSignature(files, signature, "");
    EXPECT_EQ(ReadBytes(signature), "h\r\n\r\n");
}

TEST_F(SignatureTest, NeverWritesOverTheHeadOrTailFile) {
    WriteBytes(head, "head\r\n");
    WriteBytes(tail, "tail\r\n");
    // Each target must raise `InOutError` with "File access denied:" followed by that path.
    for (const std::string& target : {head, tail, tmp.dir() + "./sig2.txt"}) {
        try {
            PrintStampToSignature(files, target, "S");
            ADD_FAILURE() << "no error for " << target;
        } catch (const InOutError& e) {
            EXPECT_EQ(std::string(e.what()), "File access denied: " + target);
        }
    }
    // Neither file was touched by the refused attempts.
    EXPECT_EQ(ReadBytes(head), "head\r\n");
    EXPECT_EQ(ReadBytes(tail), "tail\r\n");
}

// The signature would replace a list or the settings: refused by name,
// however the path reaches the file, and nothing is written.
TEST_F(SignatureTest, NeverWritesOverADataFile) {
    // Each data file holds its own name, so any overwrite would show in the final check.
    const std::vector<std::pair<std::string, std::string>> data = {
        {"stamp.lst", files.stampList},  {"sender.lst", files.senderList}, {"maillist.lst", files.mailingList},
        {"userinfo.cfg", files.userInfo}, {"stmpinfo.cfg", files.stampInfo},
    };
    for (const auto& [name, path] : data) WriteBytes(path, name + "\r\n");
    std::filesystem::create_directory(tmp.file("sub"));
    // A symlink, a hard link and a folder symlink reach data files by paths that do not name them.
    std::filesystem::create_symlink(files.userInfo, tmp.file("link.sig"));
    std::filesystem::create_hard_link(files.senderList, tmp.file("hard.sig"));
    std::filesystem::create_symlink(tmp.dir(), tmp.file("again"));
    // Refused whether reached by direct path, "..", symlink or hard link. The quarantine and
    // accounts entries are refused by folder: their error names the folder, not a file.
    const std::pair<std::string, const char*> targets[] = {
        {files.stampList, "stamp.lst"},
        {files.mailingList, "maillist.lst"},
        {files.stampInfo, "stmpinfo.cfg"},
        {tmp.file("sub/../userinfo.cfg"), "userinfo.cfg"},
        {tmp.file("link.sig"), "userinfo.cfg"},
        {tmp.file("hard.sig"), "sender.lst"},
        {tmp.file("again/stamp.lst"), "stamp.lst"},
        {files.lock, "kestrova.lock"},
        {files.headerCache, "headers.cache"},
        {files.serverState, "server.state"},
        {files.windowSize, "window.cfg"},
        {tmp.file("quarantine/new/1.copy"), "quarantine/"},
        {tmp.file("boxlink/new/1.copy"), "quarantine/"},
        {tmp.file("accounts/work/userinfo.cfg"), "accounts/"},
    };
    // The quarantine folder and its symlink are made after the target list but before any target
    // is tried.
    std::filesystem::create_directories(tmp.file("quarantine/new"));
    std::filesystem::create_directory_symlink(tmp.file("quarantine"), tmp.file("boxlink"));
    for (const auto& [target, name] : targets) {
        std::string what = "no error";
        try {
            PrintStampToSignature(files, target, "S");
        } catch (const InOutError& e) {
            what = e.what();
        }
        // The message names which of the program's own files or folders the target is, followed by
        // the path as given.
        EXPECT_EQ(what, "The signature file cannot be the program's own " + std::string(name) + ": " + target);
    }
    for (const auto& [name, path] : data) EXPECT_EQ(ReadBytes(path), name + "\r\n") << name;

    // A data file not made yet is known by its path.
    std::filesystem::remove(files.stampInfo);
    // A path that leads to a data file is refused even when the file does not exist yet, and the
    // file is not created.
    EXPECT_THROW(PrintStampToSignature(files, tmp.file("sub/../stmpinfo.cfg"), "S"), InOutError);
    EXPECT_FALSE(std::filesystem::exists(files.stampInfo));
    // Another file in the data folder is fine.
    PrintStampToSignature(files, tmp.file("stamp.sig"), "S");
    EXPECT_EQ(ReadBytes(tmp.file("stamp.sig")), "S\r\n");
}

TEST_F(SignatureTest, UnwritableSignaturePathRaises) {
    // Both the empty path and a path in a missing folder raise `InOutError`.
    EXPECT_THROW(PrintStampToSignature(files, "", "S"), InOutError);
    EXPECT_THROW(PrintStampToSignature(files, tmp.file("missing/sig.txt"), "S"), InOutError);
}

}  // namespace
}  // namespace kestrova
