// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client's text rules on bytes of our own: lines, the end of an
// answer, LIST and UIDL lines, and what is collected from a header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/pop3_text.h"

namespace kestrova {
namespace {

// One cut line as the tests compare it: its bytes, whether a CR stood right before the LF, and
// whether it went over the cap. The defaulted == lets EXPECT_EQ compare whole vectors.
struct Cut {
    std::string line;
    bool crLf;
    bool overlong;
    bool operator==(const Cut&) const = default;
};

// Lets gtest print a Cut in failure messages; PrintToString quotes the line so CR and NUL bytes
// show.
std::ostream& operator<<(std::ostream& out, const Cut& cut) {
    return out << testing::PrintToString(cut.line) << (cut.crLf ? " crlf" : " lf") << (cut.overlong ? " overlong" : "");
}

// Every complete line in bytes, fed in pieces of chunk bytes.
std::vector<Cut> CutAll(const std::string& bytes, std::size_t chunk, std::size_t maxLength = kMaxLineLength) {
    std::vector<Cut> cuts;
    // One cutter serves every piece, so a line whose bytes straddle two pieces is still cut as one
    // line.
    LineCutter cutter(maxLength);
    for (std::size_t start = 0; start < bytes.size(); start += chunk) {
        const std::string piece = bytes.substr(start, chunk);
        // pos restarts at 0 for each piece and is passed by reference to Take. Each true return
        // yields one line, which is copied with its flags before Clear runs and the next Take is
        // made.
        std::size_t pos = 0;
        while (cutter.Take(piece, pos)) {
            cuts.push_back({cutter.Line(), cutter.EndedWithCrLf(), cutter.Overlong()});
            cutter.Clear();
        }
    }
    // A trailing run of bytes with no LF gives no Cut at all.
    return cuts;
}

// The rows use a cap of 8 bytes. In "over-the-cap", 9 x's give 8 x's flagged overlong, the ninth x
// is dropped and "ok" follows untouched. In "cap-and-bare-cr", the bare CR would be the ninth
// byte, so that line is overlong too.
TEST(LineCutterTest, ALineIsTheBytesUpToLineFeedWithoutTheOneCarriageReturnBeforeIt) {
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<Cut> lines;
    };
    const Row rows[] = {
        {"crlf", "abc\r\n", {{"abc", true, false}}},
        {"bare-lf", "abc\n", {{"abc", false, false}}},
        {"bare-cr-stays", "a\rb\r\n", {{"a\rb", true, false}}},
        {"cr-cr-lf", ".\r\r\n", {{".\r", true, false}}},
        {"only-cr", "\r\n\n", {{"", true, false}, {"", false, false}}},
        {"nul", std::string("a\0b\r\n", 5), {{std::string("a\0b", 3), true, false}}},
        {"unfinished-is-no-line", "abc\r", {}},
        {"at-the-cap", std::string(8, 'x') + "\r\n", {{std::string(8, 'x'), true, false}}},
        {"cap-and-bare-cr", std::string(8, 'x') + "\r\r\n", {{std::string(8, 'x'), true, true}}},
        {"over-the-cap", std::string(9, 'x') + "\r\nok\n", {{std::string(8, 'x'), true, true}, {"ok", false, false}}},
        {"far-over-the-cap", std::string(100, 'x') + "\n", {{std::string(8, 'x'), false, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Any split of the bytes gives the same lines.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, row.bytes.size() + 1}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(CutAll(row.bytes, chunk, 8), row.lines);
        }
    }
}

TEST(AnswerEndTest, OnlyDotCrLfRightAfterCrLfEndsAnAnswer) {
    // The arguments are: whether the previous line ended in CRLF, the line itself, and whether
    // this line ended in CRLF. Only all three holding, with the line exactly ".", ends the answer.
    EXPECT_TRUE(EndsAnswer(true, ".", true));
    EXPECT_FALSE(EndsAnswer(false, ".", true));   // after a bare LF
    EXPECT_FALSE(EndsAnswer(true, ".", false));   // "." bare LF
    EXPECT_FALSE(EndsAnswer(true, "\r.", true));  // CR "." CR LF
    EXPECT_FALSE(EndsAnswer(true, ".\r", true));  // "." CR CR LF
    EXPECT_FALSE(EndsAnswer(true, ". ", true));
    EXPECT_FALSE(EndsAnswer(true, "..", true));
    // Unstuffed drops one leading dot only; a dot elsewhere stays.
    EXPECT_EQ(Unstuffed(".."), ".");
    EXPECT_EQ(Unstuffed("..x"), ".x");
    EXPECT_EQ(Unstuffed("x."), "x.");
}

// Number and size must be plain decimal digits that fit in int32, joined by exactly one space.
// 2147483647 passes and 2147483648 fails. After the size, a space may start free text, but a tab
// may not.
TEST(ListLineTest, NumbersAreStrictAndTextAfterTheSizeIsAllowed) {
    struct Row {
        const char* line;
        bool valid;
        std::int32_t number, size;
    };
    const Row rows[] = {
        {"1 120", true, 1, 120},
        {"2 300 extra text", true, 2, 300},
        {"3 0 ", true, 3, 0},
        {"2147483647 2147483647", true, 2147483647, 2147483647},
        {"2147483648 1", false, 0, 0},
        {"1 2147483648", false, 0, 0},
        {"1", false, 0, 0},
        {"1 ", false, 0, 0},
        {"1  100", false, 0, 0},
        {"-1 100", false, 0, 0},
        {"+1 100", false, 0, 0},
        {"1 +100", false, 0, 0},
        {"1 100\tx", false, 0, 0},
        {"1 1e3", false, 0, 0},
        {" 1 100", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Number and size are checked only for valid rows, so what a failed parse leaves in them
        // is not pinned.
        std::int32_t number = 0;
        std::int32_t size = 0;
        EXPECT_EQ(ParseListLine(row.line, number, size), row.valid);
        if (row.valid) {
            EXPECT_EQ(number, row.number);
            EXPECT_EQ(size, row.size);
        }
    }
}

// The rows accept '~' and reject space, tab and DEL; 70 characters pass and 71 fail. A non-digit
// or hex message number fails too.
TEST(UidlLineTest, AUidIsOneToSeventyPrintableCharactersEndingTheLine) {
    struct Row {
        std::string line;
        bool valid;
    };
    const Row rows[] = {
        {"1 abc", true},
        {"12 " + std::string(70, '~'), true},
        {"1 " + std::string(71, 'a'), false},
        {"1 ", false},
        {"1 a b", false},
        {"1 a\tb", false},
        {"1 \x7f", false},
        {"x abc", false},
        {"0x1 abc", false},
        {"1", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::int32_t number = 0;
        std::string uid;
        // Only the verdict is checked here, not the uid that is returned.
        EXPECT_EQ(ParseUidlLine(row.line, number, uid), row.valid);
    }
}

TEST(HeaderCollectorTest, TheRawHeaderEndsAtTheFirstEmptyLineAndIsUnstuffed) {
    HeaderCollector collector;
    // The header joins lines with "\n" up to the first empty line. One stuffed dot is removed, the
    // bare CR stays and the folded line is kept as is. Senders gets the text after each "From:"
    // with its leading space, and the rows expect body@x from after the empty line as well.
    for (const char* line : {"From: a@x", "..dotted: y", "X: a\rb", " folded", "", "From: body@x", ""}) {
        collector.Add(line, false);
    }
    EXPECT_EQ(collector.header, "From: a@x\n.dotted: y\nX: a\rb\n folded");
    EXPECT_EQ(collector.senders, " a@x body@x");
    EXPECT_EQ(collector.notJudged, "");
    // Passing true marks the line as over the cap; notJudged then names the 65536-byte limit.
    collector.Add("Subject: cut", true);
    EXPECT_EQ(collector.notJudged, "A header line is longer than 65536 bytes");
}

}  // namespace
}  // namespace kestrova
