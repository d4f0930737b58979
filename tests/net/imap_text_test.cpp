// SPDX-License-Identifier: GPL-3.0-or-later
// The IMAP response parser and the UID set rules, on bytes of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/imap_text.h"

namespace kestrova {
namespace {

ImapRead Read(const std::string& bytes, ImapResponse& response, std::string& error) {
    std::size_t pos = 0;
    return ReadImapResponse(MemorySource(bytes, pos), response, error);
}

TEST(ImapText, ResponsesOfEveryKind) {
    ImapResponse r;
    std::string error;
    ASSERT_EQ(Read("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", r, error), ImapRead::Response);
    EXPECT_EQ(r.kind, ImapResponse::Kind::Untagged);
    EXPECT_EQ(r.name, "OK");
    EXPECT_EQ(r.code, "UIDVALIDITY");
    EXPECT_EQ(r.codeText, "3857529045");
    EXPECT_EQ(r.text, "UIDs valid");

    ASSERT_EQ(Read("a7 no [TRYCREATE] no such folder {5}\r\n", r, error), ImapRead::Response);
    EXPECT_EQ(r.kind, ImapResponse::Kind::Tagged);
    EXPECT_EQ(r.tag, "a7");
    EXPECT_EQ(r.name, "NO");
    // A "{5}" in a status text announces no literal.
    EXPECT_EQ(r.text, "no such folder {5}");

    ASSERT_EQ(Read("+ idling\r\n", r, error), ImapRead::Response);
    EXPECT_EQ(r.kind, ImapResponse::Kind::Continuation);
    EXPECT_EQ(r.text, "idling");

    ASSERT_EQ(Read("* 12 EXPUNGE\r\n", r, error), ImapRead::Response);
    EXPECT_TRUE(r.numbered);
    EXPECT_EQ(r.number, 12u);
    EXPECT_EQ(r.name, "EXPUNGE");

    ASSERT_EQ(Read("* LIST (\\HasNoChildren \\Junk) \"/\" \"Spam \\\"x\\\"\"\r\n", r, error), ImapRead::Response);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0].items.size(), 2u);
    EXPECT_EQ(r.values[0].items[1].text, "\\Junk");
    EXPECT_EQ(r.values[2].text, "Spam \"x\"");
}

TEST(ImapText, AFetchWithALiteralGoesOnOnTheNextLine) {
    ImapResponse r;
    std::string error;
    ASSERT_EQ(Read("* 3 FETCH (UID 9 BODY[HEADER.FIELDS (FROM)] {8}\r\nA: b\r\n\r\n RFC822.SIZE 40 X NIL)\r\n", r,
                   error),
              ImapRead::Response)
        << error;
    ASSERT_NE(FetchItem(r, "body[header.fields (from)]"), nullptr);
    EXPECT_EQ(FetchItem(r, "BODY[HEADER.FIELDS (FROM)]")->text, "A: b\r\n\r\n");
    EXPECT_EQ(FetchItem(r, "RFC822.SIZE")->text, "40");
    EXPECT_EQ(FetchItem(r, "X")->kind, ImapValue::Kind::Nil);
    EXPECT_EQ(FetchItem(r, "FLAGS"), nullptr);
}

TEST(ImapText, BrokenAndOversizedResponsesAreMalformedOrLost) {
    const std::vector<std::pair<std::string, ImapRead>> rows = {
        {"* 1 FETCH (UID 1\r\n", ImapRead::Malformed},
        {"* 1 FETCH UID 1)\r\n", ImapRead::Malformed},
        {"* LIST () \"/\" \"INBOX\r\n", ImapRead::Malformed},
        {"* 1 FETCH (BODY[HEADER {3}\r\n", ImapRead::Malformed},
        {"* 1 FETCH (X {3} Y)\r\n", ImapRead::Malformed},
        {"* 1 FETCH (X {4294967296}\r\n", ImapRead::Malformed},
        {"* 1 FETCH (X {3000000}\r\n", ImapRead::Malformed},
        {"K1 FETCH (UID 1)\r\n", ImapRead::Malformed},
        {"(x) OK\r\n", ImapRead::Malformed},
        {"* \r\n", ImapRead::Malformed},
        {"* X " + std::string(kMaxImapDepth + 1, '(') + "\r\n", ImapRead::Malformed},
        {"* X " + std::string(kMaxImapLine, 'a') + "\r\n", ImapRead::Malformed},
        {"* 1 FETCH (X {10}\r\nabc", ImapRead::Lost},
        {"* 1 FETCH (X {3}\r\nabc", ImapRead::Lost},
        {"* OK no line end", ImapRead::Lost},
    };
    for (const auto& [bytes, expected] : rows) {
        SCOPED_TRACE(bytes.substr(0, 60));
        ImapResponse r;
        std::string error;
        EXPECT_EQ(Read(bytes, r, error), expected);
        EXPECT_EQ(error.empty(), expected != ImapRead::Malformed);
    }
    std::string many = "* SEARCH";
    for (std::size_t i = 0; i <= kMaxImapValues; ++i) many += " 1";
    ImapResponse r;
    std::string error;
    EXPECT_EQ(Read(many + "\r\n", r, error), ImapRead::Malformed);
}

TEST(ImapText, UidSetsJoinOnlyConsecutiveUids) {
    EXPECT_EQ(UidSetText({1, 2, 3, 5, 7, 8}), "1:3,5,7:8");
    EXPECT_EQ(UidSetText({4294967294u, 4294967295u}), "4294967294:4294967295");
    std::vector<std::uint32_t> uids;
    ASSERT_TRUE(ParseUidSet("4:2,9", 10, uids));
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{2, 3, 4, 9}));
    for (const char* bad : {"", "1:*", "0", "1,,2", "1:", "a", "1:4294967295", "-1"}) {
        EXPECT_FALSE(ParseUidSet(bad, 10, uids)) << bad;
    }
}

TEST(ImapText, QuotedStringsEscapeAndRefuseWhatTheyCannotCarry) {
    std::string quoted;
    ASSERT_TRUE(QuotedString("a \"b\" \\c", quoted));
    EXPECT_EQ(quoted, "\"a \\\"b\\\" \\\\c\"");
    for (const std::string& bad : {std::string("a\r\nb"), std::string("a\0b", 3), std::string("\xc3\xa4")}) {
        EXPECT_FALSE(QuotedString(bad, quoted));
    }
}

}  // namespace
}  // namespace kestrova
