// SPDX-License-Identifier: GPL-3.0-or-later
// The text rules of the IMAP client, free of any socket: how a server's
// response (a line, and the literals it announces with the lines that follow
// them) becomes a parsed response, and how UID sets are written and read.
// The client feeds it from the connection; the tests and the fuzzer feed it
// bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Longest line of a response; a longer one cannot be parsed safely and puts
// the session in doubt.
inline constexpr std::size_t kMaxImapLine = 64 * 1024;
// Largest literal accepted. A header section past the longest field is not
// judged anyway; a larger literal is taken for a flood.
inline constexpr std::size_t kMaxImapLiteral = 2 * 1024 * 1024;
// Bytes of one whole response, its lines and literals together.
inline constexpr std::size_t kMaxImapResponse = 4 * 1024 * 1024;
// Values (atoms, strings, lists) in one response, and how deep lists nest.
inline constexpr std::size_t kMaxImapValues = 10'000;
inline constexpr std::size_t kMaxImapDepth = 32;
// Untagged responses one command may draw, one per message at most for
// the biggest mailbox taken, with room for the server's own news.
inline constexpr std::size_t kMaxImapUntagged = 2'000'000;

struct ImapValue {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    std::string text;               // Atom and String (quoted or literal)
    std::vector<ImapValue> items;   // List
};

struct ImapResponse {
    enum class Kind { Tagged, Untagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;
    // "* 5 EXISTS": the number before the name.
    bool numbered = false;
    std::uint32_t number = 0;
    // Upper-cased: OK, NO, BAD, BYE, PREAUTH, CAPABILITY, LIST, FETCH, ...
    std::string name;
    // The response code of a status response, upper-cased ("UIDVALIDITY"),
    // and what follows its name up to the "]".
    std::string code;
    std::string codeText;
    // A status response's text after its code; a continuation's text.
    std::string text;
    // What follows the name of any other response.
    std::vector<ImapValue> values;

    [[nodiscard]] bool IsStatus() const;
};

// Where a response's bytes come from. Line delivers one line without its
// CR LF, false when the connection ended first; overlong when it was cut at
// maxLength. Bytes appends exactly count bytes, false when it could not.
struct ImapSource {
    std::function<bool(std::string& line, bool& overlong, std::size_t maxLength)> Line;
    std::function<bool(std::string& into, std::size_t count)> Bytes;
};

// A source over bytes held in memory, cut into lines as the connection cuts
// them; pos is where it stands, and must outlive the source, as must bytes.
[[nodiscard]] ImapSource MemorySource(std::string_view bytes, std::size_t& pos);

enum class ImapRead { Response, Lost, Malformed };

// Reads one whole response. Malformed (with why in error) when it breaks the
// grammar or a cap above; Lost when the source ended inside it.
ImapRead ReadImapResponse(const ImapSource& source, ImapResponse& response, std::string& error);

// A decimal number of digits only, fitting in 32 bits; ParseNonZero also
// refuses 0 (UIDs, UIDVALIDITY).
[[nodiscard]] bool ParseImapNumber(std::string_view text, std::uint32_t& value);
[[nodiscard]] bool ParseNonZero(std::string_view text, std::uint32_t& value);

// "1:3,7" for 1, 2, 3, 7: only runs of consecutive UIDs are joined, so a
// range never takes in a message that was not asked for. uids ascending.
[[nodiscard]] std::string UidSetText(const std::vector<std::uint32_t>& uids);
// The UIDs of a set ("4:2" is 2, 3, 4) in the order written; false when it is
// malformed, uses "*", or holds more than maxCount UIDs.
[[nodiscard]] bool ParseUidSet(std::string_view text, std::size_t maxCount, std::vector<std::uint32_t>& uids);

// A mailbox name or credential as an IMAP quoted string; false when it holds
// a byte that no quoted string can carry (NUL, CR, LF, 8-bit).
[[nodiscard]] bool QuotedString(std::string_view text, std::string& quoted);

// The value of a named item in a FETCH response's list ("UID", "RFC822.SIZE",
// "BODY[HEADER]"); nullptr when absent.
[[nodiscard]] const ImapValue* FetchItem(const ImapResponse& fetch, std::string_view name);

}  // namespace kestrova
