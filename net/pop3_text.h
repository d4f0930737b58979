// SPDX-License-Identifier: GPL-3.0-or-later
// The text rules of the POP3 client, free of any socket: how bytes become
// lines, where a multi-line answer ends, and how LIST, UIDL and TOP lines
// are read. The client applies them to what it receives; the tests and the
// fuzzers apply them to bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

// Longest line kept; the rest of a longer line, up to its LF, is dropped.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;
// Longest header field, or header section, collected from one message.
// Past it the message is not judged at all rather than judged on a part.
inline constexpr std::size_t kMaxFieldLength = 1024 * 1024;
// Longest line of a whole message (RETR) that is read; a longer one keeps
// its message on the server.
inline constexpr std::size_t kMaxRetrieveLine = 1024 * 1024;
// Most records a LIST or UIDL answer may hold.
inline constexpr std::size_t kMaxListRecords = 1'000'000;

// Cuts a byte stream into lines. A line is the bytes up to an LF; the one
// CR right before that LF is not part of it, any other CR is.
class LineCutter {
public:
    explicit LineCutter(std::size_t maxLength = kMaxLineLength) : maxLength_(maxLength) {}

    // Takes bytes of data from pos on into the line under way. True when
    // the line is complete; pos is then just past its LF. Otherwise every
    // byte was taken and more are needed.
    bool Take(std::string_view data, std::size_t& pos);
    // The complete line, without its LF or the CR before it, cut to the
    // longest line kept.
    [[nodiscard]] std::string& Line() { return line_; }
    [[nodiscard]] bool EndedWithCrLf() const { return crLf_; }
    // Bytes past the longest line kept were dropped.
    [[nodiscard]] bool Overlong() const { return overlong_; }
    // Starts the next line.
    void Clear();

private:
    std::size_t maxLength_;
    std::string line_;
    std::size_t total_ = 0;  // bytes before the LF, kept or not
    char last_ = 0;          // the latest of them
    bool crLf_ = false;
    bool overlong_ = false;
};

// Whether a line ends a multi-line answer: only "." CR LF right after a
// line that itself ended with CR LF. A bare CR before the dot, a CR after
// it, or a dot after a bare LF is an ordinary line.
[[nodiscard]] bool EndsAnswer(bool previousEndedWithCrLf, std::string_view line, bool endedWithCrLf);

// A line of a multi-line answer without the dot the server put before a
// line that began with one.
[[nodiscard]] std::string_view Unstuffed(std::string_view line);

// A decimal number made of digits only, fitting in 32 bits.
[[nodiscard]] bool ParseNumber(std::string_view text, std::int32_t& value);

// One LIST line: message number, one blank, size; text after a further
// blank is allowed and ignored. Both numbers are digits only.
[[nodiscard]] bool ParseListLine(std::string_view line, std::int32_t& number, std::int32_t& size);

// A unique-id: 1 to 70 printable characters (codes 33 to 126).
[[nodiscard]] bool IsValidUid(std::string_view uid);

// One UIDL line: message number, one blank, and a unique-id that ends the line.
[[nodiscard]] bool ParseUidlLine(std::string_view line, std::int32_t& number, std::string& uid);

// Collects what the filter reads from the lines of one TOP answer: the
// three fields of the header line and the raw header section.
class HeaderCollector {
public:
    // line is the answer's line as received (still dot-stuffed), without
    // its CR LF; overlong when the reader had to cut it.
    void Add(std::string_view line, bool overlong);

    // Hands the fields over to a message's header record (POP3's or
    // IMAP's); nothing to judge is no reason to delete, so an empty header
    // becomes noHeader, the reason the message is not judged.
    template <class Header>
    void MoveInto(Header& out, const char* noHeader) {
        out.senders = std::move(senders);
        out.recipients = std::move(recipients);
        out.subject = std::move(subject);
        out.header = std::move(header);
        out.notJudged = std::move(notJudged);
        if (out.notJudged.empty() && out.header.empty()) out.notJudged = noHeader;
    }

    std::string senders;
    std::string recipients;
    std::string subject;
    // The header section up to its first empty line, dot-unstuffed, lines
    // joined by LF.
    std::string header;
    // Why the message cannot be judged; empty when it can.
    std::string notJudged;

private:
    void AddFields(std::string_view line);
    bool inHeader_ = true;
};

// A short, printable excerpt of server text for an error message.
[[nodiscard]] std::string Excerpt(std::string_view text);

}  // namespace kestrova
