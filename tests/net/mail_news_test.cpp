#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "net/tcpip.h"

namespace kestrova {
namespace {

using Lines = std::vector<std::string>;

// The two clock-driven lines, checked for shape only.
void ExpectClockLines(const Lines& lines, std::size_t at) {
    ASSERT_GT(lines.size(), at + 1);
    EXPECT_TRUE(std::regex_match(lines[at], std::regex(R"(Message-ID: <\d+@[^>]+>)"))) << lines[at];
    EXPECT_TRUE(std::regex_match(lines[at + 1],
                                 std::regex(R"(Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d{1,2} [A-Z][a-z]{2} \d{4} )"
                                            R"(\d\d:\d\d:\d\d (GMT|[+-]\d{4}))")))
        << lines[at + 1];
}

TEST(MailNews, FromAndSubjectGiveFourHeaderLinesAndTheBlankLine) {
    T_MailNews mail;
    mail.From = "ann@example.org";
    mail.Subject = "";
    mail.BuildMessage();
    const Lines& lines = mail.MessageLines;
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "From: ann@example.org");
    ExpectClockLines(lines, 1);
    EXPECT_EQ(lines[3], "Subject: ");
    EXPECT_EQ(lines[4], "");
}

TEST(MailNews, OptionalFieldsFollowTheSubjectThenHeaderBlankAndBody) {
    T_MailNews mail;
    mail.From = "ann";
    mail.Sender = "list-owner";
    mail.Subject = "hi";
    mail.References = "<1@x>";
    mail.ReplyTo = "bob";
    mail.Header = {"X-One: 1"};
    mail.Body = {"body 1", "body 2"};
    mail.BuildMessage();
    const Lines& lines = mail.MessageLines;
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "From: ann");
    ExpectClockLines(lines, 1);
    const Lines rest(lines.begin() + 3, lines.end());
    EXPECT_EQ(rest, (Lines{"Subject: hi", "Sender: list-owner", "References: <1@x>", "Reply-To: bob", "X-One: 1", "",
                           "body 1", "body 2"}));
}

TEST(MailNews, ASecondBuildPutsTheNewHeadOnTopOfTheEarlierLines) {
    T_MailNews mail;
    mail.From = "ann";
    mail.Subject = "one";
    mail.BuildMessage();
    mail.Subject = "two";
    mail.BuildMessage();
    const Lines& lines = mail.MessageLines;
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "From: ann");
    EXPECT_EQ(lines[3], "Subject: two");
    EXPECT_EQ(lines[4], "From: ann");
    EXPECT_EQ(lines[7], "Subject: one");
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "");
}

}  // namespace
}  // namespace kestrova
