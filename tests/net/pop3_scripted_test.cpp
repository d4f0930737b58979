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

constexpr char kBel = '\a';

// Greeting, USER, PASS and LIST, all accepted; listing is the LIST body.
ScriptedServer& LoggedIn(ScriptedServer& server, const std::string& listing) {
    return server.Pop3Login("joe", "secret", listing);
}

std::string HeaderLine(const std::string& senders, const std::string& recipients, const std::string& subject) {
    return senders + kBel + recipients + kBel + subject;
}

class Pop3Test : public ::testing::Test {
protected:
    void SetUp() override {
        pop.Hostname = "127.0.0.1";
        pop.UserName = "joe";
        pop.Password = "secret";
        pop.Timeout = milliseconds(2000);
        pop.AnswerTimeLimit = milliseconds(4000);
        pop.OnTrace = recorder.Proc();
    }

    void LogIn(ScriptedServer& server) {
        pop.Port = server.Start();
        pop.Login();
    }

    std::vector<Traced> Conversation() const { return recorder.Conversation(); }
    bool Traces(const std::string& prefix) const { return recorder.Has(prefix); }

    // The header line that GetHeaders builds for one message's TOP answer.
    std::string HeaderFor(const std::string& topBody) {
        ScriptedServer server;
        LoggedIn(server, "1 500\r\n")
            .Expect("TOP 1 1\r\n")
            .Send("+OK\r\n" + topBody + ".\r\n")
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        LogIn(server);
        EXPECT_TRUE(pop.Connected());
        pop.GetHeaders();
        pop.Logout();
        server.Finish();
        return pop.Lines().size() == 1 ? pop.Lines()[0] : "(" + std::to_string(pop.Lines().size()) + " lines)";
    }

    T_Pop3 pop;
    test::TraceRecorder recorder;
    std::vector<Traced>& traces = recorder.traces;
};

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
    for (const Traced& trace : traces) EXPECT_EQ(trace.text.find("secret"), std::string::npos) << trace.text;
}

TEST_F(Pop3Test, HeaderRules) {
    struct Row {
        const char* name;
        std::string top;  // the TOP answer's lines, without the "." line
        std::string line;
    };
    const std::string none = "<no subject>";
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
        EXPECT_EQ(std::count(line.begin(), line.end(), kBel), 2);
    }
}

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
    EXPECT_EQ(pop.Messages()[2].subject, "three");
    pop.Logout();
    server.Finish();
}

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
    for (const char* greeting : {"-ERR go away\r\n", "+ok lower case\r\n", "\r\n", "hello\r\n", "OK+\r\n"}) {
        SCOPED_TRACE(greeting);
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
    server.Stall(milliseconds(5000));
    pop.Timeout = milliseconds(100);
    LogIn(server);
    EXPECT_FALSE(pop.Connected());
    EXPECT_EQ(pop.Socket(), -1);
    EXPECT_TRUE(Traces("Timed out after 100 ms"));
    EXPECT_EQ(Conversation(), (std::vector<Traced>{{"", TTraceLevel::tlReply}}));
    pop.Logout();
    server.Finish();
    EXPECT_EQ(server.Received(), "");
}

TEST_F(Pop3Test, ATricklingGreetingIsEndedByTheAnswerTimeLimit) {
    ScriptedServer server;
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
    for (const Row row : {Row{"user", "-ERR unknown\r\n", "+OK\r\n"}, Row{"in-use", "+OK\r\n", "-ERR [IN-USE]\r\n"}}) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        // The login runs its course; LIST follows whatever came before.
        server.Send("+OK\r\n")
            .Expect("USER joe\r\n")
            .Send(row.userReply)
            .Expect("PASS secret\r\n")
            .Send(row.passReply)
            .Expect("LIST\r\n")
            .Send("-ERR not logged in\r\n");
        LogIn(server);
        EXPECT_FALSE(pop.Connected());
        EXPECT_TRUE(pop.Messages().empty());
        pop.Logout();  // no QUIT, no second attempt
        server.Finish();
    }
}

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
        LoggedIn(server, row.listing);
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
        EXPECT_EQ(pop.Socket(), -1);
        pop.Logout();  // the session is dropped: no QUIT, no DELE
        server.Finish();
    }
}

TEST_F(Pop3Test, AListingCutShortAddsNoMessages) {
    ScriptedServer server;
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
    EXPECT_FALSE(Traces("Timed out"));  // no body awaited after the -ERR
    EXPECT_TRUE(pop.Connected());
    EXPECT_FALSE(pop.InDoubt());
    // A message that cannot be judged shows its number alone, so no rule
    // can take it for a header line.
    EXPECT_EQ(pop.Lines(), (Lines{HeaderLine(" b@x", "", "one"), HeaderLine("", "", "s"), "3", "4"}));
    const std::vector<t_reply>& messages = pop.Messages();
    EXPECT_EQ(messages[0].notJudged, "");
    EXPECT_EQ(messages[1].notJudged, "");  // exactly at the line cap: whole
    EXPECT_EQ(messages[2].notJudged, "A header line is longer than 65536 bytes");
    EXPECT_EQ(messages[3].notJudged, "The mail server refused its header: \"-ERR no such message\"");
    EXPECT_EQ(messages[0].header, "From: b@x\nSubject: one");
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    server.Finish();
}

TEST_F(Pop3Test, AHeaderCutShortIsNeverJudged) {
    struct Row {
        const char* name;
        std::string after;  // what the server does after part of the header
    };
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
        pop.Timeout = milliseconds(150);
        EXPECT_THROW(pop.GetHeaders(), ETcpIpError);
        EXPECT_FALSE(pop.Connected());
        EXPECT_TRUE(pop.Lines().empty());
        pop.Logout();
        EXPECT_FALSE(pop.LastReplyPositive());
        server.Finish();  // and no DELE or QUIT reached it
    }
}

TEST_F(Pop3Test, AHeaderWithEndlessFromLinesIsNotJudgedNorHeldWhole) {
    // 40 From lines of 60 KiB each: more than any one field may hold.
    std::string manyFroms;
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
    EXPECT_EQ(pop.Messages().at(0).notJudged, "The header is too large to judge");
    EXPECT_LE(pop.Messages().at(0).senders.size(), 1024u * 1024u + 64u * 1024u);
    EXPECT_LE(pop.Messages().at(0).header.size(), 1024u * 1024u + 64u * 1024u);
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, AnAnswerWithoutItsDotLineIsEndedByTheTimeLimit) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n").Expect("TOP 1 1\r\n").Send("+OK\r\n");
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
    std::string lines;
    while (lines.size() < size) lines += "X-Filler: endless\r\n";
    return lines;
}

// Data that never stops arriving must not keep the answer open either.
TEST_F(Pop3Test, AnEndlessFloodIsEndedByTheTimeLimit) {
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
    LoggedIn(server, "1 10\r\n").Expect("DELE 1\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send("+OK\r\n").Accept();
    server.Send("-ERR busy\r\n");
    pop.Port = server.Start();
    pop.DeleteMessage(1);
    EXPECT_TRUE(pop.LastReplyPositive());
    pop.Logout();
    pop.DeleteMessage(1);
    EXPECT_FALSE(pop.Connected());
    pop.Logout();
    server.Finish();
}

TEST_F(Pop3Test, AnUnansweredQuitIsReportedAsNotAcknowledged) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ScriptedServer server;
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
        EXPECT_FALSE(pop.LastReplyPositive());
        EXPECT_EQ(pop.Socket(), -1);
        server.Finish();
    }
}

TEST_F(Pop3Test, LogoutWhenNotConnectedSendsNoQuitButClosesTheSocket) {
    ScriptedServer server;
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
    pop.Logout();
    EXPECT_EQ(pop.Socket(), -1);
    EXPECT_TRUE(pop.Messages().empty());
    EXPECT_FALSE(Traces("QUIT"));
    server.Finish();
}

TEST_F(Pop3Test, LoginWhileConnectedQuitsTheFirstSessionFirst) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n").Expect("QUIT\r\n").Send("+OK\r\n").Accept();
    LoggedIn(server, "1 10\r\n2 20\r\n").Expect("QUIT\r\n").Send("+OK\r\n");
    LogIn(server);
    pop.Login();
    EXPECT_TRUE(pop.Connected());
    EXPECT_EQ(pop.Messages().size(), 2u);  // the QUIT emptied the first listing
    pop.Logout();
    server.Finish();
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(Pop3Test, ActionRetrievesTheFirstMessageAndQuits) {
    ScriptedServer server;
    LoggedIn(server, "1 10\r\n2 20\r\n")
        .Expect("RETR 1\r\n")
        .Send("+OK\r\nSubject: first\r\n\r\nbody\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    pop.Port = server.Start();
    pop.Action();
    EXPECT_EQ(pop.Lines(), (Lines{"Subject: first", "", "body"}));
    EXPECT_FALSE(pop.Connected());
    server.Finish();
}

TEST_F(Pop3Test, DestructionLogsOut) {
    ScriptedServer server;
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
    pop.UserName = "joe\r\nDELE 1";
    EXPECT_THROW(pop.Login(), ETcpIpError);
    EXPECT_TRUE(traces.empty());
}

}  // namespace
}  // namespace kestrova
