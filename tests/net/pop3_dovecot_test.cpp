// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client against a real Dovecot server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "tests/support/dovecot_server.h"

namespace kestrova {
namespace {

using test::DovecotServer;

std::string Mail(const std::string& headers, const std::string& body = "Hello.\n") {
    return headers + "\n" + body;
}

std::string Numbered(int i) {
    return Mail("From: sender" + std::to_string(i) + "@example.org\nSubject: message " + std::to_string(i) + "\n");
}

// One server for the suite: Dovecot takes about a second to stop.
class Pop3Dovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { server_->clearMailbox(); }

    static void Prepare(T_Pop3& pop, const std::string& password) {
        pop.Hostname = "127.0.0.1";
        pop.Port = server_->port();
        pop.UserName = server_->user();
        pop.Password = password;
        pop.Timeout = std::chrono::seconds(10);
    }
    static void Prepare(T_Pop3& pop) { Prepare(pop, server_->password()); }

    static std::unique_ptr<DovecotServer> server_;
};

std::unique_ptr<DovecotServer> Pop3Dovecot::server_;

TEST_F(Pop3Dovecot, LoginListsEveryMessageInOrder) {
    for (int i = 1; i <= 3; ++i) server_->addMessage(Numbered(i));
    T_Pop3 pop;
    Prepare(pop);
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    ASSERT_EQ(pop.Messages().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pop.Messages()[i].number, static_cast<std::int32_t>(i + 1));
        // The server counts CR LF line ends.
        EXPECT_EQ(pop.Messages()[i].size, static_cast<std::int32_t>(Numbered(static_cast<int>(i) + 1).size() + 4));
    }
    pop.GetHeaders();
    ASSERT_EQ(pop.Lines().size(), 3u);
    EXPECT_EQ(pop.Lines()[2], " sender3@example.org\a\amessage 3");
    pop.Logout();
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(pop.Messages().empty());
}

TEST_F(Pop3Dovecot, EmptyMailboxGivesNoRecordsAndNoLines) {
    T_Pop3 pop;
    Prepare(pop);
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    EXPECT_TRUE(pop.Messages().empty());
    pop.GetHeaders();
    EXPECT_TRUE(pop.Lines().empty());
    pop.Logout();
}

TEST_F(Pop3Dovecot, HeaderLinesOfRealMessages) {
    struct Case {
        const char* name;
        std::string raw;
        std::string headerLine;
    };
    const std::vector<Case> cases = {
        {"all six fields",
         Mail("From: Ann <ann@example.org>\nReply-To: list-owner@example.org\nTo: me@example.net\n"
              "Cc: cc1@example.net\nSender: bounces@lists.example.com\nSubject: Weekly report\n"
              "Date: Sat, 12 Dec 2026 10:00:00 +0000\n"),
         " Ann <ann@example.org> list-owner@example.org\a me@example.net cc1@example.net "
         "bounces@lists.example.com\aWeekly report"},
        {"two Cc lines, no subject",
         Mail("From: bob@example.org\nCc: one@example.net\nCc: two@example.net\n"),
         " bob@example.org\a one@example.net two@example.net\a<no subject>"},
        {"case rules: FROM and to ignored, REPLY-TO, CC, SENDER taken",
         Mail("FROM: upper@example.org\nto: lower@example.net\nREPLY-TO: rt@example.org\n"
              "CC: cc@example.net\nSENDER: s@example.com\nSubject: cases\n"),
         " rt@example.org\a cc@example.net s@example.com\acases"},
        {"folded subject keeps its first line only",
         Mail("From: f@example.org\nSubject: first part\n second part\n"),
         " f@example.org\a\afirst part"},
        {"no address fields",
         Mail("Subject: lonely\n"),
         "\a\alonely"},
        {"first body line counts as a header line",
         Mail("Subject: body sender\n", "From: in-body@example.org\nsecond body line\n"),
         " in-body@example.org\a\abody sender"},
    };
    for (const Case& c : cases) server_->addMessage(c.raw);

    T_Pop3 pop;
    Prepare(pop);
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    pop.GetHeaders();
    ASSERT_EQ(pop.Lines().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(pop.Lines()[i], cases[i].headerLine) << cases[i].name;
    pop.Logout();
}

TEST_F(Pop3Dovecot, DeleteThenQuitRemovesExactlyThoseMessages) {
    for (int i = 1; i <= 5; ++i) server_->addMessage(Numbered(i));
    T_Pop3 pop;
    Prepare(pop);
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    pop.DeleteMessage(2);
    pop.DeleteMessage(5);
    EXPECT_TRUE(pop.Connected());
    pop.Logout();
    EXPECT_EQ(server_->messageSubjects(), (std::vector<std::string>{"message 1", "message 3", "message 4"}));
}

TEST_F(Pop3Dovecot, SessionEndingWithoutQuitDeletesNothing) {
    struct Case {
        const char* name;
        void (*end)(T_Pop3&);
    };
    const std::vector<Case> cases = {
        // The socket closes without QUIT, as when a session is dropped.
        {"dropped connection", [](T_Pop3& pop) { pop.T_TcpIp::Logout(); }},
        // A refused DELE puts the session in doubt: Logout then sends no QUIT.
        {"refused DELE", [](T_Pop3& pop) {
             pop.DeleteMessage(99);
             EXPECT_FALSE(pop.Connected());
             pop.Logout();
         }},
    };
    for (const Case& c : cases) {
        server_->clearMailbox();
        for (int i = 1; i <= 3; ++i) server_->addMessage(Numbered(i));
        T_Pop3 pop;
        Prepare(pop);
        pop.Login();
        ASSERT_TRUE(pop.Connected()) << c.name;
        pop.DeleteMessage(1);
        pop.DeleteMessage(3);
        c.end(pop);

        // The server's own view, in a new session, and the maildir agree.
        T_Pop3 again;
        Prepare(again);
        again.Login();
        ASSERT_TRUE(again.Connected()) << c.name;
        EXPECT_EQ(again.Messages().size(), 3u) << c.name;
        again.Logout();
        EXPECT_EQ(server_->messageCount(), 3u) << c.name;
    }
}

TEST_F(Pop3Dovecot, RefusedLoginLeavesNotConnected) {
    server_->addMessage(Numbered(1));
    struct Case {
        const char* name;
        std::string user;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"wrong password", server_->user(), server_->password() + "x"},
        {"unknown user", "nobody-here", server_->password()},
        {"empty password", server_->user(), ""},
    };
    for (const Case& c : cases) {
        T_Pop3 pop;
        Prepare(pop, c.password);
        pop.UserName = c.user;
        pop.Login();
        EXPECT_FALSE(pop.Connected()) << c.name;
        EXPECT_TRUE(pop.Messages().empty()) << c.name;
        pop.Logout();
    }
    EXPECT_EQ(server_->messageCount(), 1u);
}

TEST_F(Pop3Dovecot, EveryConnectionSecurityModeReadsAndDeletesExactlyTheAskedMessages) {
    struct Row {
        const char* name;
        ConnectionSecurity mode;
        std::string host;
        bool tlsPort;
        std::string pin;
    };
    const std::vector<Row> rows = {
        {"TLS from the first byte, by name", ConnectionSecurity::Tls, "localhost", true, ""},
        {"TLS from the first byte, by address", ConnectionSecurity::Tls, "127.0.0.1", true, ""},
        {"STLS", ConnectionSecurity::StartTls, "localhost", false, ""},
        {"STLS with the certificate pinned", ConnectionSecurity::StartTls, "localhost", false,
         server_->certificateFingerprint()},
        {"plain", ConnectionSecurity::None, "127.0.0.1", false, ""},
    };
    const test::TrustOnly trust(server_->caFile());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server_->clearMailbox();
        for (int i = 1; i <= 4; ++i) server_->addMessage(Numbered(i));
        T_Pop3 pop;
        Prepare(pop);
        pop.Hostname = row.host;
        pop.Security = row.mode;
        pop.PinnedFingerprint = row.pin;
        if (row.tlsPort) pop.Port = server_->pop3sPort();
        pop.Login();
        ASSERT_TRUE(pop.Connected()) << pop.LastReplyText();
        EXPECT_EQ(pop.Encrypted(), row.mode != ConnectionSecurity::None);
        pop.GetHeaders();
        ASSERT_EQ(pop.Lines().size(), 4u);
        EXPECT_EQ(pop.Lines()[1], " sender2@example.org\a\amessage 2");
        pop.DeleteMessage(1);
        pop.DeleteMessage(3);
        pop.Logout();
        EXPECT_TRUE(pop.LastReplyPositive());
        EXPECT_EQ(server_->messageSubjects(), (std::vector<std::string>{"message 2", "message 4"}));
    }
}

TEST_F(Pop3Dovecot, RefusedLoginOverTlsKeepsTheServersReply) {
    const test::TrustOnly trust(server_->caFile());
    T_Pop3 pop;
    Prepare(pop, server_->password() + "x");
    pop.Hostname = "localhost";
    pop.Security = ConnectionSecurity::StartTls;
    pop.Login();
    EXPECT_FALSE(pop.Connected());
    EXPECT_TRUE(pop.LastReplyText().starts_with("-ERR [AUTH]")) << pop.LastReplyText();
    pop.Logout();
}

TEST_F(Pop3Dovecot, UntrustedServerCertificateIsRefused) {
    // A trust store that does not hold the test CA.
    const test::TrustOnly trust("/nonexistent");
    server_->addMessage(Numbered(1));
    T_Pop3 pop;
    Prepare(pop);
    pop.Hostname = "localhost";
    pop.Port = server_->pop3sPort();
    pop.Security = ConnectionSecurity::Tls;
    try {
        pop.Login();
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const ETcpIpError& e) {
        EXPECT_NE(std::string(e.what()).find("not trusted"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(pop.Connected());
    pop.Logout();
    EXPECT_EQ(server_->messageCount(), 1u);
}

// Many commands in flight against a real server: the same headers as one at
// a time, and exactly the asked-for deletions.
TEST_F(Pop3Dovecot, PipelinedSessionReadsDeletesAndRetrievesLikeOneAtATime) {
    constexpr int kMessages = 200;
    for (int i = 1; i <= kMessages; ++i) server_->addMessage(Numbered(i));
    T_Pop3 pop;
    Prepare(pop);
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    pop.Capa();
    ASSERT_TRUE(pop.HasCapability("PIPELINING"));
    pop.ListUidls();
    pop.GetHeaders();
    ASSERT_EQ(pop.Lines().size(), static_cast<std::size_t>(kMessages));
    std::vector<std::int32_t> even;
    for (int i = 1; i <= kMessages; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(pop.Lines()[static_cast<std::size_t>(i - 1)], " sender" + n + "@example.org\a\amessage " + n);
        EXPECT_FALSE(pop.Messages()[static_cast<std::size_t>(i - 1)].uidl.empty());
        if (i % 2 == 0) even.push_back(i);
    }
    std::vector<std::string> body;
    const t_reply& first = pop.Messages()[0];
    EXPECT_EQ(pop.RetrieveTo(first.number, first.size, [&](std::string_view line) {
        body.emplace_back(line);
        return true;
    }),
              RetrieveResult::Stored);
    EXPECT_EQ(body, (std::vector<std::string>{"From: sender1@example.org", "Subject: message 1", "", "Hello."}));
    EXPECT_EQ(pop.DeleteMessages(even), even.size());
    EXPECT_FALSE(pop.InDoubt());
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    EXPECT_FALSE(pop.LastRunPipelinedFailed());
    EXPECT_EQ(server_->messageCount(), static_cast<std::size_t>(kMessages / 2));
}

}  // namespace
}  // namespace kestrova
