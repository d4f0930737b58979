// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/tcpip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "net/ip_misc.h"

namespace kestrova {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Size of buffer_, set in the constructor; each receive in ReadData, Refill and AwaitData asks for
// at most this many bytes at once, so one Refill never holds more than this in readAhead_.
constexpr std::size_t kBufferSize = 0x7F00;
// Separator between the three fields of the line that HeaderLine builds; WithoutBel replaces it in
// every value so that the separators stay the only ones.
constexpr char kBel = '\a';
// Bytes of commands whose answers are not read yet, when pipelining: small
// enough that neither side's buffers can fill and block the other.
constexpr std::size_t kSendWindow = 64 * 1024;
// Lines a CAPA answer may hold.
constexpr std::size_t kMaxCapabilities = 1000;

// poll takes an int count of milliseconds, and a negative one there means waiting without end, so
// the count is clamped to 0..INT_MAX: a wait already past polls once and returns, and a wait of
// three billion ms becomes INT_MAX.
int PollMilliseconds(milliseconds wait) {
    return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, INT_MAX));
}

// now + wait, saturated at the clock's end instead of wrapping round.
steady_clock::time_point Later(steady_clock::time_point now, milliseconds wait) {
    // A zero or negative wait gives a deadline of now, so a Timeout of 0 makes the first poll end
    // at once and the caller report a time-out.
    if (wait <= milliseconds(0)) return now;
    // room is truncated toward zero, so any wait below it keeps now + wait under the clock's end;
    // a wait of at least room, including a huge Timeout, yields time_point::max, which Until then
    // turns into a count that PollMilliseconds clamps.
    const auto room = std::chrono::duration_cast<milliseconds>(steady_clock::time_point::max() - now);
    return wait >= room ? steady_clock::time_point::max() : now + wait;
}

// Never negative: a deadline now or in the past gives 0. A deadline 1.2 ms ahead gives 2 ms after
// rounding up.
milliseconds Until(steady_clock::time_point deadline, steady_clock::time_point now) {
    if (deadline <= now) return milliseconds(0);
    // Rounded up, so that a wait never ends just before its bound.
    return std::chrono::ceil<milliseconds>(deadline - now);
}

// A BEL inside a value would move text into another field of the header line.
std::string WithoutBel(std::string value) {
    // Each BEL becomes a blank, so a value holding "a BEL b" yields "a b" and cannot shift the
    // fields that follow it.
    std::replace(value.begin(), value.end(), kBel, ' ');
    return value;
}

// Builds "senders BEL recipients BEL subject" from the message's TopAnswer, with an empty subject
// shown as "<no subject>"; GetHeaders calls it only for messages whose notJudged is empty.
std::string HeaderLine(const t_reply& reply) {
    const TopAnswer& top = reply.top();
    return WithoutBel(top.senders) + kBel + WithoutBel(top.recipients) + kBel +
           (top.subject.empty() ? std::string("<no subject>") : WithoutBel(top.subject));
}

}  // namespace

// Checks the login settings before any socket is opened and returns the normalized pin, or an
// empty string when there is no TLS or no pin; T_Pop3::Login calls it first so that a bad setting
// throws before connecting.
std::string CheckedPin(const std::string& userName, const std::string& password, ConnectionSecurity security,
                       const std::string& pinnedFingerprint) {
    // A line break would let the setting smuggle a further command in.
    for (const std::string* value : {&userName, &password}) {
        // The string is built with an explicit length of 3 because a literal passed as a C string
        // would end at its NUL, and the NUL would then never be searched for.
        if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw ETcpIpError("The user name and password must not hold line breaks or NUL characters");
    }
    if (security == ConnectionSecurity::None || pinnedFingerprint.empty()) return {};
    std::string pin = NormalizeFingerprint(pinnedFingerprint);
    // An empty result from NormalizeFingerprint is taken as a fingerprint that could not be read,
    // so a pin given but unreadable throws instead of silently turning pinning off.
    if (pin.empty())
        throw ETcpIpError("The pinned certificate fingerprint is not a SHA-256 fingerprint (64 hex digits)");
    return pin;
}

// ---------------------------------------------------------------- T_TcpIp

T_TcpIp::T_TcpIp() : buffer_(kBufferSize) {}

// OnTrace is cleared first so that no handler runs while the object is being torn down; the
// qualified call runs this class's Logout, which only closes the socket.
T_TcpIp::~T_TcpIp() {
    OnTrace = nullptr;
    if (socket_ != -1) T_TcpIp::Logout();
}

void T_TcpIp::Trace(const std::string& text, TTraceLevel level) const {
    if (OnTrace) OnTrace(text, level);
}

// Starts the bounds of one answer: TimeLeft judges the answer's total time against answerDeadline_
// and its speed against the window begun here while answerBounded_ stays true; ReadStatus, Action
// and StartTls call it before reading.
void T_TcpIp::BeginAnswer() {
    const auto now = steady_clock::now();
    answerDeadline_ = Later(now, AnswerTimeLimit);
    answerBounded_ = true;
    speedWindowStart_ = now;
    speedBytes_ = 0;
}

// Ends the connection for good and puts the session in doubt, so that Logout sends no QUIT and
// pending deletions are not committed; the state is changed before either trace, and only the
// first reason of a session is kept.
void T_TcpIp::DropConnection(const std::string& reason) {
    // State first: a trace handler that raises must not leave it half done.
    const int dropped = socket_;
    endReached_ = true;
    connected_ = false;
    readAhead_.clear();
    readPos_ = 0;
    if (!inDoubt_) {
        inDoubt_ = true;
        doubtReason_ = reason;
    }
    if (dropped != -1) {
        socket_ = -1;
        tls_.reset();
        close(dropped);
    }
    Trace(reason + " on socket ID " + std::to_string(dropped), TTraceLevel::tlSocket);
    if (dropped != -1) Trace("Closed socket ID " + std::to_string(dropped), TTraceLevel::tlSocket);
}

// Marks the end of the stream and the doubt without closing the socket; the doubt is set only when
// the connection was still thought open, so a loss after a clean close leaves the session trusted.
void T_TcpIp::LostMidConversation(const std::string& reason) {
    endReached_ = true;
    // Lost in the middle of a conversation: nothing after it is sure.
    if (connected_ && !inDoubt_) {
        inDoubt_ = true;
        doubtReason_ = reason;
    }
    connected_ = false;
}

// For destructors: being noexcept, it drops the trace handler and any exception from Logout, so a
// failing QUIT or close cannot escape a destructor.
void T_TcpIp::EndQuietly() noexcept {
    OnTrace = nullptr;
    if (socket_ == -1) return;
    try {
        Logout();
    } catch (...) {
    }
}

// True once Stop is triggered; the connection is dropped when a socket is still open or the
// session is not yet in doubt, so repeated calls after the first drop neither trace nor change the
// reason again.
bool T_TcpIp::StopRequested() {
    if (!Stop || !Stop->Triggered()) return false;
    if (socket_ != -1 || !inDoubt_) DropConnection("Stopped");
    return true;
}

// Runs LookUp on a detached thread and waits on an eventfd with the stop descriptor, so that a
// slow resolver cannot outlast the deadline or a stop; on a time-out or stop the thread keeps
// running and finishes into its own Pending.
T_TcpIp::Wait T_TcpIp::LookUpAddresses(steady_clock::time_point deadline, std::vector<NetAddress>& addresses) {
    // Shared with the lookup's thread, which may outlive this wait.
    struct Pending {
        std::mutex mutex;
        std::vector<NetAddress> found;
        // Non-blocking eventfd that the lookup's thread writes once it has stored its result,
        // which makes it readable to PollSocket.
        int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Pending() {
            if (fd >= 0) ::close(fd);
        }
    };
    // Held by both this call and the thread, so whichever ends last frees the mutex and closes the
    // descriptor.
    const auto pending = std::make_shared<Pending>();
    if (pending->fd < 0) throw ETcpIpError(std::string("Couldn't look up ") + Hostname + ": " + std::strerror(errno));
    // The init-captures give the thread its own LookUp and Hostname; an exception from the lookup
    // leaves an empty list, which Login reports as an unresolved host name.
    std::thread([pending, lookUp = LookUp, name = Hostname] {
        std::vector<NetAddress> found;
        try {
            found = lookUp(name);
        } catch (...) {
            found.clear();
        }
        // The result is stored under the lock before the eventfd is written, so a Ready wait
        // always finds it in place.
        const std::lock_guard<std::mutex> lock(pending->mutex);
        pending->found = std::move(found);
        const std::uint64_t one = 1;
        (void)!::write(pending->fd, &one, sizeof one);
    }).detach();
    // Ready only once the thread has written the eventfd; Stopped or TimedOut are handed back to
    // Login untouched.
    const Wait wait = PollSocket(pending->fd, POLLIN, Until(deadline, steady_clock::now()));
    if (wait != Wait::Ready) return wait;
    const std::lock_guard<std::mutex> lock(pending->mutex);
    addresses = std::move(pending->found);
    return Wait::Ready;
}

// Starts a fresh session: the doubt of the last one is forgotten, and connectDeadline_ bounds the
// lookup and the first connect attempt together by Timeout and RunDeadline.
void T_TcpIp::Login() {
    if (connected_) Logout();
    inDoubt_ = false;
    doubtReason_.clear();
    connectDeadline_ = std::min(Later(steady_clock::now(), Timeout), RunDeadline);
    std::vector<NetAddress> addresses;
    switch (LookUpAddresses(connectDeadline_, addresses)) {
    case Wait::Ready:
        break;
    // A stop leaves connected_ false and no socket, so the caller sees a session that never
    // opened.
    case Wait::Stopped:
        Trace("Stopped while looking up " + Hostname, TTraceLevel::tlSocket);
        return;
    case Wait::TimedOut:
        throw ETcpIpError("Couldn't resolve hostname " + Hostname + ": no answer within " +
                          std::to_string(Timeout.count()) + " ms");
    }
    // address_ keeps the first IPv4 address found, or kNoAddress when there is none; this is
    // chosen before the empty check below throws.
    address_ = kNoAddress;
    for (const NetAddress& address : addresses) {
        if (address.family == AF_INET) {
            std::memcpy(&address_, address.bytes.data(), sizeof address_);
            break;
        }
    }
    if (addresses.empty()) throw ETcpIpError("Couldn't resolve hostname " + Hostname);
    // The result is not needed: a failed attempt closes its socket to -1, so connected_ below
    // follows from socket_ alone.
    ConnectToAny(addresses, Port);
    // A new connection starts with no buffered bytes, no answer bound and no end seen.
    readAhead_.clear();
    readPos_ = 0;
    answerBounded_ = false;
    endReached_ = false;
    connected_ = socket_ != -1;
}

void T_TcpIp::Logout() {
    connected_ = false;
    CloseSocket(socket_);
}

// Checks the stop and stray bytes before a command; false when the connection was dropped for
// either, and SendCommand then sends nothing.
bool T_TcpIp::ReadyToSend(const std::string& command) {
    if (StopRequested()) return false;
    // Answers come only to commands: bytes still unread when the next
    // command goes out mean that some answer was not the one we took it for.
    if (socket_ != -1 && UnreadBytes()) {
        DropConnection("Unexpected data from the server before " + command);
        return false;
    }
    return true;
}

void T_TcpIp::SendCommand(const std::string& text) {
    // Only the command word reaches the drop reason: "USER name" gives "USER", so arguments never
    // appear in it; text without a blank is kept whole, as find returns npos.
    if (!ReadyToSend(text.substr(0, text.find(' ')))) return;
    WriteString(socket_, text + "\r\n");
    Trace(text, TTraceLevel::tlCommand);
}

// Connects and reads until the end of the stream into stream_, with the whole read under one
// answer bound set by BeginAnswer.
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

// Any earlier socket held in the variable is closed before the new one is made and connected.
void T_TcpIp::OpenSocket(int& socket, std::uint16_t port, std::uint32_t address) {
    CloseSocket(socket);
    socket = CreateSocket();
    ConnectSocket(socket, port, address);
}

// True once the end was seen or getpeername no longer reports a peer.
bool T_TcpIp::Eof(int socket) { return endReached_ || SocketStateOf(socket) != SocketState::ssConnected; }

// Uses getpeername as a probe: success means connected, ENOTCONN means not connected, any other
// failure is an error, and -1 means no socket.
SocketState T_TcpIp::SocketStateOf(int socket) const {
    if (socket == -1) return SocketState::ssNone;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return SocketState::ssConnected;
    return errno == ENOTCONN ? SocketState::ssNotConnected : SocketState::ssError;
}

// IPv4 only; a failed socket call gives -1, which ConnectTo takes as a failure with errno.
int T_TcpIp::CreateSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void T_TcpIp::ConnectSocket(int& socket, std::uint16_t port, std::uint32_t address) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    ConnectTo(socket, &target, sizeof target, std::to_string(port) + " to host " + AddressToText(address));
}

// Tries each address in order until one connects; families other than IPv4 and IPv6 are skipped,
// and connectFailure_ describes the last failed attempt.
bool T_TcpIp::ConnectToAny(const std::vector<NetAddress>& addresses, std::uint16_t port) {
    connectFailure_.clear();
    for (const NetAddress& address : addresses) {
        // Closes whatever socket_ still holds before a new attempt; ConnectTo has already closed a
        // failed attempt's socket, leaving -1.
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
            // Keeps the interface index the address came with, needed for link-local IPv6
            // addresses.
            v6.sin6_scope_id = address.scope;
            std::memcpy(&target, &v6, sizeof v6);
            length = sizeof v6;
        } else {
            continue;
        }
        // A failed socket call leaves -1 here, which ConnectTo turns into a failure from errno.
        socket_ = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool opened =
            ConnectTo(socket_, &target, length, std::to_string(port) + " to host " + NetAddressText(address));
        // The next address has a time-out of its own.
        connectDeadline_ = steady_clock::time_point::max();
        if (opened) return true;
    }
    return false;
}

// Connects without blocking and waits for the result with PollSocket, so that time-out and stop
// both apply; on success it sets a send time limit, on failure it records connectFailure_ and
// closes the socket, which sets the caller's variable to -1.
bool T_TcpIp::ConnectTo(int& socket, const void* target, unsigned length, const std::string& where) {
    bool opened = false;
    bool timedOut = false;
    // errno is read at once, before any other call can change it, when the socket itself could not
    // be made.
    int failure = socket == -1 ? errno : 0;
    if (socket != -1) {
        // Non-blocking connect, so that an unanswered SYN cannot hold us
        // longer than Timeout.
        const int flags = fcntl(socket, F_GETFL);
        fcntl(socket, F_SETFL, flags | O_NONBLOCK);
        // EINTR is handled like EINPROGRESS: the connect goes on in the background and the poll
        // for writability waits for its outcome.
        if (connect(socket, static_cast<const sockaddr*>(target), static_cast<socklen_t>(length)) == 0) {
            opened = true;
        } else if (errno != EINPROGRESS && errno != EINTR) {
            failure = errno;
        } else {
            // The first attempt of a Login is also bounded by connectDeadline_, which covers the
            // lookup; later attempts see time_point::max there.
            const auto deadline = std::min({Later(steady_clock::now(), Timeout), RunDeadline, connectDeadline_});
            const Wait ready = PollSocket(socket, POLLOUT, Until(deadline, steady_clock::now()));
            int error = 0;
            socklen_t size = sizeof error;
            if (ready == Wait::TimedOut) {
                timedOut = true;
            } else if (ready == Wait::Ready && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
                opened = error == 0;
                failure = error;
            }
        }
        // The socket goes back to its earlier mode; receives and plain sends pass MSG_DONTWAIT
        // themselves.
        fcntl(socket, F_SETFL, flags);
    }

    if (opened) {
        // Sends are small, but a peer that never reads must not block one
        // without end either.
        const auto sendLimit = std::max(Timeout, milliseconds(1));
        timeval limit{};
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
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
        connectFailure_ = "No answer on port " + where + " within " + std::to_string(Timeout.count()) + " ms";
    } else if (failure != 0) {
        connectFailure_ = "Could not connect on port " + where + ": " + std::strerror(failure);
    }
    CloseSocket(socket);
    Trace("Failed to open output socket " + where, TTraceLevel::tlSocket);
    return false;
}

// TLS is shut down only when the socket being closed is socket_, which the session belongs to; the
// caller's variable is -1 before the close and the trace.
void T_TcpIp::CloseSocket(int& socket) {
    if (socket == -1) return;
    if (tls_ && socket == socket_) {
        tls_->Shutdown();
        tls_.reset();
    }
    // No handle left behind, whatever the trace handler does.
    const int closing = socket;
    socket = -1;
    close(closing);
    Trace("Closed socket ID " + std::to_string(closing), TTraceLevel::tlSocket);
}

// Watches the socket and, when Stop is set, its descriptor in the same poll; a triggered stop is
// reported before any readiness, and any event on the socket, an error or hang-up included, counts
// as Ready.
T_TcpIp::Wait T_TcpIp::PollSocket(int socket, short events, milliseconds wait) {
    // Measured once: an interrupted poll goes on with what is left.
    const auto deadline = Later(steady_clock::now(), wait);
    for (;;) {
        pollfd watched[2] = {{socket, events, 0}, {Stop ? Stop->Fd() : -1, POLLIN, 0}};
        if (Stop && Stop->Triggered()) return Wait::Stopped;
        const int ready = poll(watched, Stop ? 2 : 1, PollMilliseconds(Until(deadline, steady_clock::now())));
        if (ready < 0 && errno == EINTR) continue;
        if (Stop && (watched[1].revents != 0 || Stop->Triggered())) return Wait::Stopped;
        // Ready, closed or failed: the receive or send tells which.
        if (ready != 0) return Wait::Ready;
        if (steady_clock::now() >= deadline) return Wait::TimedOut;
    }
}

// How long the next poll may wait, or 0 with passed naming the bound that is past; the run limit
// is judged first, then the answer's time limit, then the speed window, each only while it
// applies.
milliseconds T_TcpIp::TimeLeft(steady_clock::time_point idleDeadline, std::string& passed) {
    const auto now = steady_clock::now();
    passed.clear();
    if (now >= RunDeadline) {
        passed = "Run time limit reached";
        return milliseconds(0);
    }
    // Between answers only the idle time and the run limit bound the wait.
    milliseconds left = Until(std::min(idleDeadline, RunDeadline), now);
    if (!answerBounded_) return left;
    // Past the limit even when data is waiting: a server that never stops
    // sending must not keep the answer open.
    if (now >= answerDeadline_) {
        passed = "Answer took longer than " + std::to_string(AnswerTimeLimit.count()) + " ms";
        return milliseconds(0);
    }
    left = std::min(left, Until(answerDeadline_, now));
    // Speed is judged per window of LowSpeedTime: with 100 bytes a second over 5000 ms, a window
    // must bring at least 500 bytes, or the answer ends; a window that did starts a new one at
    // now.
    if (LowSpeedLimit > 0 && LowSpeedTime > milliseconds(0)) {
        const auto windowEnd = Later(speedWindowStart_, LowSpeedTime);
        if (now >= windowEnd) {
            const auto ms = static_cast<std::uint64_t>(LowSpeedTime.count());
            // The product is saturated instead of wrapping, so a huge window demands the most
            // bytes instead of almost none.
            const std::uint64_t needed =
                ms > UINT64_MAX / LowSpeedLimit ? UINT64_MAX : LowSpeedLimit * ms / 1000;
            if (speedBytes_ < needed) {
                passed = "Fewer than " + std::to_string(LowSpeedLimit) + " bytes a second over " +
                         std::to_string(LowSpeedTime.count()) + " ms";
                return milliseconds(0);
            }
            speedWindowStart_ = now;
            speedBytes_ = 0;
        } else {
            // The poll ends when the window does, so that the speed check runs on time even when
            // no byte arrives.
            left = std::min(left, Until(windowEnd, now));
        }
    }
    return left;
}

// Waits until the socket or the TLS session has bytes, re-judging every bound each round; the idle
// deadline is fixed on entry, so arriving bytes do not extend this wait. False after the
// connection was dropped or stopped.
bool T_TcpIp::WaitReadable(int socket) {
    const auto idleDeadline = Later(steady_clock::now(), Timeout);
    for (;;) {
        if (StopRequested()) return false;
        std::string passed;
        const milliseconds left = TimeLeft(idleDeadline, passed);
        if (!passed.empty()) {
            DropConnection(passed);
            return false;
        }
        // Bytes the TLS session already holds never show on the socket.
        if (tls_ && tls_->Pending() > 0) return true;
        const Wait ready = PollSocket(socket, POLLIN, left);
        if (ready == Wait::Ready) return true;
        if (ready == Wait::Stopped) {
            // Called for its drop of the connection; the stop is known already.
            StopRequested();
            return false;
        }
        // A bound inside the idle time (answer, speed window, run) comes
        // round again and is judged there.
        if (steady_clock::now() >= idleDeadline) break;
    }
    DropConnection("Timed out after " + std::to_string(Timeout.count()) + " ms");
    return false;
}

// One poll bounded only by Timeout and the run limit, not by the answer's bounds; a stop or
// time-out ends the connection.
bool T_TcpIp::WaitWritable(int socket) {
    const auto deadline = std::min(Later(steady_clock::now(), Timeout), RunDeadline);
    const Wait ready = PollSocket(socket, POLLOUT, Until(deadline, steady_clock::now()));
    if (ready == Wait::Ready) return true;
    if (ready == Wait::Stopped) {
        StopRequested();
    } else {
        DropConnection("Timed out after " + std::to_string(Timeout.count()) + " ms sending");
    }
    return false;
}

// Reads one chunk of at most size bytes into buffer. Every return with count 0, except for size 0,
// leaves endReached_ set, which is what lets Refill and ReadLine stop; received bytes also count
// toward the speed window.
void T_TcpIp::ReadData(int socket, char* buffer, std::size_t& count, std::size_t size) {
    count = 0;
    if (size == 0) return;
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
                speedBytes_ += count;
                Trace("Received " + std::to_string(count) + " bytes on socket ID " + std::to_string(socket),
                      TTraceLevel::tlSocket);
                return;
            }
            // The session needs more bytes from the socket: back to waiting for them.
            if (status == TlsSession::Status::WantRead) continue;
            if (status == TlsSession::Status::WantWrite) {
                if (!WaitWritable(socket)) return;
                // The session must send before it can read; after the socket takes bytes, the read
                // is retried at once instead of waiting for input.
                wait = false;
                continue;
            }
            // An alert or a close ends the connection like a peer close.
            Trace("TLS session ended: " + tls_->Error(), TTraceLevel::tlSocket);
            LostMidConversation("The TLS session ended: " + tls_->Error());
            return;
        }
        // MSG_DONTWAIT keeps a readiness that turns out empty from blocking; EAGAIN then loops
        // back to the wait, which still enforces every bound.
        const ssize_t got = recv(socket, buffer, size, MSG_DONTWAIT);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            speedBytes_ += count;
            Trace("Received " + std::to_string(count) + " bytes on socket ID " + std::to_string(socket),
                  TTraceLevel::tlSocket);
            return;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        LostMidConversation("The server closed the connection");
        return;
    }
}

// Same read, with the default length and without the line-end details.
bool T_TcpIp::ReadLine(int socket, std::string& line) {
    LineEnd end;
    return ReadLine(socket, line, end);
}

// The LineCutter lives across refills, so a line split over several receives is joined; on false
// the partial line is dropped and line is left as it was.
bool T_TcpIp::ReadLine(int socket, std::string& line, LineEnd& end, std::size_t maxLength) {
    LineCutter cutter(maxLength);
    for (;;) {
        if (cutter.Take(readAhead_, readPos_)) {
            line = std::move(cutter.Line());
            end.crLf = cutter.EndedWithCrLf();
            end.overlong = cutter.Overlong();
            return true;
        }
        if (!Refill(socket)) return false;
    }
}

// Called only when readAhead_ is used up, so it may be discarded. After a receive that ended the
// stream it still returns true with nothing read; the next Take then finds no line and this call
// returns false.
bool T_TcpIp::Refill(int socket) {
    readAhead_.clear();
    readPos_ = 0;
    // The receive itself tells a closed or reset connection (EndReached).
    if (endReached_) return false;
    std::size_t count = 0;
    ReadData(socket, buffer_.data(), count, buffer_.size());
    readAhead_.assign(buffer_.data(), count);
    return true;
}

// Appends exactly count bytes from the buffered bytes and then the socket; on false, into already
// holds the part that arrived.
bool T_TcpIp::ReadBytes(int socket, std::string& into, std::size_t count) {
    while (count > 0) {
        if (readPos_ < readAhead_.size()) {
            const std::size_t take = std::min(count, readAhead_.size() - readPos_);
            into.append(readAhead_, readPos_, take);
            readPos_ += take;
            count -= take;
        } else if (!Refill(socket)) {
            return false;
        }
    }
    return true;
}

// Waits up to wait, within the run limit, for at least one unread byte, keeping those already
// buffered; true also when the connection has ended, so the caller must look at the end itself.
// Neither Timeout nor the answer bounds apply here.
bool T_TcpIp::AwaitData(milliseconds wait) {
    const auto deadline = std::min(Later(steady_clock::now(), wait), RunDeadline);
    for (;;) {
        if (StopRequested()) return false;
        if (UnreadBytes() || endReached_ || socket_ == -1) return true;
        if (steady_clock::now() >= RunDeadline) {
            DropConnection("Run time limit reached");
            return false;
        }
        // A readable socket may bring only TLS records of its own (a
        // session ticket): only what the session decrypts counts.
        if (!tls_ || tls_->Pending() == 0) {
            const Wait ready = PollSocket(socket_, POLLIN, Until(deadline, steady_clock::now()));
            if (ready == Wait::Stopped) {
                StopRequested();
                return false;
            }
            if (ready == Wait::TimedOut) return false;
        }
        std::size_t got = 0;
        if (tls_) {
            const TlsSession::Status status = tls_->Read(buffer_.data(), buffer_.size(), got);
            if (status == TlsSession::Status::Closed || status == TlsSession::Status::Failed) {
                Trace("TLS session ended: " + tls_->Error(), TTraceLevel::tlSocket);
                LostMidConversation("The TLS session ended: " + tls_->Error());
                return true;
            }
            // The session decrypted nothing yet, as after records of its own: poll again until the
            // deadline.
            if (status != TlsSession::Status::Done) {
                if (steady_clock::now() >= deadline) return false;
                continue;
            }
        } else {
            const ssize_t received = recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (received == 0 || (received < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                LostMidConversation("The server closed the connection");
                return true;
            }
            // EINTR or nothing there after all: poll again.
            if (received < 0) continue;
            got = static_cast<std::size_t>(received);
        }
        Trace("Received " + std::to_string(got) + " bytes on socket ID " + std::to_string(socket_),
              TTraceLevel::tlSocket);
        // The consumed prefix is dropped before appending, so that readPos_ 0 points at the first
        // unread byte.
        readAhead_.erase(0, readPos_);
        readPos_ = 0;
        readAhead_.append(buffer_.data(), got);
        return true;
    }
}

// Sends all length bytes, waiting for room when needed; a failure returns without a result, and
// the caller learns of it from the doubt or the end it left.
void T_TcpIp::WriteData(int socket, const char* bytes, std::size_t length) {
    if (socket == -1) return;
    if (tls_) {
        for (;;) {
            // Retried with the same bytes until the session reports them written; a session need
            // to read first waits for input in between.
            const TlsSession::Status status = tls_->Write(bytes, length);
            if (status == TlsSession::Status::Done) break;
            if (status == TlsSession::Status::WantWrite) {
                if (!WaitWritable(socket)) return;
            } else if (status == TlsSession::Status::WantRead) {
                if (!WaitReadable(socket)) return;
            } else {
                Trace("TLS session ended: " + tls_->Error(), TTraceLevel::tlSocket);
                LostMidConversation("The TLS session ended: " + tls_->Error());
                return;
            }
        }
        Trace("Sent " + std::to_string(length) + " bytes on socket ID " + std::to_string(socket),
              TTraceLevel::tlSocket);
        return;
    }
    std::size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; partial sends
        // continue from the offset sent.
        const ssize_t done = send(socket, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0) {
            if (errno == EINTR) continue;
            // A full buffer: wait for room, or the stop, or the time-out.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(socket)) continue;
            return;
        }
        sent += static_cast<std::size_t>(done);
    }
    Trace("Sent " + std::to_string(length) + " bytes on socket ID " + std::to_string(socket), TTraceLevel::tlSocket);
}

void T_TcpIp::WriteString(int socket, const std::string& text) { WriteData(socket, text.data(), text.size()); }

// Builds the TLS session on the connected socket and runs its handshake under one answer bound;
// the socket stays non-blocking afterwards, and plain bytes buffered before are dropped.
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
        // Computed before the waits, because a failed wait drops the connection and resets tls_,
        // after which its error could no longer be read.
        const std::string reason = waiting ? "The TLS handshake with " + Hostname + " timed out" : tls_->Error();
        if (status == TlsSession::Status::WantRead && WaitReadable(socket_)) continue;
        if (status == TlsSession::Status::WantWrite && WaitWritable(socket_)) continue;
        // A wait that timed out has ended the connection already.
        if (socket_ != -1) DropConnection("TLS handshake failed");
        throw ETcpIpError(reason);
    }
    // The handshake's bound ends here; the next answer starts its own.
    answerBounded_ = false;
    Trace("TLS established on socket ID " + std::to_string(socket_) + ": " + tls_->Description(),
          TTraceLevel::tlSocket);
}

// Refuses to start TLS when any plain byte is waiting, buffered or on the socket, since it would
// be taken as part of the secured conversation.
void T_TcpIp::StartTlsAfter(const std::string& command, const std::string& pinnedFingerprint) {
    // Whatever the server sent before our handshake was not protected by it;
    // taken as part of the session, it would be an injected answer.
    if (UnreadBytesWaiting()) {
        RefuseInsecure("Bytes before the TLS handshake", "The server " + Hostname +
                                                             " sent unexpected data after agreeing to " + command +
                                                             "; the connection was ended");
    }
    StartTls(pinnedFingerprint);
}

void T_TcpIp::RefuseInsecure(const std::string& reason, const std::string& text) {
    DropConnection(reason);
    throw ETcpIpError(text);
}

// True when bytes are buffered or the socket holds at least one; the peek leaves that byte in
// place for the next read.
bool T_TcpIp::UnreadBytesWaiting() {
    if (UnreadBytes()) return true;
    if (socket_ == -1) return false;
    char byte = 0;
    return recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// ----------------------------------------------------------------- t_reply

const TopAnswer& t_reply::top() const {
    // A single shared empty answer for messages without one, so reading a header never creates a
    // record; the non-const overload below creates it on first use.
    static const TopAnswer none;
    return top_ ? *top_ : none;
}

TopAnswer& t_reply::top() {
    if (!top_) top_ = std::make_unique<TopAnswer>();
    return *top_;
}

// ------------------------------------------------------------ HeaderBudget

std::shared_ptr<HeaderBudget> HeaderBudget::Shared() {
    // One budget for the whole process, created on first use with kProcessBytes; the
    // initialization of a function-local static is done once even when threads race.
    static const auto shared = std::make_shared<HeaderBudget>(kProcessBytes);
    return shared;
}

// Takes bytes only when enough are left, never going below zero: from 100 left, Take(30) leaves
// 70, and then Take(120) fails with 70 still there. A failed exchange reloads left, so the check
// is repeated on the new value.
bool HeaderBudget::Take(std::size_t bytes) {
    std::size_t left = left_.load();
    do {
        if (bytes > left) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes));
    return true;
}

// ----------------------------------------------------------------- T_Pop3

T_Pop3::T_Pop3() { Port = 110; }

// Ends the session without letting an exception out, then gives back whatever header budget this
// session still holds.
T_Pop3::~T_Pop3() {
    EndQuietly();
    GiveBackHeaders();
}

// Reads one status line: "+OK" is positive, "-ERR" negative, anything else out of step, and no
// line at all is Lost. previousCrLf_ records how it ended, since a terminating "." counts only
// after a line ended with CR LF.
T_Pop3::Status T_Pop3::ReadStatus() {
    BeginAnswer();
    std::string line;
    LineEnd end;
    const bool read = ReadLine(Socket(), line, end);
    Trace(line, TTraceLevel::tlReply);
    lastReplyText_ = line;
    lastReplyPositive_ = read && line.starts_with("+OK");
    previousCrLf_ = end.crLf;
    if (!read) return Status::Lost;
    if (lastReplyPositive_) return Status::Positive;
    return line.starts_with("-ERR") ? Status::Negative : Status::OutOfStep;
}

// An answer that is neither positive nor negative means answers and commands no longer match, so
// the session is dropped into doubt.
T_Pop3::Status T_Pop3::ReadStatusFor(const std::string& command) {
    const Status status = ReadStatus();
    if (status == Status::OutOfStep) {
        DropConnection("Answer out of step: " + Excerpt(lastReplyText_) + " to " + command);
    }
    return status;
}

// A refused DELE also drops the session: being in doubt, Logout then sends no QUIT, so none of
// this session's deletions are committed.
bool T_Pop3::ReadDeleAnswer(std::int32_t number) {
    const std::string message = std::to_string(number);
    const Status status = ReadStatusFor("DELE " + message);
    if (status == Status::Negative) DropConnection("The mail server refused to delete message " + message);
    return status == Status::Positive;
}

// A negative, lost or out-of-step reply all mark the session closed; unlike ReadStatusFor, an
// out-of-step reply does not drop the connection here.
bool T_Pop3::GetResponse() {
    if (ReadStatus() == Status::Positive) return true;
    connected_ = false;
    return false;
}

// Reads one line of a multi-line answer, still dot-stuffed; Lost also clears the session and its
// reply state, and End marks the terminating line.
T_Pop3::AnswerLine T_Pop3::ReadAnswerLine(std::string& line, bool& overlong, std::size_t maxLength) {
    LineEnd end;
    if (!ReadLine(Socket(), line, end, maxLength)) {
        connected_ = false;
        lastReplyPositive_ = false;
        return AnswerLine::Lost;
    }
    const bool last = EndsAnswer(previousCrLf_, line, end.crLf);
    previousCrLf_ = end.crLf;
    overlong = end.overlong;
    return last ? AnswerLine::End : AnswerLine::Line;
}

void T_Pop3::Progress(std::size_t done, std::size_t total) const {
    if (OnProgress) OnProgress(done, total);
}

// Logs in step by step: check the settings, connect, start TLS at once or after STLS, read the
// greeting, USER, PASS, then LIST; any refusal or loss on the way leaves connected_ false.
void T_Pop3::Login() {
    const std::string pin = CheckedPin(UserName, Password, Security, PinnedFingerprint);
    ForgetCapabilities();
    pipelinedFailed_ = false;
    T_TcpIp::Login();
    if (connected_ && Security == ConnectionSecurity::Tls) StartTls(pin);
    // Also reads as Lost when no socket was opened, which leaves connected_ false for the check
    // below.
    GetResponse();
    if (!connected_) return;
    // Nothing was asked yet: more than the greeting would be taken as the
    // answer to USER.
    if (UnreadBytes()) {
        DropConnection("Bytes after the greeting");
        throw ETcpIpError("The server " + Hostname +
                          " sent data after its greeting that no command asked for; the connection was ended");
    }
    if (Security == ConnectionSecurity::StartTls) UpgradeToTls(pin);
    SendCommand("USER " + UserName);
    // A refused USER ends the login: the password is never sent after it.
    if (!GetResponse()) return;
    // Written directly so that the trace holds stars instead of the password; this skips the
    // checks SendCommand makes.
    WriteString(Socket(), "PASS " + Password + "\r\n");
    Trace("PASS *****", TTraceLevel::tlCommand);
    // The user needs the server's reason for a refused login, not the
    // answer to the LIST that follows it.
    const std::string refusal = GetResponse() ? std::string() : LastReplyText();
    // LIST is asked even after a refused PASS, and the refusal is put back afterwards so that
    // LastReplyText shows the server's reason.
    SendCommand("LIST");
    GetResponse();
    if (!refusal.empty()) lastReplyText_ = refusal;
    // Only a positive LIST, which leaves connected_ set, has a listing to read.
    if (connected_) ReadListing();
}

// Learns the capabilities, requires STLS, refuses stray bytes, then upgrades; every failure drops
// the connection and throws before any login is sent.
void T_Pop3::UpgradeToTls(const std::string& pin) {
    Capa();
    // Capa drops the connection when its answer was lost or too long.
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
    StartTlsAfter("STLS", pin);
    // What was learnt in clear may have been forged.
    ForgetCapabilities();
}

// Learns the first word of each CAPA line in upper case, e.g. "sasl PLAIN" gives "SASL"; the list
// is replaced only by a complete answer, so a refusal or loss leaves it empty.
void T_Pop3::Capa() {
    capabilities_.clear();
    SendCommand("CAPA");
    // A refusal is an answer too: the session goes on without capabilities.
    const Status status = ReadStatusFor("CAPA");
    if (status != Status::Positive) return;
    std::vector<std::string> names;
    std::string line;
    bool overlong = false;
    for (;;) {
        const AnswerLine got = ReadAnswerLine(line, overlong);
        if (got == AnswerLine::Lost) return;
        if (got == AnswerLine::End) break;
        if (names.size() >= kMaxCapabilities) {
            DropConnection("CAPA answer longer than " + std::to_string(kMaxCapabilities) + " lines");
            return;
        }
        std::string name = line.substr(0, line.find(' '));
        // ASCII-only upper-casing that does not depend on the locale.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        names.push_back(std::move(name));
    }
    capabilities_ = std::move(names);
}

// An exact match against upper-cased names, so callers pass names in upper case, as "STLS".
bool T_Pop3::HasCapability(std::string_view name) const {
    return std::find(capabilities_.begin(), capabilities_.end(), name) != capabilities_.end();
}

// Reads the LIST answer and appends one record per message. Numbers must run 1, 2, 3 in order: "1
// 120" then "2 340" is accepted, "1 120" then "3 80" drops the session and throws, as does a
// malformed or cut line.
void T_Pop3::ReadListing() {
    const std::size_t first = messages_.size();
    // This session numbers its messages 1 to N in order, and the filter run
    // deletes by position: any other number must never reach a DELE.
    std::size_t expected = 1;
    // Undoes any records added, drops the session and throws; no DELE can then use a number from a
    // bad listing.
    const auto reject = [&](const std::string& what) {
        messages_.resize(first);
        lastReplyPositive_ = false;
        DropConnection(what);
        throw ETcpIpError(what);
    };
    // Sizes first, records after: the records are made once, at their
    // final place, not moved as the list grows.
    std::vector<std::int32_t> sizes;
    std::string line;
    bool overlong = false;
    for (;;) {
        const AnswerLine got = ReadAnswerLine(line, overlong);
        if (got == AnswerLine::Lost) return;  // cut short: this login adds nothing
        if (got == AnswerLine::End) break;
        // Checked before the line is parsed, so the line holding record MaxListRecords + 1 is the
        // one refused.
        if (expected > MaxListRecords)
            reject("LIST answer with more than " + std::to_string(MaxListRecords) + " messages");
        std::int32_t number = 0;
        std::int32_t size = 0;
        if (overlong || !ParseListLine(line, number, size)) reject("Malformed LIST line " + Excerpt(line));
        if (static_cast<std::size_t>(number) != expected)
            reject("Unexpected message number in LIST line " + Excerpt(line));
        ++expected;
        sizes.push_back(size);
    }
    // Records are added only after the whole answer was read and checked.
    messages_.reserve(first + sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        t_reply& reply = messages_.emplace_back();
        reply.number = static_cast<std::int32_t>(i + 1);
        reply.size = sizes[i];
    }
}

// Gives each listed message its unique-id, or none at all: every uid is cleared first, so a
// refusal, a loss or any doubtful line leaves all of them empty.
void T_Pop3::ListUidls() {
    for (t_reply& reply : messages_) reply.uidl.clear();
    if (InDoubt() || !connected_) return;
    SendCommand("UIDL");
    const Status status = ReadStatusFor("UIDL");
    if (status != Status::Positive) return;
    // Each uid must belong to the listed message of the same position, and
    // be unique; otherwise none is used, since a wrong one would lend one
    // message another's verdict. Kept straight in the records: a listing of
    // a million lines holds no second copy.
    std::size_t count = 0;
    bool sound = true;
    std::string line;
    bool overlong = false;
    // Traces only the first reason, then marks the listing unusable; reading goes on to the end so
    // that the session stays in step.
    const auto unused = [&](const std::string& why) {
        if (sound) Trace("UIDL line not used: " + why, TTraceLevel::tlSocket);
        sound = false;
    };
    for (;;) {
        const AnswerLine got = ReadAnswerLine(line, overlong);
        if (got == AnswerLine::Lost) {
            for (t_reply& reply : messages_) reply.uidl.clear();
            return;
        }
        if (got == AnswerLine::End) break;
        // Too long an answer drops the session and throws with the session's first doubt reason.
        if (count >= MaxListRecords) {
            DropConnection("UIDL answer with more than " + std::to_string(MaxListRecords) + " messages");
            throw ETcpIpError(DoubtReason());
        }
        ++count;
        if (!sound) continue;
        std::int32_t number = 0;
        std::string uid;
        // A line whose number is not the next position, or that goes past the listed messages,
        // makes the whole listing unusable.
        if (overlong || !ParseUidlLine(line, number, uid) || static_cast<std::size_t>(number) != count ||
            count > messages_.size()) {
            unused(Excerpt(line));
            continue;
        }
        messages_[count - 1].uidl = std::move(uid);
    }
    if (sound && count != messages_.size()) unused("fewer lines than LIST gave");
    if (sound) {
        // Sorts positions by uid so that equal uids end up next to each other: uids "a", "b", "a"
        // give the order 0, 2, 1, and positions 0 and 2 are found equal.
        std::vector<std::uint32_t> order(count);
        std::iota(order.begin(), order.end(), 0U);
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return messages_[a].uidl < messages_[b].uidl; });
        const auto twice = std::adjacent_find(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return messages_[a].uidl == messages_[b].uidl;
        });
        if (twice != order.end()) unused(Excerpt(messages_[*twice].uidl) + " given twice");
    }
    if (!sound) {
        for (t_reply& reply : messages_) reply.uidl.clear();
    }
}

// Sends the commands and has answer read the reply to each, in order, until every reply is read, a
// reply fails or the session is in doubt. Unpipelined, one command goes out only when all before
// it were answered; pipelined, up to kSendWindow bytes of commands may await replies.
void T_Pop3::Exchange(const std::vector<std::string>& commands, const std::function<bool(std::size_t)>& answer) {
    const bool pipelined = Pipelined();
    if (pipelined && Socket() != -1) {
        // Room for the whole window on our side, however little the
        // server's side takes while it is busy answering.
        const int room = static_cast<int>(4 * kSendWindow);
        setsockopt(Socket(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    std::size_t sent = 0;
    std::size_t done = 0;
    // With 20-character commands, each counts 22 bytes with CR LF: a first batch holds 2978 of
    // them (65516 bytes), and more are sent once replies bring this down to half the window.
    std::size_t inFlight = 0;  // bytes of commands not yet answered
    while (done < commands.size() && !InDoubt()) {
        const bool idle = sent == done;
        // The next command is always sent when nothing awaits a reply, even one longer than the
        // window.
        if (idle || (pipelined && inFlight <= kSendWindow / 2)) {
            // Stray bytes are only a fault when no reply is pending; while commands are in flight,
            // unread bytes are their replies.
            if (idle && !ReadyToSend(commands[sent])) break;
            std::string batch;
            const std::size_t from = sent;
            while (sent < commands.size() &&
                   (sent == done || (pipelined && inFlight + commands[sent].size() + 2 <= kSendWindow))) {
                batch += commands[sent] + "\r\n";
                inFlight += commands[sent].size() + 2;
                ++sent;
            }
            if (!batch.empty()) {
                WriteString(Socket(), batch);
                for (std::size_t i = from; i < sent; ++i) Trace(commands[i], TTraceLevel::tlCommand);
            }
        }
        // A failed reply stops the exchange; commands already sent after it stay unanswered.
        if (!answer(done)) break;
        inFlight -= commands[done].size() + 2;
        ++done;
    }
    // Nothing may follow the last answer: an extra one means that some
    // answer was taken for the wrong command.
    if (done == commands.size() && done > 0 && UnreadBytes() && !InDoubt())
        DropConnection("Unexpected data from the server after " + commands.back());
    // Traced once per login, since Login resets pipelinedFailed_.
    if (pipelined && InDoubt() && !pipelinedFailed_) {
        pipelinedFailed_ = true;
        Trace("Pipelined session failed: " + DoubtReason(), TTraceLevel::tlSocket);
    }
}

// Reads one TOP reply into the message's record. False only when the session can no longer go on
// (lost or out of step); a refused TOP or an exhausted budget still returns true with notJudged
// set.
bool T_Pop3::ReadTopAnswer(t_reply& reply) {
    const Status status = ReadStatusFor("TOP " + std::to_string(reply.number));
    if (status == Status::Lost || status == Status::OutOfStep) return false;
    if (status == Status::Negative) {
        reply.top().notJudged = "The mail server refused its header: " + Excerpt(lastReplyText_);
        return true;
    }
    HeaderCollector collector;
    std::string line;
    bool overlong = false;
    for (;;) {
        const AnswerLine got = ReadAnswerLine(line, overlong);
        if (got == AnswerLine::Lost) return false;
        if (got == AnswerLine::End) break;
        collector.Add(line, overlong);
    }
    const std::size_t fields = collector.senders.size() + collector.recipients.size() + collector.subject.size();
    const std::size_t cost = HeaderBudget::CostOf(collector.header.size(), fields);
    // Only a header that will be judged costs budget; budgetTaken_ sums what this session took so
    // that GiveBackHeaders can return it.
    if (collector.notJudged.empty()) {
        if (Budget && !Budget->Take(cost)) {
            reply.top().notJudged = HeaderBudget::kNotJudged;
            return true;
        }
        if (Budget) budgetTaken_ += cost;
    }
    collector.MoveInto(reply.top(), "The mail server sent no header for it");
    return true;
}

// Reads the header of every wanted message, last to first, and rebuilds lines_ by message
// position: a judged message gets its header line, one not judged gets its number as text, an
// unwanted one an empty string. Any reply not read, or a session in doubt, throws.
void T_Pop3::GetHeaders(const std::function<bool(const t_reply&)>& wanted) {
    lines_.clear();
    // Every header read before is dropped below.
    GiveBackHeaders();
    // Taken last to first, as the mailbox has always been read.
    std::vector<std::size_t> order;
    std::vector<std::string> commands;
    // Counts down from the last position: for three messages, i is 2, 1 and 0.
    for (std::size_t i = messages_.size(); i-- > 0;) {
        t_reply& reply = messages_[i];
        reply.forgetTop();
        if (wanted && !wanted(reply)) continue;
        order.push_back(i);
        commands.push_back("TOP " + std::to_string(reply.number) + " 1");
    }
    std::size_t read = 0;
    Exchange(commands, [&](std::size_t k) {
        if (!ReadTopAnswer(messages_[order[k]])) return false;
        Progress(++read, order.size());
        return true;
    });
    // Never judge a message on part of its header, nor on an answer that
    // may belong to another message.
    if (read < order.size()) {
        // read counts the replies that succeeded, so order[read] is the message whose reply
        // failed: with five wanted and three read, it is order[3].
        const std::string number = std::to_string(messages_[order[read]].number);
        throw ETcpIpError("Couldn't read the header of message " + number +
                          (DoubtReason().empty() ? std::string() : " (" + DoubtReason() + ")"));
    }
    if (InDoubt()) throw ETcpIpError("Couldn't trust the headers read (" + DoubtReason() + ")");
    // Indexed by the message's position in messages_, not by reading order.
    std::vector<std::string> built(messages_.size());
    for (const std::size_t i : order) {
        const t_reply& reply = messages_[i];
        built[i] = reply.top().notJudged.empty() ? HeaderLine(reply) : std::to_string(reply.number);
    }
    lines_ = std::move(built);
}

// Swapping with a temporary frees the strings' memory, which clear would keep; header and
// notJudged stay.
void T_Pop3::ReleaseHeader(std::size_t index) {
    if (index < messages_.size()) {
        TopAnswer& top = messages_[index].top();
        for (std::string* text : {&top.senders, &top.recipients, &top.subject}) std::string().swap(*text);
    }
    if (index < lines_.size()) std::string().swap(lines_[index]);
}

// Logs in when needed and collects the message's lines, still dot-stuffed, in lines_ until the
// terminating line or a loss.
void T_Pop3::Retrieve(std::int32_t number) {
    if (!connected_) {
        Login();
        if (!connected_) return;
    }
    lines_.clear();
    SendCommand("RETR " + std::to_string(number));
    const Status status = ReadStatusFor("RETR");
    if (status != Status::Positive) return;
    std::string line;
    bool overlong = false;
    while (ReadAnswerLine(line, overlong) == AnswerLine::Line) lines_.push_back(line);
}

// Streams one message to sink, line by line and unstuffed; reports Lost, Refused, TooLarge,
// SinkFailed or Stored.
RetrieveResult T_Pop3::RetrieveTo(std::int32_t number, std::int32_t listedSize,
                                  const std::function<bool(std::string_view line)>& sink) {
    if (!connected_ || InDoubt()) return RetrieveResult::Lost;
    SendCommand("RETR " + std::to_string(number));
    const Status status = ReadStatusFor("RETR");
    if (status == Status::Negative) return RetrieveResult::Refused;
    if (status != Status::Positive) return RetrieveResult::Lost;
    // A server that sends far more than it listed is not sending this message.
    const std::uint64_t limit = 2 * static_cast<std::uint64_t>(std::max(listedSize, 0)) + 1024 * 1024;
    std::uint64_t received = 0;
    bool sinkFailed = false;
    bool tooLarge = false;
    std::string line;
    bool overlong = false;
    for (;;) {
        const AnswerLine got = ReadAnswerLine(line, overlong, kMaxRetrieveLine);
        if (got == AnswerLine::Lost) return RetrieveResult::Lost;
        if (got == AnswerLine::End) {
            if (tooLarge) return RetrieveResult::TooLarge;
            return sinkFailed ? RetrieveResult::SinkFailed : RetrieveResult::Stored;
        }
        // The rest is read and dropped, so the session stays in step for
        // the other messages; the answer's time bound ends an endless one.
        received += line.size() + 2;
        // Each line counts with two bytes for its line end; once too large or once sink refuses,
        // nothing more reaches sink.
        if (overlong || received > limit) tooLarge = true;
        if (!tooLarge && !sinkFailed && !sink(Unstuffed(line))) sinkFailed = true;
    }
}

void T_Pop3::DeleteMessage(std::int32_t number) {
    // Numbers belong to the session they were listed in.
    if (InDoubt()) {
        // A session in doubt never deletes: its numbers may no longer name the messages they were
        // listed for.
        lastReplyPositive_ = false;
        return;
    }
    if (!connected_) {
        Login();
        // No DELE on a session that did not open cleanly.
        if (!connected_) return;
    }
    // One DELE through Exchange, so the usual check for stray bytes applies before it.
    Exchange({"DELE " + std::to_string(number)}, [&](std::size_t) { return ReadDeleAnswer(number); });
}

// Checks every number before any is sent: one outside 1..N or given twice, as in {2, 2}, throws
// and nothing is deleted. Returns how many deletions the server confirmed; the first refusal ends
// the rest.
std::size_t T_Pop3::DeleteMessages(const std::vector<std::int32_t>& numbers) {
    std::set<std::int32_t> seen;
    for (const std::int32_t number : numbers) {
        if (number < 1 || static_cast<std::size_t>(number) > messages_.size() || !seen.insert(number).second)
            throw ETcpIpError("Message " + std::to_string(number) + " is not in this session's listing once");
    }
    if (InDoubt() || !connected_) return 0;
    std::vector<std::string> commands;
    commands.reserve(numbers.size());
    for (const std::int32_t number : numbers) commands.push_back("DELE " + std::to_string(number));
    std::size_t confirmed = 0;
    Exchange(commands, [&](std::size_t k) {
        if (!ReadDeleAnswer(numbers[k])) return false;
        Progress(++confirmed, numbers.size());
        return true;
    });
    return confirmed;
}

void T_Pop3::Logout() {
    // QUIT commits the session's deletions: never on one in doubt.
    if (connected_ && !InDoubt()) {
        // Lastly only a trusted session sends QUIT, which commits its deletions.
        SendCommand("QUIT");
        GetResponse();
    } else {
        lastReplyPositive_ = false;
    }
    // The listing belongs to this session and goes with it, as does its header budget.
    messages_.clear();
    GiveBackHeaders();
    T_TcpIp::Logout();
}

// Gives back what this session took and resets it, so the calls from GetHeaders, Logout and the
// destructor never give the same bytes twice.
void T_Pop3::GiveBackHeaders() {
    if (Budget) Budget->Give(budgetTaken_);
    budgetTaken_ = 0;
}

// connected_ is cleared first so that Logout skips QUIT: the socket is closed and the session's
// deletions are not committed.
void T_Pop3::Abandon() {
    connected_ = false;
    Logout();
}

// Logs in, retrieves the first message when the mailbox has any, then logs out.
void T_Pop3::Action() {
    Login();
    if (!messages_.empty()) Retrieve(1);
    Logout();
}

}  // namespace kestrova
