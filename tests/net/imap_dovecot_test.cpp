// SPDX-License-Identifier: GPL-3.0-or-later
// The IMAP client against a real Dovecot server on loopback, over TLS with
// the test CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/imap.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/test_certs.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::DovecotServer;

std::string Numbered(int i) {
    return "From: sender" + std::to_string(i) + "@example.org\nSubject: message " + std::to_string(i) +
           "\n\nHello.\n";
}

// The port is the implicit-TLS one for Tls and the plain one otherwise, StartTls included. The
// user name and password come from the server.
void Prepare(T_Imap& imap, const DovecotServer& server, ConnectionSecurity security) {
    imap.Hostname = "127.0.0.1";
    imap.Security = security;
    imap.Port = security == ConnectionSecurity::Tls ? server.imapsPort() : server.imapPort();
    imap.UserName = server.user();
    imap.Password = server.password();
    imap.Timeout = std::chrono::seconds(10);
}

// Logged in over TLS with INBOX open for changes.
void OpenInbox(T_Imap& imap, const DovecotServer& server) {
    // The mailbox is opened with false, so not read-only. Moves and flag changes need this.
    Prepare(imap, server, ConnectionSecurity::Tls);
    imap.Login();
    ASSERT_TRUE(imap.Connected()) << imap.LastReply().text << imap.LastReply().reason;
    ASSERT_TRUE(imap.Select("INBOX", false).Done());
}

// Selects read-only and returns the EXISTS count. The mailbox stays selected afterwards, so a
// caller that goes on to move must select INBOX again.
std::size_t CountIn(T_Imap& imap, const std::string& mailbox) {
    EXPECT_TRUE(imap.Select(mailbox, true).Done());
    return imap.Mailbox().exists;
}

// One server for the suite: Dovecot takes about a second to stop.
class ImapDovecot : public ::testing::Test {
protected:
    // Made once for the whole suite and freed after it. SetUp empties the mailbox, so each test
    // starts with no messages.
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->clearMailbox(); }

    static std::unique_ptr<DovecotServer> server_;
    // Built per test from the suite's server, which SetUpTestSuite has already made, so the client
    // trusts that server's CA for the test's lifetime.
    std::unique_ptr<test::TrustOnly> trust_ = std::make_unique<test::TrustOnly>(server_->caFile());
};

std::unique_ptr<DovecotServer> ImapDovecot::server_;

TEST_F(ImapDovecot, HeadersAreFetchedByUidWithoutMarkingAnythingRead) {
    for (int i = 1; i <= 3; ++i) server_->addMessage(Numbered(i));
    T_Imap imap;
    OpenInbox(imap, *server_);
    EXPECT_TRUE(imap.Encrypted());
    const ImapMailboxState first = imap.Mailbox();
    EXPECT_NE(first.uidValidity, 0u);
    EXPECT_EQ(first.exists, 3u);
    EXPECT_FALSE(first.readOnly);

    std::vector<std::uint32_t> uids;
    ASSERT_TRUE(imap.ListUids(1, uids).Done());
    ASSERT_EQ(uids.size(), 3u);
    // UIDNEXT is one past the highest listed UID.
    EXPECT_EQ(first.uidNext, uids.back() + 1);
    // With a batch of 2, the three UIDs need two fetches, so the split into batches is exercised.
    imap.FetchBatch = 2;
    std::vector<ImapHeader> headers;
    ASSERT_TRUE(imap.FetchHeaders(uids, headers).Done());
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[2].uid, uids[2]);
    EXPECT_EQ(headers[2].subject, "message 3");
    EXPECT_EQ(headers[2].header, "From: sender3@example.org\nSubject: message 3");
    // Numbered(3) has four LF line ends, and the server counts each one as CR LF, which adds four
    // bytes.
    EXPECT_EQ(headers[2].size, Numbered(3).size() + 4);  // counted with CR LF
    imap.Logout();
    // No flag string holds 'S', so fetching the headers marked no message seen.
    for (const std::string& flags : server_->messageFlags()) EXPECT_EQ(flags.find('S'), std::string::npos);

    // A later session sees the same UIDs, and only new mail past them.
    server_->addMessage(Numbered(4));
    T_Imap again;
    OpenInbox(again, *server_);
    EXPECT_EQ(again.Mailbox().uidValidity, first.uidValidity);
    std::vector<std::uint32_t> fresh;
    // Listing from the earlier uidNext yields only the new message, and its UID equals the uidNext
    // predicted by the first session.
    ASSERT_TRUE(again.ListUids(first.uidNext, fresh).Done());
    EXPECT_EQ(fresh, std::vector<std::uint32_t>{first.uidNext});
    again.Logout();
}

TEST_F(ImapDovecot, StartTlsLogsInAndAWrongPasswordIsRefusedWithTheServersWords) {
    T_Imap imap;
    // StartTls goes through the plain port, and the client must end up encrypted before it logs
    // in.
    Prepare(imap, *server_, ConnectionSecurity::StartTls);
    imap.Login();
    ASSERT_TRUE(imap.Connected()) << imap.LastReply().reason;
    EXPECT_TRUE(imap.Encrypted());
    EXPECT_TRUE(imap.HasCapability("IDLE"));
    imap.Logout();

    T_Imap wrong;
    Prepare(wrong, *server_, ConnectionSecurity::Tls);
    wrong.Password = "not-the-password";
    wrong.Login();
    EXPECT_FALSE(wrong.Connected());
    EXPECT_EQ(wrong.LastReply().outcome, ImapReply::Outcome::Refused);
    // The refusal keeps the server's own text, here with its response code.
    EXPECT_NE(wrong.LastReply().text.find("AUTHENTICATIONFAILED"), std::string::npos) << wrong.LastReply().text;
}

TEST_F(ImapDovecot, RejectedMessagesMoveToTheSpecialUseJunkFolder) {
    for (int i = 1; i <= 3; ++i) server_->addMessage(Numbered(i));
    T_Imap imap;
    OpenInbox(imap, *server_);
    // This server offers MOVE, so a single MOVE command does the move.
    ASSERT_EQ(imap.MoveWayOffered(), T_Imap::MoveWay::Move);
    std::vector<std::uint32_t> uids;
    ASSERT_TRUE(imap.ListUids(1, uids).Done());
    ASSERT_EQ(uids.size(), 3u);
    std::string junk;
    // An empty name asks for the special-use junk folder, which on this server is "Spam".
    ASSERT_TRUE(imap.JunkMailbox("", junk).Done());
    EXPECT_EQ(junk, "Spam");
    // CountIn leaves the junk folder selected, so INBOX is selected again for changes before the
    // move.
    const std::size_t before = CountIn(imap, junk);
    ASSERT_TRUE(imap.Select("INBOX", false).Done());
    std::vector<ImapMoved> moved;
    // Messages 1 and 3 go and only message 2 stays. Each moved message gets its own UID in the
    // target.
    ASSERT_TRUE(imap.MoveMessages({uids[0], uids[2]}, junk, moved).Done());
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_TRUE(moved[0].removed);
    EXPECT_NE(moved[0].targetUid, 0u);
    EXPECT_NE(moved[1].targetUid, moved[0].targetUid);
    EXPECT_EQ(server_->messageSubjects(), std::vector<std::string>{"message 2"});
    EXPECT_EQ(CountIn(imap, junk), before + 2);

    // A folder that is named but missing is made.
    std::string named;
    // A name that does not exist yet is created, so the count finds it empty.
    ASSERT_TRUE(imap.JunkMailbox("Rejected", named).Done());
    EXPECT_EQ(CountIn(imap, "Rejected"), 0u);
    imap.Logout();
}

// A second thread delivers a message 300 ms in. The idle must end with NewMail within 5 s, well
// before the 20 s renewal.
TEST_F(ImapDovecot, AnIdlingSessionHearsOfANewMessageAtOnce) {
    T_Imap imap;
    OpenInbox(imap, *server_);
    imap.IdleRenewal = std::chrono::seconds(20);
    std::thread deliver([] {
        std::this_thread::sleep_for(milliseconds(300));
        server_->addMessage(Numbered(1));
    });
    const auto start = std::chrono::steady_clock::now();
    T_Imap::IdleEnd end{};
    const ImapReply reply = imap.Idle(end);
    deliver.join();
    EXPECT_TRUE(reply.Done()) << reply.reason;
    EXPECT_EQ(end, T_Imap::IdleEnd::NewMail);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(imap.Mailbox().exists, 1u);
    imap.Logout();
}

// Servers that offer less: the client takes the way they allow.
TEST(ImapDovecotWays, WithoutMoveUidplusCopiesAndExpungesAndWithoutEitherOnlyFlags) {
    struct Row {
        std::string capability;
        T_Imap::MoveWay way;
        // This is the flag string the test expects on the message left in INBOX. It is empty when
        // the message went away.
        std::string flagsLeft;  // of the message left in INBOX; none when it went
    };
    const std::vector<Row> rows = {
        {"IMAP4rev1 IDLE UIDPLUS", T_Imap::MoveWay::CopyAndExpunge, ""},
        {"IMAP4rev1 IDLE", T_Imap::MoveWay::CopyAndFlag, "T"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.capability);
        // Each row has its own server with the given capability list, and its own trust of that
        // server's CA.
        DovecotServer server(row.capability);
        test::TrustOnly trust(server.caFile());
        server.addMessages({Numbered(1), Numbered(2)});
        T_Imap imap;
        OpenInbox(imap, server);
        ASSERT_EQ(imap.MoveWayOffered(), row.way);
        std::vector<std::uint32_t> uids;
        ASSERT_TRUE(imap.ListUids(1, uids).Done());
        ASSERT_EQ(uids.size(), 2u);
        std::vector<ImapMoved> moved;
        ASSERT_TRUE(imap.MoveMessages({uids[1]}, "Spam", moved).Done());
        ASSERT_EQ(moved.size(), 1u);
        // The move counts as removed only when nothing of the message is left in INBOX.
        EXPECT_EQ(moved[0].removed, row.flagsLeft.empty());
        if (row.way == T_Imap::MoveWay::CopyAndExpunge) {
            EXPECT_NE(moved[0].targetUid, 0u);
        }
        EXPECT_EQ(CountIn(imap, "Spam"), 1u);
        imap.Logout();
        // The other message is never touched.
        const std::vector<std::string> flags = server.messageFlags();
        // With copy-and-expunge only message 1 remains. With copy-and-flag both remain, the second
        // carrying the row's flag string.
        ASSERT_EQ(flags.size(), row.flagsLeft.empty() ? 1u : 2u);
        EXPECT_EQ(flags[0], "");
        if (!row.flagsLeft.empty()) {
            EXPECT_EQ(flags[1], row.flagsLeft);
        }
    }
}

}  // namespace
}  // namespace kestrova
