// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/imap.h"

#include <algorithm>
#include <map>

#include "net/pop3_text.h"

namespace kestrova {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    // ASCII-only case folding: only a to z are raised, so other bytes must match exactly, and
    // different lengths give false.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

// INBOX is the one name that case does not matter in.
bool SameMailbox(std::string_view a, std::string_view b) {
    // "inbox" and "INBOX" are the same mailbox; "junk" and "Junk" are not.
    return a == b || (SameName(a, "INBOX") && SameName(b, "INBOX"));
}

std::vector<std::uint32_t> SortedUids(std::vector<std::uint32_t> uids) {
    // Sorted ascending and without duplicates or 0, which is not a valid UID. binary_search in
    // FetchHeaders and lower_bound in MoveBatch rely on this order.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    uids.erase(std::remove(uids.begin(), uids.end(), 0u), uids.end());
    return uids;
}

template <typename Each>
void ForBatches(const std::vector<std::uint32_t>& uids, std::size_t size, Each each) {
    // A size of 0 would never advance, so at least 1 is used. Example: 250 UIDs in batches of 100
    // give 100, 100 and 50; a false from each stops the rest.
    size = std::max<std::size_t>(size, 1);
    for (std::size_t from = 0; from < uids.size(); from += size) {
        const auto first = uids.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), from + size));
        if (!each(std::vector<std::uint32_t>(first, last))) return;
    }
}

// The header literal as the filter reads headers: line by line, as the
// POP3 client hands them over.
ImapHeader HeaderOf(std::uint32_t uid, std::uint32_t size, const ImapValue& body) {
    ImapHeader header;
    header.uid = uid;
    header.size = size;
    // A NIL or otherwise non-string header leaves the header unjudged rather than empty.
    if (body.kind != ImapValue::Kind::String) {
        header.notJudged = "The mail server sent no header";
        return header;
    }
    HeaderCollector collector;
    const auto add = [&](const std::string& line, bool overlong) {
        // The collector takes away the dot a POP3 server puts before a line
        // that begins with one; IMAP puts none, so one is added for it.
        collector.Add(line.starts_with('.') ? "." + line : line, overlong);
    };
    LineCutter cutter;
    std::size_t pos = 0;
    // LineCutter splits the literal at its line ends and flags overlong lines; each line is
    // cleared after use.
    while (cutter.Take(body.text, pos)) {
        add(cutter.Line(), cutter.Overlong());
        cutter.Clear();
    }
    // A last line without a line end still counts.
    if (!cutter.Line().empty()) add(cutter.Line(), cutter.Overlong());
    // The given text becomes notJudged when no header lines came.
    collector.MoveInto(header, "The mail server sent an empty header");
    return header;
}

std::string CodeAndText(const ImapResponse& response) {
    // Example: code "ALREADYEXISTS", no code text and text "exists" give "[ALREADYEXISTS] exists";
    // JunkMailbox relies on that prefix.
    if (response.code.empty()) return response.text;
    return "[" + response.code + (response.codeText.empty() ? "" : " " + response.codeText) + "] " + response.text;
}

}  // namespace

std::uint16_t DefaultImapPort(ConnectionSecurity security) {
    // StartTls uses 143 like a plain connection, since it upgrades on the plain port.
    return security == ConnectionSecurity::Tls ? 993 : 143;
}

bool ImapListEntry::Has(std::string_view attribute) const {
    // Attributes compare without A to Z case: "\junk" matches "\Junk".
    return std::any_of(attributes.begin(), attributes.end(),
                       [&](const std::string& a) { return SameName(a, attribute); });
}

// The port follows Security as it stands when the object is made.
T_Imap::T_Imap() { Port = DefaultImapPort(Security); }

T_Imap::~T_Imap() {
    // EndQuietly ends the session, then the header budget taken is handed back.
    EndQuietly();
    GiveBackHeaders();
}

// Tags run K1, K2, …; Login resets the counter, so each session starts at K1.
std::string T_Imap::NextTag() { return "K" + std::to_string(++tagNumber_); }

ImapReply T_Imap::Doubt(const std::string& reason) {
    // The connection is dropped and no folder counts as open; the reply carries DoubtReason's
    // text.
    DropConnection(reason);
    selected_ = false;
    return {ImapReply::Outcome::InDoubt, {}, DoubtReason()};
}

ImapReply T_Imap::NotOpen() const {
    // A session in doubt reports that instead of the missing folder.
    if (InDoubt()) return {ImapReply::Outcome::InDoubt, {}, DoubtReason()};
    return {ImapReply::Outcome::Refused, "No folder is open", {}};
}

ImapReply T_Imap::Refusal(std::string text) { return {ImapReply::Outcome::Refused, std::move(text), {}}; }

T_Imap::Next T_Imap::ReadResponse(ImapResponse& response, std::string& error) {
    // ReadImapResponse reads through these two callbacks: one line at a time, traced as a reply
    // with its overlong flag, and a counted number of bytes for a literal.
    const ImapSource source{
        [this](std::string& line, bool& overlong, std::size_t maxLength) {
            LineEnd end;
            if (!ReadLine(Socket(), line, end, maxLength)) return false;
            overlong = end.overlong;
            Trace(line, TTraceLevel::tlReply);
            return true;
        },
        [this](std::string& into, std::size_t count) { return ReadBytes(Socket(), into, count); }};
    switch (ReadImapResponse(source, response, error)) {
    case ImapRead::Response:
        return Next::Response;
    case ImapRead::Malformed:
        return Next::Malformed;
    case ImapRead::Lost:
        break;
    }
    // Lost leaves the switch and ends up here.
    return Next::Lost;
}

void T_Imap::SetCapabilities(std::string_view text) {
    // Replaces the list, never extends it.
    capabilities_.clear();
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        std::string name(text.substr(0, blank));
        // Upper-cased A to Z; doubled blanks give empty names, which are skipped: "imap4rev1
        // idle" gives IMAP4REV1 and IDLE.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        if (!name.empty()) capabilities_.push_back(std::move(name));
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    }
}

bool T_Imap::HasCapability(std::string_view name) const {
    return std::any_of(capabilities_.begin(), capabilities_.end(),
                       [&](const std::string& c) { return SameName(c, name); });
}

void T_Imap::Untagged(const ImapResponse& response) {
    // BYE is only noted here; Command, AwaitTagged and Idle turn it into a doubt.
    if (response.name == "BYE") {
        byeSeen_ = true;
        byeText_ = response.text;
    } else if (response.IsStatus() && response.code == "CAPABILITY") {
        SetCapabilities(response.codeText);
    } else if (response.name == "CAPABILITY") {
        std::string text;
        // Each value is joined with a trailing blank; SetCapabilities skips the empty last name.
        for (const ImapValue& value : response.values) text += value.text + " ";
        SetCapabilities(text);
    } else if (response.numbered && response.name == "EXISTS") {
        mailbox_.exists = response.number;
    } else if (response.numbered && response.name == "EXPUNGE") {
        // EXPUNGE lowers the count, but not below zero.
        if (mailbox_.exists > 0) --mailbox_.exists;
    }
}

ImapReply T_Imap::Command(const std::string& command, const Handler& handler) {
    return Command(std::vector<std::string>{command}, handler, command);
}

ImapReply T_Imap::Command(const std::vector<std::string>& pieces, const Handler& handler, const std::string& shown) {
    // The first word names the command in messages. shown is what gets traced, which lets LOGIN
    // hide its password.
    const std::string name = shown.substr(0, shown.find(' '));
    if (InDoubt()) return {ImapReply::Outcome::InDoubt, {}, DoubtReason()};
    if (Socket() == -1) return Doubt("Not connected");
    // Untagged news may wait unread between commands: it is read with the
    // next answer, not taken for one.
    if (StopRequested()) return Doubt("Stopped");
    // The tag is taken only once all checks passed, so refused calls use up no tag number.
    const std::string tag = NextTag();
    Trace(tag + " " + shown, TTraceLevel::tlCommand);
    // Only the first piece goes out now, ended with CR LF.
    WriteString(Socket(), tag + " " + pieces.front() + "\r\n");
    BeginAnswer();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // The rest of a command with a literal goes out only once the server
        // asked for it; a tagged answer in between refuses the command.
        for (;;) {
            ImapResponse response;
            std::string error;
            const Next next = ReadResponse(response, error);
            if (next == Next::Lost) return Doubt("The connection ended during " + name);
            if (next == Next::Malformed) return Doubt("Malformed answer to " + name + ": " + error);
            // A '+' continuation asks for the next piece.
            if (response.kind == ImapResponse::Kind::Continuation) break;
            if (response.kind == ImapResponse::Kind::Tagged) {
                if (response.tag != tag) return Doubt("Answer for another command to " + name);
                // OK before the last piece would mean the server finished a command it had not
                // fully received: a doubt.
                if (response.name == "OK") return Doubt("Answer out of step to " + name);
                // NO or BAD for this tag refuses the command before the rest is sent.
                return Refusal(CodeAndText(response));
            }
            // Untagged news in between still updates capabilities, the message count and BYE.
            Untagged(response);
            if (byeSeen_) return Doubt("The server ended the session: " + Excerpt(byeText_));
        }
        WriteString(Socket(), pieces[i] + "\r\n");
    }
    return AwaitTagged(tag, name, handler);
}

ImapReply T_Imap::AwaitTagged(const std::string& tag, const std::string& command, const Handler& handler) {
    // The cap on untagged responses counts afresh for each command.
    untaggedCount_ = 0;
    for (;;) {
        ImapResponse response;
        std::string error;
        const Next next = ReadResponse(response, error);
        if (next == Next::Lost) {
            // A connection lost after BYE reports the server's words.
            if (byeSeen_) return Doubt("The server ended the session: " + Excerpt(byeText_));
            return Doubt("The connection ended during " + command);
        }
        if (next == Next::Malformed) return Doubt("Malformed answer to " + command + ": " + error);
        if (response.kind == ImapResponse::Kind::Continuation) return Doubt("Unexpected continuation to " + command);
        if (response.kind == ImapResponse::Kind::Tagged) {
            // An answer for another tag means that answers and commands no
            // longer pair up.
            if (response.tag != tag)
                return Doubt("Answer for another command (" + Excerpt(response.tag) + ") to " + command);
            // A CAPABILITY code in the tagged answer, as after LOGIN, replaces the list.
            if (response.code == "CAPABILITY") SetCapabilities(response.codeText);
            // The handler sees the tagged answer too; Select reads READ-WRITE from it.
            if (handler) handler(response);
            // OK means done; NO, BAD or any other name is a refusal with its code and text.
            if (response.name == "OK") return {ImapReply::Outcome::Done, {}, {}};
            return Refusal(CodeAndText(response));
        }
        // More than MaxUntagged responses to one command drop the session, so an endless stream
        // cannot hold the client.
        if (++untaggedCount_ > MaxUntagged)
            return Doubt("More than " + std::to_string(MaxUntagged) + " untagged responses to " + command);
        Untagged(response);
        // BYE is the expected answer to LOGOUT, so only other commands drop the session for it.
        if (byeSeen_ && command != "LOGOUT") return Doubt("The server ended the session: " + Excerpt(byeText_));
        if (handler) handler(response);
    }
}

void T_Imap::ReadGreeting(bool& preauth) {
    BeginAnswer();
    ImapResponse response;
    std::string error;
    const Next next = ReadResponse(response, error);
    // No answer or a malformed one is a doubt.
    if (next != Next::Response) {
        lastReply_ = Doubt(next == Next::Lost ? "No greeting from the server" : "Malformed greeting: " + error);
        return;
    }
    const bool status = response.kind == ImapResponse::Kind::Untagged && response.IsStatus();
    // An untagged BYE greeting refuses the session and closes it without sending LOGOUT.
    if (status && response.name == "BYE") {
        lastReply_ = Refusal(CodeAndText(response));
        T_TcpIp::Logout();
        return;
    }
    // Anything but an untagged OK or PREAUTH is a doubt.
    if (!status || (response.name != "OK" && response.name != "PREAUTH")) {
        lastReply_ = Doubt("Unexpected greeting " + Excerpt(CodeAndText(response)));
        return;
    }
    // Capabilities in the greeting save a CAPABILITY command later.
    if (response.code == "CAPABILITY") SetCapabilities(response.codeText);
    preauth = response.name == "PREAUTH";
}

void T_Imap::Login() {
    // The pin is checked before any connection is made.
    const std::string pin = CheckedPin(UserName, Password, Security, PinnedFingerprint);
    // The session state is reset, so a new login starts from nothing learnt before.
    capabilities_.clear();
    mailbox_ = {};
    selected_ = false;
    byeSeen_ = false;
    byeText_.clear();
    tagNumber_ = 0;
    T_TcpIp::Login();
    if (!connected_) {
        lastReply_ = {ImapReply::Outcome::InDoubt, {}, "Couldn't connect to " + Hostname};
        return;
    }
    // Implicit TLS starts before the greeting is read.
    if (Security == ConnectionSecurity::Tls) StartTls(pin);
    bool preauth = false;
    ReadGreeting(preauth);
    // Ends the login when the greeting left no connection; ReadGreeting set lastReply_ for each
    // failure it met.
    if (!connected_) return;
    if (Security == ConnectionSecurity::StartTls) {
        // Already logged in over plain text: STARTTLS can no longer follow.
        if (preauth) {
            RefuseInsecure("PREAUTH before STARTTLS", "The server " + Hostname +
                                                          " logged in before STARTTLS, so the connection cannot "
                                                          "be secured");
        }
        // STARTTLS happens only after the greeting and before any login is sent.
        UpgradeToTls(pin);
    }
    // CAPABILITY unless the server told them already; false once the
    // session is dropped.
    const auto knowCapabilities = [this] {
        // A refused CAPABILITY is turned into a doubt, since the login cannot go on without the
        // list.
        if (!capabilities_.empty()) return true;
        const ImapReply reply = Capability();
        if (reply.Done()) return true;
        lastReply_ = reply.outcome == ImapReply::Outcome::InDoubt ? reply : Doubt("CAPABILITY refused");
        return false;
    };
    if (!preauth) {
        if (!knowCapabilities()) return;
        // Checked with the capabilities from before login, so the password is not sent when the
        // server refuses plain logins.
        if (HasCapability("LOGINDISABLED")) {
            RefuseInsecure("LOGINDISABLED", "The server " + Hostname +
                                                " does not allow logging in on an unprotected connection; "
                                                "choose TLS or STARTTLS");
        }
        // Quoted where a quoted string can carry the text, else a literal.
        std::vector<std::string> pieces{"LOGIN "};
        // Example: user "bob" goes quoted; an 8-byte password that QuotedString refuses gives
        // "LOGIN \"bob\" {8}" and the password as a second piece, sent after the server's
        // continuation.
        for (const std::string* value : {&UserName, &Password}) {
            std::string quoted;
            if (QuotedString(*value, quoted)) {
                pieces.back() += quoted;
            } else {
                pieces.back() += "{" + std::to_string(value->size()) + "}";
                pieces.push_back(*value);
            }
            // The blank goes after the user name, whichever form it took.
            if (value == &UserName) pieces.back() += " ";
        }
        // Cleared so the list comes from LOGIN's answer or is asked for again; the old one
        // predates login.
        capabilities_.clear();
        const ImapReply login = Command(pieces, {}, "LOGIN " + UserName + " *****");
        if (!login.Done()) {
            lastReply_ = login;
            // A refused login closes the connection; a doubt has already dropped it.
            if (login.outcome == ImapReply::Outcome::Refused) T_TcpIp::Logout();
            return;
        }
    }
    // The capabilities after login may differ from those before.
    if (!knowCapabilities()) return;
    // Done only once capabilities are known.
    lastReply_ = {ImapReply::Outcome::Done, {}, {}};
}

void T_Imap::UpgradeToTls(const std::string& pin) {
    // The greeting may not have listed capabilities; a failing CAPABILITY then shows up as the
    // doubt checked just below.
    if (capabilities_.empty()) Capability();
    if (InDoubt() || Socket() == -1)
        RefuseInsecure("Connection ended before TLS",
                       "The connection to " + Hostname + " ended before TLS could be started");
    // Without STARTTLS the login would go out in clear: it is never sent.
    if (!HasCapability("STARTTLS"))
        RefuseInsecure("No STARTTLS offered", "The server " + Hostname +
                                                  " does not offer STARTTLS, so the connection cannot be secured; "
                                                  "the login was not sent");
    // STARTTLS must be answered OK before the TLS handshake starts.
    const ImapReply reply = Command("STARTTLS");
    if (!reply.Done())
        RefuseInsecure("STARTTLS refused", "The server " + Hostname + " refused STARTTLS: " +
                                               Excerpt(reply.text.empty() ? reply.reason : reply.text));
    StartTlsAfter("STARTTLS", pin);
    // What was learnt in clear may have been forged.
    capabilities_.clear();
}

void T_Imap::GiveBackHeaders() {
    // Returns what FetchHeaders took from the shared budget; zeroed so that Logout, the destructor
    // and the next fetch do not return it twice.
    if (Budget) Budget->Give(budgetTaken_);
    budgetTaken_ = 0;
}

void T_Imap::Logout() {
    // LOGOUT is sent only on a live connection, and its answer is not checked.
    if (connected_ && !InDoubt() && Socket() != -1) Command("LOGOUT");
    selected_ = false;
    GiveBackHeaders();
    T_TcpIp::Logout();
}

ImapReply T_Imap::Capability() {
    // Cleared so only the fresh answer fills the list.
    capabilities_.clear();
    return Command("CAPABILITY");
}

ImapReply T_Imap::Select(const std::string& mailbox, bool readOnly) {
    // No folder counts as open until the new SELECT or EXAMINE succeeds, so a failed one leaves
    // none open.
    selected_ = false;
    std::string quoted;
    // A name QuotedString cannot carry is refused without sending anything.
    if (!QuotedString(mailbox, quoted))
        return Refusal("The folder name " + Excerpt(mailbox) + " holds characters that cannot be sent");
    mailbox_ = {};
    mailbox_.name = mailbox;
    bool writable = false;
    const ImapReply reply = Command((readOnly ? "EXAMINE " : "SELECT ") + quoted, [&](const ImapResponse& response) {
        std::uint32_t number = 0;
        // Zero or unparsable values leave the fields at their reset value.
        if (response.code == "UIDVALIDITY" && ParseNonZero(response.codeText, number)) mailbox_.uidValidity = number;
        if (response.code == "UIDNEXT" && ParseNonZero(response.codeText, number)) mailbox_.uidNext = number;
        // Writable only when the tagged answer carries READ-WRITE; EXAMINE is read-only whatever
        // it says.
        if (response.kind == ImapResponse::Kind::Tagged) writable = response.code == "READ-WRITE";
    });
    mailbox_.readOnly = readOnly || !writable;
    selected_ = reply.Done();
    return reply;
}

ImapReply T_Imap::List(std::vector<ImapListEntry>& entries) {
    entries.clear();
    // RETURN (SPECIAL-USE) needs both extensions; otherwise the plain LIST is sent.
    const bool specialUse = HasCapability("SPECIAL-USE") && HasCapability("LIST-EXTENDED");
    return Command(specialUse ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"",
                   [&](const ImapResponse& response) {
                       const std::vector<ImapValue>& values = response.values;
                       // A LIST response needs an attribute list, a delimiter and a name; a NIL or
                       // list-valued name is skipped, and the delimiter is not kept.
                       if (response.name != "LIST" || values.size() < 3 || values[0].kind != ImapValue::Kind::List ||
                           values[2].kind == ImapValue::Kind::Nil || values[2].kind == ImapValue::Kind::List)
                           return;
                       ImapListEntry entry;
                       entry.name = values[2].text;
                       for (const ImapValue& attribute : values[0].items) entry.attributes.push_back(attribute.text);
                       entries.push_back(std::move(entry));
                   });
}

ImapReply T_Imap::Create(const std::string& mailbox) {
    std::string quoted;
    if (!QuotedString(mailbox, quoted))
        return Refusal("The folder name " + Excerpt(mailbox) + " holds characters that cannot be sent");
    return Command("CREATE " + quoted);
}

ImapReply T_Imap::JunkMailbox(const std::string& configured, std::string& name) {
    name.clear();
    std::vector<ImapListEntry> entries;
    const ImapReply listed = List(entries);
    if (!listed.Done()) return listed;
    // The configured name wins, then the first folder marked \Junk, then "Junk". Example: an empty
    // setting and "Spam" marked \Junk give "Spam", and since it is listed, no CREATE follows.
    std::string wanted = configured;
    if (wanted.empty()) {
        const auto junk = std::find_if(entries.begin(), entries.end(),
                                       [](const ImapListEntry& entry) { return entry.Has("\\Junk"); });
        wanted = junk != entries.end() ? junk->name : "Junk";
    }
    const bool exists = std::any_of(entries.begin(), entries.end(), [&](const ImapListEntry& entry) {
        // A listed name marked \NonExistent or \Noselect cannot be opened, so it counts as missing
        // and gets created.
        return SameMailbox(entry.name, wanted) && !entry.Has("\\NonExistent") && !entry.Has("\\Noselect");
    });
    if (!exists) {
        const ImapReply created = Create(wanted);
        // Made meanwhile by another program: there all the same.
        if (!created.Done() && !created.text.starts_with("[ALREADYEXISTS]")) return created;
    }
    name = wanted;
    return {ImapReply::Outcome::Done, {}, {}};
}

ImapReply T_Imap::ListUids(std::uint32_t first, std::vector<std::uint32_t>& uids) {
    uids.clear();
    if (!selected_) return NotOpen();
    // UID 0 is not valid, so the range starts at 1 at least.
    first = std::max<std::uint32_t>(first, 1);
    const ImapReply reply =
        Command("UID FETCH " + std::to_string(first) + ":* (UID)", [&](const ImapResponse& response) {
            // Example: first 50 and a highest UID of 40: the server answers with 40, and it is
            // dropped.
            const ImapValue* uid = response.name == "FETCH" ? FetchItem(response, "UID") : nullptr;
            std::uint32_t number = 0;
            // "n:*" takes in the last message even when its UID is below n.
            if (uid != nullptr && ParseNonZero(uid->text, number) && number >= first) uids.push_back(number);
        });
    uids = SortedUids(std::move(uids));
    return reply;
}

ImapReply T_Imap::FetchHeaders(const std::vector<std::uint32_t>& uids, std::vector<ImapHeader>& headers) {
    headers.clear();
    // The budget held for the previous headers goes back before new ones take any.
    GiveBackHeaders();
    if (!selected_) return NotOpen();
    ImapReply reply{ImapReply::Outcome::Done, {}, {}};
    // Batches of FetchBatch; the first failing batch stops the rest, and its reply is the result,
    // while headers from earlier batches stay.
    ForBatches(SortedUids(uids), FetchBatch, [&](const std::vector<std::uint32_t>& batch) {
        // Maps each UID of this batch to its index in headers, to catch a second answer for it.
        std::map<std::uint32_t, std::size_t> got;
        reply = Command("UID FETCH " + UidSetText(batch) + " (UID RFC822.SIZE BODY.PEEK[HEADER])",
                        [&](const ImapResponse& response) {
                            if (response.name != "FETCH") return;
                            const ImapValue* uid = FetchItem(response, "UID");
                            const ImapValue* body = FetchItem(response, "BODY[HEADER]");
                            std::uint32_t number = 0;
                            // Flag news about other messages carries no header.
                            if (uid == nullptr || body == nullptr || !ParseNonZero(uid->text, number) ||
                                !std::binary_search(batch.begin(), batch.end(), number))
                                return;
                            std::uint32_t size = 0;
                            const ImapValue* sizeItem = FetchItem(response, "RFC822.SIZE");
                            // An unreadable size becomes 0; a missing one stays 0.
                            if (sizeItem != nullptr && !ParseImapNumber(sizeItem->text, size)) size = 0;
                            ImapHeader header = HeaderOf(number, size, *body);
                            const auto [at, fresh] = got.emplace(number, headers.size());
                            if (!fresh) {
                                // Two different headers for one UID: neither is judged.
                                if (headers[at->second].header != header.header)
                                    headers[at->second].notJudged = "The mail server sent two different headers";
                                // The second answer is dropped either way; the first is kept, and
                                // flagged when the two differ.
                                return;
                            }
                            const std::size_t fields =
                                header.senders.size() + header.recipients.size() + header.subject.size();
                            // The cost grows with the header's bytes and its number of fields.
                            const std::size_t cost = HeaderBudget::CostOf(header.header.size(), fields);
                            // Only headers still to be judged take budget.
                            if (header.notJudged.empty() && Budget) {
                                if (Budget->Take(cost)) {
                                    budgetTaken_ += cost;
                                } else {
                                    // Out of budget: the header is replaced by an empty one
                                    // keeping UID and size, marked with kNotJudged, and it takes
                                    // nothing.
                                    header = {number, size, {}, {}, {}, {}, HeaderBudget::kNotJudged};
                                }
                            }
                            headers.push_back(std::move(header));
                        });
        return reply.Done();
    });
    return reply;
}

T_Imap::MoveWay T_Imap::MoveWayOffered() const {
    // MOVE first; with UIDPLUS, UID EXPUNGE can remove just the copied messages; otherwise they
    // are only flagged \Deleted.
    if (HasCapability("MOVE")) return MoveWay::Move;
    return HasCapability("UIDPLUS") ? MoveWay::CopyAndExpunge : MoveWay::CopyAndFlag;
}

ImapReply T_Imap::MoveMessages(const std::vector<std::uint32_t>& uids, const std::string& target,
                               std::vector<ImapMoved>& moved) {
    moved.clear();
    if (!selected_) return NotOpen();
    if (mailbox_.readOnly) return Refusal("The folder " + Excerpt(mailbox_.name) + " is open read-only");
    // Moving a folder's messages into itself is refused, with INBOX in any case counting as the
    // same folder.
    if (SameMailbox(target, mailbox_.name)) return Refusal("The target folder is the folder being screened");
    std::string quoted;
    if (!QuotedString(target, quoted))
        return Refusal("The folder name " + Excerpt(target) + " holds characters that cannot be sent");
    const MoveWay way = MoveWayOffered();
    ImapReply reply{ImapReply::Outcome::Done, {}, {}};
    // Batches of ChangeBatch; moved keeps the entries of finished batches when a later one fails.
    ForBatches(SortedUids(uids), ChangeBatch, [&](const std::vector<std::uint32_t>& batch) {
        reply = MoveBatch(batch, quoted, way, moved);
        return reply.Done();
    });
    return reply;
}

ImapReply T_Imap::MoveBatch(const std::vector<std::uint32_t>& uids, const std::string& target, MoveWay way,
                            std::vector<ImapMoved>& moved) {
    const std::string set = UidSetText(uids);
    // A target UID stays 0 for any message the server gives no COPYUID for.
    std::vector<std::uint32_t> targets(uids.size(), 0);
    // COPYUID pairs the source UIDs, in order, with those in the target.
    const auto copyUid = [&](const ImapResponse& response) {
        // The code text is "validity source-set target-set": "7 3:4 11:12" pairs 3 with 11 and 4
        // with 12. Sets that fail to parse or differ in length are ignored.
        if (response.code != "COPYUID") return;
        const std::string& text = response.codeText;
        const std::size_t first = text.find(' ');
        const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second == std::string::npos) return;
        std::vector<std::uint32_t> from;
        std::vector<std::uint32_t> to;
        // ParseUidSet is held to at most uids.size() entries.
        if (!ParseUidSet(std::string_view(text).substr(first + 1, second - first - 1), uids.size(), from) ||
            !ParseUidSet(std::string_view(text).substr(second + 1), uids.size(), to) || from.size() != to.size())
            return;
        for (std::size_t i = 0; i < from.size(); ++i) {
            // Each source UID is looked up in the sorted batch; UIDs the server names outside it
            // are ignored.
            const auto at = std::lower_bound(uids.begin(), uids.end(), from[i]);
            if (at != uids.end() && *at == from[i]) targets[static_cast<std::size_t>(at - uids.begin())] = to[i];
        }
    };
    const auto record = [&](bool removed) {
        for (std::size_t i = 0; i < uids.size(); ++i) moved.push_back({uids[i], targets[i], removed});
    };
    if (way == MoveWay::Move) {
        // MOVE takes the messages out of the source, so they are recorded as removed.
        const ImapReply reply = Command("UID MOVE " + set + " " + target, copyUid);
        if (reply.Done()) record(true);
        return reply;
    }
    ImapReply reply = Command("UID COPY " + set + " " + target, copyUid);
    if (!reply.Done()) return reply;
    // After COPY the originals are flagged \Deleted; SILENT spares the FETCH news for each.
    reply = Command("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
    if (!reply.Done() || way == MoveWay::CopyAndFlag) {
        // With CopyAndFlag the originals stay in the folder, flagged, so removed is false.
        if (reply.Done()) record(false);
        return reply;
    }
    // UID EXPUNGE removes only this set, not other messages flagged \Deleted.
    reply = Command("UID EXPUNGE " + set);
    // Refused, they stay copied and flagged.
    record(reply.Done());
    return reply;
}

ImapReply T_Imap::Idle(IdleEnd& end) {
    // ServerEnded unless a later path sets another end.
    end = IdleEnd::ServerEnded;
    if (!selected_) return NotOpen();
    if (!HasCapability("IDLE")) return Refusal("The server does not offer IDLE");
    if (InDoubt()) return {ImapReply::Outcome::InDoubt, {}, DoubtReason()};
    if (StopRequested()) {
        end = IdleEnd::Stopped;
        return Doubt("Stopped");
    }
    const std::string tag = NextTag();
    Trace(tag + " IDLE", TTraceLevel::tlCommand);
    WriteString(Socket(), tag + " IDLE\r\n");
    BeginAnswer();
    untaggedCount_ = 0;
    bool newMail = false;
    ImapReply over{ImapReply::Outcome::Done, {}, {}};
    bool idling = false;
    // One response of the idling session: false when IDLE is over.
    const auto take = [&]() {
        ImapResponse response;
        std::string error;
        const Next next = ReadResponse(response, error);
        if (next == Next::Lost) {
            over = Doubt(byeSeen_ ? "The server ended the session: " + Excerpt(byeText_)
                                  : std::string("The connection ended during IDLE"));
            return false;
        }
        if (next == Next::Malformed) {
            over = Doubt("Malformed answer to IDLE: " + error);
            return false;
        }
        // The first continuation starts the idle; a second one is a doubt.
        if (response.kind == ImapResponse::Kind::Continuation) {
            if (idling) {
                over = Doubt("Unexpected continuation to IDLE");
                return false;
            }
            idling = true;
            return true;
        }
        if (response.kind == ImapResponse::Kind::Tagged) {
            if (response.tag != tag) {
                over = Doubt("Answer for another command (" + Excerpt(response.tag) + ") to IDLE");
            } else {
                // A tagged answer ends IDLE: OK is done, anything else a refusal.
                over = response.name == "OK" ? ImapReply{ImapReply::Outcome::Done, {}, {}}
                                             : Refusal(CodeAndText(response));
            }
            return false;
        }
        if (++untaggedCount_ > MaxUntagged) {
            over = Doubt("More than " + std::to_string(MaxUntagged) + " untagged responses to IDLE");
            return false;
        }
        // Only EXISTS rising above the count before marks new mail; EXPUNGE or an equal count does
        // not.
        const std::uint32_t before = mailbox_.exists;
        Untagged(response);
        if (byeSeen_) {
            over = Doubt("The server ended the session: " + Excerpt(byeText_));
            return false;
        }
        if (response.numbered && response.name == "EXISTS" && response.number > before) newMail = true;
        return true;
    };
    // Untagged responses may come before the continuation and are taken the same way.
    while (!idling) {
        if (!take()) return over;
    }
    const auto start = Clock();
    end = IdleEnd::Renewal;
    while (!newMail) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock() - start);
        if (elapsed >= IdleRenewal) break;
        // Waits at most IdleSlice at a time and never past IdleRenewal. A false result without
        // doubt is an empty slice and the loop checks the time again; with doubt it counts as a
        // stop.
        if (!AwaitData(std::min(IdleSlice, IdleRenewal - elapsed))) {
            if (!InDoubt()) continue;
            end = IdleEnd::Stopped;
            return {ImapReply::Outcome::InDoubt, {}, DoubtReason()};
        }
        // Data arrived: one response is taken, and an end of IDLE from the server's side ends the
        // wait here.
        BeginAnswer();
        if (!take()) {
            end = IdleEnd::ServerEnded;
            return over;
        }
    }
    // New mail wins over renewal when both apply.
    if (newMail) end = IdleEnd::NewMail;
    // A stop drops the session without sending DONE.
    if (StopRequested()) {
        end = IdleEnd::Stopped;
        return Doubt("Stopped");
    }
    Trace("DONE", TTraceLevel::tlCommand);
    // DONE ends the idle; the IDLE command's tagged answer follows and AwaitTagged reads it.
    WriteString(Socket(), "DONE\r\n");
    BeginAnswer();
    return AwaitTagged(tag, "IDLE", {});
}

}  // namespace kestrova
