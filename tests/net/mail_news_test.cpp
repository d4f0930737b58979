// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "net/ip_misc.h"
#include "net/mail_news.h"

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

// N counts the seconds to the local time, not UTC, and the host part is
// this host's official name.
TEST(MailNews, MessageIdIsTheLocalSecondsAtThisHost) {
    const char* old_zone = std::getenv("TZ");
    const std::string saved = old_zone != nullptr ? old_zone : "";
    for (const auto& [zone, offset] : {std::pair{"XST8", -8 * 3600}, std::pair{"IST-5:30", 5 * 3600 + 1800}}) {
        setenv("TZ", zone, 1);
        tzset();
        T_MailNews mail;
        mail.From = "ann";
        const long long before = std::time(nullptr);
        mail.BuildMessage();
        const long long after = std::time(nullptr);
        const std::string& id = mail.MessageLines.at(1);
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(id, parts, std::regex(R"(Message-ID: <(\d+)@(.+)>)"))) << id;
        const long long seconds = std::stoll(parts[1].str());
        EXPECT_GE(seconds, before + offset) << zone;
        EXPECT_LE(seconds, after + offset + 1) << zone;  // rounded to the nearest second
        EXPECT_EQ(parts[2].str(), LocalHostName());
    }
    if (old_zone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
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
