// SPDX-License-Identifier: GPL-3.0-or-later
// IMAP client on the project's own connection: the same TLS checks, pin,
// waits, stop signal and low-speed rule as the POP3 client. It changes
// mail only by UID, never by message number: untagged EXPUNGE and EXISTS
// responses may arrive at any time and shift the numbers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/imap_text.h"
#include "net/tcpip.h"

namespace kestrova {

// 993 for TLS from the first byte, 143 otherwise.
[[nodiscard]] std::uint16_t DefaultImapPort(ConnectionSecurity security);

// The one outcome of a command.
struct ImapReply {
    enum class Outcome { Done, Refused, InDoubt };
    Outcome outcome = Outcome::InDoubt;
    // Refused: the server's words (its NO or BAD text, or why the client
    // would not send the command).
    std::string text;
    // InDoubt: the client's reason; the connection is then dropped.
    std::string reason;

    [[nodiscard]] bool Done() const { return outcome == Outcome::Done; }
};

// The mailbox that SELECT or EXAMINE opened.
struct ImapMailboxState {
    std::string name;
    bool readOnly = true;
    // 0 when the server gave none: then no UID of it may be kept.
    std::uint32_t uidValidity = 0;
    std::uint32_t uidNext = 0;
    std::uint32_t exists = 0;
};

struct ImapListEntry {
    std::string name;  // as the server spells it
    std::vector<std::string> attributes;  // "\Junk", "\Noselect", ...
    [[nodiscard]] bool Has(std::string_view attribute) const;
};

// One message's header, as UID FETCH brought it.
struct ImapHeader {
    std::uint32_t uid = 0;
    std::uint32_t size = 0;
    std::string senders;
    std::string recipients;
    std::string subject;
    // The header section up to its first empty line, lines joined by LF.
    std::string header;
    // Why the message cannot be judged; empty when it can.
    std::string notJudged;
};

// A message that a move took: its UID in the target folder (0 when the
// server did not say) and whether it is gone from the screened folder or
// only copied and flagged \Deleted there.
struct ImapMoved {
    std::uint32_t uid = 0;
    std::uint32_t targetUid = 0;
    bool removed = false;
};

class T_Imap : public T_TcpIp {
public:
    T_Imap();
    ~T_Imap() override;

    std::string UserName;
    std::string Password;
    ConnectionSecurity Security = ConnectionSecurity::Tls;
    // As for POP3: when set, the certificate is accepted exactly when its
    // SHA-256 fingerprint is this one.
    std::string PinnedFingerprint;
    // Most untagged responses one command may draw before the session is
    // taken for a flood.
    std::size_t MaxUntagged = kMaxImapUntagged;
    // Messages per UID FETCH of headers, and UIDs per changing command.
    std::size_t FetchBatch = 200;
    std::size_t ChangeBatch = 500;
    // IDLE is ended and may be issued again before this much time has
    // passed on Clock (servers drop it after 30 minutes).
    std::chrono::milliseconds IdleRenewal{std::chrono::minutes(28)};
    // How often an idling session looks at Clock.
    std::chrono::milliseconds IdleSlice{1000};
    std::function<std::chrono::steady_clock::time_point()> Clock = [] { return std::chrono::steady_clock::now(); };
    // What the headers FetchHeaders brought may take; given back at the next
    // FetchHeaders and at Logout, when the caller is done with them.
    std::shared_ptr<HeaderBudget> Budget = HeaderBudget::Shared();

    // Connects, protects the connection as Security asks, reads the
    // greeting and the capabilities, and logs in. In the TLS modes nothing
    // but CAPABILITY and STARTTLS is sent unprotected: an untrusted
    // certificate, a server without STARTTLS or one that refuses it, bytes
    // slipped in around STARTTLS and LOGINDISABLED all end the connection
    // and raise ETcpIpError saying why, before the user name is sent. A
    // refused login leaves Connected() false with the server's words in
    // LastReply().
    void Login() override;
    // LOGOUT, or only the drop when the session is in doubt.
    void Logout() override;
    [[nodiscard]] const ImapReply& LastReply() const { return lastReply_; }

    ImapReply Capability();
    [[nodiscard]] bool HasCapability(std::string_view name) const;

    // SELECT, or EXAMINE when readOnly (nothing can be changed then).
    ImapReply Select(const std::string& mailbox, bool readOnly);
    [[nodiscard]] const ImapMailboxState& Mailbox() const { return mailbox_; }

    // LIST "" "*", with the special-use attributes when the server offers them.
    ImapReply List(std::vector<ImapListEntry>& entries);
    ImapReply Create(const std::string& mailbox);
    // The folder for rejected messages: configured when set, else the one
    // marked \Junk, else "Junk"; created when it does not exist.
    ImapReply JunkMailbox(const std::string& configured, std::string& name);

    // The UIDs of the open mailbox from first on, ascending.
    ImapReply ListUids(std::uint32_t first, std::vector<std::uint32_t>& uids);
    // UID FETCH (UID RFC822.SIZE BODY.PEEK[HEADER]) in batches: the \Seen
    // flag is never set. A message gone meanwhile is simply not in headers.
    ImapReply FetchHeaders(const std::vector<std::uint32_t>& uids, std::vector<ImapHeader>& headers);

    enum class MoveWay { Move, CopyAndExpunge, CopyAndFlag };
    // UID MOVE; else, with UIDPLUS, UID COPY, UID STORE +FLAGS.SILENT
    // (\Deleted) and UID EXPUNGE of exactly those UIDs; else copy and flag
    // only, since a plain EXPUNGE would also remove what another program
    // flagged.
    [[nodiscard]] MoveWay MoveWayOffered() const;
    // Moves uids of the open mailbox to target. moved lists what the server
    // confirmed, batch by batch; the first batch it did not confirm ends it.
    ImapReply MoveMessages(const std::vector<std::uint32_t>& uids, const std::string& target,
                           std::vector<ImapMoved>& moved);

    enum class IdleEnd { NewMail, Renewal, ServerEnded, Stopped };
    // IDLE on the open mailbox until a message arrives (EXISTS grows), the
    // renewal time has passed on Clock, or the server ends it; then DONE.
    // A stop request or RunDeadline ends it at once, session dropped.
    ImapReply Idle(IdleEnd& end);

private:
    using Handler = std::function<void(const ImapResponse&)>;
    enum class Next { Response, Lost, Malformed };
    // Reads one response from the connection within the answer bounds.
    Next ReadResponse(ImapResponse& response, std::string& error);
    // Sends "tag command" and reads until its tagged answer; untagged
    // responses go through the common handling, then to handler.
    ImapReply Command(const std::string& command, const Handler& handler = {});
    // The same for a command sent in pieces: each piece but the last ends
    // in a literal's "{n}", and the next goes out once the server asked for
    // it. shown is what the trace gives instead of the pieces.
    ImapReply Command(const std::vector<std::string>& pieces, const Handler& handler, const std::string& shown);
    // Reads responses until the tagged answer of tag.
    ImapReply AwaitTagged(const std::string& tag, const std::string& command, const Handler& handler);
    // What every untagged response means, whichever command drew it.
    void Untagged(const ImapResponse& response);
    ImapReply Doubt(const std::string& reason);
    ImapReply Refusal(std::string text);
    // Why a command on the open folder cannot go out: the session is in
    // doubt, or no folder is open.
    [[nodiscard]] ImapReply NotOpen() const;
    [[nodiscard]] std::string NextTag();
    void SetCapabilities(std::string_view text);
    void ReadGreeting(bool& preauth);
    void UpgradeToTls(const std::string& pin);
    // Gives back what the headers of the latest FetchHeaders took of Budget.
    void GiveBackHeaders();
    ImapReply MoveBatch(const std::vector<std::uint32_t>& uids, const std::string& target, MoveWay way,
                        std::vector<ImapMoved>& moved);

    std::uint32_t tagNumber_ = 0;
    std::vector<std::string> capabilities_;
    ImapMailboxState mailbox_;
    bool selected_ = false;
    bool byeSeen_ = false;
    std::string byeText_;
    ImapReply lastReply_;
    std::size_t untaggedCount_ = 0;
    std::size_t budgetTaken_ = 0;
};

}  // namespace kestrova
