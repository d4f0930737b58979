#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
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

constexpr int kSliceMs = 20;

// Bytes as C-style text, so CR, LF and NUL show in a failure message.
std::string Shown(const std::string& bytes) {
    constexpr std::size_t kMax = 200;
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c >= 127) {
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

ScriptedServer::ScriptedServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ == -1) throw std::runtime_error("scripted server: socket failed");
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener_);
        throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

ScriptedServer::~ScriptedServer() {
    Finish();
    if (listener_ != -1) close(listener_);
}

ScriptedServer& ScriptedServer::Send(std::string bytes) {
    script_.push_back({Kind::Send, std::move(bytes), milliseconds(0)});
    return *this;
}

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

ScriptedServer& ScriptedServer::Close() {
    script_.push_back({Kind::Close, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::Reset() {
    script_.push_back({Kind::Reset, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::Accept() {
    script_.push_back({Kind::Accept, {}, milliseconds(0)});
    return *this;
}

ScriptedServer& ScriptedServer::Pop3Login(const std::string& user, const std::string& password,
                                          const std::string& listing) {
    return Send("+OK ready\r\n")
        .Expect("USER " + user + "\r\n")
        .Send("+OK\r\n")
        .Expect("PASS " + password + "\r\n")
        .Send("+OK\r\n")
        .Expect("LIST\r\n")
        .Send("+OK\r\n" + listing + ".\r\n");
}

ScriptedServer& ScriptedServer::WaitLimit(milliseconds limit) {
    waitLimit_ = limit;
    return *this;
}

std::uint16_t ScriptedServer::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    return port_;
}

void ScriptedServer::Finish() {
    if (thread_.joinable()) {
        stop_ = true;
        wake_.notify_all();
        thread_.join();
    }
    std::vector<std::string> failures;
    {
        const std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        failures.swap(failures_);
    }
    for (const std::string& failure : failures) ADD_FAILURE() << "scripted server: " << failure;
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
    wake_.wait_for(lock, duration, [this] { return Stopping(); });
}

void ScriptedServer::Run() {
    if (!AcceptClient()) return;
    for (const Step& step : script_) {
        if (!PlayStep(step)) break;
    }
    DrainRest();
    EndConnection(false);
}

bool ScriptedServer::AcceptClient() {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    pollfd waiting{listener_, POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&waiting, 1, kSliceMs) > 0) {
            client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client_ != -1) {
                const int on = 1;
                setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ++connections_;
                return true;
            }
        }
        // Finish before any connection: the client never came.
        if (Stopping()) break;
    }
    Fail("the client did not connect (connection " + std::to_string(connections_.load() + 1) + ")");
    return false;
}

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
        case Kind::Close:
            if (client_ != -1) shutdown(client_, SHUT_WR);
            return true;
        case Kind::Reset:
            EndConnection(true);
            return true;
        case Kind::Accept:
            DrainRest();
            EndConnection(false);
            return AcceptClient();
    }
    return false;
}

bool ScriptedServer::WriteAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (client_ != -1 && sent < bytes.size()) {
        const ssize_t done = send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) continue;
        // The client went away; what it did before that is in Received().
        if (done <= 0) return false;
        sent += static_cast<std::size_t>(done);
    }
    return client_ != -1;
}

bool ScriptedServer::FloodClient(const std::string& bytes, milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (client_ != -1 && !Stopping()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            Fail("the client still read a flood after " + std::to_string(limit.count()) + " ms");
            return false;
        }
        pollfd waiting{client_, POLLOUT, 0};
        if (poll(&waiting, 1, kSliceMs) <= 0) continue;
        const ssize_t done = send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // The client closed the connection: the flood ends as it should.
        if (done <= 0) return false;
    }
    return false;
}

bool ScriptedServer::ReceiveSlice(std::string& into, int sliceMs) {
    if (client_ == -1) return false;
    pollfd waiting{client_, POLLIN, 0};
    if (poll(&waiting, 1, sliceMs) <= 0) return true;
    std::array<char, 65536> chunk{};
    const ssize_t got = recv(client_, chunk.data(), chunk.size(), 0);
    if (got <= 0) return got < 0 && errno == EINTR;
    into.append(chunk.data(), static_cast<std::size_t>(got));
    const std::lock_guard lock(mutex_);
    received_.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
}

bool ScriptedServer::ExpectBytes(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    bool open = true;
    while (pending_.size() < expected.size() && open && std::chrono::steady_clock::now() < deadline) {
        const std::size_t before = pending_.size();
        open = ReceiveSlice(pending_, kSliceMs);
        // Finish cuts the wait short, but only once nothing more arrives.
        if (Stopping() && pending_.size() == before) break;
    }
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
    if (Stopping()) ReceiveSlice(pending_, 0);
    if (!pending_.empty()) Fail("unexpected bytes from the client: " + Shown(pending_));
    pending_.clear();
}

void ScriptedServer::EndConnection(bool reset) {
    if (client_ == -1) return;
    if (reset) {
        const linger abortive{1, 0};
        setsockopt(client_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    close(client_);
    client_ = -1;
}

}  // namespace kestrova::test
