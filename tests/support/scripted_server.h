// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted line-protocol server for byte-exact client tests.
//
// It listens on 127.0.0.1 at an ephemeral port and plays a script on its
// own thread: each step either sends bytes, expects exact bytes from the
// client, waits, or ends the connection. It records every byte it receives
// and reports anything unexpected as a test failure when Finish() runs (or
// at destruction): bytes that differ from an Expect, a client that never
// sends what is expected or never connects, and bytes the client sends
// after the last step. A test reads like a transcript:
//
//   ScriptedServer server;
//   server.Send("+OK ready\r\n")
//       .Expect("USER joe\r\n").Send("+OK\r\n")
//       .Expect("QUIT\r\n").Send("+OK bye\r\n");
//   pop.Port = server.Start();
//   ... drive the client, then close it ...
//   server.Finish();
//
// After the last step the server waits for the client to close the
// connection (or for Finish) and counts whatever still arrives as
// unexpected. So "and nothing more" is the default.
//
// StartTls switches the connection to TLS as the server, with a given
// certificate; every later step of that connection goes over TLS, and
// Received() records what the client sent in it as plain text. Put first,
// it makes a server that speaks TLS from the first byte.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certs.h"

namespace kestrova::test {

struct TlsServerOptions {
    // The client is to refuse the handshake: its failure ends the script
    // quietly, and its success is a test failure.
    bool clientRefuses = false;
    // Offer TLS 1.0 only, at the library's lowest security level.
    bool legacyOnly = false;
};

class ScriptedServer {
public:
    using milliseconds = std::chrono::milliseconds;

    enum class Family { Ipv4, Ipv6 };
    // Listens on 127.0.0.1, or on ::1.
    explicit ScriptedServer(Family family = Family::Ipv4);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Script steps, played in order. Build the whole script before Start.
    ScriptedServer& Send(std::string bytes);  // one write
    // Each packet in a write of its own, with a pause in between.
    ScriptedServer& SendPackets(std::vector<std::string> packets, milliseconds gap = milliseconds(30));
    // One byte per write, gap apart: a server slower than any sensible pace.
    ScriptedServer& Trickle(std::string bytes, milliseconds gap);
    // Sends bytes over and over as fast as the client takes them, until the
    // client closes the connection. Still flooding after limit is a failure:
    // the client never gave up on an answer without end.
    ScriptedServer& Flood(std::string bytes, milliseconds limit);
    // The client's next bytes must be exactly these.
    ScriptedServer& Expect(std::string bytes);
    // Does nothing for this long (cut short by Finish).
    ScriptedServer& Stall(milliseconds duration);
    // Reads whatever the client sends until it closes the connection (or
    // Finish), none of it unexpected; Received() still holds it.
    ScriptedServer& Discard();
    // From here on the server reads nothing more of this connection, as a
    // server does whose own output is stuck; what the client sent is still
    // recorded in Received() at the end, and none of it is unexpected.
    ScriptedServer& StopReading();
    // Orderly close of the server's side (FIN); the client may still send.
    ScriptedServer& Close();
    // Abortive close (RST).
    ScriptedServer& Reset();
    // Handshake as the TLS server with identity; the rest of the connection
    // goes over TLS.
    ScriptedServer& StartTls(const TlsIdentity& identity, TlsServerOptions options = {});
    // Takes whatever the client sends for this long (or until it closes),
    // recorded in Received() but never unexpected: a server that stalls
    // in the middle of a handshake.
    ScriptedServer& Absorb(milliseconds duration);
    // Waits for the client's next connection; the first one is implicit.
    // What the previous connection still sent counts as unexpected.
    ScriptedServer& Accept();

    // The usual POP3 opening, all accepted: greeting "+OK ready", USER,
    // PASS, and LIST answered with listing ("1 120\r\n2 300\r\n") and ".".
    ScriptedServer& Pop3Login(const std::string& user, const std::string& password, const std::string& listing);

    // The usual IMAP opening, all accepted: a greeting, LOGIN as the first
    // command (K1) answered with capabilities ("IMAP4rev1 MOVE IDLE").
    ScriptedServer& ImapLogin(const std::string& user, const std::string& password, const std::string& capabilities);

    // How long an Expect or Accept waits for the client (default 5 s).
    ScriptedServer& WaitLimit(milliseconds limit);

    // Starts the script's thread; returns the port to connect to.
    std::uint16_t Start();
    [[nodiscard]] std::uint16_t Port() const { return port_; }
    // Waits for the script to end and reports every deviation as a
    // failure of the running test. Called by the destructor if needed.
    void Finish();

    // Every byte received, over all connections.
    [[nodiscard]] std::string Received() const;
    [[nodiscard]] int Connections() const { return connections_.load(); }
    // The host name the client sent in its latest TLS handshake (SNI);
    // empty when it sent none.
    [[nodiscard]] std::string ServerName() const;

private:
    enum class Kind {
        Send, Trickle, Flood, Expect, Stall, Discard, StopReading, Close, Reset, Accept, StartTls, Absorb
    };
    struct Step {
        Kind kind;
        std::string bytes;
        milliseconds gap{0};
        TlsIdentity identity{};
        TlsServerOptions options{};
    };

    void Run();
    bool AcceptClient();
    bool PlayStep(const Step& step);
    bool WriteAll(const std::string& bytes);
    bool FloodClient(const std::string& bytes, milliseconds limit);
    bool ExpectBytes(const std::string& expected);
    void DrainRest();
    bool Handshake(const TlsIdentity& identity, TlsServerOptions options);
    void EndTls();
    // One write over TLS or plain; false when the client went away.
    long WriteSome(const char* bytes, std::size_t length, bool wait);
    void EndConnection(bool reset);
    // Receives what is there within one short slice; false at the end of the connection.
    bool ReceiveSlice(std::string& into, int sliceMs);
    bool Stopping() const { return stop_.load(); }
    void Fail(const std::string& what);
    void Pause(milliseconds duration);

    std::vector<Step> script_;
    milliseconds waitLimit_{5000};
    int listener_ = -1;
    int client_ = -1;
    void* tlsContext_ = nullptr;  // SSL_CTX
    void* tls_ = nullptr;         // SSL, while the connection speaks TLS
    // The client started TLS on this connection: its alert records at the
    // end are expected, not plain bytes it should not have sent.
    bool tlsAttempted_ = false;
    bool stoppedReading_ = false;  // this connection's leftover bytes are not unexpected
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string received_;
    std::string pending_;  // received, not yet matched by an Expect
    std::string serverName_;
    std::vector<std::string> failures_;
    bool finished_ = false;
};

}  // namespace kestrova::test
