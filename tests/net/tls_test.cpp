// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client over TLS against a scripted server that speaks TLS with
// certificates made for each run: the three modes, the certificate checks,
// the pin, and the servers and meddlers that must never see the login.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "net/tls.h"
#include "tests/net/trace_recorder.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certs.h"

namespace kestrova {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using test::CertificateTraits;
using test::ScriptedServer;
using test::TlsIdentity;
using test::TlsServerOptions;
using test::Traced;

// Options for servers whose TLS session the client must turn down; `tlsFirst` uses them by
// default, and the STLS refusal rows pass them to `UpgradedWith`.
constexpr TlsServerOptions kRefused{.clientRefuses = true};

CertificateTraits Named(std::vector<std::string> names, std::vector<std::string> addresses = {}) {
    CertificateTraits traits;
    traits.names = std::move(names);
    traits.addresses = std::move(addresses);
    return traits;
}

// The validity window is given in hours relative to now, negative meaning past. For example,
// `expired` runs from -720 h to -24 h, so it ran out a day ago, and `notYetValid` starts 24 h from
// now.
CertificateTraits Dated(hours from, hours until) {
    CertificateTraits traits;
    traits.validFrom = from;
    traits.validUntil = until;
    return traits;
}

// Certificates for the whole suite: making keys takes a moment.
struct Certificates {
    // `folder` is declared first because members are built in declaration order, and both CAs and
    // every self-signed identity write into `folder.Path()`.
    test::TempFolder folder;
    // Only this CA's certificate file is trusted through `TrustOnly`; anything `stranger` issues
    // chains to an issuer the client does not know.
    test::TestCa trusted{folder.Path(), "trusted"};
    test::TestCa stranger{folder.Path(), "stranger"};
    TlsIdentity good = trusted.Issue("good", CertificateTraits{});
    TlsIdentity expired = trusted.Issue("expired", Dated(hours(-24 * 30), hours(-24)));
    TlsIdentity notYetValid = trusted.Issue("not-yet-valid", Dated(hours(24), hours(24 * 30)));
    TlsIdentity otherName = trusted.Issue("other-name", Named({"mail.example.org"}));
    TlsIdentity nameOnly = trusted.Issue("name-only", Named({"localhost"}));
    TlsIdentity untrusted = stranger.Issue("untrusted", CertificateTraits{});
    // Issued by no CA, so it can only be accepted through a matching pin.
    TlsIdentity selfSigned = test::SelfSigned(folder.Path(), "self-signed", CertificateTraits{});
    TlsIdentity selfSignedExpired =
        test::SelfSigned(folder.Path(), "self-signed-expired", Dated(hours(-24 * 30), hours(-24)));
};

// "+OK" greeting, then CAPA answered with these capability lines.
ScriptedServer& CapaAnswered(ScriptedServer& server, const std::string& capabilities) {
    // Each capability in `capabilities` must end in CRLF; the closing ".\r\n" ends the multi-line
    // CAPA answer. For example, "USER\r\nSTLS\r\n" offers both.
    return server.Send("+OK ready\r\n").Expect("CAPA\r\n").Send("+OK\r\n" + capabilities + ".\r\n");
}

// Greeting, CAPA offering STLS, STLS accepted, handshake with identity.
ScriptedServer& UpgradedWith(ScriptedServer& server, const TlsIdentity& identity, TlsServerOptions options = {}) {
    // The server answers STLS with +OK and only then starts the handshake. `options` is forwarded
    // so refusal rows can pass `kRefused`.
    return CapaAnswered(server, "USER\r\nSTLS\r\n")
        .Expect("STLS\r\n")
        .Send("+OK Begin TLS\r\n")
        .StartTls(identity, options);
}

class TlsTest : public ::testing::Test {
protected:
    // Certificates are made once and shared by every test, since making keys is slow; each test
    // reads them through `Certs()`.
    static void SetUpTestSuite() { certs_ = std::make_unique<Certificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }

    // Gives every test the same host, login, timeouts and trace capture; `Security` and `Port` are
    // left for each test to set.
    void SetUp() override {
        pop.Hostname = "localhost";
        pop.UserName = "joe";
        pop.Password = "secret";
        pop.Timeout = milliseconds(2000);
        pop.AnswerTimeLimit = milliseconds(4000);
        // Every trace the client emits lands in `recorder`, which later checks use to find the
        // password or the command sequence.
        pop.OnTrace = recorder.Proc();
    }

    // Login must fail with an ETcpIpError holding every one of the texts,
    // with the connection closed and nothing of the user's sent.
    void ExpectRefused(ScriptedServer& server, const std::vector<std::string>& texts) {
        // `Start` returns the port the scripted server listens on, so the script must already be
        // queued when this is called.
        pop.Port = server.Start();
        // If `Login` returns without raising, this text stays in place, so every text search fails
        // and the failure message shows it.
        std::string error = "(nothing raised)";
        try {
            pop.Login();
        } catch (const ETcpIpError& e) {
            error = e.what();
        }
        // Each expected text only has to appear somewhere in the message, not match it whole.
        for (const std::string& text : texts) EXPECT_NE(error.find(text), std::string::npos) << error;
        EXPECT_FALSE(pop.Connected());
        // A socket of -1 shows the connection was actually closed, not just marked disconnected.
        EXPECT_EQ(pop.Socket(), -1);
        // `Logout` on a client left unconnected by a refusal must not raise, or the test fails
        // here.
        pop.Logout();
        // `Finish` comes before `Received` so that everything the client sent is counted.
        server.Finish();
        const std::string received = server.Received();
        // The user name command, the password command and the password itself must all be absent;
        // a refusal after any of them would count as a leak.
        EXPECT_EQ(received.find("USER"), std::string::npos) << received;
        EXPECT_EQ(received.find("PASS"), std::string::npos) << received;
        EXPECT_EQ(received.find("secret"), std::string::npos) << received;
    }

    static const Certificates& Certs() { return *certs_; }

    // Only the test CA is trusted, whatever the machine trusts.
    test::TrustOnly trust{certs_->trusted.CertFile()};
    // The shared client; the tests that run several rows with a fresh server each make their own
    // `T_Pop3` where a clean client is needed per row.
    T_Pop3 pop;
    test::TraceRecorder recorder;
    static std::unique_ptr<Certificates> certs_;
};

// The single definition of the static pointer shared by all tests in the suite.
std::unique_ptr<Certificates> TlsTest::certs_;

// TLS starts before the greeting, so the greeting, login, header fetch, delete and quit all travel
// encrypted.
TEST_F(TlsTest, TlsFromTheFirstByteCarriesTheWholeSession) {
    ScriptedServer server;
    // The script fixes the order: TOP 2 is expected before TOP 1, then DELE 2, then QUIT.
    server.StartTls(Certs().good)
        .Pop3Login("joe", "secret", "1 120\r\n2 300\r\n")
        .Expect("TOP 2 1\r\n")
        .Send("+OK\r\nFrom: b@x\r\n.\r\n")
        .Expect("TOP 1 1\r\n")
        .Send("+OK\r\nFrom: a@x\r\n.\r\n")
        .Expect("DELE 2\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK bye\r\n");
    pop.Security = ConnectionSecurity::Tls;
    pop.Port = server.Start();
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    EXPECT_TRUE(pop.Encrypted());
    pop.GetHeaders();
    // The lines come back in the order a@x then b@x, although the script serves them in the order
    // b then a.
    EXPECT_EQ(pop.Lines(), (std::vector<std::string>{" a@x\a\a<no subject>", " b@x\a\a<no subject>"}));
    pop.DeleteMessage(2);
    pop.Logout();
    EXPECT_TRUE(pop.LastReplyPositive());
    server.Finish();
    // No trace text at any level may contain the password.
    for (const Traced& trace : recorder.traces) EXPECT_EQ(trace.text.find("secret"), std::string::npos) << trace.text;
}

// The client learns capabilities in clear, upgrades, and then logs in without sending a second
// CAPA.
TEST_F(TlsTest, StlsUpgradesBeforeLoginAndForgetsWhatWasSaidInClear) {
    ScriptedServer server;
    UpgradedWith(server, Certs().good)
        .Expect("USER joe\r\n")
        .Send("+OK\r\n")
        .Expect("PASS secret\r\n")
        .Send("+OK\r\n")
        .Expect("LIST\r\n")
        .Send("+OK\r\n1 10\r\n.\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    pop.Security = ConnectionSecurity::StartTls;
    pop.Port = server.Start();
    pop.Login();
    ASSERT_TRUE(pop.Connected());
    EXPECT_TRUE(pop.Encrypted());
    // Capabilities heard before the upgrade are discarded and not asked for again, so even STLS
    // and USER are unknown afterwards.
    EXPECT_FALSE(pop.HasCapability("STLS"));
    EXPECT_FALSE(pop.HasCapability("USER"));
    EXPECT_EQ(pop.Messages().size(), 1u);
    pop.Logout();
    server.Finish();
    // The command trace masks the password as "PASS *****", and CAPA and STLS appear before the
    // login commands.
    EXPECT_EQ(recorder.Texts(TTraceLevel::tlCommand),
              (std::vector<std::string>{"CAPA", "STLS", "USER joe", "PASS *****", "LIST", "QUIT"}));
    EXPECT_TRUE(recorder.Has("TLS established"));
}

TEST_F(TlsTest, AcceptedCertificates) {
    struct Row {
        const char* name;
        std::string host;
        TlsIdentity identity;
        std::string pin;
        ScriptedServer::Family family;
    };
    constexpr auto v4 = ScriptedServer::Family::Ipv4;
    constexpr auto v6 = ScriptedServer::Family::Ipv6;
    const auto spaced = [](const std::string& normalized) {
        std::string text = FingerprintText(normalized);
        for (std::size_t i = 0; i < text.size(); i += 12) text[i] = text[i] == ':' ? ' ' : text[i];
        return text;
    };
    // Hosts typed as a name, as IPv4, as IPv6 and as bracketed IPv6, plus pinned certificates that
    // would otherwise fail on issuer, date or name. A matching pin is accepted in colon form with
    // capitals as well as in raw lower-case hex.
    const Row rows[] = {
        {"name typed, name in certificate", "localhost", Certs().good, "", v4},
        {"address typed, address in certificate", "127.0.0.1", Certs().good, "", v4},
        {"IPv6 address typed, address in certificate", "::1", Certs().good, "", v6},
        {"bracketed IPv6 address", "[::1]", Certs().good, "", v6},
        {"self-signed, pinned (colons, capitals)", "localhost", Certs().selfSigned,
         FingerprintText(Certs().selfSigned.fingerprint), v4},
        {"self-signed and expired, pinned (blanks)", "localhost", Certs().selfSignedExpired,
         spaced(Certs().selfSignedExpired.fingerprint), v4},
        {"wrong name, pinned", "localhost", Certs().otherName, Certs().otherName.fingerprint, v4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The listening family must match the typed address; ::1 rows need an IPv6 listener.
        ScriptedServer server(row.family);
        server.StartTls(row.identity).Pop3Login("joe", "secret", "").Expect("QUIT\r\n").Send("+OK\r\n");
        // A new client for each row keeps the host and pin of one row from reaching the next.
        T_Pop3 client;
        client.Hostname = row.host;
        client.UserName = "joe";
        client.Password = "secret";
        client.Timeout = milliseconds(2000);
        client.Security = ConnectionSecurity::Tls;
        client.PinnedFingerprint = row.pin;
        client.Port = server.Start();
        try {
            client.Login();
        } catch (const ETcpIpError& e) {
            // Records the error but goes on, so the server is still finished and the next row
            // still runs.
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(client.Connected());
        client.Logout();
        server.Finish();
        // A name goes out for the server to choose its certificate by; an address does not.
        EXPECT_EQ(server.ServerName(), row.host == "localhost" ? "localhost" : "");
    }
}

// Every row must end in an `ETcpIpError` carrying its texts, a closed socket, and no USER, PASS or
// password at the server.
TEST_F(TlsTest, RefusedBeforeAnythingOfTheUsersIsSent) {
    struct Row {
        const char* name;
        ConnectionSecurity mode;
        std::function<void(ScriptedServer&)> script;
        std::vector<std::string> texts;  // all in the error
        std::string host;
        std::string pin;
        milliseconds timeout;
    };
    const Certificates& c = Certs();
    // The returned script starts TLS at the first byte. It captures the identity and options by
    // value, so each row keeps its own copy.
    const auto tlsFirst = [](const TlsIdentity& identity, TlsServerOptions options = kRefused) {
        return [identity, options](ScriptedServer& server) { server.StartTls(identity, options); };
    };
    // Certificate errors must show the presented certificate's fingerprint in colon form; the pin
    // rows expect the presented one, not the pinned one.
    const auto fingerprint = [](const TlsIdentity& identity) { return FingerprintText(identity.fingerprint); };
    // The stall rows use a 300 ms client timeout against a server that absorbs for 3000 ms, so the
    // client gives up first. The other rows use 2000 ms.
    const Row rows[] = {
        {"expired", ConnectionSecurity::Tls, tlsFirst(c.expired),
         {"not trusted", "certificate has expired", fingerprint(c.expired)}, "localhost", "", milliseconds(2000)},
        {"not yet valid", ConnectionSecurity::Tls, tlsFirst(c.notYetValid),
         {"not trusted", "certificate is not yet valid", fingerprint(c.notYetValid)}, "localhost", "", milliseconds(2000)},
        {"self-signed", ConnectionSecurity::Tls, tlsFirst(c.selfSigned),
         {"not trusted", "self", fingerprint(c.selfSigned)}, "localhost", "", milliseconds(2000)},
        {"untrusted CA", ConnectionSecurity::Tls, tlsFirst(c.untrusted),
         {"not trusted", "local issuer", fingerprint(c.untrusted)}, "localhost", "", milliseconds(2000)},
        {"wrong name", ConnectionSecurity::Tls, tlsFirst(c.otherName),
         {"not for localhost", "mismatch", fingerprint(c.otherName)}, "localhost", "", milliseconds(2000)},
        {"address typed, certificate names only", ConnectionSecurity::Tls, tlsFirst(c.nameOnly),
         {"not for 127.0.0.1", "mismatch"}, "127.0.0.1", "", milliseconds(2000)},
        {"pin that does not match a valid certificate", ConnectionSecurity::Tls, tlsFirst(c.good),
         {"does not match the pinned fingerprint", fingerprint(c.good)}, "localhost", c.selfSigned.fingerprint, milliseconds(2000)},
        {"pin that does not match, over STLS", ConnectionSecurity::StartTls,
         [&](ScriptedServer& server) { UpgradedWith(server, c.selfSigned, kRefused); },
         {"does not match the pinned fingerprint", fingerprint(c.selfSigned)}, "localhost", c.good.fingerprint, milliseconds(2000)},
        {"wrong name over STLS", ConnectionSecurity::StartTls,
         [&](ScriptedServer& server) { UpgradedWith(server, c.otherName, kRefused); }, {"not for localhost"}, "localhost", "", milliseconds(2000)},
        {"STLS not offered", ConnectionSecurity::StartTls,
         [](ScriptedServer& server) { CapaAnswered(server, "USER\r\nTOP\r\n"); }, {"does not offer STLS"}, "localhost", "", milliseconds(2000)},
        {"CAPA refused", ConnectionSecurity::StartTls,
         [](ScriptedServer& server) { server.Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR what\r\n"); },
         {"does not offer STLS"}, "localhost", "", milliseconds(2000)},
        {"STLS refused", ConnectionSecurity::StartTls,
         [](ScriptedServer& server) {
             // The error must quote the server's own negative answer.
             CapaAnswered(server, "STLS\r\n").Expect("STLS\r\n").Send("-ERR not now\r\n");
         },
         {"refused STLS", "-ERR not now"}, "localhost", "", milliseconds(2000)},
        {"STLS answered with garbage", ConnectionSecurity::StartTls,
         [](ScriptedServer& server) { CapaAnswered(server, "STLS\r\n").Expect("STLS\r\n").Send("+ok sure\r\n"); },
         {"refused STLS"}, "localhost", "", milliseconds(2000)},
        {"answer to STLS sent ahead of the command", ConnectionSecurity::StartTls,
         [](ScriptedServer& server) {
             // The STLS acceptance arrives together with the CAPA answer, before the client has
             // sent STLS. It must be treated as unrequested data, not as permission to start TLS.
             server.Send("+OK ready\r\n").Expect("CAPA\r\n").Send("+OK\r\nSTLS\r\n.\r\n+OK Begin TLS\r\n");
         },
         {"sent data that was not asked for"}, "localhost", "", milliseconds(2000)},
        {"plaintext injected after +OK to STLS", ConnectionSecurity::StartTls,
         [&](ScriptedServer& server) {
             // A clear-text line follows +OK in the same burst, ahead of the handshake, and must
             // cause a refusal rather than be read as a reply.
             CapaAnswered(server, "STLS\r\n")
                 .Expect("STLS\r\n")
                 .Send("+OK Begin TLS\r\n+OK injected\r\n")
                 .StartTls(c.good, kRefused);
         },
         {"unexpected data after agreeing to STLS"}, "localhost", "", milliseconds(2000)},
        {"handshake stalls", ConnectionSecurity::Tls,
         [](ScriptedServer& server) { server.Absorb(milliseconds(3000)); }, {"TLS handshake", "timed out"},
         "localhost", "", milliseconds(300)},
        {"handshake stalls after STLS", ConnectionSecurity::StartTls,
         [](ScriptedServer& server) {
             CapaAnswered(server, "STLS\r\n").Expect("STLS\r\n").Send("+OK\r\n").Absorb(milliseconds(3000));
         },
         {"TLS handshake", "timed out"}, "localhost", "", milliseconds(300)},
        {"close during the handshake", ConnectionSecurity::Tls,
         [](ScriptedServer& server) { server.Absorb(milliseconds(100)).Close(); },
         {"TLS handshake with localhost failed", "closed the connection"}, "localhost", "", milliseconds(2000)},
        {"server offers TLS 1.0 only", ConnectionSecurity::Tls,
         tlsFirst(c.good, TlsServerOptions{.clientRefuses = true, .legacyOnly = true}),
         {"TLS handshake with localhost failed", "no TLS version from 1.2 on"}, "localhost", "", milliseconds(2000)},
    };
    // The fixture client is reused across rows. Each row sets `Security`, `Hostname`,
    // `PinnedFingerprint` and `Timeout`, and `ExpectRefused` sets the port, so nothing carries
    // over from the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        row.script(server);
        pop.Security = row.mode;
        pop.Hostname = row.host;
        pop.PinnedFingerprint = row.pin;
        pop.Timeout = row.timeout;
        ExpectRefused(server, row.texts);
    }
}

// "abc" is too short, "zz:11" is not hex, and the third pin has 66 hex digits, two more than a
// SHA-256 fingerprint.
TEST_F(TlsTest, PinThatIsNoFingerprintIsRefusedBeforeConnecting) {
    pop.Security = ConnectionSecurity::Tls;
    pop.Port = 1;
    for (const char* pin : {"abc", "zz:11", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef00"}) {
        pop.PinnedFingerprint = pin;
        EXPECT_THROW(pop.Login(), ETcpIpError) << pin;
        // The socket stays -1 for every bad pin, so no connection is left open by the rejection.
        EXPECT_EQ(pop.Socket(), -1);
    }
}

TEST_F(TlsTest, AnAnswerCutShortOverTlsIsALostConnection) {
    struct Row {
        const char* name;
        std::function<void(ScriptedServer&)> end;
    };
    const Row rows[] = {
        {"close notify in the middle of an answer", [](ScriptedServer& server) { server.Close(); }},
        {"reset in the middle of an answer", [](ScriptedServer& server) { server.Reset(); }},
        {"stall in the middle of an answer", [](ScriptedServer& server) { server.Stall(milliseconds(3000)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        // The answer to TOP has its +OK and one header line but never the closing ".", so the
        // row's ending cuts it short.
        server.StartTls(Certs().good)
            .Pop3Login("joe", "secret", "1 10\r\n")
            .Expect("TOP 1 1\r\n")
            .Send("+OK\r\nFrom: a@x\r\n");
        row.end(server);
        T_Pop3 client;
        client.Hostname = "localhost";
        client.UserName = "joe";
        client.Password = "secret";
        // 500 ms, well below the 3000 ms stall, so the stall row ends by timeout.
        client.Timeout = milliseconds(500);
        client.Security = ConnectionSecurity::Tls;
        client.Port = server.Start();
        client.Login();
        ASSERT_TRUE(client.Connected());
        EXPECT_THROW(client.GetHeaders(), ETcpIpError);
        EXPECT_FALSE(client.Connected());
        // A client without a session sends no DELE on it.
        client.Logout();
        server.Finish();
        // No QUIT either: after the connection is lost, `Logout` sends nothing.
        EXPECT_EQ(server.Received().find("DELE"), std::string::npos);
        EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
    }
}

// The server refuses PASS; `Login` returns without raising, and the client ends up disconnected.
TEST_F(TlsTest, RefusedLoginOverTlsKeepsTheServersAnswer) {
    ScriptedServer server;
    server.StartTls(Certs().good)
        .Send("+OK ready\r\n")
        .Expect("USER joe\r\n")
        .Send("+OK\r\n")
        .Expect("PASS secret\r\n")
        .Send("-ERR [AUTH] Authentication failed.\r\n")
        .Expect("LIST\r\n")
        .Send("-ERR not logged in\r\n");
    pop.Security = ConnectionSecurity::Tls;
    pop.Port = server.Start();
    pop.Login();
    EXPECT_FALSE(pop.Connected());
    // The refusal text is kept as the server sent it, without the line end.
    EXPECT_EQ(pop.LastReplyText(), "-ERR [AUTH] Authentication failed.");
    pop.Logout();
    server.Finish();
}

}  // namespace
}  // namespace kestrova
