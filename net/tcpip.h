// SPDX-License-Identifier: GPL-3.0-or-later
// Internet mail client components: a TCP connection, a POP3 client built on
// it, and the (idle) message composition classes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_misc.h"
#include "net/pop3_text.h"
#include "net/stop_signal.h"
#include "net/tls.h"

namespace kestrova {

enum class TTraceLevel { tlCommand = 0, tlReply = 1, tlSocket = 2 };

// Called with each trace text; the component calls it only when it is set.
using TTraceProc = std::function<void(const std::string& text, TTraceLevel level)>;

class ETcpIpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A protocol fault with the server's code and text. Nothing raises it: the
// POP3 client reports a refusal through its replies.
class EProtocolError : public ETcpIpError {
public:
    EProtocolError(const std::string& message, std::int32_t code, std::string text)
        : ETcpIpError(message), Code(code), Text(std::move(text)) {}
    std::int32_t Code;
    std::string Text;
};

// The checks of the settings before any login connects: no line break or
// NUL in the user name or password (it would smuggle in a command), and a
// pinned fingerprint that is one. Returns the pin normalised, empty when
// none applies; raises ETcpIpError saying what is wrong.
std::string CheckedPin(const std::string& userName, const std::string& password, ConnectionSecurity security,
                       const std::string& pinnedFingerprint);

enum class SocketState { ssNone = 0, ssNotConnected = 1, ssConnected = 2, ssError = 3 };

// One TCP client connection with time-bounded I/O and a buffered line reader,
// plain or, once StartTls has run, over TLS. Login tries each address the
// host name stands for, IPv6 and IPv4, in turn.
class T_TcpIp {
public:
    T_TcpIp();
    virtual ~T_TcpIp();
    T_TcpIp(const T_TcpIp&) = delete;
    T_TcpIp& operator=(const T_TcpIp&) = delete;

    std::string Hostname;
    TTraceProc OnTrace;
    std::uint16_t Port = 0;
    // Bounds every wait: the connect, and each receive. A receive that
    // waits this long ends the connection like a peer close.
    std::chrono::milliseconds Timeout{30000};
    // Bounds one whole answer (a status line or a multi-line body), so a
    // server that trickles bytes cannot stretch it without end.
    std::chrono::milliseconds AnswerTimeLimit{std::chrono::minutes(5)};
    // Low-speed rule: an answer that brings fewer than LowSpeedLimit bytes
    // a second, measured over LowSpeedTime, ends the connection like a
    // time-out. A limit of 0 turns the rule off.
    std::uint64_t LowSpeedLimit = 100;
    std::chrono::milliseconds LowSpeedTime{30000};
    // Past this point every wait ends the connection like a time-out.
    std::chrono::steady_clock::time_point RunDeadline = std::chrono::steady_clock::time_point::max();
    // Watched by every wait; a request drops the connection at once.
    std::shared_ptr<StopSignal> Stop;
    // Finds the addresses of Hostname for Login. It runs on a thread of its
    // own that the connection walks away from on a stop or when Timeout
    // passes, since a name lookup cannot be cut short. Tests put a lookup of
    // their own here.
    std::function<std::vector<NetAddress>(const std::string&)> LookUp = ResolveHostAll;

    [[nodiscard]] bool Connected() const { return connected_; }
    [[nodiscard]] std::uint32_t Address() const { return address_; }
    [[nodiscard]] int Socket() const { return socket_; }
    [[nodiscard]] bool EndReached() const { return endReached_; }
    // Whether the connection runs over TLS.
    [[nodiscard]] bool Encrypted() const { return tls_ != nullptr; }
    // True once the conversation can no longer be trusted: the connection
    // was lost, timed out or stopped, or the server's bytes did not fit the
    // commands sent. Such a session is only dropped, never ended with QUIT.
    // Cleared by the next Login.
    [[nodiscard]] bool InDoubt() const { return inDoubt_; }
    [[nodiscard]] const std::string& DoubtReason() const { return doubtReason_; }
    // What Action received.
    [[nodiscard]] const std::string& Stream() const { return stream_; }

    virtual void OpenSocket(int& socket, std::uint16_t port, std::uint32_t address);
    virtual void Action();
    virtual void SendCommand(const std::string& text);
    virtual void Login();
    virtual void Logout();
    virtual bool Eof(int socket);

    SocketState SocketStateOf(int socket) const;
    // Why the last connect found no server: the address and the system's
    // words ("... 127.0.0.1: Connection refused"); empty once one answered.
    [[nodiscard]] const std::string& ConnectFailure() const { return connectFailure_; }

protected:
    int CreateSocket();
    void ConnectSocket(int& socket, std::uint16_t port, std::uint32_t address);
    // Connects Socket() to the first of the addresses that answers, each
    // within Timeout; false (and no socket) when none did.
    bool ConnectToAny(const std::vector<NetAddress>& addresses, std::uint16_t port);
    // Turns the open connection into a TLS session with the server named by
    // Hostname (see TlsSession for the checks), within Timeout per wait and
    // AnswerTimeLimit in all. A failure ends the connection and raises
    // ETcpIpError with a text for the user.
    void StartTls(const std::string& pinnedFingerprint);
    // StartTls once the server agreed to command (STLS, STARTTLS), unless
    // bytes already wait: the handshake would not protect them, so they
    // would be an injected answer, and the connection is ended instead.
    void StartTlsAfter(const std::string& command, const std::string& pinnedFingerprint);
    // Ends a connection that cannot be secured, before anything of the
    // user's is sent: drops it for reason and raises ETcpIpError(text).
    [[noreturn]] void RefuseInsecure(const std::string& reason, const std::string& text);
    // Bytes from the server that nothing has read yet: left behind the last
    // line, or waiting on the socket.
    bool UnreadBytesWaiting();
    void CloseSocket(int& socket);
    // Receives up to size bytes into buffer; count is what arrived (0 at
    // the end of the connection or after a time-out).
    void ReadData(int socket, char* buffer, std::size_t& count, std::size_t size);
    // Delivers one line without its CR LF (a bare CR stays in it), cut to
    // maxLength; returns false (line unchanged) when the connection ended
    // before the line's LF.
    struct LineEnd {
        bool crLf = false;     // the line ended with CR LF, not a bare LF
        bool overlong = false; // bytes past maxLength were dropped
    };
    bool ReadLine(int socket, std::string& line);
    bool ReadLine(int socket, std::string& line, LineEnd& end, std::size_t maxLength = kMaxLineLength);
    // Received bytes that no line was read from yet.
    [[nodiscard]] bool UnreadBytes() const { return readPos_ < readAhead_.size(); }
    // Appends exactly count bytes, line ends and all, from where the line
    // reader stands, within the same waits; false when the connection ended
    // first.
    bool ReadBytes(int socket, std::string& into, std::size_t count);
    // Waits up to wait for the server to send something, without ending the
    // connection when nothing comes (a session that idles): true once bytes
    // wait to be read or the connection has ended. A stop request, or the
    // end of RunDeadline, drops the connection and gives false.
    bool AwaitData(std::chrono::milliseconds wait);
    void WriteData(int socket, const char* bytes, std::size_t length);
    void WriteString(int socket, const std::string& text);
    void Trace(const std::string& text, TTraceLevel level) const;
    // Starts the time bound of one answer.
    void BeginAnswer();
    // The session is in doubt (a time-out, a loss, an answer out of step):
    // the connection is dropped at once and no QUIT can follow on it.
    void DropConnection(const std::string& reason);
    // Whether a command may go out: not after a stop, nor while bytes no
    // command asked for wait unread (the session is then dropped).
    bool ReadyToSend(const std::string& command);
    // Whether a stop was requested; a request found drops the connection.
    bool StopRequested();
    // For a destructor: no more traces, and Logout of a session still open,
    // whatever it raises.
    void EndQuietly() noexcept;

    bool connected_ = false;

private:
    enum class Wait { Ready, TimedOut, Stopped };
    // Polls the socket for events and the stop signal, at most wait long.
    Wait PollSocket(int socket, short events, std::chrono::milliseconds wait);
    // Waits until the socket is readable; false after a time-out, which
    // has then ended the connection.
    bool WaitReadable(int socket);
    // Waits until the socket takes more bytes; false after a time-out or a
    // stop, which has then ended the connection.
    bool WaitWritable(int socket);
    // Replaces the read-ahead, all read, with the next bytes received;
    // false when the connection has ended.
    bool Refill(int socket);
    // The peer closed or the TLS session ended where bytes were awaited.
    void LostMidConversation(const std::string& reason);
    bool ConnectTo(int& socket, const void* target, unsigned length, const std::string& where);
    // Runs LookUp until deadline: Ready with its addresses (none when the
    // name is unknown), else Stopped or TimedOut.
    Wait LookUpAddresses(std::chrono::steady_clock::time_point deadline, std::vector<NetAddress>& addresses);
    // The nearest of the idle, run and (while an answer runs) answer and
    // low-speed bounds; empty reason when none has passed yet.
    std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point idleDeadline, std::string& passed);

    int socket_ = -1;
    // The name lookup counts against the first connect's time-out.
    std::chrono::steady_clock::time_point connectDeadline_ = std::chrono::steady_clock::time_point::max();
    std::uint32_t address_ = 0xFFFFFFFFu;
    std::string connectFailure_;
    bool endReached_ = false;
    std::string stream_;
    std::vector<char> buffer_;           // Action's receive buffer
    std::string readAhead_;              // bytes received but not yet cut into lines
    std::size_t readPos_ = 0;
    std::chrono::steady_clock::time_point answerDeadline_{};
    bool answerBounded_ = false;
    std::unique_ptr<TlsSession> tls_;
    std::chrono::steady_clock::time_point speedWindowStart_{};
    std::uint64_t speedBytes_ = 0;
    bool inDoubt_ = false;
    std::string doubtReason_;
};

// What TOP gave for one message.
struct TopAnswer {
    std::string senders;
    std::string subject;
    std::string recipients;
    // The raw header section: lines up to the first empty line,
    // dot-unstuffed, each as sent without its CR LF, joined by LF.
    std::string header;
    // Why the message cannot be judged (its header was refused, or a line
    // or field of it is too long); empty when it can. Such a message stays.
    std::string notJudged;
};

// One record per line of the LIST answer. Small: a listing may hold a
// million of them, and only the messages whose header is read take room
// for it.
class t_reply {
public:
    std::int32_t number = 0;
    std::int32_t size = 0;
    std::string uidl;  // from UIDL; empty when the server gave none

    // Empty until GetHeaders has read the message's header.
    [[nodiscard]] const TopAnswer& top() const;
    TopAnswer& top();
    void forgetTop() { top_.reset(); }

private:
    std::unique_ptr<TopAnswer> top_;
};

enum class RetrieveResult { Stored, Refused, SinkFailed, TooLarge, Lost };

// The memory that headers read from servers may take: one amount for the
// whole process, so runs that go side by side share it. A header that
// does not fit is not judged on that run; a server cannot make the program
// grow without bound however large the headers it sends.
class HeaderBudget {
public:
    static constexpr std::size_t kProcessBytes = 192 * 1024 * 1024;

    explicit HeaderBudget(std::size_t bytes) : left_(bytes) {}
    // The one the sessions share unless a test gives them another.
    static std::shared_ptr<HeaderBudget> Shared();

    // What a run keeps of one header: the header itself, the fields its
    // full reading takes from it (at most its size) and their copy in the
    // header cache, and the header line's fields about six times over (as
    // read, in the header line, in the readings the run judges by, and in
    // the cache).
    static std::size_t CostOf(std::size_t headerBytes, std::size_t fieldBytes) {
        return 3 * headerBytes + 6 * fieldBytes;
    }
    // Why a header that does not fit is not judged.
    static constexpr const char* kNotJudged =
        "Not judged on this run: the headers already read fill the memory set aside for them";

    // Takes bytes when they fit; false, taking nothing, when they do not.
    bool Take(std::size_t bytes);
    void Give(std::size_t bytes) { left_ += bytes; }
    [[nodiscard]] std::size_t Left() const { return left_.load(); }

private:
    std::atomic<std::size_t> left_;
};

// POP3 client: CAPA, STLS, USER, PASS, LIST, UIDL, TOP, RETR, DELE, QUIT.
class T_Pop3 : public T_TcpIp {
public:
    T_Pop3();
    ~T_Pop3() override;

    std::string UserName;
    std::string Password;
    // How the connection is protected; see Login.
    ConnectionSecurity Security = ConnectionSecurity::None;
    // When set (64 hex digits, colons, blanks and case ignored), the server's
    // certificate is accepted exactly when its SHA-256 fingerprint is this
    // one, in place of the trust, date and name checks.
    std::string PinnedFingerprint;

    [[nodiscard]] const std::vector<t_reply>& Messages() const { return messages_; }
    [[nodiscard]] const std::vector<std::string>& Lines() const { return lines_; }

    // Connects, protects the connection as Security asks, reads the greeting,
    // and logs in with USER and PASS, then lists the mailbox. In the TLS
    // modes nothing but CAPA and STLS is ever sent unprotected: an untrusted
    // certificate, a server without STLS or one that refuses it, and bytes
    // slipped in before the handshake all end the connection and raise
    // ETcpIpError saying why, before the user name is sent. A refused login
    // leaves Connected() false with the server's answer in LastReplyText().
    void Login() override;
    void Logout() override;
    // Ends the session without QUIT, so the server deletes nothing of it.
    void Abandon();
    void Action() override;
    // With PIPELINING announced (Capa after Login), TOP and DELE commands go
    // out many at a time; their answers are still read strictly in order.
    bool UsePipelining = true;
    // Most records a LIST or UIDL answer may hold; past it the session ends
    // with an error.
    std::size_t MaxListRecords = kMaxListRecords;
    // What the headers this session read may take; given back at Logout
    // and when GetHeaders reads them afresh.
    std::shared_ptr<HeaderBudget> Budget = HeaderBudget::Shared();
    // Called with (done, total) while headers are read and messages deleted.
    std::function<void(std::size_t done, std::size_t total)> OnProgress;

    // One header line per listed message, TOP n 1 only for the wanted ones
    // (all when wanted is empty); a message not fetched gets an empty line.
    // A message whose header cannot be judged gets notJudged, its number as
    // its line, and the others go on. Raises ETcpIpError, naming the
    // message, when the session falls in doubt.
    void GetHeaders(const std::function<bool(const t_reply&)>& wanted = {});
    // Frees what GetHeaders read for the message at index (its fields and
    // its header line), once the caller has taken what it needs; its raw
    // header and notJudged stay.
    void ReleaseHeader(std::size_t index);
    // UIDL: fills each record's uidl. A refusal, or a listing that does not
    // match LIST one to one, leaves every uidl empty.
    void ListUidls();
    void DeleteMessage(std::int32_t number);
    // DELE for each number of this session's listing; returns how many the
    // server confirmed, in order. The first refusal puts the session in
    // doubt and stops. Raises ETcpIpError, sending nothing, for a number
    // that is not listed or is given twice.
    std::size_t DeleteMessages(const std::vector<std::int32_t>& numbers);
    void Retrieve(std::int32_t number);
    // RETR streamed line by line (dot-unstuffed, without CR LF) to sink. An
    // answer past 2 x listedSize + 1 MiB (or with a line past 1 MiB) is
    // TooLarge; a sink that returns false gives SinkFailed. Either way the
    // rest of the answer is read and dropped and the session goes on.
    RetrieveResult RetrieveTo(std::int32_t number, std::int32_t listedSize,
                              const std::function<bool(std::string_view line)>& sink);
    // Whether the latest session fell in doubt while commands were
    // pipelined; the caller may then go one command at a time next run.
    [[nodiscard]] bool LastRunPipelinedFailed() const { return pipelinedFailed_; }
    // Whether the latest status line read began with "+OK"; false after a
    // time-out or close, and after a Logout that could not send QUIT.
    [[nodiscard]] bool LastReplyPositive() const { return lastReplyPositive_; }
    // The latest status line as the server sent it, e.g. "-ERR [AUTH] ...";
    // after a login refused at USER or PASS, that refusal.
    [[nodiscard]] const std::string& LastReplyText() const { return lastReplyText_; }

    // CAPA: asks the server what it supports and keeps the answer's
    // capability names (upper-cased first word of each line). A refused
    // CAPA leaves none and the session usable.
    void Capa();
    [[nodiscard]] bool HasCapability(std::string_view name) const;
    void ForgetCapabilities() { capabilities_.clear(); }

protected:
    // Reads and judges one status line; returns whether it was positive.
    bool GetResponse();

private:
    // CAPA, STLS and the handshake on a connection that greeted in plain.
    void UpgradeToTls(const std::string& pin);
    enum class Status { Positive, Negative, OutOfStep, Lost };
    enum class AnswerLine { Line, End, Lost };
    // Reads one status line; not positive leaves Connected as it is.
    Status ReadStatus();
    // The same, for the named command: an answer that fits no command
    // puts the session in doubt.
    Status ReadStatusFor(const std::string& command);
    // A DELE's answer: anything but "+OK" puts the session in doubt.
    bool ReadDeleAnswer(std::int32_t number);
    // Reads one line of a multi-line answer, as received.
    AnswerLine ReadAnswerLine(std::string& line, bool& overlong, std::size_t maxLength = kMaxLineLength);
    // Sends the commands and has answer read each one's answer, strictly in
    // order; pipelined, several commands are in flight within a send
    // window. Stops when answer returns false or the session is in doubt.
    void Exchange(const std::vector<std::string>& commands, const std::function<bool(std::size_t)>& answer);
    [[nodiscard]] bool Pipelined() const { return UsePipelining && HasCapability("PIPELINING"); }
    bool ReadTopAnswer(t_reply& reply);
    void ReadListing();
    void Progress(std::size_t done, std::size_t total) const;

    bool previousCrLf_ = false;
    bool pipelinedFailed_ = false;

    // Gives back what this session took of Budget.
    void GiveBackHeaders();

    bool lastReplyPositive_ = false;
    std::string lastReplyText_;
    std::vector<std::string> capabilities_;
    std::size_t budgetTaken_ = 0;
    std::vector<t_reply> messages_;
    std::vector<std::string> lines_;
};

}  // namespace kestrova
