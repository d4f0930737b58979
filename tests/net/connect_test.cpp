// SPDX-License-Identifier: GPL-3.0-or-later
// Connecting to a host that has several addresses, IPv6 among them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "net/ip_misc.h"
#include "net/tcpip.h"
#include "tests/net/trace_recorder.h"
#include "tests/support/scripted_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::ScriptedServer;

// Opens the protected ConnectToAny to the tests, and reads one line from the connected socket, so
// a test can tell which address answered.
class Connection : public T_TcpIp {
public:
    using T_TcpIp::ConnectToAny;
    bool Line(std::string& line) { return ReadLine(Socket(), line); }
};

// The first address the literal resolves to, or a default NetAddress when nothing resolves.
NetAddress Literal(const std::string& text) {
    const std::vector<NetAddress> found = ResolveHostAll(text);
    return found.empty() ? NetAddress{} : found.front();
}

TEST(Connect, AnAddressThatRefusesIsPassedOverForTheNext) {
    ScriptedServer server;  // on 127.0.0.1 only
    server.Send("hello\r\n").Close();
    const std::uint16_t port = server.Start();
    Connection client;
    client.Timeout = milliseconds(2000);
    test::TraceRecorder recorder;
    client.OnTrace = recorder.Proc();
    ASSERT_TRUE(client.ConnectToAny({Literal("::1"), Literal("127.0.0.1")}, port));
    std::string line;
    EXPECT_TRUE(client.Line(line));
    EXPECT_EQ(line, "hello");
    const std::string p = std::to_string(port);
    EXPECT_EQ(recorder.Texts(TTraceLevel::tlSocket, "Failed"),
              std::vector<std::string>{"Failed to open output socket " + p + " to host ::1"});
    EXPECT_TRUE(recorder.Has("Opened output socket " + p + " to host 127.0.0.1 successfully"));
    client.Logout();
    server.Finish();
}

// The port is taken without Start(), so nothing listens on it. The failed connect must leave
// Socket() at -1.
TEST(Connect, NoAddressAnsweringLeavesNoSocket) {
    ScriptedServer server;
    const std::uint16_t port = server.Port();  // never started: nothing accepts on ::1
    Connection client;
    EXPECT_FALSE(client.ConnectToAny({Literal("::1")}, port));
    EXPECT_EQ(client.Socket(), -1);
}

TEST(Connect, Pop3OverIpv6ByAddress) {
    // Both the bare and the bracketed form of the IPv6 literal are tried, each against its own
    // IPv6-only server that runs a full POP3 login and QUIT.
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        ScriptedServer server(ScriptedServer::Family::Ipv6);
        server.Pop3Login("joe", "secret", "1 10\r\n").Expect("QUIT\r\n").Send("+OK\r\n");
        T_Pop3 pop;
        pop.Hostname = host;
        pop.UserName = "joe";
        pop.Password = "secret";
        pop.Timeout = milliseconds(2000);
        pop.Port = server.Start();
        pop.Login();
        EXPECT_TRUE(pop.Connected());
        EXPECT_EQ(pop.Address(), kNoAddress);  // no IPv4 address to show
        pop.Logout();
        server.Finish();
    }
}

}  // namespace
}  // namespace kestrova
