// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/tcpip.h"
#include "tests/net/trace_recorder.h"
#include "tests/support/scripted_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::ScriptedServer;
using test::Traced;

// Opens up the line reader and the other protected steps for the tests.
class Connection : public T_TcpIp {
public:
    // ReadLine is protected; this reads from the client's own socket and returns false when no
    // further line comes.
    bool Line(std::string& line) { return ReadLine(Socket(), line); }
    using T_TcpIp::BeginAnswer;
    using T_TcpIp::CreateSocket;
};

// Each test gets a client aimed at loopback with a 2 s time-out, its traces going to the recorder.
class TcpIpTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.Hostname = "127.0.0.1";
        client.Timeout = milliseconds(2000);
        client.OnTrace = recorder.Proc();
    }

    // Connects to the server's port and forgets the connect traces.
    void Connect(ScriptedServer& server) {
        // Start returns the port the scripted server listens on.
        client.Port = server.Start();
        client.Login();
        ASSERT_TRUE(client.Connected());
        // Connect traces are dropped so each test sees only the traces of its own steps.
        traces.clear();
    }

    // Every line the client reads until the connection ends.
    std::vector<std::string> AllLines() {
        std::vector<std::string> lines;
        std::string line;
        while (client.Line(line)) lines.push_back(line);
        return lines;
    }

    std::vector<std::string> SocketTraces(const std::string& prefix) const {
        return recorder.Texts(TTraceLevel::tlSocket, prefix);
    }

    // The socket descriptor as a string, as it appears in trace texts.
    std::string Id() const { return std::to_string(client.Socket()); }

    Connection client;
    test::TraceRecorder recorder;
    // A reference into the recorder, so clearing traces clears what the recorder holds.
    std::vector<Traced>& traces = recorder.traces;
};

TEST_F(TcpIpTest, LinesEndAtLineFeedAndLoseOnlyTheCarriageReturnBeforeIt) {
    ScriptedServer server;
    // The literal holds 23 bytes; the length 24 also takes its terminating NUL. That NUL has no LF
    // after it, so it is no line, yet it counts in the one receive of 24 bytes.
    server.Send(std::string("abc\r\na\rb\n\nnul\0byte\r\n\r\r\n", 24)).Close();
    Connect(server);
    const std::string id = Id();
    // The "\r\r\n" line keeps one CR, since only the CR right before the LF is removed.
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"abc", "a\rb", "", std::string("nul\0byte", 8), "\r"}));
    // One receive filled the read-ahead; the lines were cut from it.
    EXPECT_EQ(SocketTraces("Received"), std::vector<std::string>{"Received 24 bytes on socket ID " + id});
    EXPECT_TRUE(client.Eof(client.Socket()));
    client.Logout();
    server.Finish();
}

TEST_F(TcpIpTest, LinesSplitAcrossPacketsAreJoinedAndEachReceiveIsReported) {
    ScriptedServer server;
    // CR and LF arrive in different packets, yet "abc" still loses its CR. Each of the three
    // receives gets its own trace.
    server.SendPackets({"ab", "c\r", "\nd\r\n"}).Close();
    Connect(server);
    const std::string id = Id();
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"abc", "d"}));
    EXPECT_EQ(SocketTraces("Received"),
              (std::vector<std::string>{"Received 2 bytes on socket ID " + id, "Received 2 bytes on socket ID " + id,
                                        "Received 4 bytes on socket ID " + id}));
    client.Logout();
    server.Finish();
}

TEST_F(TcpIpTest, TextCutShortByTheEndOfTheConnectionIsNoLine) {
    struct Row {
        const char* name;
        bool reset;
    };
    for (const Row row : {Row{"close", false}, Row{"reset", true}}) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        server.Send("abc");
        if (row.reset) {
            // With a reset the server stalls first, so the reset comes some time after "abc" was
            // sent.
            server.Stall(milliseconds(50)).Reset();
        } else {
            server.Close();
        }
        Connect(server);
        // The line is preset so the test can see that a failed read leaves it untouched.
        std::string line = "unchanged";
        EXPECT_FALSE(client.Line(line));
        EXPECT_EQ(line, "unchanged");
        EXPECT_TRUE(client.Eof(client.Socket()));
        EXPECT_TRUE(client.EndReached());
        // Still no line, and no wait, however often it is asked.
        EXPECT_FALSE(client.Line(line));
        client.Logout();
        server.Finish();
    }
}

TEST_F(TcpIpTest, AnOverLongLineIsCappedAndTheRestUpToItsLineFeedDropped) {
    ScriptedServer server;
    // 5,000,000 bytes on one line: the client keeps 64 * 1024 of them. The rest up to the LF is
    // dropped, and "next" still arrives whole.
    server.Send(std::string(5'000'000, 'x') + "\r\nnext\r\n").Close();
    Connect(server);
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(64 * 1024, 'x'));
    EXPECT_EQ(lines[1], "next");
    client.Logout();
    server.Finish();
}

TEST_F(TcpIpTest, ASilentServerTimesOutAndTheConnectionEnds) {
    ScriptedServer server;
    server.Send("abc").Stall(milliseconds(5000));
    Connect(server);
    // The short time-out is set after Connect, so the connect itself still runs under the 2 s
    // limit.
    client.Timeout = milliseconds(100);
    const std::string id = Id();
    std::string line;
    EXPECT_FALSE(client.Line(line));
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(client.EndReached());
    // The time-out closes the socket, hence -1 and the "Closed" trace.
    EXPECT_EQ(client.Socket(), -1);
    EXPECT_EQ(SocketTraces("Timed out"), std::vector<std::string>{"Timed out after 100 ms on socket ID " + id});
    EXPECT_EQ(SocketTraces("Closed"), std::vector<std::string>{"Closed socket ID " + id});
    server.Finish();
}

TEST_F(TcpIpTest, AFailedConnectReportsTheClosingAndThenTheFailure) {
    int port = 0;
    {
        // The server is destroyed at the end of the block, so nothing listens on the port
        // afterwards.
        ScriptedServer nobody;  // a port that was just free again
        port = nobody.Port();
    }
    client.Port = static_cast<std::uint16_t>(port);
    client.Login();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Socket(), -1);
    // Exactly two traces: the socket is closed before the failure is reported.
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_TRUE(traces[0].text.starts_with("Closed socket ID ")) << traces[0].text;
    EXPECT_EQ(traces[1], (Traced{"Failed to open output socket " + std::to_string(port) + " to host 127.0.0.1",
                                 TTraceLevel::tlSocket}));
}

// A listener whose queue is full drops further SYNs, so a connect to it
// hangs: the loopback stand-in for an unreachable server.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address has port 0, so the system picks the port; getsockname reads it back.
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A backlog of 0 keeps the queue as small as possible.
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        address.sin_port = htons(port_);
        // Fill the queue; these connects complete without an accept.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking fillers let connect return at once instead of waiting.
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
        // Gives the fillers' handshakes time to complete before the test connects.
        usleep(50'000);
    }
    // The fillers are closed before the listener that queues them.
    ~FullListener() {
        for (const int filler : fillers_) close(filler);
        close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    [[nodiscard]] std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

TEST_F(TcpIpTest, AConnectThatHangsIsEndedByTheTimeout) {
    const FullListener full;
    client.Port = full.Port();
    client.Timeout = milliseconds(200);
    client.Login();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Socket(), -1);
    // Three traces in this order: the time-out names the connect step, then the close, then the
    // failure.
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_TRUE(traces[0].text.starts_with("Timed out after 200 ms connecting socket ID ")) << traces[0].text;
    EXPECT_TRUE(traces[1].text.starts_with("Closed socket ID ")) << traces[1].text;
    EXPECT_EQ(traces[2].text, "Failed to open output socket " + std::to_string(full.Port()) + " to host 127.0.0.1");
}

TEST_F(TcpIpTest, AnUnresolvableHostRaisesWithTheName) {
    // A label over 63 characters fails in the resolver itself, so no query
    // leaves the machine.
    const std::string name = std::string(64, 'x') + ".invalid";
    client.Hostname = name;
    try {
        client.Login();
        FAIL() << "no error";
    } catch (const ETcpIpError& error) {
        EXPECT_EQ(std::string(error.what()), "Couldn't resolve hostname " + name);
    }
    EXPECT_FALSE(client.Connected());
    // The resolve fails before any socket exists, so nothing is traced.
    EXPECT_TRUE(traces.empty());
}

// A name lookup that never answers holds neither a stop nor the connect
// time-out.
TEST_F(TcpIpTest, AHangingNameLookupEndsWithAStopOrTheTimeOut) {
    // The gate keeps the replaced lookup blocked until release is set at the end of the test. A
    // shared_future lets the lambda hold a copy.
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    client.LookUp = [gate](const std::string&) {
        gate.wait();
        return std::vector<NetAddress>{};
    };
    client.Hostname = "mail.test";
    client.Stop = std::make_shared<StopSignal>();
    // A 60 s time-out means only the stop can end the first Login within the test.
    client.Timeout = milliseconds(60000);
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(100));
        client.Stop->Trigger();
    });
    client.Login();  // the lookup is still waiting: the stop ended it
    stopper.join();
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Socket(), -1);

    // Without a stop, the 200 ms time-out alone must end the hanging lookup, and the error carries
    // that limit.
    client.Stop.reset();
    client.Timeout = milliseconds(200);
    try {
        client.Login();
        ADD_FAILURE() << "no error";
    } catch (const ETcpIpError& error) {
        EXPECT_EQ(std::string(error.what()), "Couldn't resolve hostname mail.test: no answer within 200 ms");
    }
    EXPECT_FALSE(client.Connected());
    // Opens the gate, so any LookUp call still blocked in gate.wait returns.
    release.set_value();
}

TEST_F(TcpIpTest, OpenReportsPortHostAndSocketAndASecondLoginClosesTheFirst) {
    ScriptedServer server;
    server.Accept();
    client.Port = server.Start();
    client.Login();
    ASSERT_TRUE(client.Connected());
    const std::string first = Id();
    // Ports above 32767 are ordinary ports too (ephemeral ones mostly are).
    EXPECT_EQ(traces.back(), (Traced{"Opened output socket " + std::to_string(client.Port) +
                                         " to host 127.0.0.1 successfully; ID " + first,
                                     TTraceLevel::tlSocket}));
    traces.clear();
    // A second Login while connected traces the close of the first socket, then the new open.
    client.Login();
    EXPECT_TRUE(client.Connected());
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].text, "Closed socket ID " + first);
    EXPECT_TRUE(traces[1].text.starts_with("Opened output socket ")) << traces[1].text;
    client.Logout();
    server.Finish();
    // The server counts both connections, one per Login.
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(TcpIpTest, SendCommandSendsTheTextAndCrLfAndTracesTheText) {
    ScriptedServer server;
    // The server expects the exact bytes, so the CRLF SendCommand adds is checked.
    server.Expect("LIST\r\n");
    Connect(server);
    const std::string id = Id();
    client.SendCommand("LIST");
    // 6 bytes are "LIST" plus CRLF; the socket trace comes before the command trace.
    EXPECT_EQ(traces, (std::vector<Traced>{{"Sent 6 bytes on socket ID " + id, TTraceLevel::tlSocket},
                                           {"LIST", TTraceLevel::tlCommand}}));
    client.Logout();
    server.Finish();
}

TEST_F(TcpIpTest, SendingToAClosedPeerNeitherKillsNorRaises) {
    ScriptedServer server;
    // The reset waits for the client's first line, so that it cannot fall
    // inside the connect itself (which would then count as failed).
    server.Expect("HELLO\r\n").Reset();
    Connect(server);
    client.SendCommand("HELLO");
    std::string line;
    EXPECT_FALSE(client.Line(line));
    // Three more sends after the reset must return without throwing or ending the process.
    for (int i = 0; i < 3; ++i) client.SendCommand("NOOP");
    client.Logout();
    server.Finish();
}

TEST_F(TcpIpTest, ActionCollectsEverythingUntilTheServerCloses) {
    {
        ScriptedServer server;
        server.Close();
        client.Port = server.Start();
        client.Action();
        // A server that closes at once leaves Stream empty.
        EXPECT_EQ(client.Stream(), "");
        client.Logout();
        server.Finish();
    }
    {
        ScriptedServer server;
        server.SendPackets({"one\r\n", std::string(40000, 'y'), "\r\n.\r\n"}).Close();
        client.Port = server.Start();
        client.Action();
        // Stream keeps the raw bytes across all packets, CRLFs and the final ".\r\n" included,
        // rather than cut lines.
        EXPECT_EQ(client.Stream(), "one\r\n" + std::string(40000, 'y') + "\r\n.\r\n");
        client.Logout();
        server.Finish();
    }
}

TEST_F(TcpIpTest, SocketStateTellsNoneUnconnectedAndConnected) {
    EXPECT_EQ(client.SocketStateOf(-1), SocketState::ssNone);
    // The test closes this socket itself.
    const int loose = client.CreateSocket();
    ASSERT_NE(loose, -1);
    EXPECT_EQ(client.SocketStateOf(loose), SocketState::ssNotConnected);
    close(loose);
    ScriptedServer server;
    Connect(server);
    EXPECT_EQ(client.SocketStateOf(client.Socket()), SocketState::ssConnected);
    client.Logout();
    server.Finish();
}

TEST_F(TcpIpTest, ATraceHandlerThatRaisesLeavesNoSocketBehind) {
    for (const bool timedOut : {false, true}) {
        SCOPED_TRACE(timedOut ? "time-out" : "logout");
        ScriptedServer server;
        server.Stall(milliseconds(3000));
        Connect(server);
        client.Timeout = milliseconds(50);
        // The handler throws on the close and time-out traces; the socket must still end up at -1
        // and disconnected.
        client.OnTrace = [](const std::string& text, TTraceLevel) {
            if (text.starts_with("Closed") || text.starts_with("Timed out")) throw std::runtime_error("trace failed");
        };
        std::string line;
        if (timedOut) {
            EXPECT_THROW(client.Line(line), std::runtime_error);
        } else {
            EXPECT_THROW(client.Logout(), std::runtime_error);
        }
        EXPECT_EQ(client.Socket(), -1);
        EXPECT_FALSE(client.Connected());
        // The handler is removed so later steps do not throw.
        client.OnTrace = nullptr;
        server.Finish();
    }
}

TEST_F(TcpIpTest, TheLargestTimeLimitsDoNotOverflow) {
    ScriptedServer server;
    server.Send("one\r\ntwo\r\n").Close();
    Connect(server);
    // Every limit at its largest value; both lines must still be read with no time-out reported.
    client.Timeout = milliseconds::max();
    client.AnswerTimeLimit = milliseconds::max();
    client.LowSpeedTime = milliseconds::max();
    client.LowSpeedLimit = UINT64_MAX;
    // BeginAnswer comes before the reads, so they run under the answer limits set above.
    client.BeginAnswer();
    EXPECT_EQ(AllLines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(recorder.Has("Timed out"));
    client.Logout();
    server.Finish();
}

// A wait interrupted by signals goes on with what is left of it, rather
// than starting over, so signals that keep coming cannot stretch it.
TEST_F(TcpIpTest, SignalsDoNotRestartTheWait) {
    struct sigaction action {};
    // The handler does nothing; only the interruption of poll matters.
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);  // no SA_RESTART: poll sees EINTR
    ScriptedServer server;
    server.Stall(milliseconds(5000));
    Connect(server);
    client.Timeout = milliseconds(300);
    std::atomic<bool> signalling{true};
    std::atomic<int> sent{0};
    const pthread_t reader = pthread_self();
    // A signal every 50 ms, up to 60 of them (about 3 s). If each signal restarted the 300 ms
    // wait, the wait would never end and the signaller would run out first.
    std::thread signaller([&] {
        for (int i = 0; i < 60 && signalling; ++i) {
            std::this_thread::sleep_for(milliseconds(50));
            pthread_kill(reader, SIGUSR1);
            ++sent;
        }
    });
    std::string line;
    EXPECT_FALSE(client.Line(line));
    // Stops the signaller and reports whether it was still going when Line returned.
    const bool stillSignalling = signalling.exchange(false);
    signaller.join();
    // Restores the previous handler for SIGUSR1.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(stillSignalling) << "the wait outlasted " << sent << " signals";
    // More than one signal must have arrived during the wait, or the test proved nothing.
    EXPECT_GT(sent.load(), 1);
    EXPECT_TRUE(recorder.Has("Timed out after 300 ms"));
    server.Finish();
}

}  // namespace
}  // namespace kestrova
