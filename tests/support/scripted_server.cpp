// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrova::test {

namespace {

// Every wait polls in slices this long, so a Finish() is noticed within about 20 ms.
constexpr int kSliceMs = 20;

// Bytes as C-style text, so CR, LF and NUL show in a failure message.
std::string Shown(const std::string& bytes) {
    // Longer input is cut at 200 bytes and its full length appended, e.g. "...(4096 bytes)".
    constexpr std::size_t kMax = 200;
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c >= 127) {
            // Any other control or non-ASCII byte becomes \x and two hex digits, e.g. byte 7 gives
            // "\x07".
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > kMax) out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out + "\"";
}

}  // namespace

ScriptedServer::ScriptedServer(Family family) {
    const bool v6 = family == Family::Ipv6;
    listener_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ == -1) throw std::runtime_error("scripted server: socket failed");
    const int on = 1;
    // Lets a new listener bind the same address at once even if an earlier connection is still in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_loopback;
        std::memcpy(&address, &any, sizeof any);
        length = sizeof any;
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&address, &any, sizeof any);
        length = sizeof any;
    }
    // The address still has port 0, so the kernel picks one; getsockname reads it back into
    // address for port_.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener_);
        throw std::runtime_error(v6 ? "scripted server: cannot listen on ::1"
                                    : "scripted server: cannot listen on 127.0.0.1");
    }
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

ScriptedServer::~ScriptedServer() {
    // Finish() joins the script thread before the listener and the TLS context it may still use
    // are released.
    Finish();
    if (listener_ != -1) close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

ScriptedServer& ScriptedServer::Send(std::string bytes) {
    // Steps are only recorded here; the thread started by Start() plays them in order.
    script_.push_back({Kind::Send, std::move(bytes), milliseconds(0)});
    return *this;
}

// A stall goes between packets but none before the first, so n packets take n - 1 gaps.
ScriptedServer& ScriptedServer::SendPackets(std::vector<std::string> packets, milliseconds gap) {
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i > 0) Stall(gap);
        Send(std::move(packets[i]));
    }
    return *this;
}

ScriptedServer& ScriptedServer::Trickle(std::string bytes, milliseconds gap) {
    script_.push_back({Kind::Trickle, std::move(bytes), gap});
    return *this;
}

ScriptedServer& ScriptedServer::Flood(std::string bytes, milliseconds limit) {
    // The gap field of the step carries the flood's time limit.
    script_.push_back({Kind::Flood, std::move(bytes), limit});
    return *this;
}

ScriptedServer& ScriptedServer::Expect(std::string bytes) {
    script_.push_back({Kind::Expect, std::move(bytes), milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::Stall(milliseconds duration) {
    script_.push_back({Kind::Stall, {}, duration});
    return *this;
}

ScriptedServer& ScriptedServer::Discard() {
    script_.push_back({Kind::Discard, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::StopReading() {
    script_.push_back({Kind::StopReading, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::Close() {
    script_.push_back({Kind::Close, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::Reset() {
    script_.push_back({Kind::Reset, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::StartTls(const TlsIdentity& identity, TlsServerOptions options) {
    script_.push_back({Kind::StartTls, {}, milliseconds(0), identity, options});
    return *this;
}

ScriptedServer& ScriptedServer::Absorb(milliseconds duration) {
    script_.push_back({Kind::Absorb, {}, duration});
    return *this;
}

ScriptedServer& ScriptedServer::Accept() {
    script_.push_back({Kind::Accept, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::ImapLogin(const std::string& user, const std::string& password,
                                          const std::string& capabilities) {
    // The client must send tag K1 and quote both user and password; the reply's capability list
    // replaces the one in the greeting.
    return Send("* OK [CAPABILITY IMAP4rev1 LOGIN-REFERRALS] ready\r\n")
        .Expect("K1 LOGIN \"" + user + "\" \"" + password + "\"\r\n")
        .Send("K1 OK [CAPABILITY " + capabilities + "] Logged in\r\n");
}

ScriptedServer& ScriptedServer::Pop3Login(const std::string& user, const std::string& password,
                                          const std::string& listing) {
    // listing must already hold its CR LF lines; the terminating ".\r\n" is added here.
    return Send("+OK ready\r\n")
        .Expect("USER " + user + "\r\n")
        .Send("+OK\r\n")
        .Expect("PASS " + password + "\r\n")
        .Send("+OK\r\n")
        .Expect("LIST\r\n")
        .Send("+OK\r\n" + listing + ".\r\n");
}

ScriptedServer& ScriptedServer::WaitLimit(milliseconds limit) {
    // Read by the script thread for each accept, expect and handshake wait.
    waitLimit_ = limit;
    return *this;
}

std::uint16_t ScriptedServer::Start() {
    // A second call does not start another thread and only returns the port again.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    return port_;
}

void ScriptedServer::Finish() {
    if (thread_.joinable()) {
        // Stopping() sees this flag, and the notify cuts any Pause() short at once.
        stop_ = true;
        wake_.notify_all();
        thread_.join();
    }
    std::vector<std::string> failures;
    {
        const std::lock_guard lock(mutex_);
        // Failures are reported only once, on the calling thread, because gtest's ADD_FAILURE is
        // raised outside the script thread.
        if (finished_) return;
        finished_ = true;
        failures.swap(failures_);
    }
    for (const std::string& failure : failures) ADD_FAILURE() << "scripted server: " << failure;
}

std::string ScriptedServer::ServerName() const {
    const std::lock_guard lock(mutex_);
    return serverName_;
}

std::string ScriptedServer::Received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

void ScriptedServer::Fail(const std::string& what) {
    const std::lock_guard lock(mutex_);
    failures_.push_back(what);
}

void ScriptedServer::Pause(milliseconds duration) {
    std::unique_lock lock(mutex_);
    // Returns early when Finish() is called, so a long Stall does not hold up the test.
    wake_.wait_for(lock, duration, [this] { return Stopping(); });
}

void ScriptedServer::Run() {
    // A write to a client that has gone must not end the test process; the
    // signal is the writing thread's, so the client's own writes still get it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // With no client the script is not played and only the failure remains.
    if (!AcceptClient()) return;
    for (const Step& step : script_) {
        if (!PlayStep(step)) break;
    }
    // After the last step the server waits for the client to close and treats any further bytes as
    // a failure.
    DrainRest();
    EndConnection(false);
}

bool ScriptedServer::AcceptClient() {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    pollfd waiting{listener_, POLLIN, 0};
    // Accepting polls in slices until waitLimit_ runs out or Finish() is called, whichever comes
    // first.
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&waiting, 1, kSliceMs) > 0) {
            client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client_ != -1) {
                const int on = 1;
                // Small script writes then go out at once instead of being held back by Nagle's
                // algorithm.
                setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ++connections_;
                return true;
            }
        }
        // Finish before any connection: the client never came.
        if (Stopping()) break;
    }
    // The number names which connection was missing, e.g. 2 when the script's Accept step found no
    // second client.
    Fail("the client did not connect (connection " + std::to_string(connections_.load() + 1) + ")");
    return false;
}

// A false return ends the script; Run() then still drains and closes the connection.
bool ScriptedServer::PlayStep(const Step& step) {
    switch (step.kind) {
        case Kind::Send:
            return WriteAll(step.bytes);
        case Kind::Trickle:
            for (const char byte : step.bytes) {
                if (!WriteAll(std::string(1, byte))) return false;
                Pause(step.gap);
                if (Stopping()) return false;
            }
            return true;
        case Kind::Flood:
            return FloodClient(step.bytes, step.gap);
        case Kind::Expect:
            return ExpectBytes(step.bytes);
        case Kind::Stall:
            Pause(step.gap);
            return true;
        case Kind::Discard:
            // Until the client closes; on Finish, until nothing more arrives.
            for (;;) {
                std::string dropped;
                if (!ReceiveSlice(dropped, kSliceMs) || (dropped.empty() && Stopping())) break;
            }
            pending_.clear();
            return true;
        case Kind::StopReading:
            // Only keeps DrainRest() from failing on leftover bytes; reading itself goes on.
            stoppedReading_ = true;
            return true;
        case Kind::Close:
            // A half-close: the client sees end of stream, while its later bytes can still be
            // read.
            if (tls_ != nullptr) SSL_shutdown(static_cast<SSL*>(tls_));
            if (client_ != -1) shutdown(client_, SHUT_WR);
            return true;
        case Kind::StartTls:
            tlsAttempted_ = true;
            return Handshake(step.identity, step.options);
        case Kind::Absorb: {
            // Marks TLS as tried so that alert records the client sends while giving up are not
            // counted as unexpected bytes.
            tlsAttempted_ = true;
            const auto until = std::chrono::steady_clock::now() + step.gap;
            std::string taken;
            while (std::chrono::steady_clock::now() < until && !Stopping()) {
                if (!ReceiveSlice(taken, kSliceMs)) break;
            }
            return true;
        }
        case Kind::Reset:
            EndConnection(true);
            return true;
        case Kind::Accept:
            // Finishes the current connection as at the end of a script, then waits for the next
            // one.
            DrainRest();
            EndConnection(false);
            return AcceptClient();
    }
    return false;
}

// Returns the bytes written, 0 when nothing could go and wait is false, and -1 once the connection
// or the server is ending.
long ScriptedServer::WriteSome(const char* bytes, std::size_t length, bool wait) {
    for (;;) {
        if (client_ == -1 || Stopping()) return -1;
        if (tls_ != nullptr) {
            SSL* ssl = static_cast<SSL*>(tls_);
            std::size_t written = 0;
            ERR_clear_error();
            if (SSL_write_ex(ssl, bytes, length, &written) == 1) return static_cast<long>(written);
            const int error = SSL_get_error(ssl, 0);
            // WANT_READ and WANT_WRITE mean only that the non-blocking socket is not ready; any
            // other error ends the connection.
            if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return -1;
        } else {
            const ssize_t done = send(client_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (done > 0) return static_cast<long>(done);
            if (done == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        }
        if (!wait) return 0;
        pollfd waiting{client_, POLLOUT, 0};
        // Waits at most one slice for room to write, then tries again, so Stopping() is checked
        // between tries.
        poll(&waiting, 1, kSliceMs);
    }
}

bool ScriptedServer::WriteAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (client_ != -1 && sent < bytes.size()) {
        const long done = WriteSome(bytes.data() + sent, bytes.size() - sent, true);
        // The client went away; what it did before that is in Received().
        if (done <= 0) return false;
        sent += static_cast<std::size_t>(done);
    }
    return client_ != -1;
}

bool ScriptedServer::Handshake(const TlsIdentity& identity, TlsServerOptions options) {
    // Each handshake builds a new context and frees the previous one; the destructor frees the
    // last.
    SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    tlsContext_ = context;
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, identity.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        Fail("cannot load the TLS certificate " + identity.certFile);
        return false;
    }
    if (options.legacyOnly) {
        // With security level 0 and the minimum and maximum both at TLS 1.0, a client that insists
        // on a newer version must fail the handshake.
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_cipher_list(context, "ALL:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
    }
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr || client_ == -1) {
        SSL_free(ssl);
        return false;
    }
    // Non-blocking, so SSL_accept returns WANT_READ or WANT_WRITE instead of blocking, and the
    // loop can poll and notice Finish().
    fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
    SSL_set_fd(ssl, client_);
    tls_ = ssl;
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    std::string reason = "the client did not finish it in time";
    while (std::chrono::steady_clock::now() < deadline && !Stopping()) {
        ERR_clear_error();
        const int result = SSL_accept(ssl);
        if (result == 1) {
            {
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                const std::lock_guard lock(mutex_);
                // The name the client sent in SNI, or "" when it sent none, kept for ServerName().
                serverName_ = name != nullptr ? name : "";
            }
            // With clientRefuses a completed handshake is the failure, and a failed one is the
            // expected outcome.
            if (!options.clientRefuses) return true;
            Fail("the client accepted a TLS handshake that it should have refused");
            EndTls();
            return false;
        }
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const unsigned long code = ERR_peek_last_error();
            // The last OpenSSL error gives the reason; with none queued the peer simply closed.
            reason = code != 0 ? ERR_reason_error_string(code) : "the connection ended";
            break;
        }
        pollfd waiting{client_, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        poll(&waiting, 1, kSliceMs);
    }
    if (!options.clientRefuses) Fail("TLS handshake failed: " + reason);
    EndTls();
    return false;
}

void ScriptedServer::EndTls() {
    SSL_free(static_cast<SSL*>(tls_));
    tls_ = nullptr;
    // Back to blocking mode, so later plain reads and writes behave as before the handshake.
    if (client_ != -1) fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) & ~O_NONBLOCK);
}

// Returns false in every case, so a Flood step always ends the script; the client closing before
// the limit ends it without a failure, reaching the limit records one.
bool ScriptedServer::FloodClient(const std::string& bytes, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (client_ != -1 && !Stopping()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Fail("the client still read a flood after " + std::to_string(limit.count()) + " ms");
            return false;
        }
        pollfd waiting{client_, POLLOUT, 0};
        // No room to write within a slice: loops to check the deadline and Stopping() again.
        if (poll(&waiting, 1, kSliceMs) <= 0) continue;
        const long done = WriteSome(bytes.data(), bytes.size(), false);
        if (done == 0) continue;
        // The client closed the connection: the flood ends as it should.
        if (done < 0) return false;
    }
    return false;
}

bool ScriptedServer::ReceiveSlice(std::string& into, int sliceMs) {
    if (client_ == -1) return false;
    SSL* ssl = static_cast<SSL*>(tls_);
    // Bytes already decrypted and buffered inside OpenSSL do not wake poll(), so the socket is
    // polled only when none are pending.
    if (ssl == nullptr || SSL_pending(ssl) == 0) {
        pollfd waiting{client_, POLLIN, 0};
        // A slice with nothing to read returns true with nothing appended; false means the
        // connection has ended.
        if (poll(&waiting, 1, sliceMs) <= 0) return true;
    }
    std::array<char, 65536> chunk{};
    ssize_t got = 0;
    if (ssl != nullptr) {
        std::size_t read = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl, chunk.data(), chunk.size(), &read) != 1) {
            const int error = SSL_get_error(ssl, 0);
            return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        }
        got = static_cast<ssize_t>(read);
    } else {
        got = recv(client_, chunk.data(), chunk.size(), 0);
        // recv() returning 0 means the client closed its side, which ends reading.
        if (got <= 0) return got < 0 && (errno == EINTR || errno == EAGAIN);
    }
    into.append(chunk.data(), static_cast<std::size_t>(got));
    const std::lock_guard lock(mutex_);
    // The test thread reads received_ through Received(), hence the lock.
    received_.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
}

bool ScriptedServer::ExpectBytes(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    bool open = true;
    // Reads until enough bytes are pending, the client closes, or waitLimit_ passes.
    while (pending_.size() < expected.size() && open && std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = pending_.size();
        open = ReceiveSlice(pending_, kSliceMs);
        // Finish cuts the wait short, but only once nothing more arrives.
        if (Stopping() && pending_.size() == before) break;
    }
    // Only the expected prefix is consumed; anything the client sent beyond it stays in pending_
    // for the next Expect.
    if (pending_.compare(0, expected.size(), expected) == 0) {
        pending_.erase(0, expected.size());
        return true;
    }
    Fail("expected " + Shown(expected) + " but the client sent " + Shown(pending_) +
         (open ? std::string() : std::string(" and closed the connection")));
    pending_.clear();
    return false;
}

void ScriptedServer::DrainRest() {
    // Wait for the client to close; anything it still sends is unexpected.
    while (ReceiveSlice(pending_, kSliceMs) && !Stopping()) {
    }
    // One last read without waiting picks up bytes that arrived just as Finish() was called.
    if (Stopping()) ReceiveSlice(pending_, 0);
    // A client that gives up on a handshake says why in an alert record.
    while (tlsAttempted_ && pending_.size() >= 7 && pending_[0] == '\x15' && pending_[1] == '\x03' &&
           pending_[3] == '\0' && pending_[4] == '\x02') {
        // Each matching alert record takes seven bytes, and repeated alerts are all removed before
        // the leftovers are judged.
        pending_.erase(0, 7);
    }
    if (!pending_.empty() && !stoppedReading_) Fail("unexpected bytes from the client: " + Shown(pending_));
    pending_.clear();
}

void ScriptedServer::EndConnection(bool reset) {
    // Both per-connection flags are reset even when no client is open, so they never carry over to
    // the next connection.
    tlsAttempted_ = false;
    stoppedReading_ = false;
    if (client_ == -1) return;
    if (tls_ != nullptr) {
        // A reset skips the TLS close-notify, so the client sees the connection cut off without a
        // clean TLS end.
        if (!reset) SSL_shutdown(static_cast<SSL*>(tls_));
        SSL_free(static_cast<SSL*>(tls_));
        tls_ = nullptr;
    }
    if (reset) {
        const linger abortive{1, 0};
        // A zero linger time makes close() send a TCP reset instead of the usual orderly close.
        setsockopt(client_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    close(client_);
    client_ = -1;
}

}  // namespace kestrova::test
