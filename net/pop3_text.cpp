// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/pop3_text.h"

#include <algorithm>
#include <charconv>

namespace kestrova {

namespace {

// Case-insensitive for the letters A to Z only; prefix is given in lower case.
bool StartsWithNoCase(std::string_view line, std::string_view lowerPrefix) {
    if (line.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

// The line from 1-based position k to its end, or nothing when shorter.
std::string_view FromPosition(std::string_view line, std::size_t k) {
    return line.size() >= k ? line.substr(k - 1) : std::string_view();
}

void AppendValue(std::string& field, std::string_view value) {
    field += ' ';
    field += value;
}

}  // namespace

bool LineCutter::Take(std::string_view data, std::size_t& pos) {
    // A pos past the data is clamped. A line without a line feed accumulates over calls until one
    // arrives.
    if (pos > data.size()) pos = data.size();
    const std::size_t lineFeed = data.find('\n', pos);
    const std::size_t stop = lineFeed == std::string_view::npos ? data.size() : lineFeed;
    if (stop > pos) {
        // One byte more than the longest line, for the CR that may end it.
        const std::size_t room = maxLength_ + 1 > line_.size() ? maxLength_ + 1 - line_.size() : 0;
        line_.append(data.substr(pos, std::min(room, stop - pos)));
        total_ += stop - pos;
        // The last byte before the line feed is remembered across calls, since the CR may have
        // come in an earlier chunk.
        last_ = data[stop - 1];
    }
    if (lineFeed == std::string_view::npos) {
        pos = data.size();
        return false;
    }
    pos = lineFeed + 1;
    crLf_ = total_ > 0 && last_ == '\r';
    const std::size_t length = total_ - (crLf_ ? 1 : 0);
    overlong_ = length > maxLength_;
    // Take does not reset its state after a whole line, so a cutter reused for another line needs
    // Clear first.
    line_.resize(std::min(length, maxLength_));
    return true;
}

void LineCutter::Clear() {
    line_.clear();
    total_ = 0;
    last_ = 0;
    crLf_ = false;
    overlong_ = false;
}

bool EndsAnswer(bool previousEndedWithCrLf, std::string_view line, bool endedWithCrLf) {
    // A lone "." ends an answer only when both it and the line before it ended in CR LF.
    return previousEndedWithCrLf && endedWithCrLf && line == ".";
}

std::string_view Unstuffed(std::string_view line) {
    // One leading dot is removed, so "..x" becomes ".x".
    return line.starts_with('.') ? line.substr(1) : line;
}

bool ParseNumber(std::string_view text, std::int32_t& value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool ParseListLine(std::string_view line, std::int32_t& number, std::int32_t& size) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view rest = line.substr(blank + 1);
    // For "2 340" the number is 2 and the size is 340. Words after the size are ignored.
    return ParseNumber(line.substr(0, blank), number) && ParseNumber(rest.substr(0, rest.find(' ')), size);
}

bool IsValidUid(std::string_view uid) {
    constexpr std::size_t kMaxUid = 70;
    if (uid.empty() || uid.size() > kMaxUid) return false;
    // 1 to 70 bytes, each printable ASCII from "!" to "~", so blanks and control bytes are
    // refused.
    return std::all_of(uid.begin(), uid.end(), [](char c) { return c >= 33 && c <= 126; });
}

bool ParseUidlLine(std::string_view line, std::int32_t& number, std::string& uid) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !ParseNumber(line.substr(0, blank), number)) return false;
    // The id is everything after the first blank, so a trailing blank makes the id invalid.
    const std::string_view id = line.substr(blank + 1);
    if (!IsValidUid(id)) return false;
    uid.assign(id);
    return true;
}

void HeaderCollector::Add(std::string_view line, bool overlong) {
    // Once a reason is set, every later line is ignored.
    if (!notJudged.empty()) return;
    if (overlong) {
        notJudged = "A header line is longer than " + std::to_string(kMaxLineLength) + " bytes";
        return;
    }
    // The header ends at the first empty line. Header lines are joined with "\n" after one leading
    // dot is removed.
    if (inHeader_) {
        if (line.empty()) {
            inHeader_ = false;
        } else {
            if (!header.empty()) header += '\n';
            header += Unstuffed(line);
        }
    }
    AddFields(line);
    // The check runs on the four collected texts, so any one of them growing past kMaxFieldLength
    // stops the judging.
    if (std::max({senders.size(), recipients.size(), subject.size(), header.size()}) > kMaxFieldLength) {
        notJudged = "The header is too large to judge";
    }
}

void HeaderCollector::AddFields(std::string_view received) {
    // The header line shows no CR: a stray one inside a value is dropped.
    std::string line(received);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    // The 1-based positions skip the name, its colon and one blank: position 7 starts right after
    // "From: ". From, Subject and To are matched case-sensitively, the others in any case.
    if (line.starts_with("From:")) AppendValue(senders, FromPosition(line, 7));
    if (StartsWithNoCase(line, "reply-to:")) AppendValue(senders, FromPosition(line, 11));
    // Each Subject line replaces the one before it, while the other fields are appended with a
    // blank in front.
    if (line.starts_with("Subject:")) subject = FromPosition(line, 10);
    if (line.starts_with("To:")) AppendValue(recipients, FromPosition(line, 5));
    if (StartsWithNoCase(line, "cc:")) AppendValue(recipients, FromPosition(line, 5));
    if (StartsWithNoCase(line, "sender:")) AppendValue(recipients, FromPosition(line, 9));
}

std::string Excerpt(std::string_view text) {
    constexpr std::size_t kMax = 80;
    std::string shown(text.substr(0, kMax));
    for (char& c : shown) {
        // Control bytes and DEL become "?". Text over 80 bytes is cut and marked with "...", and
        // the result is wrapped in double quotes.
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    if (text.size() > kMax) shown += "...";
    return "\"" + shown + "\"";
}

}  // namespace kestrova
