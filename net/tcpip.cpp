#include "net/tcpip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>

#include "net/ip_misc.h"

namespace kestrova {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t kBufferSize = 0x7F00;
// Longest line kept; the rest of a longer line, up to its LF, is dropped.
constexpr std::size_t kMaxLineLength = 64 * 1024;
// Longest header field collected from one message's many lines. Past it the
// message is not judged at all rather than judged on a cut-off field.
constexpr std::size_t kMaxFieldLength = 1024 * 1024;
constexpr char kBel = '\a';

int PollMilliseconds(milliseconds wait) {
    return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, INT_MAX));
}

// Case-insensitive for the letters A to Z only; prefix is given in lower case.
bool StartsWithNoCase(const std::string& line, std::string_view lowerPrefix) {
    if (line.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

// The line from 1-based position k to its end, or nothing when shorter.
std::string FromPosition(const std::string& line, std::size_t k) {
    return line.size() >= k ? line.substr(k - 1) : std::string();
}

// A BEL inside a value would move text into another field of the header line.
std::string WithoutBel(std::string value) {
    std::replace(value.begin(), value.end(), kBel, ' ');
    return value;
}

std::string HeaderLine(const t_reply& reply) {
    return WithoutBel(reply.senders) + kBel + WithoutBel(reply.recipients) + kBel +
           (reply.subject.empty() ? std::string("<no subject>") : WithoutBel(reply.subject));
}

// A short, printable excerpt of server text for an error message.
std::string Excerpt(const std::string& text) {
    constexpr std::size_t kMax = 80;
    std::string shown = text.substr(0, kMax);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    if (text.size() > kMax) shown += "...";
    return "\"" + shown + "\"";
}

// A decimal number made of digits only, fitting in 32 bits.
bool ParseNumber(std::string_view text, std::int32_t& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// ---------------------------------------------------------------- T_TcpIp

T_TcpIp::T_TcpIp() : buffer_(kBufferSize) {}

T_TcpIp::~T_TcpIp() {
    OnTrace = nullptr;
    if (socket_ != -1) T_TcpIp::Logout();
}

void T_TcpIp::Trace(const std::string& text, TTraceLevel level) const {
    if (OnTrace) OnTrace(text, level);
}

void T_TcpIp::BeginAnswer() {
    answerDeadline_ = steady_clock::now() + AnswerTimeLimit;
    answerBounded_ = true;
}

void T_TcpIp::DropConnection(const std::string& reason) {
    Trace(reason + " on socket ID " + std::to_string(socket_), TTraceLevel::tlSocket);
    endReached_ = true;
    connected_ = false;
    CloseSocket(socket_);
    readAhead_.clear();
    readPos_ = 0;
}

void T_TcpIp::Login() {
    if (connected_) Logout();
    const std::vector<NetAddress> addresses = ResolveHostAll(Hostname);
    address_ = kNoAddress;
    for (const NetAddress& address : addresses) {
        if (address.family == AF_INET) {
            std::memcpy(&address_, address.bytes.data(), sizeof address_);
            break;
        }
    }
    if (addresses.empty()) throw ETcpIpError("Couldn't resolve hostname " + Hostname);
    ConnectToAny(addresses, Port);
    readAhead_.clear();
    readPos_ = 0;
    answerBounded_ = false;
    endReached_ = false;
    connected_ = socket_ != -1;
}

void T_TcpIp::Logout() {
    CloseSocket(socket_);
    connected_ = false;
}

void T_TcpIp::SendCommand(const std::string& text) {
    WriteString(socket_, text + "\r\n");
    Trace(text, TTraceLevel::tlCommand);
}

void T_TcpIp::Action() {
    Login();
    stream_.clear();
    BeginAnswer();
    while (!Eof(socket_)) {
        std::size_t count = 0;
        ReadData(socket_, buffer_.data(), count, buffer_.size());
        stream_.append(buffer_.data(), count);
    }
}

void T_TcpIp::OpenSocket(int& socket, std::uint16_t port, std::uint32_t address) {
    CloseSocket(socket);
    socket = CreateSocket();
    ConnectSocket(socket, port, address);
}

bool T_TcpIp::Eof(int socket) { return endReached_ || SocketStateOf(socket) != SocketState::ssConnected; }

SocketState T_TcpIp::SocketStateOf(int socket) const {
    if (socket == -1) return SocketState::ssNone;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return SocketState::ssConnected;
    return errno == ENOTCONN ? SocketState::ssNotConnected : SocketState::ssError;
}

int T_TcpIp::CreateSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void T_TcpIp::ConnectSocket(int& socket, std::uint16_t port, std::uint32_t address) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    ConnectTo(socket, &target, sizeof target, std::to_string(port) + " to host " + AddressToText(address));
}

bool T_TcpIp::ConnectToAny(const std::vector<NetAddress>& addresses, std::uint16_t port) {
    for (const NetAddress& address : addresses) {
        CloseSocket(socket_);
        sockaddr_storage target{};
        socklen_t length = 0;
        if (address.family == AF_INET) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
            std::memcpy(&target, &v4, sizeof v4);
            length = sizeof v4;
        } else if (address.family == AF_INET6) {
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
            v6.sin6_scope_id = address.scope;
            std::memcpy(&target, &v6, sizeof v6);
            length = sizeof v6;
        } else {
            continue;
        }
        socket_ = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ConnectTo(socket_, &target, length, std::to_string(port) + " to host " + NetAddressText(address)))
            return true;
    }
    return false;
}

bool T_TcpIp::ConnectTo(int& socket, const void* target, unsigned length, const std::string& where) {
    bool opened = false;
    bool timedOut = false;
    if (socket != -1) {
        // Non-blocking connect, so that an unanswered SYN cannot hold us
        // longer than Timeout.
        const int flags = fcntl(socket, F_GETFL);
        fcntl(socket, F_SETFL, flags | O_NONBLOCK);
        if (connect(socket, static_cast<const sockaddr*>(target), static_cast<socklen_t>(length)) == 0) {
            opened = true;
        } else if (errno == EINPROGRESS || errno == EINTR) {
            const auto deadline = steady_clock::now() + Timeout;
            pollfd waiting{socket, POLLOUT, 0};
            int ready = 0;
            do {
                const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
                ready = poll(&waiting, 1, PollMilliseconds(left));
            } while (ready < 0 && errno == EINTR);
            int error = 0;
            socklen_t size = sizeof error;
            if (ready == 0) {
                timedOut = true;
            } else if (ready > 0 && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                opened = true;
            }
        }
        fcntl(socket, F_SETFL, flags);
    }

    if (opened) {
        // Sends are small, but a peer that never reads must not block one
        // without end either.
        const auto sendLimit = std::max(Timeout, milliseconds(1));
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(sendLimit.count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>((sendLimit.count() % 1000) * 1000);
        setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        Trace("Opened output socket " + where + " successfully; ID " + std::to_string(socket),
              TTraceLevel::tlSocket);
        return true;
    }
    if (timedOut) {
        Trace("Timed out after " + std::to_string(Timeout.count()) + " ms connecting socket ID " +
                  std::to_string(socket),
              TTraceLevel::tlSocket);
    }
    CloseSocket(socket);
    Trace("Failed to open output socket " + where, TTraceLevel::tlSocket);
    return false;
}

void T_TcpIp::CloseSocket(int& socket) {
    if (socket == -1) return;
    if (tls_ && socket == socket_) {
        tls_->Shutdown();
        tls_.reset();
    }
    close(socket);
    Trace("Closed socket ID " + std::to_string(socket), TTraceLevel::tlSocket);
    socket = -1;
}

bool T_TcpIp::WaitReadable(int socket) {
    for (;;) {
        const auto answerTooLong = [this] {
            return "Answer took longer than " + std::to_string(AnswerTimeLimit.count()) + " ms";
        };
        milliseconds wait = Timeout;
        bool answerLimit = false;
        if (answerBounded_) {
            const auto left = std::chrono::duration_cast<milliseconds>(answerDeadline_ - steady_clock::now());
            // Past the limit even when data is waiting: a server that never
            // stops sending must not keep the answer open.
            if (left <= milliseconds(0)) {
                DropConnection(answerTooLong());
                return false;
            }
            if (left <= wait) {
                wait = left;
                answerLimit = true;
            }
        }
        // Bytes the TLS session already holds never show on the socket.
        if (tls_ && tls_->Pending() > 0) return true;
        pollfd waiting{socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, PollMilliseconds(wait));
        if (ready < 0 && errno == EINTR) continue;
        // Readable, closed or failed: the receive tells which.
        if (ready != 0) return true;
        DropConnection(answerLimit ? answerTooLong() : "Timed out after " + std::to_string(Timeout.count()) + " ms");
        return false;
    }
}

void T_TcpIp::ReadData(int socket, char* buffer, std::size_t& count, std::size_t size) {
    count = 0;
    if (size == 0) return;
    std::vector<char> own;
    if (buffer == nullptr) {
        own.resize(size);
        buffer = own.data();
    }
    if (socket == -1) {
        endReached_ = true;
        return;
    }
    bool wait = true;
    for (;;) {
        if (wait && !WaitReadable(socket)) return;
        wait = true;
        if (tls_) {
            std::size_t got = 0;
            const TlsSession::Status status = tls_->Read(buffer, size, got);
            if (status == TlsSession::Status::Done) {
                count = got;
                Trace("Received " + std::to_string(count) + " bytes on socket ID " + std::to_string(socket),
                      TTraceLevel::tlSocket);
                return;
            }
            if (status == TlsSession::Status::WantRead) continue;
            if (status == TlsSession::Status::WantWrite) {
                if (!WaitWritable(socket)) return;
                wait = false;
                continue;
            }
            // An alert or a close ends the connection like a peer close.
            Trace("TLS session ended: " + tls_->Error(), TTraceLevel::tlSocket);
            endReached_ = true;
            return;
        }
        const ssize_t got = recv(socket, buffer, size, 0);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            Trace("Received " + std::to_string(count) + " bytes on socket ID " + std::to_string(socket),
                  TTraceLevel::tlSocket);
            return;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        endReached_ = true;
        return;
    }
}

bool T_TcpIp::ReadLine(int socket, std::string& line) {
    std::string text;
    for (;;) {
        const std::size_t lineFeed = readAhead_.find('\n', readPos_);
        const std::size_t take = (lineFeed == std::string::npos ? readAhead_.size() : lineFeed) - readPos_;
        for (std::size_t i = 0; i < take && text.size() < kMaxLineLength; ++i) {
            const char c = readAhead_[readPos_ + i];
            if (c != '\r') text.push_back(c);
        }
        if (lineFeed != std::string::npos) {
            readPos_ = lineFeed + 1;
            line = std::move(text);
            return true;
        }
        readAhead_.clear();
        readPos_ = 0;
        // The receive itself tells a closed or reset connection (EndReached).
        if (endReached_) return false;
        std::size_t count = 0;
        ReadData(socket, buffer_.data(), count, buffer_.size());
        readAhead_.assign(buffer_.data(), count);
    }
}

bool T_TcpIp::WaitWritable(int socket) {
    const auto deadline = steady_clock::now() + Timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        pollfd waiting{socket, POLLOUT, 0};
        const int ready = poll(&waiting, 1, PollMilliseconds(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return true;
        DropConnection("Timed out after " + std::to_string(Timeout.count()) + " ms");
        return false;
    }
}

void T_TcpIp::WriteData(int socket, const char* bytes, std::size_t length) {
    if (socket == -1) return;
    if (tls_) {
        for (;;) {
            const TlsSession::Status status = tls_->Write(bytes, length);
            if (status == TlsSession::Status::Done) break;
            if (status == TlsSession::Status::WantWrite) {
                if (!WaitWritable(socket)) return;
            } else if (status == TlsSession::Status::WantRead) {
                if (!WaitReadable(socket)) return;
            } else {
                Trace("TLS session ended: " + tls_->Error(), TTraceLevel::tlSocket);
                endReached_ = true;
                return;
            }
        }
        Trace("Sent " + std::to_string(length) + " bytes on socket ID " + std::to_string(socket),
              TTraceLevel::tlSocket);
        return;
    }
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t done = send(socket, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) continue;
            return;
        }
        sent += static_cast<std::size_t>(done);
    }
    Trace("Sent " + std::to_string(length) + " bytes on socket ID " + std::to_string(socket), TTraceLevel::tlSocket);
}

void T_TcpIp::WriteString(int socket, const std::string& text) { WriteData(socket, text.data(), text.size()); }

void T_TcpIp::StartTls(const std::string& pinnedFingerprint) {
    if (socket_ == -1) throw ETcpIpError("Not connected to " + Hostname);
    fcntl(socket_, F_SETFL, fcntl(socket_, F_GETFL) | O_NONBLOCK);
    tls_ = std::make_unique<TlsSession>(socket_, Hostname, pinnedFingerprint);
    readAhead_.clear();
    readPos_ = 0;
    BeginAnswer();
    for (;;) {
        const TlsSession::Status status = tls_->Handshake();
        if (status == TlsSession::Status::Done) break;
        const bool waiting = status == TlsSession::Status::WantRead || status == TlsSession::Status::WantWrite;
        const std::string reason = waiting ? "The TLS handshake with " + Hostname + " timed out" : tls_->Error();
        if (status == TlsSession::Status::WantRead && WaitReadable(socket_)) continue;
        if (status == TlsSession::Status::WantWrite && WaitWritable(socket_)) continue;
        // A wait that timed out has ended the connection already.
        if (socket_ != -1) DropConnection("TLS handshake failed");
        throw ETcpIpError(reason);
    }
    answerBounded_ = false;
    Trace("TLS established on socket ID " + std::to_string(socket_) + ": " + tls_->Description(),
          TTraceLevel::tlSocket);
}

bool T_TcpIp::UnreadBytesWaiting() {
    if (readPos_ < readAhead_.size()) return true;
    if (socket_ == -1) return false;
    char byte = 0;
    return recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// ----------------------------------------------------------------- T_Pop3

T_Pop3::T_Pop3() { Port = 110; }

T_Pop3::~T_Pop3() {
    OnTrace = nullptr;
    if (Socket() != -1) {
        try {
            Logout();
        } catch (...) {
        }
    }
}

bool T_Pop3::GetResponse() {
    BeginAnswer();
    std::string line;
    ReadLine(Socket(), line);
    Trace(line, TTraceLevel::tlReply);
    lastReplyText_ = line;
    lastReplyPositive_ = line.starts_with("+OK");
    if (!lastReplyPositive_) connected_ = false;
    return lastReplyPositive_;
}

bool T_Pop3::ReadAnswerLine(std::string& line) {
    if (ReadLine(Socket(), line)) return true;
    connected_ = false;
    lastReplyPositive_ = false;
    return false;
}

void T_Pop3::Login() {
    // A line break would let the setting smuggle a further command in.
    for (const std::string* value : {&UserName, &Password}) {
        if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw ETcpIpError("The user name and password must not hold line breaks or NUL characters");
    }
    std::string pin;
    if (Security != ConnectionSecurity::None && !PinnedFingerprint.empty()) {
        pin = NormalizeFingerprint(PinnedFingerprint);
        if (pin.empty())
            throw ETcpIpError("The pinned certificate fingerprint is not a SHA-256 fingerprint (64 hex digits)");
    }
    ForgetCapabilities();
    T_TcpIp::Login();
    if (connected_ && Security == ConnectionSecurity::Tls) StartTls(pin);
    GetResponse();
    if (!connected_) return;
    if (Security == ConnectionSecurity::StartTls) UpgradeToTls(pin);
    SendCommand("USER " + UserName);
    // The user needs the server's reason for a refused login, not the
    // answer to the LIST that follows it.
    std::string refusal = GetResponse() ? std::string() : LastReplyText();
    WriteString(Socket(), "PASS " + Password + "\r\n");
    Trace("PASS *****", TTraceLevel::tlCommand);
    if (!GetResponse() && refusal.empty()) refusal = LastReplyText();
    SendCommand("LIST");
    GetResponse();
    if (!refusal.empty()) lastReplyText_ = refusal;
    if (connected_) ReadListing();
}

void T_Pop3::UpgradeToTls(const std::string& pin) {
    Capa();
    if (EndReached() || Socket() == -1) {
        DropConnection("Connection ended before TLS");
        throw ETcpIpError("The connection to " + Hostname + " ended before TLS could be started");
    }
    // Without STLS the login would go out in clear: it is never sent.
    if (!HasCapability("STLS")) {
        DropConnection("No STLS offered");
        throw ETcpIpError("The server " + Hostname +
                          " does not offer STLS, so the connection cannot be secured; the login was not sent");
    }
    // Bytes nobody asked for would be taken as the answer to STLS.
    if (UnreadBytesWaiting()) {
        DropConnection("Bytes before STLS");
        throw ETcpIpError("The server " + Hostname + " sent data that was not asked for; the connection was ended");
    }
    SendCommand("STLS");
    if (!GetResponse()) {
        DropConnection("STLS refused");
        throw ETcpIpError("The server " + Hostname + " refused STLS: " + Excerpt(LastReplyText()));
    }
    // Whatever the server sent before our handshake was not protected by it;
    // taken as part of the session, it would be an injected answer.
    if (UnreadBytesWaiting()) {
        DropConnection("Bytes before the TLS handshake");
        throw ETcpIpError("The server " + Hostname +
                          " sent unexpected data after agreeing to STLS; the connection was ended");
    }
    StartTls(pin);
    // What was learnt in clear may have been forged.
    ForgetCapabilities();
}

void T_Pop3::Capa() {
    capabilities_.clear();
    SendCommand("CAPA");
    BeginAnswer();
    std::string line;
    ReadLine(Socket(), line);
    Trace(line, TTraceLevel::tlReply);
    lastReplyText_ = line;
    // A refusal is an answer too: the session goes on without capabilities.
    if (!line.starts_with("+OK")) return;
    std::vector<std::string> names;
    while (ReadAnswerLine(line)) {
        if (line == ".") {
            capabilities_ = std::move(names);
            return;
        }
        std::string name = line.substr(0, line.find(' '));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        names.push_back(std::move(name));
    }
}

bool T_Pop3::HasCapability(std::string_view name) const {
    return std::find(capabilities_.begin(), capabilities_.end(), name) != capabilities_.end();
}

void T_Pop3::ReadListing() {
    BeginAnswer();
    const std::size_t first = messages_.size();
    // This session numbers its messages 1 to N in order, and the filter run
    // deletes by position: any other number must never reach a DELE.
    std::int32_t expected = 1;
    const auto reject = [&](const std::string& what, const std::string& line) {
        messages_.resize(first);
        lastReplyPositive_ = false;
        T_TcpIp::Logout();
        throw ETcpIpError(what + " " + Excerpt(line));
    };
    std::string line;
    while (ReadAnswerLine(line)) {
        if (line == ".") return;
        const std::size_t blank = line.find(' ');
        t_reply reply;
        if (blank == std::string::npos || !ParseNumber(std::string_view(line).substr(0, blank), reply.number) ||
            !ParseNumber(std::string_view(line).substr(blank + 1), reply.size)) {
            reject("Malformed LIST line", line);
        }
        if (reply.number != expected) reject("Unexpected message number in LIST line", line);
        ++expected;
        messages_.push_back(std::move(reply));
    }
    // The listing was cut short: this login adds nothing.
    messages_.resize(first);
}

void T_Pop3::CollectHeader(t_reply& reply, const std::string& line) {
    // One byte past the limit is enough to know it was crossed.
    if (reply.senders.size() > kMaxFieldLength || reply.recipients.size() > kMaxFieldLength) return;
    if (line.starts_with("From:")) reply.senders += " " + FromPosition(line, 7);
    if (StartsWithNoCase(line, "reply-to:")) reply.senders += " " + FromPosition(line, 11);
    if (line.starts_with("Subject:")) reply.subject = FromPosition(line, 10);
    if (line.starts_with("To:")) reply.recipients += " " + FromPosition(line, 5);
    if (StartsWithNoCase(line, "cc:")) reply.recipients += " " + FromPosition(line, 5);
    if (StartsWithNoCase(line, "sender:")) reply.recipients += " " + FromPosition(line, 9);
}

void T_Pop3::GetHeaders() {
    lines_.clear();
    std::vector<std::string> built(messages_.size());
    for (std::size_t i = messages_.size(); i-- > 0;) {
        t_reply& reply = messages_[i];
        reply.senders.clear();
        reply.recipients.clear();
        reply.subject.clear();
        SendCommand("TOP " + std::to_string(reply.number) + " 1");
        bool whole = false;
        if (GetResponse()) {
            BeginAnswer();
            std::string line;
            while (ReadAnswerLine(line)) {
                if (line == ".") {
                    whole = true;
                    break;
                }
                CollectHeader(reply, line);
            }
        }
        // Never judge a message on part of its header.
        if (!whole) throw ETcpIpError("Couldn't read the header of message " + std::to_string(reply.number));
        if (std::max({reply.senders.size(), reply.recipients.size(), reply.subject.size()}) > kMaxFieldLength) {
            DropConnection("Header of message " + std::to_string(reply.number) + " too large");
            throw ETcpIpError("The header of message " + std::to_string(reply.number) + " is too large to judge");
        }
        built[i] = HeaderLine(reply);
    }
    lines_ = std::move(built);
}

void T_Pop3::Retrieve(std::int32_t number) {
    if (!connected_) {
        Login();
        if (!connected_) return;
    }
    SendCommand("RETR " + std::to_string(number));
    const bool positive = GetResponse();
    lines_.clear();
    if (!positive) return;
    BeginAnswer();
    std::string line;
    while (ReadAnswerLine(line) && line != ".") lines_.push_back(line);
}

void T_Pop3::DeleteMessage(std::int32_t number) {
    if (!connected_) {
        Login();
        // No DELE on a session that did not open cleanly.
        if (!connected_) return;
    }
    SendCommand("DELE " + std::to_string(number));
    GetResponse();
}

void T_Pop3::Logout() {
    if (connected_) {
        SendCommand("QUIT");
        GetResponse();
    } else {
        lastReplyPositive_ = false;
    }
    T_TcpIp::Logout();
    messages_.clear();
}

void T_Pop3::Abandon() {
    connected_ = false;
    Logout();
}

void T_Pop3::Action() {
    Login();
    if (!messages_.empty()) Retrieve(1);
    Logout();
}

// ------------------------------------------------------------- T_MailNews

namespace {

// Seconds from 1 January 1970 on the local clock, rounded half to even.
long long LocalEpochSeconds() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long long ms =
        std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() + local.tm_gmtoff * 1000LL;
    long long whole = ms / 1000;
    const long long rest = ms % 1000;
    if (rest > 500 || (rest == 500 && whole % 2 != 0)) ++whole;
    return whole;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

void T_MailNews::BuildMessage() {
    using Position = std::vector<std::string>::difference_type;
    const auto at = [this](Position index) { return MessageLines.begin() + index; };
    MessageLines.insert(at(0), "From: " + From);
    if (!Sender.empty()) MessageLines.push_back("Sender: " + Sender);
    MessageLines.insert(at(1), "Message-ID: <" + std::to_string(LocalEpochSeconds()) + "@" + LocalHostName() + ">");
    MessageLines.insert(at(2), "Date: " + DateText(LocalNow()));
    MessageLines.insert(at(3), "Subject: " + Subject);
    if (!References.empty()) MessageLines.push_back("References: " + References);
    if (!ReplyTo.empty()) MessageLines.push_back("Reply-To: " + ReplyTo);
    MessageLines.insert(MessageLines.end(), Header.begin(), Header.end());
    MessageLines.emplace_back();
    MessageLines.insert(MessageLines.end(), Body.begin(), Body.end());
}

}  // namespace kestrova
