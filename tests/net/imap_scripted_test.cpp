// SPDX-License-Identifier: GPL-3.0-or-later
// The IMAP client against a scripted server: exact commands, and the faulty
// and hostile servers it has to survive.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/imap.h"
#include "tests/net/trace_recorder.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certs.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::ScriptedServer;
using Outcome = ImapReply::Outcome;

// With both MOVE and UIDPLUS offered, the client moves with UID MOVE.
constexpr const char* kCaps = "IMAP4rev1 IDLE MOVE UIDPLUS";

// The opening and SELECT "INBOX" as K2: UIDVALIDITY 77, UIDNEXT 10, 3 messages.
ScriptedServer& Selected(ScriptedServer& server, const std::string& capabilities = kCaps) {
    // The login takes K1 and SELECT takes K2, so every script that follows this helper starts at
    // K3.
    return server.ImapLogin("joe", "secret", capabilities)
        .Expect("K2 SELECT \"INBOX\"\r\n")
        .Send("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n"
              "* OK [UIDVALIDITY 77] UIDs valid\r\n* OK [UIDNEXT 10] Predicted next UID\r\n"
              "K2 OK [READ-WRITE] Select completed\r\n");
}

// One FETCH response carrying a header as a literal.
std::string FetchResponse(int number, int uid, const std::string& header) {
    // The literal count is the header's byte length. For example, a 21-byte header gives {21}.
    // Every header built here reports RFC822.SIZE 500.
    return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE 500 BODY[HEADER] {" +
           std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

class ImapTest : public ::testing::Test {
protected:
    // Every test's client logs in in clear on loopback, with its trace collected by the recorder.
    void SetUp() override { Configure(imap); }

    // Public so that a test can set up a second client in the same way. The answer limit is twice
    // the read timeout.
    void Configure(T_Imap& client) {
        client.Hostname = "127.0.0.1";
        client.UserName = "joe";
        client.Password = "secret";
        client.Security = ConnectionSecurity::None;
        client.Timeout = milliseconds(2000);
        client.AnswerTimeLimit = milliseconds(4000);
        client.OnTrace = recorder.Proc();
    }

    // The script has to be fully built before this call, because Start() runs the server and
    // returns its port.
    void LogIn(ScriptedServer& server) {
        imap.Port = server.Start();
        imap.Login();
    }

    // This static overload takes any client. A test that tightens the limits on its own client
    // uses it.
    static void OpenInbox(ScriptedServer& server, T_Imap& client) {
        client.Port = server.Start();
        client.Login();
        ASSERT_TRUE(client.Connected()) << client.LastReply().reason;
        ASSERT_TRUE(client.Select("INBOX", false).Done());
    }
    void OpenInbox(ScriptedServer& server) { OpenInbox(server, imap); }

    T_Imap imap;
    test::TraceRecorder recorder;
};

TEST_F(ImapTest, SelectsListsFetchesMovesAndLogsOutByUid) {
    const std::string first = "From: a@example.org\r\nSubject: one\r\n\r\n";
    // The second header holds a line that starts with a dot.
    const std::string second = "From: b@example.org\r\n.dotted: x\r\nSubject: two\r\n\r\n";
    ScriptedServer server;
    // The server lists UIDs from 5, fetches the headers of 5 and 9, moves 9 with COPYUID 300 and
    // then logs out, each with the next tag.
    Selected(server)
        .Expect("K3 UID FETCH 5:* (UID)\r\n")
        .Send("* 2 FETCH (UID 5)\r\n* 3 FETCH (UID 9)\r\nK3 OK Fetch completed\r\n")
        .Expect("K4 UID FETCH 5,9 (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n")
        .Send(FetchResponse(2, 5, first) + FetchResponse(3, 9, second) + "K4 OK Fetch completed\r\n")
        .Expect("K5 UID MOVE 9 \"Junk\"\r\n")
        .Send("* OK [COPYUID 12 9 300] Moved\r\n* 3 EXPUNGE\r\nK5 OK Move completed\r\n")
        .Expect("K6 LOGOUT\r\n")
        .Send("* BYE Logging out\r\nK6 OK Logout completed\r\n");
    OpenInbox(server);
    // These values come from the SELECT answer in Selected().
    EXPECT_EQ(imap.Mailbox().uidValidity, 77u);
    EXPECT_EQ(imap.Mailbox().uidNext, 10u);
    EXPECT_EQ(imap.Mailbox().exists, 3u);
    EXPECT_FALSE(imap.Mailbox().readOnly);

    std::vector<std::uint32_t> uids;
    ASSERT_TRUE(imap.ListUids(5, uids).Done());
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{5, 9}));

    std::vector<ImapHeader> headers;
    ASSERT_TRUE(imap.FetchHeaders(uids, headers).Done());
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].uid, 5u);
    EXPECT_EQ(headers[0].size, 500u);
    // The sender keeps the blank that follows "From:".
    EXPECT_EQ(headers[0].senders, " a@example.org");
    EXPECT_EQ(headers[0].subject, "one");
    // Stored with LF line ends, without the blank line that closes the header.
    EXPECT_EQ(headers[0].header, "From: a@example.org\nSubject: one");
    // A line that begins with a dot keeps it: IMAP stuffs no dots.
    EXPECT_EQ(headers[1].header, "From: b@example.org\n.dotted: x\nSubject: two");
    EXPECT_TRUE(headers[1].notJudged.empty());

    std::vector<ImapMoved> moved;
    ASSERT_TRUE(imap.MoveMessages({9}, "Junk", moved).Done());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].uid, 9u);
    EXPECT_EQ(moved[0].targetUid, 300u);
    EXPECT_TRUE(moved[0].removed);
    // The EXPUNGE during the move lowers EXISTS from 3 to 2.
    EXPECT_EQ(imap.Mailbox().exists, 2u);
    imap.Logout();
    server.Finish();
    // The password never reaches the trace, and the LOGIN line is logged masked.
    EXPECT_FALSE(recorder.Has("secret"));
    EXPECT_TRUE(recorder.Has("K1 LOGIN joe *****"));
}

TEST_F(ImapTest, UidsBelowTheAskedFirstAreNotListed) {
    // "20:*" takes in the last message even when its UID is lower.
    ScriptedServer server;
    Selected(server)
        .Expect("K3 UID FETCH 20:* (UID)\r\n")
        .Send("* 3 FETCH (UID 9)\r\nK3 OK done\r\n");
    OpenInbox(server);
    std::vector<std::uint32_t> uids;
    // The server sent UID 9, but it is below 20, so nothing is listed.
    ASSERT_TRUE(imap.ListUids(20, uids).Done());
    EXPECT_TRUE(uids.empty());
}

// Each row: what the server answers to the header fetch of UIDs 5 and 6,
// then sends over and over (when set), and the reason the session falls in
// doubt with.
struct HostileFetch {
    const char* name;
    std::string answer;
    // The text is sent over and over when set. When empty, the server stalls instead.
    std::string flood;
    std::string reason;
};

TEST_F(ImapTest, HostileAnswersToAFetchPutTheSessionInDoubt) {
    // Each row reaches a different limit. "endless untagged news" passes MaxUntagged 50. "line
    // without end" passes AnswerTimeLimit. "literals without end" closes a 1000-byte literal and
    // opens another in each chunk, so one response grows past the response cap.
    const std::vector<HostileFetch> rows = {
        {"literal flood", "* 1 FETCH (UID 5 BODY[HEADER] {999999999}\r\n", "", "a literal of 999999999 bytes"},
        {"literal that never ends", "* 1 FETCH (UID 5 BODY[HEADER] {100}\r\nFrom: a", "", "Timed out"},
        {"tagged reply for another tag", "K9 OK Fetch completed\r\n", "", "Answer for another command"},
        {"BYE mid-command", "* BYE Server shutting down\r\n", "", "The server ended the session"},
        {"continuation nobody asked for", "+ go on\r\n", "", "Unexpected continuation"},
        {"list not closed", "* 1 FETCH (UID 5\r\n", "", "a list that is not closed"},
        {"tagged answer that is no status", "K3 FETCH done\r\n", "", "not OK, NO or BAD"},
        {"endless untagged news", "", "* OK Still here\r\n", "More than 50 untagged responses"},
        {"line without end", "* 1 FETCH ", std::string(4096, 'x'), "Answer took longer than"},
        {"literals without end", "* 1 FETCH (UID 5 X {1000}\r\n", std::string(1000, 'y') + " Y {1000}\r\n",
         "a response longer than"},
    };
    for (const HostileFetch& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        Selected(server).Expect("K3 UID FETCH 5:6 (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n").Send(row.answer);
        // Without a flood the server stalls for 3 s, so the client's own timeouts have to end the
        // fetch. Otherwise it floods for 8 s.
        if (row.flood.empty()) {
            server.Stall(milliseconds(3000));
        } else {
            server.Flood(row.flood, milliseconds(8000));
        }
        T_Imap client;
        Configure(client);
        // The 300 ms read timeout and the 1.5 s answer limit let every row give up well inside the
        // 3 s bound checked below.
        client.MaxUntagged = 50;
        client.Timeout = milliseconds(300);
        client.AnswerTimeLimit = milliseconds(1500);
        OpenInbox(server, client);
        std::vector<ImapHeader> headers;
        const auto start = std::chrono::steady_clock::now();
        const ImapReply reply = client.FetchHeaders({5, 6}, headers);
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
        EXPECT_EQ(reply.outcome, Outcome::InDoubt);
        EXPECT_NE(reply.reason.find(row.reason), std::string::npos) << reply.reason;
        EXPECT_TRUE(headers.empty());
        EXPECT_FALSE(client.Connected());
        // Nothing more goes out on a session in doubt, LOGOUT included.
        std::vector<ImapMoved> moved;
        // A later command still gives InDoubt rather than trying again.
        EXPECT_EQ(client.MoveMessages({5}, "Junk", moved).outcome, Outcome::InDoubt);
        client.Logout();
        server.Finish();
    }
}

// The fetch is asked for 5:7. After the first header, message 2 is expunged, so the later "* 2
// FETCH" refers to a different message. Headers are matched by UID, not by sequence number. The
// FLAGS-only FETCH carries no header, and UID 6 never comes back, so two headers result.
TEST_F(ImapTest, AnExpungeDuringAFetchShiftsNoHeaderToAnotherUid) {
    const std::string header = "From: a@example.org\r\n\r\n";
    ScriptedServer server;
    Selected(server)
        .Expect("K3 UID FETCH 5:7 (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n")
        .Send(FetchResponse(1, 5, header) + "* 2 EXPUNGE\r\n* 2 FETCH (FLAGS (\\Seen))\r\n" +
              FetchResponse(2, 7, "From: c@example.org\r\n\r\n") + "K3 OK done\r\n");
    OpenInbox(server);
    std::vector<ImapHeader> headers;
    // The UIDs are asked for out of order but sent as the sorted range 5:7. The results come back
    // in UID order.
    ASSERT_TRUE(imap.FetchHeaders({7, 5, 6}, headers).Done());
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].uid, 5u);
    EXPECT_EQ(headers[1].uid, 7u);
    EXPECT_EQ(headers[1].senders, " c@example.org");
    // The EXPUNGE takes EXISTS from 3 to 2.
    EXPECT_EQ(imap.Mailbox().exists, 2u);
}

// With a batch of 2, the UIDs {1, 2, 4} go as 1:2, then 4. UID 1 gets two different headers, UID 2
// an empty one ("\r\n") and UID 4 NIL, and each is kept but not judged.
TEST_F(ImapTest, HeadersComeInBatchesAndTwoDifferentHeadersForOneUidAreNotJudged) {
    ScriptedServer server;
    Selected(server)
        .Expect("K3 UID FETCH 1:2 (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n")
        .Send(FetchResponse(1, 1, "From: a@x\r\n\r\n") + FetchResponse(1, 1, "From: evil@x\r\n\r\n") +
              FetchResponse(2, 2, "\r\n") + "K3 OK done\r\n")
        .Expect("K4 UID FETCH 4 (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n")
        .Send("* 3 FETCH (UID 4 RFC822.SIZE 9 BODY[HEADER] NIL)\r\nK4 OK done\r\n");
    imap.FetchBatch = 2;
    OpenInbox(server);
    std::vector<ImapHeader> headers;
    ASSERT_TRUE(imap.FetchHeaders({1, 2, 4}, headers).Done());
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].notJudged, "The mail server sent two different headers");
    EXPECT_EQ(headers[1].notJudged, "The mail server sent an empty header");
    EXPECT_EQ(headers[2].notJudged, "The mail server sent no header");
}

TEST_F(ImapTest, HeadersPastTheMemoryBudgetAreNotJudgedAndTheBudgetComesBack) {
    ScriptedServer server;
    Selected(server)
        .Expect("K3 UID FETCH 1:2 (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n")
        .Send(FetchResponse(1, 1, "From: a@x\r\n\r\n") + FetchResponse(2, 2, "From: b@x\r\n\r\n") +
              "K3 OK done\r\n")
        .Expect("K4 LOGOUT\r\n")
        .Send("* BYE\r\nK4 OK\r\n");
    // Room for one: "From: a@x" and its sender " a@x", and 7 bytes more.
    const std::size_t room = HeaderBudget::CostOf(9, 4) + 7;
    imap.Budget = std::make_shared<HeaderBudget>(room);
    OpenInbox(server);
    std::vector<ImapHeader> headers;
    ASSERT_TRUE(imap.FetchHeaders({1, 2}, headers).Done());
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_TRUE(headers[0].notJudged.empty());
    EXPECT_EQ(headers[1].notJudged, HeaderBudget::kNotJudged);
    EXPECT_TRUE(headers[1].header.empty());
    EXPECT_EQ(imap.Budget->Left(), 7u);
    imap.Logout();
    EXPECT_EQ(imap.Budget->Left(), room);
    server.Finish();
}

// A NO to MOVE gives Refused. The session stays up, and the text holds what follows the status
// word.
TEST_F(ImapTest, AMoveAnsweredNoMovesNothingAndTheSessionGoesOn) {
    ScriptedServer server;
    Selected(server)
        .Expect("K3 UID MOVE 5:6 \"Junk\"\r\n")
        .Send("K3 NO [TRYCREATE] Mailbox doesn't exist: Junk\r\n")
        .Expect("K4 LOGOUT\r\n")
        .Send("* BYE\r\nK4 OK\r\n");
    OpenInbox(server);
    std::vector<ImapMoved> moved;
    // The UIDs {6, 5} are sent as the range 5:6.
    const ImapReply reply = imap.MoveMessages({6, 5}, "Junk", moved);
    EXPECT_EQ(reply.outcome, Outcome::Refused);
    EXPECT_EQ(reply.text, "[TRYCREATE] Mailbox doesn't exist: Junk");
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(imap.Connected());
    imap.Logout();
    server.Finish();
}

// COPYUID maps 5:6,9 to 100:102 in order: 5 goes to 100, 6 to 101 and 9 to 102. The store and the
// UID EXPUNGE name exactly the copied set. Results are in UID order, so 9 is last.
TEST_F(ImapTest, WithUidplusOnlyExactlyTheCopiedUidsAreFlaggedAndExpunged) {
    ScriptedServer server;
    Selected(server, "IMAP4rev1 UIDPLUS")
        .Expect("K3 UID COPY 5:6,9 \"Junk\"\r\n")
        .Send("K3 OK [COPYUID 12 5:6,9 100:102] Copied\r\n")
        .Expect("K4 UID STORE 5:6,9 +FLAGS.SILENT (\\Deleted)\r\n")
        .Send("K4 OK Stored\r\n")
        .Expect("K5 UID EXPUNGE 5:6,9\r\n")
        .Send("* 3 EXPUNGE\r\n* 2 EXPUNGE\r\n* 1 EXPUNGE\r\nK5 OK Expunged\r\n");
    OpenInbox(server);
    ASSERT_EQ(imap.MoveWayOffered(), T_Imap::MoveWay::CopyAndExpunge);
    std::vector<ImapMoved> moved;
    ASSERT_TRUE(imap.MoveMessages({9, 5, 6}, "Junk", moved).Done());
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0].targetUid, 100u);
    EXPECT_EQ(moved[2].uid, 9u);
    EXPECT_EQ(moved[2].targetUid, 102u);
    EXPECT_TRUE(moved[2].removed);
    server.Finish();
}

// Without UIDPLUS the message is only flagged \Deleted, never expunged, so it is not removed. No
// COPYUID came back, so the target UID stays 0.
TEST_F(ImapTest, WithoutMoveOrUidplusMessagesAreCopiedAndFlaggedButNeverExpunged) {
    ScriptedServer server;
    Selected(server, "IMAP4rev1")
        .Expect("K3 UID COPY 5 \"Junk\"\r\n")
        .Send("K3 OK Copied\r\n")
        .Expect("K4 UID STORE 5 +FLAGS.SILENT (\\Deleted)\r\n")
        .Send("K4 OK Stored\r\n")
        .Expect("K5 LOGOUT\r\n")
        .Send("* BYE\r\nK5 OK\r\n");
    OpenInbox(server);
    std::vector<ImapMoved> moved;
    ASSERT_TRUE(imap.MoveMessages({5}, "Junk", moved).Done());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FALSE(moved[0].removed);
    EXPECT_EQ(moved[0].targetUid, 0u);
    imap.Logout();
    server.Finish();
}

// The script ends after K3. The moves out of a read-only folder and into the folder itself
// (matched regardless of case), and a name with CR LF, are all refused with no command sent.
TEST_F(ImapTest, NothingIsMovedFromAFolderOpenReadOnlyOrIntoItself) {
    ScriptedServer server;
    server.ImapLogin("joe", "secret", kCaps)
        .Expect("K2 EXAMINE \"INBOX\"\r\n")
        .Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 3] x\r\nK2 OK [READ-ONLY] done\r\n")
        .Expect("K3 SELECT \"INBOX\"\r\n")
        .Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 3] x\r\nK3 OK [READ-WRITE] done\r\n");
    LogIn(server);
    ASSERT_TRUE(imap.Select("INBOX", true).Done());
    EXPECT_TRUE(imap.Mailbox().readOnly);
    std::vector<ImapMoved> moved;
    EXPECT_EQ(imap.MoveMessages({1}, "Junk", moved).outcome, Outcome::Refused);
    ASSERT_TRUE(imap.Select("INBOX", false).Done());
    EXPECT_EQ(imap.MoveMessages({1}, "inbox", moved).outcome, Outcome::Refused);
    EXPECT_EQ(imap.Select("In\r\nbox", false).outcome, Outcome::Refused);
    server.Finish();
}

// Each call lists anew. The first finds "Spam mail" flagged \Junk. The second finds none and
// creates "Junk". The third asks for "Rejets", which the listing sends as a literal, so no CREATE
// follows.
TEST_F(ImapTest, TheJunkFolderIsTheSpecialUseOneElseJunkCreatedWhenMissing) {
    ScriptedServer server;
    server.ImapLogin("joe", "secret", "IMAP4rev1 SPECIAL-USE LIST-EXTENDED")
        .Expect("K2 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n")
        .Send("* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren \\Junk) \".\" \"Spam mail\"\r\n"
              "K2 OK List completed\r\n")
        .Expect("K3 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n")
        .Send("* LIST (\\HasNoChildren) \".\" INBOX\r\nK3 OK List completed\r\n")
        .Expect("K4 CREATE \"Junk\"\r\n")
        .Send("K4 OK Create completed\r\n")
        .Expect("K5 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n")
        .Send("* LIST () \"/\" {6}\r\nRejets\r\nK5 OK done\r\n");
    LogIn(server);
    std::string name;
    ASSERT_TRUE(imap.JunkMailbox("", name).Done());
    EXPECT_EQ(name, "Spam mail");
    ASSERT_TRUE(imap.JunkMailbox("", name).Done());
    EXPECT_EQ(name, "Junk");
    ASSERT_TRUE(imap.JunkMailbox("Rejets", name).Done());
    EXPECT_EQ(name, "Rejets");
    server.Finish();
}

// The greeting names no capabilities, so CAPABILITY is asked as K1 and LOGIN takes K2.
TEST_F(ImapTest, ARefusedLoginLeavesTheClientNotConnectedWithTheServersWords) {
    ScriptedServer server;
    server.Send("* OK ready\r\n")
        .Expect("K1 CAPABILITY\r\n")
        .Send("* CAPABILITY IMAP4rev1\r\nK1 OK done\r\n")
        .Expect("K2 LOGIN \"joe\" \"secret\"\r\n")
        .Send("K2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    LogIn(server);
    EXPECT_FALSE(imap.Connected());
    EXPECT_EQ(imap.LastReply().outcome, Outcome::Refused);
    EXPECT_EQ(imap.LastReply().text, "[AUTHENTICATIONFAILED] Authentication failed.");
    server.Finish();
}

// The password holds bytes outside ASCII, five in all, so it goes as a literal {5}. Its bytes are
// sent only after the "+" continuation. The greeting already named the capabilities, so LOGIN is
// K1.
TEST_F(ImapTest, APasswordNoQuotedStringCarriesGoesAsALiteralOnceAskedFor) {
    imap.Password = "p\xc3\xa4ss";
    ScriptedServer server;
    server.Send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
        .Expect("K1 LOGIN \"joe\" {5}\r\n")
        .Send("+ OK\r\n")
        .Expect("p\xc3\xa4ss\r\n")
        .Send("K1 OK [CAPABILITY IMAP4rev1] Logged in\r\n");
    LogIn(server);
    EXPECT_TRUE(imap.Connected());
    EXPECT_TRUE(imap.LastReply().Done());
    server.Finish();
}

// A BYE greeting gives Refused. A POP3 greeting, a tagged line or silence gives InDoubt. The 300
// ms timeout ends the wait well inside the 1 s stall.
TEST_F(ImapTest, GreetingsOtherThanOkEndTheLoginBeforeLogin) {
    const std::vector<std::pair<std::string, Outcome>> rows = {
        {"* BYE Too many connections\r\n", Outcome::Refused},
        {"+OK POP3 ready\r\n", Outcome::InDoubt},
        {"K1 OK hello\r\n", Outcome::InDoubt},
        {"", Outcome::InDoubt},  // no greeting at all
    };
    for (const auto& [greeting, outcome] : rows) {
        SCOPED_TRACE(greeting);
        ScriptedServer server;
        server.Send(greeting).Stall(milliseconds(1000));
        imap.Timeout = milliseconds(300);
        LogIn(server);
        EXPECT_FALSE(imap.Connected());
        EXPECT_EQ(imap.LastReply().outcome, outcome);
        server.Finish();
    }
}

// LOGINDISABLED in clear makes Login throw ETcpIpError without sending LOGIN.
TEST_F(ImapTest, LoginDisabledIsRespected) {
    ScriptedServer server;
    server.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
    imap.Port = server.Start();
    EXPECT_THROW(imap.Login(), ETcpIpError);
    EXPECT_FALSE(imap.Connected());
    server.Finish();
}

// Members are built in declaration order: the folder holds the CA, the CA issues the server
// identity, and the client trusts only that CA.
class ImapTlsTest : public ImapTest {
protected:
    void SetUp() override {
        ImapTest::SetUp();
        imap.Security = ConnectionSecurity::StartTls;
    }
    test::TempFolder folder;
    test::TestCa ca{folder.Path(), "imap"};
    test::TlsIdentity identity = ca.Issue("server", test::CertificateTraits{});
    test::TrustOnly trust{ca.CertFile()};
};

// The capabilities from the clear greeting are dropped after STARTTLS and asked again as K2. After
// login they are asked again as K4, so MOVE is learnt and STARTTLS is gone.
TEST_F(ImapTlsTest, CapabilitiesLearntInClearAreAskedAgainOverTls) {
    ScriptedServer server;
    server.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n")
        .Expect("K1 STARTTLS\r\n")
        .Send("K1 OK Begin TLS negotiation now.\r\n")
        .StartTls(identity)
        .Expect("K2 CAPABILITY\r\n")
        .Send("* CAPABILITY IMAP4rev1 IDLE\r\nK2 OK done\r\n")
        .Expect("K3 LOGIN \"joe\" \"secret\"\r\n")
        .Send("K3 OK Logged in\r\n")
        .Expect("K4 CAPABILITY\r\n")
        .Send("* CAPABILITY IMAP4rev1 IDLE MOVE\r\nK4 OK done\r\n");
    LogIn(server);
    EXPECT_TRUE(imap.Connected()) << imap.LastReply().reason;
    EXPECT_TRUE(imap.Encrypted());
    EXPECT_TRUE(imap.HasCapability("MOVE"));
    EXPECT_FALSE(imap.HasCapability("STARTTLS"));
    server.Finish();
}

TEST_F(ImapTlsTest, NoLoginLeavesUnlessTlsIsUp) {
    struct Row {
        const char* name;
        std::string greeting;
        std::string answer;  // to K1 STARTTLS; empty: none is asked for
    };
    const std::vector<Row> rows = {
        {"STARTTLS not offered", "* OK [CAPABILITY IMAP4rev1] ready\r\n", ""},
        {"PREAUTH before STARTTLS", "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n", ""},
        {"STARTTLS refused", "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n", "K1 NO not now\r\n"},
        {"response injection", "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
         "K1 OK Begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN]\r\n"},
    };
    // In every row Login must throw, and LOGIN must never reach the server. In the injection row
    // an untagged line comes in clear right after the OK to STARTTLS.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.Send(row.greeting);
        if (!row.answer.empty()) server.Expect("K1 STARTTLS\r\n").Send(row.answer);
        imap.Port = server.Start();
        EXPECT_THROW(imap.Login(), ETcpIpError);
        EXPECT_FALSE(imap.Connected());
        server.Finish();
        EXPECT_EQ(server.Received().find("LOGIN"), std::string::npos);
    }
}

TEST_F(ImapTlsTest, OnPort993OnlyATrustedOrPinnedCertificateGetsTheLogin) {
    const test::TlsIdentity stranger = test::SelfSigned(folder.Path(), "stranger", test::CertificateTraits{});
    imap.Security = ConnectionSecurity::Tls;
    {
        ScriptedServer server;
        server.StartTls(stranger, {.clientRefuses = true});
        imap.Port = server.Start();
        EXPECT_THROW(imap.Login(), ETcpIpError);
        server.Finish();
        EXPECT_EQ(server.Received().find("LOGIN"), std::string::npos);
    }
    ScriptedServer server;
    server.StartTls(stranger).ImapLogin("joe", "secret", kCaps);
    // Pinning the stranger's fingerprint lets the same certificate through.
    imap.PinnedFingerprint = stranger.fingerprint;
    imap.Port = server.Start();
    imap.Login();
    EXPECT_TRUE(imap.Connected()) << imap.LastReply().reason;
    server.Finish();
}

class ImapIdleTest : public ImapTest {
protected:
    void SetUp() override {
        ImapTest::SetUp();
        // A 20 ms slice makes the idle loop check its clock, stop signal and socket often.
        imap.IdleSlice = milliseconds(20);
    }
};

TEST_F(ImapIdleTest, IdleIsRenewedOnTheInjectedClock) {
    // Each look at the clock moves it on ten minutes.
    auto now = std::chrono::steady_clock::time_point();
    // The clock moves only when it is read, so the renewal comes from reads and not from waiting.
    // The untagged OK during the idle does not end it.
    imap.Clock = [&now] { return now += std::chrono::minutes(10); };
    ScriptedServer server;
    Selected(server)
        .Expect("K3 IDLE\r\n")
        .Send("+ idling\r\n* OK Still here\r\n")
        .Expect("DONE\r\n")
        .Send("K3 OK Idle completed\r\n");
    OpenInbox(server);
    T_Imap::IdleEnd end{};
    ASSERT_TRUE(imap.Idle(end).Done());
    EXPECT_EQ(end, T_Imap::IdleEnd::Renewal);
    // 28 minutes: the third look after the start.
    EXPECT_EQ(now - std::chrono::steady_clock::time_point(), std::chrono::minutes(40));
    server.Finish();
}

TEST_F(ImapIdleTest, ANewMessageEndsTheIdleWithDone) {
    ScriptedServer server;
    Selected(server)
        .Expect("K3 IDLE\r\n")
        .Send("+ idling\r\n")
        .Stall(milliseconds(200))
        .Send("* 2 EXPUNGE\r\n* 3 EXISTS\r\n")
        .Expect("DONE\r\n")
        .Send("K3 OK Idle completed\r\n");
    OpenInbox(server);
    T_Imap::IdleEnd end{};
    ASSERT_TRUE(imap.Idle(end).Done());
    EXPECT_EQ(end, T_Imap::IdleEnd::NewMail);
    EXPECT_EQ(imap.Mailbox().exists, 3u);
    server.Finish();
}

TEST_F(ImapIdleTest, AStopEndsTheIdleAtOnceWithNothingMoreSent) {
    ScriptedServer server;
    Selected(server).Expect("K3 IDLE\r\n").Send("+ idling\r\n").Stall(milliseconds(3000));
    imap.Stop = std::make_shared<StopSignal>();
    OpenInbox(server);
    // The thread holds its own copy of the shared stop signal and triggers it 200 ms in.
    std::thread stopper([stop = imap.Stop] {
        std::this_thread::sleep_for(milliseconds(200));
        stop->Trigger();
    });
    const auto start = std::chrono::steady_clock::now();
    T_Imap::IdleEnd end{};
    // A stop gives InDoubt with the end Stopped, within 1 s, and sends no DONE.
    EXPECT_EQ(imap.Idle(end).outcome, Outcome::InDoubt);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
    EXPECT_EQ(end, T_Imap::IdleEnd::Stopped);
    imap.Logout();
    server.Finish();
}

TEST_F(ImapIdleTest, TheRunsTimeBoundEndsAnIdleToo) {
    ScriptedServer server;
    Selected(server).Expect("K3 IDLE\r\n").Send("+ idling\r\n").Stall(milliseconds(3000));
    OpenInbox(server);
    // The run deadline falls 200 ms in, well before the 3 s stall ends.
    imap.RunDeadline = std::chrono::steady_clock::now() + milliseconds(200);
    T_Imap::IdleEnd end{};
    const ImapReply reply = imap.Idle(end);
    EXPECT_EQ(reply.outcome, Outcome::InDoubt);
    EXPECT_EQ(reply.reason, "Run time limit reached");
    EXPECT_EQ(end, T_Imap::IdleEnd::Stopped);
    server.Finish();
}

TEST_F(ImapIdleTest, IdleIsNotSentToAServerWithoutIt) {
    ScriptedServer server;
    Selected(server, "IMAP4rev1");
    OpenInbox(server);
    T_Imap::IdleEnd end{};
    // Without the IDLE capability the idle is refused, and no IDLE command is sent.
    EXPECT_EQ(imap.Idle(end).outcome, Outcome::Refused);
    server.Finish();
}

}  // namespace
}  // namespace kestrova
