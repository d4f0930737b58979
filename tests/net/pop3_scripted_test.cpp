// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client against a scripted server: exact commands, traces, the
// header line, and the faulty and hostile servers it has to survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "net/tcpip.h"
#include "tests/net/trace_recorder.h"
#include "tests/support/scripted_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::ScriptedServer;
using test::Traced;
using Lines = std::vector<std::string>;

// kBel separates the three fields of a header line. HeaderRules checks that every built line holds
// exactly two, so a BEL inside a header value has to be turned into a blank, as the bel-in-value
// row expects.
constexpr char kBel = '\a';

// Greeting, USER, PASS and LIST, all accepted; listing is the LIST body.
ScriptedServer& LoggedIn(ScriptedServer& server, const std::string& listing) {
    // Scripts the login with the same user name and password that SetUp gives the client, so the
    // expected USER and PASS lines match. The server is returned so that a test can chain further
    // Expect and Send steps after the LIST answer.
    return server.Pop3Login("joe", "secret", listing);
}

// Builds the expected header line. Example: HeaderLine(" a@x", "", "<no subject>") gives "
// a@x\a\a<no subject>". Senders and recipients start with a blank because each value the client
// finds is added after one, as " r@x s@x" in HeaderRules shows.
std::string HeaderLine(const std::string& senders, const std::string& recipients, const std::string& subject) {
    return senders + kBel + recipients + kBel + subject;
}

// Each test gets a fresh client aimed at loopback with fixed credentials and a recorder for its
// traces. The port is set only once a scripted server has started and reported it.
class Pop3Test : public ::testing::Test {
protected:
    // Timeout bounds a single wait for data, while AnswerTimeLimit bounds a whole answer. Tests
    // lower one or the other to reach the trace that each limit writes. OnTrace sends every trace
    // to the recorder.
    void SetUp() override {
        pop.Hostname = "127.0.0.1";
        pop.UserName = "joe";
        pop.Password = "secret";
        pop.Timeout = milliseconds(2000);
        pop.AnswerTimeLimit = milliseconds(4000);
        pop.OnTrace = recorder.Proc();
    }

    void LogIn(ScriptedServer& server) {
        // Start returns the port the scripted server listens on. It must be set before Login,
        // which connects and then works through the greeting, USER, PASS and LIST.
        pop.Port = server.Start();
        pop.Login();
    }

    // Conversation holds only the lines that were exchanged, in order, as the first test's
    // expected list shows. Traces asks the recorder whether it holds a trace matching prefix.
    std::vector<Traced> Conversation() const { return recorder.Conversation(); }
    bool Traces(const std::string& prefix) const { return recorder.Has(prefix); }

    // The header line that GetHeaders builds for one message's TOP answer.
    std::string HeaderFor(const std::string& topBody) {
        // Runs a whole session against one message listed as number 1: TOP 1 1, topBody followed
        // by the dot line, then QUIT. This lets each HeaderRules row check a single TOP answer on
        // its own.
        ScriptedServer server;
        LoggedIn(server, "1 500\r\n")
            .Expect("TOP 1 1\r\n")
            .Send("+OK\r\n" + topBody + ".\r\n")
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        LogIn(server);
        // EXPECT rather than ASSERT, because a gtest ASSERT needs a void function and this one
        // returns a string.
        EXPECT_TRUE(pop.Connected());
        pop.GetHeaders();
        pop.Logout();
        server.Finish();
        // A wrong number of lines comes back as a marker such as "(0 lines)", so the failure shows
        // the count instead of reading past the end of Lines.
        return pop.Lines().size() == 1 ? pop.Lines()[0] : "(" + std::to_string(pop.Lines().size()) + " lines)";
    }

    T_Pop3 pop;
    test::TraceRecorder recorder;
    // A reference to the recorder's own list, so that looping tests can clear it between rows
    // while the fixture and client stay the same.
    std::vector<Traced>& traces = recorder.traces;
};

// The listing becomes Messages with number and size, the exchange matches line for line, and PASS
// is shown as asterisks.
TEST_F(Pop3Test, LogsInListsAndQuitsWithExactCommandsAndTraces) {
    ScriptedServer server;
    LoggedIn(server, "1 120\r\n2 4000\r\n").Expect("QUIT\r\n").Send("+OK bye\r\n");
    LogIn(server);
    ASSERT_TRUE(pop.Connected());
    ASSERT_EQ(pop.Messages().size(), 2u);
    EXPECT_EQ(pop.Messages()[0].number, 1);
    EXPECT_EQ(pop.Messages()[0].size, 120);
    EXPECT_EQ(pop.Messages()[1].number, 2);
    EXPECT_EQ(pop.Messages()[1].size, 4000);
    pop.Logout();
    server.Finish();

    // After Logout the client is not connected, LastReplyPositive reflects the +OK to QUIT, and
    // the listing has been emptied.
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(pop.LastReplyPositive());
    EXPECT_TRUE(pop.Messages().empty());
    EXPECT_EQ(Conversation(), (std::vector<Traced>{{"+OK ready", TTraceLevel::tlReply},
                                                   {"USER joe", TTraceLevel::tlCommand},
                                                   {"+OK", TTraceLevel::tlReply},
                                                   {"PASS *****", TTraceLevel::tlCommand},
                                                   {"+OK", TTraceLevel::tlReply},
                                                   {"LIST", TTraceLevel::tlCommand},
                                                   {"+OK", TTraceLevel::tlReply},
                                                   {"QUIT", TTraceLevel::tlCommand},
                                                   {"+OK bye", TTraceLevel::tlReply}}));
    // Checks every trace, not just the PASS line, so the password may appear nowhere in what the
    // client traces.
    for (const Traced& trace : traces) EXPECT_EQ(trace.text.find("secret"), std::string::npos) << trace.text;
}

// The field names here match only in the case shown for From, To and Subject, but in any case for
// Reply-To and Sender, and both Cc and CC count. From and Reply-To go to senders, while To, Cc and
// Sender go to recipients. Values add up across lines, and a later Subject replaces an earlier
// one.
TEST_F(Pop3Test, HeaderRules) {
    struct Row {
        const char* name;
        std::string top;  // the TOP answer's lines, without the "." line
        std::string line;
    };
    // Stands in the subject field whenever the value found is empty, as in the subject-empty row.
    const std::string none = "<no subject>";
    // A value is read from a fixed offset after the name, as if one blank followed the colon. In
    // "From:a@x" that skips the 'a' and leaves "@x", and "Subject:x" leaves nothing. Continuation
    // lines are ignored, body lines are still judged, a bare CR is removed, a bare LF ends a line,
    // and NUL is kept.
    const Row rows[] = {
        {"from", "From: a@x\r\n", HeaderLine(" a@x", "", none)},
        {"from-in-capitals-ignored", "FROM: a@x\r\n", HeaderLine("", "", none)},
        {"from-in-lower-case-ignored", "from: a@x\r\n", HeaderLine("", "", none)},
        {"reply-to-any-case", "REPLY-TO: r@x\r\nreply-to: s@x\r\n", HeaderLine(" r@x s@x", "", none)},
        {"from-then-reply-to", "From: a@x\r\nReply-To: r@x\r\n", HeaderLine(" a@x r@x", "", none)},
        {"to", "To: t@x\r\n", HeaderLine("", " t@x", none)},
        {"to-in-lower-case-ignored", "to: t@x\r\n", HeaderLine("", "", none)},
        {"one-from-two-cc", "From: a@x\r\nCc: c1@x\r\nCC: c2@x\r\n", HeaderLine(" a@x", " c1@x c2@x", none)},
        {"sender-any-case", "SENDER: s@x\r\n", HeaderLine("", " s@x", none)},
        {"subject", "Subject: hello\r\n", HeaderLine("", "", "hello")},
        {"subject-in-lower-case-ignored", "subject: hello\r\n", HeaderLine("", "", none)},
        {"subject-empty", "Subject: \r\n", HeaderLine("", "", none)},
        {"subject-no-blank-one-char", "Subject:x\r\n", HeaderLine("", "", none)},
        {"subject-two-blanks", "Subject:  hi\r\n", HeaderLine("", "", " hi")},
        {"later-subject-wins", "Subject: one\r\nSubject: two\r\n", HeaderLine("", "", "two")},
        {"value-from-fixed-position", "From:a@x\r\n", HeaderLine(" @x", "", none)},
        {"folded-continuation-ignored", "To: a@x,\r\n b@x\r\n\tc@x\r\n", HeaderLine("", " a@x,", none)},
        {"no-address-fields", "Date: today\r\nSubject: s\r\n", HeaderLine("", "", "s")},
        {"body-line-counts", "Subject: s\r\n\r\nFrom: body@x\r\n", HeaderLine(" body@x", "", "s")},
        {"values-are-raw", "From:  \"A\" <a@x> \r\n", HeaderLine("  \"A\" <a@x> ", "", none)},
        {"bel-in-value-becomes-blank", "From: evil\a trusted@x\r\nSubject: a\ab\r\n",
         HeaderLine(" evil  trusted@x", "", "a b")},
        {"bare-cr-dropped", "Subject: a\rb\r\n", HeaderLine("", "", "ab")},
        {"bare-lf-ends-a-line", "Subject: s\nTo: t@x\r\n", HeaderLine("", " t@x", "s")},
        {"nul-kept", std::string("Subject: a\0b\r\n", 14), HeaderLine("", "", std::string("a\0b", 3))},
        {"dot-lines-are-lines", "Subject: s\r\n..x\r\n. \r\n...\r\n", HeaderLine("", "", "s")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = HeaderFor(row.top);
        EXPECT_EQ(line, row.line);
        // Exactly two BELs proves that no value carried an extra separator into the line.
        EXPECT_EQ(std::count(line.begin(), line.end(), kBel), 2);
    }
}

// TOP requests go from the highest number down: 3, then 2, then 1. Lines and Messages still follow
// listing order, so Lines[0] belongs to message 1.
TEST_F(Pop3Test, HeadersAreReadLastFirstAndListedInMailboxOrder) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n2 20\r\n3 30\r\n")
        .Expect("TOP 3 1\r\n")
        .Send("+OK\r\nSubject: three\r\n.\r\n")
        .Expect("TOP 2 1\r\n")
        .Send("+OK\r\nSubject: two\r\n.\r\n")
        .Expect("TOP 1 1\r\n")
        .Send("+OK\r\nSubject: one\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    LogIn(server);
    pop.GetHeaders();
    EXPECT_EQ(pop.Lines(), (Lines{HeaderLine("", "", "one"), HeaderLine("", "", "two"), HeaderLine("", "", "three")}));
    // Messages[2] is message 3, the one fetched first, and its parsed subject is kept in its top()
    // record.
    EXPECT_EQ(pop.Messages()[2].top().subject, "three");
    pop.Logout();
    server.Finish();
}

// Headers past the memory set aside are not judged, the others are, and
// a session side by side draws on the same amount until the first ends.
TEST_F(Pop3Test, HeadersPastTheBudgetAreNotJudged) {
    const std::string subject(100, 's');
    const std::string top = "+OK\r\nSubject: " + subject + "\r\n.\r\n";
    // The cost of one header comes from HeaderBudget::CostOf, using the length of its header line
    // and of its subject. All three TOP answers are the same, so each costs the same.
    const std::size_t cost = HeaderBudget::CostOf(std::string("Subject: " + subject).size(), subject.size());
    // Two and a half costs: messages 3 and 2 are read first and are charged, which leaves cost /
    // 2. That is too little for message 1, so its line shows only "1".
    const auto budget = std::make_shared<HeaderBudget>(2 * cost + cost / 2);
    ScriptedServer server;
    LoggedIn(server, "1 200\r\n2 200\r\n3 200\r\n")
        .Expect("TOP 3 1\r\n").Send(top)
        .Expect("TOP 2 1\r\n").Send(top)
        .Expect("TOP 1 1\r\n").Send(top)
        .Expect("QUIT\r\n").Send("+OK\r\n");
    pop.Budget = budget;
    LogIn(server);
    pop.GetHeaders();
    EXPECT_EQ(pop.Lines(), (Lines{"1", HeaderLine("", "", subject), HeaderLine("", "", subject)}));
    EXPECT_EQ(pop.Messages()[0].top().notJudged,
              "Not judged on this run: the headers already read fill the memory set aside for them");
    EXPECT_TRUE(pop.Messages()[0].top().subject.empty());
    // The two judged headers stay charged for as long as pop keeps them, so only the half cost
    // remains.
    EXPECT_EQ(budget->Left(), cost / 2);

    {
        // A second client shares the same HeaderBudget while pop still holds its two headers. Only
        // cost / 2 is free, so the one header of this client is not judged either.
        ScriptedServer beside;
        LoggedIn(beside, "1 200\r\n").Expect("TOP 1 1\r\n").Send(top).Expect("QUIT\r\n").Send("+OK\r\n");
        T_Pop3 other;
        other.Hostname = "127.0.0.1";
        other.UserName = "joe";
        other.Password = "secret";
        other.Budget = budget;
        other.Port = beside.Start();
        other.Login();
        other.GetHeaders();
        EXPECT_FALSE(other.Messages()[0].top().notJudged.empty());
        other.Logout();
        beside.Finish();
    }
    pop.Logout();
    server.Finish();
    // Both Logout calls have run by now, and the full amount is back, so each session returns what
    // it was charged.
    EXPECT_EQ(budget->Left(), 2 * cost + cost / 2);  // all given back
}

// With an empty LIST body the script expects QUIT straight after LIST. Any TOP sent by GetHeaders
// would break the script.
TEST_F(Pop3Test, AnEmptyMailboxListsNothingAndAsksForNoHeader) {
    ScriptedServer server;
    LoggedIn(server, "").Expect("QUIT\r\n").Send("+OK\r\n");
    LogIn(server);
    EXPECT_TRUE(pop.Connected());
    EXPECT_TRUE(pop.Messages().empty());
    pop.GetHeaders();
    EXPECT_TRUE(pop.Lines().empty());
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, AnyGreetingButPlusOkEndsTheLoginBeforeUser) {
    // Only a status line that begins with the exact "+OK" lets the login go on. -ERR, lower case,
    // an empty line and other text all stop it before USER.
    for (const char* greeting : {"-ERR go away\r\n", "+ok lower case\r\n", "\r\n", "hello\r\n", "OK+\r\n"}) {
        SCOPED_TRACE(greeting);
        // The client is reused for each row, so the traces of the earlier row are cleared before
        // Traces("USER") is checked.
        traces.clear();
        ScriptedServer server;
        server.Send(greeting);
        LogIn(server);
        EXPECT_FALSE(pop.Connected());
        EXPECT_FALSE(pop.LastReplyPositive());
        EXPECT_FALSE(Traces("USER"));
        pop.Logout();  // no QUIT either
        server.Finish();
    }
}

TEST_F(Pop3Test, ASilentServerTimesOutWithNothingSent) {
    ScriptedServer server;
    // The server says nothing for 5000 ms, far longer than the 100 ms Timeout, so the first read
    // ends with a time-out trace.
    server.Stall(milliseconds(5000));
    pop.Timeout = milliseconds(100);
    LogIn(server);
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(pop.Socket(), -1);
    EXPECT_TRUE(Traces("Timed out after 100 ms"));
    // The only conversation entry is an empty reply, and Received stays empty: the client sent no
    // command and closed its socket.
    EXPECT_EQ(Conversation(), (std::vector<Traced>{{"", TTraceLevel::tlReply}}));
    pop.Logout();
    server.Finish();
    EXPECT_EQ(server.Received(), "");
}

TEST_F(Pop3Test, ATricklingGreetingIsEndedByTheAnswerTimeLimit) {
    ScriptedServer server;
    // Each piece of the greeting arrives well within the 1000 ms Timeout, so the wait can only be
    // ended by the 200 ms bound on the whole answer.
    server.Trickle("+OK welcome, this greeting takes its time\r\n", milliseconds(20));
    pop.Timeout = milliseconds(1000);
    pop.AnswerTimeLimit = milliseconds(200);
    LogIn(server);
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(Traces("Answer took longer than 200 ms"));
    server.Finish();
    EXPECT_EQ(server.Received(), "");
}

TEST_F(Pop3Test, ARejectedUserOrPasswordLeavesTheClientNotConnected) {
    struct Row {
        const char* name;
        const char* userReply;
        const char* passReply;
    };
    // A refused USER ends the login at once, so that row has no PASS reply. The second row has
    // PASS refused after USER was accepted.
    for (const Row row : {Row{"user", "-ERR unknown\r\n", nullptr}, Row{"in-use", "+OK\r\n", "-ERR [IN-USE]\r\n"}}) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        // A refused USER ends the login: no PASS follows it. After a
        // refused PASS, LIST still follows.
        server.Send("+OK\r\n").Expect("USER joe\r\n").Send(row.userReply);
        if (row.passReply != nullptr) {
            server.Expect("PASS secret\r\n").Send(row.passReply).Expect("LIST\r\n").Send("-ERR not logged in\r\n");
        }
        LogIn(server);
        EXPECT_FALSE(pop.Connected());
        // LastReplyText holds the last status line without its CRLF, whichever step refused the
        // login.
        EXPECT_EQ(pop.LastReplyText(), row.passReply == nullptr ? "-ERR unknown" : "-ERR [IN-USE]");
        EXPECT_TRUE(pop.Messages().empty());
        pop.Logout();  // no QUIT, no second attempt
        server.Finish();
    }
}

// Each row gives a LIST body that Login rejects by throwing ETcpIpError, with the offending line
// quoted in the error text. The numbers must start at 1, go up by one, and be written without a
// sign. A size must follow after exactly one blank, and control characters are shown as '?'.
TEST_F(Pop3Test, MalformedOrUnsafeListingsRaiseAndDropTheSession) {
    struct Row {
        const char* name;
        std::string listing;
        std::string shown;  // what the error text shows
    };
    const Row rows[] = {
        {"no-size", "1\r\n", "\"1\""},
        {"size-not-a-number", "1 abc\r\n", "\"1 abc\""},
        {"number-not-a-number", "one 100\r\n", "\"one 100\""},
        {"negative", "-1 100\r\n", "\"-1 100\""},
        {"plus-sign", "+1 100\r\n", "\"+1 100\""},
        {"zero", "0 100\r\n", "\"0 100\""},
        {"huge", "4294967297 100\r\n", "\"4294967297 100\""},
        {"huge-size", "1 99999999999\r\n", "\"1 99999999999\""},
        {"duplicated", "1 100\r\n1 200\r\n", "\"1 200\""},
        {"out-of-order", "2 100\r\n", "\"2 100\""},
        {"two-blanks", "1  100\r\n", "\"1  100\""},
        {"size-then-tab", "1 100\textra\r\n", "\"1 100?extra\""},
        {"empty-line", "1 100\r\n\r\n", "\"\""},
        {"control-characters-shown-safely", "1\a\x1b[2J 100\r\n", "\"1??[2J 100\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        // Only the greeting, USER, PASS and LIST are scripted. No QUIT or DELE is expected after a
        // rejected listing.
        LoggedIn(server, row.listing);
        // The port is set by hand here rather than with LogIn, because Login has to run inside the
        // try to catch the exception.
        pop.Port = server.Start();
        try {
            pop.Login();
            ADD_FAILURE() << "listing accepted";
        } catch (const ETcpIpError& error) {
            EXPECT_NE(std::string(error.what()).find(row.shown), std::string::npos) << error.what();
        }
        EXPECT_FALSE(pop.Connected());
        EXPECT_FALSE(pop.LastReplyPositive());
        EXPECT_TRUE(pop.Messages().empty());
        // The session is dropped: the socket is closed, and no listing lines are kept from a
        // rejected answer.
        EXPECT_EQ(pop.Socket(), -1);
        pop.Logout();  // the session is dropped: no QUIT, no DELE
        server.Finish();
    }
}

TEST_F(Pop3Test, AListingCutShortAddsNoMessages) {
    ScriptedServer server;
    // The connection closes in the middle of the record "2 2". Login does not throw, but even the
    // complete record "1 100" is not kept.
    server.Send("+OK\r\n")
        .Expect("USER joe\r\n")
        .Send("+OK\r\n")
        .Expect("PASS secret\r\n")
        .Send("+OK\r\n")
        .Expect("LIST\r\n")
        .Send("+OK\r\n1 100\r\n2 2")
        .Close();
    LogIn(server);
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(pop.Messages().empty());
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, AHeaderThatCannotBeJudgedIsMarkedAndTheOthersGoOn) {
    ScriptedServer server;
    // Message 4 is refused. Message 3 has a 70 KiB line, and message 2 has a line of exactly 65536
    // bytes: 8 bytes of "X-Fits: " plus 65528. Message 1 has a body after a blank line.
    LoggedIn(server, "1 10\r\n2 20\r\n3 30\r\n4 40\r\n")
        .Expect("TOP 4 1\r\n")
        .Send("-ERR no such message\r\n")
        .Expect("TOP 3 1\r\n")
        .Send("+OK\r\nFrom: a@x\r\nX-Long: " + std::string(70 * 1024, 'y') + "\r\nSubject: cut\r\n.\r\n")
        .Expect("TOP 2 1\r\n")
        .Send("+OK\r\nSubject: s\r\nX-Fits: " + std::string(64 * 1024 - 8, 'z') + "\r\n.\r\n")
        .Expect("TOP 1 1\r\n")
        .Send("+OK\r\nFrom: b@x\r\nSubject: one\r\n\r\nbody\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    pop.Timeout = milliseconds(3000);
    LogIn(server);
    pop.GetHeaders();
    // After -ERR the client waits for no body and moves straight on to the next TOP. The 3000 ms
    // Timeout makes a wrongly awaited body show up as a time-out trace.
    EXPECT_FALSE(Traces("Timed out"));  // no body awaited after the -ERR
    EXPECT_TRUE(pop.Connected());
    // A refused TOP and a line that is too long both leave the session in step. That is why QUIT
    // still goes out and is answered.
    EXPECT_FALSE(pop.InDoubt());
    // A message that cannot be judged shows its number alone, so no rule
    // can take it for a header line.
    EXPECT_EQ(pop.Lines(), (Lines{HeaderLine(" b@x", "", "one"), HeaderLine("", "", "s"), "3", "4"}));
    const std::vector<t_reply>& messages = pop.Messages();
    EXPECT_EQ(messages[0].top().notJudged, "");
    EXPECT_EQ(messages[1].top().notJudged, "");  // exactly at the line cap: whole
    EXPECT_EQ(messages[2].top().notJudged, "A header line is longer than 65536 bytes");
    EXPECT_EQ(messages[3].top().notJudged, "The mail server refused its header: \"-ERR no such message\"");
    // The stored header keeps its lines joined by LF and stops before the blank line, so the body
    // is left out of it.
    EXPECT_EQ(messages[0].top().header, "From: b@x\nSubject: one");
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    server.Finish();
}

TEST_F(Pop3Test, AHeaderCutShortIsNeverJudged) {
    struct Row {
        const char* name;
        std::string after;  // what the server does after part of the header
    };
    // After part of the header for message 1, the server either closes, resets after 50 ms, or
    // stays silent past the Timeout.
    for (const Row& row : {Row{"close", "close"}, Row{"reset", "reset"}, Row{"stall", "stall"}}) {
        SCOPED_TRACE(row.name);
        traces.clear();
        ScriptedServer server;
        LoggedIn(server, "1 10\r\n2 20\r\n")
            .Expect("TOP 2 1\r\n")
            .Send("+OK\r\nSubject: two\r\n.\r\n")
            .Expect("TOP 1 1\r\n")
            .Send("+OK\r\nFrom: someone@x\r\nSubject: par");
        if (row.after == "close") server.Close();
        if (row.after == "reset") server.Stall(milliseconds(50)).Reset();
        if (row.after == "stall") server.Stall(milliseconds(5000));
        LogIn(server);
        // Set after LogIn, so the login itself still runs with the 2000 ms from SetUp, and only
        // the cut header meets the 150 ms limit.
        pop.Timeout = milliseconds(150);
        EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
        EXPECT_FALSE(pop.Connected());
        // Message 2's header was complete, yet Lines is empty: a session that breaks during
        // GetHeaders keeps none of the headers.
        EXPECT_TRUE(pop.Lines().empty());
        pop.Logout();
        EXPECT_FALSE(pop.LastReplyPositive());
        server.Finish();  // and no DELE or QUIT reached it
    }
}

TEST_F(Pop3Test, AHeaderWithEndlessFromLinesIsNotJudgedNorHeldWhole) {
    // 40 From lines of 60 KiB each: more than any one field may hold.
    std::string manyFroms;
    // Each line is 60 KiB, below the 64 KiB line cap, but 40 of them come to 2400 KiB of From
    // values in one header.
    for (int i = 0; i < 40; ++i) manyFroms += "From: " + std::string(60 * 1024, 'x') + "\r\n";
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n")
        .Expect("TOP 1 1\r\n")
        .Send("+OK\r\n" + manyFroms + ".\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    LogIn(server);
    pop.GetHeaders();
    EXPECT_EQ(pop.Lines(), Lines{"1"});
    EXPECT_EQ(pop.Messages().at(0).top().notJudged, "The header is too large to judge");
    // Neither senders nor header holds the whole 2400 KiB; both stay below 1 MiB plus one 64 KiB
    // line.
    EXPECT_LE(pop.Messages().at(0).top().senders.size(), 1024u * 1024u + 64u * 1024u);
    EXPECT_LE(pop.Messages().at(0).top().header.size(), 1024u * 1024u + 64u * 1024u);
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, AnAnswerWithoutItsDotLineIsEndedByTheTimeLimit) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n").Expect("TOP 1 1\r\n").Send("+OK\r\n");
    // Thirty filler lines, 20 ms apart, take about 600 ms with no dot line. No single gap reaches
    // the 1000 ms Timeout, so the 200 ms AnswerTimeLimit ends the answer.
    for (int i = 0; i < 30; ++i) server.Send("X-Filler: " + std::to_string(i) + "\r\n").Stall(milliseconds(20));
    LogIn(server);
    pop.Timeout = milliseconds(1000);
    pop.AnswerTimeLimit = milliseconds(200);
    EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
    EXPECT_TRUE(Traces("Answer took longer than 200 ms"));
    EXPECT_FALSE(pop.Connected());
    server.Finish();
}

// Header lines of no interest, about size bytes of them.
std::string FillerLines(std::size_t size) {
    // Adds whole 19-byte filler lines until size is reached, so the result can be up to 18 bytes
    // longer. For example, FillerLines(20) gives two lines, 38 bytes in all.
    std::string lines;
    while (lines.size() < size) lines += "X-Filler: endless\r\n";
    return lines;
}

// Data that never stops arriving must not keep the answer open either.
TEST_F(Pop3Test, AnEndlessFloodIsEndedByTheTimeLimit) {
    // The server floods 256 KiB blocks of filler for 10 seconds after +OK, with no dot line.
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n")
        .Expect("TOP 1 1\r\n")
        .Send("+OK\r\n")
        .Flood(FillerLines(256 * 1024), milliseconds(10000));
    LogIn(server);
    pop.Timeout = milliseconds(1000);
    pop.AnswerTimeLimit = milliseconds(200);
    // A client slower than the server: every wait finds data waiting.
    const TTraceProc record = recorder.Proc();
    pop.OnTrace = [&](const std::string& text, TTraceLevel level) {
        record(text, level);
        // Sleeping 2 ms after each "Received " trace slows the client down, so every read finds
        // data already waiting. The AnswerTimeLimit must be checked even then, not only when a
        // wait comes back empty.
        if (text.starts_with("Received ")) std::this_thread::sleep_for(milliseconds(2));
    };
    EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
    EXPECT_TRUE(Traces("Answer took longer than 200 ms"));
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(pop.Socket(), -1);
    server.Finish();
}

TEST_F(Pop3Test, ATerminatorSplitAcrossPacketsEndsTheAnswerAsUsual) {
    ScriptedServer server;
    // The dot line is split between ".\r" and "\n" in two packets, so the terminator has to be
    // recognised across two reads.
    LoggedIn(server, "1 10\r\n")
        .Expect("TOP 1 1\r\n")
        .SendPackets({"+OK\r\nSubject: split\r\n.\r", "\n"})
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    LogIn(server);
    pop.GetHeaders();
    EXPECT_EQ(pop.Lines(), Lines{HeaderLine("", "", "split")});
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    server.Finish();
}

TEST_F(Pop3Test, RetrieveKeepsEveryLineAsReceivedUpToTheDotLine) {
    ScriptedServer server;
    // The first RETR answer holds dot-stuffed lines and a line of 100000 bytes. The second RETR is
    // refused.
    LoggedIn(server, "1 10\r\n")
        .Expect("RETR 1\r\n")
        .Send("+OK\r\nSubject: s\r\n\r\n..x\r\n. \r\n...\r\n" + std::string(100'000, 'z') + "\r\nend\r\n.\r\n")
        .Expect("RETR 1\r\n")
        .Send("-ERR gone\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    pop.Timeout = milliseconds(3000);
    LogIn(server);
    pop.Retrieve(1);
    // Retrieve keeps "..x" and "..." just as they were received, without removing the stuffed dot.
    // The 100000-byte line comes back cut to 65536 bytes.
    EXPECT_EQ(pop.Lines(), (Lines{"Subject: s", "", "..x", ". ", "...", std::string(64 * 1024, 'z'), "end"}));
    EXPECT_TRUE(pop.Connected());
    // A refusal awaits no body and leaves the session as it was.
    pop.Retrieve(1);
    EXPECT_TRUE(pop.Lines().empty());
    EXPECT_TRUE(pop.Connected());
    EXPECT_FALSE(Traces("Timed out"));
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, DeleteSendsDeleAndARefusalLeavesTheSessionInDoubt) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n2 20\r\n")
        .Expect("DELE 2\r\n")
        .Send("+OK marked\r\n")
        .Expect("DELE 1\r\n")
        .Send("-ERR cannot\r\n");
    LogIn(server);
    pop.DeleteMessage(2);
    EXPECT_TRUE(pop.Connected());
    EXPECT_TRUE(pop.LastReplyPositive());
    // Refusing DELE 1 drops the session with no QUIT. In POP3 a DELE takes effect only when the
    // server handles QUIT, so message 2 is kept.
    pop.DeleteMessage(1);
    EXPECT_FALSE(pop.Connected());
    EXPECT_FALSE(pop.LastReplyPositive());
    EXPECT_TRUE(pop.InDoubt());
    EXPECT_EQ(pop.Socket(), -1);  // dropped without QUIT, which undoes the first DELE
    // Its numbers belong to the doubted session: no new login deletes by them.
    pop.DeleteMessage(1);
    EXPECT_FALSE(pop.LastReplyPositive());
    pop.Logout();
    server.Finish();
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(Pop3Test, AFreshClientLogsInBeforeItsFirstDeleteButNotWhenTheLoginFails) {
    ScriptedServer server;
    // The first connection logs in, answers DELE 1 and QUIT. After Accept, the next connection
    // only greets with -ERR.
    LoggedIn(server, "1 10\r\n").Expect("DELE 1\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send("+OK\r\n").Accept();
    server.Send("-ERR busy\r\n");
    pop.Port = server.Start();
    // No Login has run, so DeleteMessage logs in by itself before sending DELE.
    pop.DeleteMessage(1);
    EXPECT_TRUE(pop.LastReplyPositive());
    pop.Logout();
    // A second login is tried, but the greeting is refused, so no DELE goes out and the client
    // stays unconnected.
    pop.DeleteMessage(1);
    EXPECT_FALSE(pop.Connected());
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, AnUnansweredQuitIsReportedAsNotAcknowledged) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ScriptedServer server;
        // QUIT gets no answer: the connection is either closed or reset. Since the DELE takes
        // effect only on QUIT, the client cannot tell whether it did.
        LoggedIn(server, "1 10\r\n").Expect("DELE 1\r\n").Send("+OK\r\n").Expect("QUIT\r\n");
        if (reset) {
            server.Reset();
        } else {
            server.Close();
        }
        LogIn(server);
        pop.DeleteMessage(1);
        EXPECT_TRUE(pop.LastReplyPositive());
        pop.Logout();
        // The +OK to DELE no longer counts: LastReplyPositive now reflects the QUIT that went
        // unanswered.
        EXPECT_FALSE(pop.LastReplyPositive());
        EXPECT_EQ(pop.Socket(), -1);
        server.Finish();
    }
}

TEST_F(Pop3Test, LogoutWhenNotConnectedSendsNoQuitButClosesTheSocket) {
    ScriptedServer server;
    // The login is accepted but LIST is refused, which leaves the socket open while the client
    // counts as not connected.
    server.Send("+OK\r\n")
        .Expect("USER joe\r\n")
        .Send("+OK\r\n")
        .Expect("PASS secret\r\n")
        .Send("+OK\r\n")
        .Expect("LIST\r\n")
        .Send("-ERR mailbox locked\r\n");
    LogIn(server);
    EXPECT_FALSE(pop.Connected());
    ASSERT_NE(pop.Socket(), -1);
    // Logout still closes the open socket, but sends no QUIT on a session that never reached the
    // listing.
    pop.Logout();
    EXPECT_EQ(pop.Socket(), -1);
    EXPECT_TRUE(pop.Messages().empty());
    EXPECT_FALSE(Traces("QUIT"));
    server.Finish();
}

TEST_F(Pop3Test, LoginWhileConnectedQuitsTheFirstSessionFirst) {
    ScriptedServer server;
    // Two connections are scripted one after the other. The second has a different listing, so it
    // can be told apart from the first.
    LoggedIn(server, "1 10\r\n").Expect("QUIT\r\n").Send("+OK\r\n").Accept();
    LoggedIn(server, "1 10\r\n2 20\r\n").Expect("QUIT\r\n").Send("+OK\r\n");
    LogIn(server);
    // Calling Login a second time first ends the first session with QUIT, then connects again.
    pop.Login();
    EXPECT_TRUE(pop.Connected());
    EXPECT_EQ(pop.Messages().size(), 2u);  // the QUIT emptied the first listing
    pop.Logout();
    server.Finish();
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(Pop3Test, ActionRetrievesTheFirstMessageAndQuits) {
    ScriptedServer server;
    // Action runs a whole session on its own: login, RETR for the first message listed, and QUIT.
    LoggedIn(server, "1 10\r\n2 20\r\n")
        .Expect("RETR 1\r\n")
        .Send("+OK\r\nSubject: first\r\n\r\nbody\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    pop.Port = server.Start();
    pop.Action();
    EXPECT_EQ(pop.Lines(), (Lines{"Subject: first", "", "body"}));
    // Lines keep the message without its status or dot line, and the session has been ended by
    // QUIT.
    EXPECT_FALSE(pop.Connected());
    server.Finish();
}

TEST_F(Pop3Test, DestructionLogsOut) {
    ScriptedServer server;
    // Nothing in this test calls Logout, yet the script ends with QUIT. Only the destructor can
    // send it when session leaves the block.
    LoggedIn(server, "").Expect("QUIT\r\n").Send("+OK\r\n");
    {
        T_Pop3 session;
        session.Hostname = "127.0.0.1";
        session.UserName = "joe";
        session.Password = "secret";
        session.Port = server.Start();
        session.Login();
        EXPECT_TRUE(session.Connected());
    }
    server.Finish();
}

TEST_F(Pop3Test, LineBreaksInTheCredentialsAreRefusedBeforeConnecting) {
    // A CRLF in the user name would let a second command ride on USER. The client throws before
    // connecting, so no trace is written at all.
    pop.UserName = "joe\r\nDELE 1";
    EXPECT_THROW(pop.Login(), ETcpIpError);
    EXPECT_TRUE(traces.empty());
}

// A line that only looks like the end of an answer must not end it, or the
// rest of the answer is taken for the next command's answer.
TEST_F(Pop3Test, OnlyDotCrLfAfterCrLfEndsAnAnswer) {
    // Each row puts a line that only looks like a terminator into the answer to TOP 2, before a
    // real From line. The header column shows how the client stores such lines. Example: ".\r\r\n"
    // loses its CRLF and its leading dot, leaving "\r", so the header reads "X-A: a\n\r\nFrom:
    // late@x".
    struct Row {
        const char* name;
        std::string lines;  // inside a TOP answer, before a further From line
        std::string header; // the raw header the answer gives
    };
    const Row rows[] = {
        {"cr-dot", "X-A: a\r\n\r.\r\n", "X-A: a\n\r.\nFrom: late@x"},
        {"cr-cr-dot", "X-A: a\r\n\r\r.\r\n", "X-A: a\n\r\r.\nFrom: late@x"},
        {"dot-cr-cr", "X-A: a\r\n.\r\r\n", "X-A: a\n\r\nFrom: late@x"},
        {"dot-blank", "X-A: a\r\n. \r\n", "X-A: a\n \nFrom: late@x"},
        {"dot-bare-lf", "X-A: a\r\n.\n", "X-A: a\n\nFrom: late@x"},
        {"dot-after-bare-lf", "X-A: a\n.\r\n", "X-A: a\n\nFrom: late@x"},
        {"value-ending-cr-dot", "X-A: a\r.\r\n", "X-A: a\r.\nFrom: late@x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        LoggedIn(server, "1 10\r\n2 20\r\n")
            .Expect("TOP 2 1\r\n")
            .Send("+OK\r\n" + row.lines + "From: late@x\r\n.\r\n")
            .Expect("TOP 1 1\r\n")
            .Send("+OK\r\nSubject: one\r\n.\r\n")
            .Expect("DELE 2\r\n")
            .Send("+OK\r\n")
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        LogIn(server);
        EXPECT_NO_THROW(pop.GetHeaders());
        // late@x is a sender, so the answer went on past the line that only looked like an end.
        // Message 1 got its own answer to TOP 1 1.
        EXPECT_EQ(pop.Lines(), (Lines{HeaderLine("", "", "one"), HeaderLine(" late@x", "", "<no subject>")}));
        EXPECT_EQ(pop.Messages()[1].top().header, row.header);
        // One DELE, answered and counted, and then an accepted QUIT show that the session stayed
        // in step after the odd lines.
        EXPECT_EQ(pop.DeleteMessages({2}), 1u);
        pop.Logout();
        EXPECT_TRUE(pop.LastReplyPositive());
        server.Finish();
    }
}

// Bytes that no command asked for put the session in doubt: nothing more is
// sent on it, least of all a DELE or the QUIT that would commit one.
TEST_F(Pop3Test, BytesNoCommandAskedForPutTheSessionInDoubt) {
    struct Row {
        const char* name;
        // In the first three rows the fault shows in the answer to TOP 2. In the last row the
        // extra "+OK" only follows the answer to TOP 1, the final one.
        std::string top2;  // the answer to TOP 2 1, and whatever follows it
        bool nextTopSent;  // whether TOP 1 1 still goes out
        std::string top1;
    };
    const Row rows[] = {
        {"extra-ok-after-an-answer", "+OK\r\nSubject: two\r\n.\r\n+OK\r\n", false, ""},
        {"garbage-status-line", "Subject: two\r\n.\r\n", false, ""},
        {"lower-case-status", "+ok\r\nSubject: two\r\n.\r\n", false, ""},
        {"extra-after-the-last-answer", "+OK\r\n.\r\n", true, "+OK\r\n.\r\n+OK\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // traces is cleared for each row, because pop is reused across rows.
        traces.clear();
        ScriptedServer server;
        LoggedIn(server, "1 10\r\n2 20\r\n").Expect("TOP 2 1\r\n").Send(row.top2);
        if (row.nextTopSent) server.Expect("TOP 1 1\r\n").Send(row.top1);
        LogIn(server);
        EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
        EXPECT_TRUE(pop.InDoubt());
        EXPECT_NE(pop.DoubtReason(), "");
        EXPECT_EQ(pop.Socket(), -1);
        // A session in doubt deletes nothing: DeleteMessages returns 0, DeleteMessage sends
        // nothing, and Logout sends no QUIT.
        EXPECT_EQ(pop.DeleteMessages({1}), 0u);
        pop.DeleteMessage(1);
        pop.Logout();
        EXPECT_FALSE(pop.LastReplyPositive());
        server.Finish();  // no DELE, no QUIT
        EXPECT_EQ(server.Connections(), 1);
    }
}

TEST_F(Pop3Test, BytesAfterTheGreetingEndTheLoginBeforeUser) {
    ScriptedServer server;
    // A second status line arrives before any command has been sent.
    server.Send("+OK ready\r\n+OK\r\n");
    pop.Port = server.Start();
    try {
        pop.Login();
        ADD_FAILURE() << "login went on";
    } catch (const ETcpIpError& error) {
        // The error names pop.Hostname, and the client stops before USER, so Received stays empty.
        EXPECT_EQ(std::string(error.what()), "The server " + pop.Hostname +
                                                 " sent data after its greeting that no command asked for; the "
                                                 "connection was ended");
    }
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(pop.InDoubt());
    EXPECT_FALSE(Traces("USER"));
    pop.Logout();
    server.Finish();
    EXPECT_EQ(server.Received(), "");
}

TEST_F(Pop3Test, ListingsAreBoundedAndMayCarryTextAfterTheSize) {
    {
        ScriptedServer server;
        // Text after the size, or one blank after it, is allowed. Two blanks between number and
        // size, or a tab, are not, as the malformed-listing test shows.
        LoggedIn(server, "1 120 first\r\n2 300 \r\n").Expect("QUIT\r\n").Send("+OK\r\n");
        LogIn(server);
        ASSERT_EQ(pop.Messages().size(), 2u);
        EXPECT_EQ(pop.Messages()[1].size, 300);
        pop.Logout();
        server.Finish();
    }
    {
        // One record past the bound, in order and well formed.
        std::string listing;
        for (int i = 1; i <= 51; ++i) listing += std::to_string(i) + " 100\r\n";
        ScriptedServer server;
        LoggedIn(server, listing);
        // The bound is lowered to 50 so that 51 well-formed records go over it by exactly one.
        pop.MaxListRecords = 50;
        pop.Port = server.Start();
        try {
            pop.Login();
            ADD_FAILURE() << "listing accepted";
        } catch (const ETcpIpError& error) {
            EXPECT_STREQ(error.what(), "LIST answer with more than 50 messages");
        }
        EXPECT_TRUE(pop.Messages().empty());
        // Going over the bound throws and leaves the session in doubt with its socket closed; no
        // listing is kept.
        EXPECT_TRUE(pop.InDoubt());
        EXPECT_EQ(pop.Socket(), -1);
        server.Finish();
    }
}

TEST_F(Pop3Test, CapabilitiesFromCapaOrNoneWhenRefused) {
    struct Row {
        const char* name;
        std::string answer;
        bool pipelining, uidl, inDoubt;
    };
    // Capability names match in any case, so "uidl" counts as UIDL. A refused CAPA leaves no
    // capabilities but keeps the session in step. A status line that is neither +OK nor -ERR puts
    // it in doubt.
    const Row rows[] = {
        {"both", "+OK\r\nTOP\r\nuidl\r\nPIPELINING\r\nSASL PLAIN\r\n.\r\n", true, true, false},
        {"neither", "+OK\r\nTOP\r\nUSER\r\n.\r\n", false, false, false},
        {"refused", "-ERR unknown command\r\n", false, false, false},
        {"garbage", "hello\r\n", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        LoggedIn(server, "").Expect("CAPA\r\n").Send(row.answer);
        // Only a session still in step ends with QUIT; a session in doubt sends nothing more.
        if (!row.inDoubt) server.Expect("QUIT\r\n").Send("+OK\r\n");
        LogIn(server);
        pop.Capa();
        EXPECT_EQ(pop.HasCapability("PIPELINING"), row.pipelining);
        EXPECT_EQ(pop.HasCapability("UIDL"), row.uidl);
        EXPECT_EQ(pop.InDoubt(), row.inDoubt);
        pop.Logout();
        server.Finish();
    }
}

// Greeting, USER, PASS, LIST and a CAPA that offers PIPELINING.
ScriptedServer& Pipelining(ScriptedServer& server, const std::string& listing) {
    // Adds a CAPA answer that offers PIPELINING and UIDL to the scripted login. Tests that use it
    // must call Capa before pipelining can happen.
    return LoggedIn(server, listing).Expect("CAPA\r\n").Send("+OK\r\nPIPELINING\r\nUIDL\r\n.\r\n");
}

TEST_F(Pop3Test, PipelinedCommandsGoOutTogetherAndTheirAnswersAreReadInOrder) {
    ScriptedServer server;
    // The three TOP commands are expected as a single write, and all three answers arrive in one
    // send: +OK, -ERR for message 2, +OK.
    Pipelining(server, "1 10\r\n2 20\r\n3 30\r\n")
        .Expect("TOP 3 1\r\nTOP 2 1\r\nTOP 1 1\r\n")
        .Send("+OK\r\nSubject: three\r\n.\r\n-ERR gone\r\n+OK\r\nSubject: one\r\n.\r\n")
        .Expect("DELE 1\r\nDELE 3\r\n")
        .Send("+OK\r\n+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // OnProgress reports (done, total) as each answer is read: three times for the TOPs, then
    // twice for the two DELEs.
    pop.OnProgress = [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); };
    LogIn(server);
    pop.Capa();
    pop.GetHeaders();
    // Message 2, refused, shows only its number, while 1 and 3 are judged.
    EXPECT_EQ(pop.Lines(), (Lines{HeaderLine("", "", "one"), "2", HeaderLine("", "", "three")}));
    EXPECT_EQ(pop.DeleteMessages({1, 3}), 2u);
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}, {1, 2}, {2, 2}}));
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    EXPECT_FALSE(pop.LastRunPipelinedFailed());
    server.Finish();
}

TEST_F(Pop3Test, WithoutPipeliningCommandsGoOneAtATime) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n2 20\r\n")
        .Expect("CAPA\r\n")
        .Send("+OK\r\nPIPELINING\r\n.\r\n")
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 2\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    // Even though the server offers PIPELINING, this setting makes each DELE wait for the answer
    // to the one before it. Separate Expect steps check that they arrive one at a time.
    pop.UsePipelining = false;
    LogIn(server);
    pop.Capa();
    EXPECT_EQ(pop.DeleteMessages({1, 2}), 2u);
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, APipelinedExchangeThatGoesWrongLeavesTheSessionInDoubt) {
    struct Row {
        const char* name;
        std::string answers;  // to TOP 3 1, TOP 2 1, TOP 1 1
        std::string then;     // "stall" or "close"
    };
    const std::string one = "+OK\r\nSubject: s\r\n.\r\n";
    // Rows: an answer missing, an answer too many, a connection cut in the middle of the third
    // answer, or a status line missing in the second answer. The 200 ms Timeout ends the rows that
    // stall.
    const Row rows[] = {
        {"an-answer-missing", one + one, "stall"},
        {"an-extra-answer", one + one + one + "+OK\r\n", "stall"},
        {"cut-in-the-middle", one + "+OK\r\nSubject: cu", "close"},
        {"out-of-step-status", one + "Subject: s\r\n.\r\n" + one, "stall"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        traces.clear();
        ScriptedServer server;
        Pipelining(server, "1 10\r\n2 20\r\n3 30\r\n")
            .Expect("TOP 3 1\r\nTOP 2 1\r\nTOP 1 1\r\n")
            .Send(row.answers);
        if (row.then == "close") server.Close();
        if (row.then == "stall") server.Stall(milliseconds(3000));
        LogIn(server);
        pop.Capa();
        pop.Timeout = milliseconds(200);
        EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
        // Every kind of fault during a pipelined run puts the session in doubt, sets
        // LastRunPipelinedFailed, and writes a trace with the same prefix.
        EXPECT_TRUE(pop.InDoubt());
        EXPECT_TRUE(pop.LastRunPipelinedFailed());
        EXPECT_TRUE(Traces("Pipelined session failed: "));
        EXPECT_EQ(pop.DeleteMessages({1}), 0u);
        pop.Logout();
        server.Finish();  // no DELE, no QUIT
    }
}

TEST_F(Pop3Test, ARefusedDeleteStopsThePipelinedDeletions) {
    ScriptedServer server;
    // The three DELEs go out together, and the second is refused.
    Pipelining(server, "1 10\r\n2 20\r\n3 30\r\n")
        .Expect("DELE 1\r\nDELE 2\r\nDELE 3\r\n")
        .Send("+OK\r\n-ERR locked\r\n+OK\r\n");
    LogIn(server);
    pop.Capa();
    // Only DELE 1 is counted. The +OK that follows for message 3 is not counted, and the refusal
    // is given as the reason for the doubt.
    EXPECT_EQ(pop.DeleteMessages({1, 2, 3}), 1u);
    EXPECT_TRUE(pop.InDoubt());
    EXPECT_EQ(pop.DoubtReason(), "The mail server refused to delete message 2");
    pop.Logout();  // no QUIT: the server keeps all three
    server.Finish();
}

TEST_F(Pop3Test, DeleteMessagesTakesOnlyNumbersOfThisListingOnce) {
    // Zero, a number the listing lacks, a repeated number and a negative number are all rejected.
    // The list is checked before anything is sent, even {1, 2, 1}, which starts with two valid
    // numbers.
    for (const std::vector<std::int32_t>& numbers :
         {std::vector<std::int32_t>{0}, std::vector<std::int32_t>{3}, std::vector<std::int32_t>{1, 2, 1},
          std::vector<std::int32_t>{-1}}) {
        ScriptedServer server;
        LoggedIn(server, "1 10\r\n2 20\r\n").Expect("QUIT\r\n").Send("+OK\r\n");
        LogIn(server);
        EXPECT_THROW(pop.DeleteMessages(numbers), ETcpIpError);
        pop.Logout();
        server.Finish();  // nothing but QUIT was sent
    }
}

// A server that reads no more commands must not block the client: what is
// in flight stays within the send window, and the wait for an answer ends.
TEST_F(Pop3Test, AServerThatStopsReadingDoesNotHoldTheClient) {
    // About 20000 TOP commands of 9 to 13 bytes each would come to more than 200 KB, well above
    // the 64 KiB the test allows to be in flight.
    constexpr int kMessages = 20000;
    std::string listing;
    for (int i = 1; i <= kMessages; ++i) listing += std::to_string(i) + " 100\r\n";
    ScriptedServer server;
    Pipelining(server, listing).Stall(milliseconds(3000)).Discard();
    LogIn(server);
    pop.Capa();
    // The commands received so far are counted first, so that sent below holds only what
    // GetHeaders wrote.
    const std::size_t before = server.Received().size();
    pop.Timeout = milliseconds(300);
    EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
    EXPECT_TRUE(Traces("Timed out after 300 ms"));
    EXPECT_TRUE(pop.LastRunPipelinedFailed());
    server.Finish();
    const std::string sent = server.Received().substr(before);
    // The commands start at the highest number, like other header runs, and the write stops long
    // before all of them have gone out.
    EXPECT_TRUE(sent.starts_with("TOP 20000 1\r\nTOP 19999 1\r\n"));
    EXPECT_LE(sent.size(), 64u * 1024u);
}

TEST_F(Pop3Test, HeadersAreFetchedOnlyForTheWantedMessages) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n2 20\r\n3 30\r\n")
        .Expect("TOP 2 1\r\n")
        .Send("+OK\r\nSubject: two\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    LogIn(server);
    // The predicate picks message 2 alone, so only TOP 2 1 is sent.
    pop.GetHeaders([](const t_reply& reply) { return reply.number == 2; });
    // Messages that were not wanted get an empty line, so Lines stays in listing order with one
    // entry per message.
    EXPECT_EQ(pop.Lines(), (Lines{"", HeaderLine("", "", "two"), ""}));
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, UidlFillsTheUidsOnlyWhenTheyMatchTheListing) {
    struct Row {
        const char* name;
        std::string answer;
        std::vector<std::string> uids;
    };
    // UIDs are used only if the whole answer matches the listing: the same numbers in the same
    // order, none missing or extra, no UID repeated, none too long, and every number numeric.
    // Otherwise every UID stays empty.
    const Row rows[] = {
        {"matching", "+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n", {"aaa", "bbb"}},
        {"refused", "-ERR not supported\r\n", {"", ""}},
        {"number-out-of-order", "+OK\r\n2 bbb\r\n1 aaa\r\n.\r\n", {"", ""}},
        {"one-missing", "+OK\r\n1 aaa\r\n.\r\n", {"", ""}},
        {"one-too-many", "+OK\r\n1 aaa\r\n2 bbb\r\n3 ccc\r\n.\r\n", {"", ""}},
        {"duplicated-uid", "+OK\r\n1 aaa\r\n2 aaa\r\n.\r\n", {"", ""}},
        {"uid-too-long", "+OK\r\n1 aaa\r\n2 " + std::string(71, 'b') + "\r\n.\r\n", {"", ""}},
        {"not-a-number", "+OK\r\n1 aaa\r\nx bbb\r\n.\r\n", {"", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        LoggedIn(server, "1 10\r\n2 20\r\n").Expect("UIDL\r\n").Send(row.answer).Expect("QUIT\r\n").Send("+OK\r\n");
        LogIn(server);
        pop.ListUidls();
        ASSERT_EQ(pop.Messages().size(), 2u);
        EXPECT_EQ(pop.Messages()[0].uidl, row.uids[0]);
        EXPECT_EQ(pop.Messages()[1].uidl, row.uids[1]);
        // A mismatched or refused UIDL leaves the session in step. QUIT still goes out.
        EXPECT_FALSE(pop.InDoubt());
        pop.Logout();
        server.Finish();
    }
}

TEST_F(Pop3Test, RetrieveToStreamsUnstuffedLinesWithinTheListedSize) {
    struct Row {
        const char* name;
        std::string answer;  // to RETR 1, the message listed at 100 bytes
        bool flood;
        RetrieveResult result;
        std::vector<std::string> lines;
        bool inStep;  // the session still ends with QUIT
    };
    // A listed size of 100 bytes. The stored row shows dots removed from stuffed lines ("..x"
    // becomes ".x", ". " becomes " ") and a bare CR kept inside a line. A cut answer is Lost and
    // leaves the session in doubt. An answer that is too large is read to its end and dropped, so
    // the session stays in step.
    const Row rows[] = {
        {"stored", "+OK\r\nSubject: s\r\n\r\n..x\r\n. \r\na\rb\r\n.\r\n", false, RetrieveResult::Stored,
         {"Subject: s", "", ".x", " ", "a\rb"}, true},
        {"refused", "-ERR no such message\r\n", false, RetrieveResult::Refused, {}, true},
        {"cut", "+OK\r\nSubject: s\r\nbo", false, RetrieveResult::Lost, {"Subject: s"}, false},
        // Too large: the rest is read and dropped, the session goes on.
        {"far-larger-than-listed", "+OK\r\n" + FillerLines(1200 * 1024) + ".\r\n", false, RetrieveResult::TooLarge,
         {}, true},
        {"line-past-the-cap", "+OK\r\n" + std::string(1024 * 1024 + 1, 'x') + "\r\n.\r\n", false,
         RetrieveResult::TooLarge, {}, true},
        // The answer's time bound ends one without end.
        {"never-ending", "+OK\r\n", true, RetrieveResult::Lost, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        LoggedIn(server, "1 100\r\n").Expect("RETR 1\r\n").Send(row.answer);
        if (row.flood) server.Flood(FillerLines(64 * 1024), milliseconds(5000));
        // row.name is a const char*, so it is turned into a std::string before comparing.
        // Otherwise two pointers would be compared.
        if (row.name == std::string("cut")) server.Close();
        if (row.inStep) server.Expect("QUIT\r\n").Send("+OK\r\n");
        LogIn(server);
        std::vector<std::string> lines;
        const RetrieveResult result = pop.RetrieveTo(1, 100, [&](std::string_view line) {
            // At most ten lines are kept, so a large answer does not fill the vector. The sink
            // returns true so that reading goes on.
            if (lines.size() < 10) lines.emplace_back(line);
            return true;
        });
        EXPECT_EQ(result, row.result);
        // Lines are not compared for TooLarge or flood rows, since the sink may already have seen
        // some lines before the limit was reached.
        if (row.result != RetrieveResult::TooLarge && !row.flood) {
            EXPECT_EQ(lines, row.lines);
        }
        EXPECT_EQ(pop.InDoubt(), !row.inStep);
        pop.Logout();
        server.Finish();
    }
}

TEST_F(Pop3Test, ASinkThatFailsLeavesTheSessionInStep) {
    ScriptedServer server;
    LoggedIn(server, "1 100\r\n")
        .Expect("RETR 1\r\n")
        .Send("+OK\r\nline one\r\nline two\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    LogIn(server);
    int calls = 0;
    // The sink returns false on its first call (1 > 5 is false), so RetrieveTo stops handing out
    // lines and reports SinkFailed.
    EXPECT_EQ(pop.RetrieveTo(1, 100, [&](std::string_view) { return ++calls > 5; }), RetrieveResult::SinkFailed);
    EXPECT_EQ(calls, 1);
    // The rest of the answer is still read up to its dot line, so the session stays in step and
    // QUIT is answered.
    EXPECT_FALSE(pop.InDoubt());
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    server.Finish();
}

// The limits that end a session which still receives something.
TEST_F(Pop3Test, SlowOrOverdueAnswersEndTheSessionAsATimeOut) {
    struct Row {
        const char* name;
        bool trickle;  // else the server stalls
        std::string reason;
    };
    // Each row ends the answer through a different limit: too few bytes a second over
    // LowSpeedTime, or RunDeadline passing while the server is silent. The reason is kept as
    // DoubtReason.
    const Row rows[] = {
        {"trickle-below-the-low-speed-limit", true, "Fewer than 100 bytes a second over 200 ms"},
        {"past-the-run-deadline", false, "Run time limit reached"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        LoggedIn(server, "1 10\r\n").Expect("TOP 1 1\r\n");
        if (row.trickle) {
            server.Trickle("+OK\r\nSubject: a long subject sent one byte at a time\r\n.\r\n", milliseconds(40));
        } else {
            server.Stall(milliseconds(5000));
        }
        LogIn(server);
        pop.Timeout = milliseconds(3000);
        pop.LowSpeedTime = milliseconds(200);
        // The deadline lies 200 ms ahead, well before the 3000 ms Timeout and the 5000 ms stall,
        // so it is what ends the wait.
        if (!row.trickle) pop.RunDeadline = std::chrono::steady_clock::now() + milliseconds(200);
        EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
        EXPECT_EQ(pop.DoubtReason(), row.reason);
        EXPECT_TRUE(pop.InDoubt());
        pop.Logout();
        server.Finish();
    }
}

TEST_F(Pop3Test, AStopFromAnotherThreadEndsAStalledReadAtOnce) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n").Expect("TOP 1 1\r\n").Send("+OK\r\nSubject: s\r\n").Stall(milliseconds(20000));
    // The signal is shared, so another thread can trigger it while GetHeaders is waiting.
    pop.Stop = std::make_shared<StopSignal>();
    pop.Timeout = milliseconds(20000);
    LogIn(server);
    // The lambda copies the shared pointer, so the thread holds its own reference to the signal.
    std::thread stopper([stop = pop.Stop] {
        std::this_thread::sleep_for(milliseconds(100));
        stop->Trigger();
    });
    EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
    // The thread is joined before the checks, so the test never ends while it is still running.
    stopper.join();
    EXPECT_EQ(pop.DoubtReason(), "Stopped");
    // The stop is counted as a doubt with reason "Stopped", and the socket is closed, so Logout
    // has nothing to send and nothing to wait for.
    EXPECT_EQ(pop.Socket(), -1);
    // Nothing more goes out, and no later wait blocks either.
    pop.Logout();
    EXPECT_FALSE(Traces("QUIT"));
    server.Finish();
}

}  // namespace
}  // namespace kestrova
