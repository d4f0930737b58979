// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/imap_text.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "net/pop3_text.h"

namespace kestrova {

namespace {

// Only the ASCII letters a to z are raised; every other byte, including 8-bit ones, is copied as
// it is.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Thrown inside the parser for a grammar or cap violation and turned into ImapRead::Malformed by
// ReadImapResponse, with why as the error text.
struct Malformed {
    std::string why;
};
// Thrown when the source ends before the response is complete; ReadImapResponse turns it into
// ImapRead::Lost and leaves the error empty.
struct Lost {};

// One response, pulled line by line (and literal by literal) from the
// source as the grammar asks for them: only a "{n}" that stands where a
// value may stand announces a literal, never one inside a status text.
class Parser {
public:
    // Only a reference is kept, so the source must outlive the parser; ReadImapResponse builds the
    // parser and uses it within one call.
    explicit Parser(const ImapSource& source) : source_(source) {}

    void Read(ImapResponse& response) {
        LoadLine();
        // A continuation takes the rest of the line as text: "+ go ahead" gives "go ahead", and a
        // lone "+" gives an empty text.
        if (line_.starts_with('+')) {
            response.kind = ImapResponse::Kind::Continuation;
            response.text = line_.substr(line_.starts_with("+ ") ? 2 : 1);
            return;
        }
        if (line_.starts_with("* ")) {
            response.kind = ImapResponse::Kind::Untagged;
            pos_ = 2;
        } else {
            response.kind = ImapResponse::Kind::Tagged;
            response.tag = Word();
            // A tag may not hold any of these bytes. A line starting with "(" or a quote therefore
            // fails here rather than being read as a tag.
            if (response.tag.empty() || response.tag.find_first_of("(){\"%*]\\") != std::string::npos)
                throw Malformed{"a response with no tag"};
        }
        std::string word = Word();
        // For "* 5 EXISTS" the first word parses as 5, so number is 5, numbered is set and the
        // name is read from the next word. Tagged responses never take a number.
        if (response.kind == ImapResponse::Kind::Untagged && ParseImapNumber(word, response.number)) {
            response.numbered = true;
            word = Word();
        }
        response.name = Upper(word);
        if (response.name.empty()) throw Malformed{"a response with no name"};
        // IsStatus also accepts BYE and PREAUTH, so only names outside those five make a tagged
        // response fail.
        if (response.kind == ImapResponse::Kind::Tagged && !response.IsStatus())
            throw Malformed{"a tagged response that is not OK, NO or BAD"};
        // Status responses keep the rest of the line as text. Every other response goes through
        // the value grammar, where "{n}" may pull in literals and further lines.
        if (response.IsStatus()) {
            ReadStatusText(response);
        } else {
            ReadValues(response.values, 0, false);
        }
    }

private:
    void LoadLine() {
        bool overlong = false;
        line_.clear();
        // maxLength is passed to the source, so the source cuts and flags an overlong line instead
        // of the parser measuring it.
        if (!source_.Line(line_, overlong, kMaxImapLine)) throw Lost{};
        if (overlong) throw Malformed{"a line longer than " + std::to_string(kMaxImapLine) + " bytes"};
        // The 2 stands for the CR LF the source removed, so the response cap counts the bytes as
        // they came off the wire.
        Count(line_.size() + 2);
        pos_ = 0;
    }

    // total_ sums every line and literal of the one response, and the first byte past
    // kMaxImapResponse throws.
    void Count(std::size_t bytes) {
        total_ += bytes;
        if (total_ > kMaxImapResponse)
            throw Malformed{"a response longer than " + std::to_string(kMaxImapResponse) + " bytes"};
    }

    [[nodiscard]] bool AtEnd() const { return pos_ >= line_.size(); }

    // Up to the next blank or the end of the line; the blank is passed.
    std::string Word() {
        // Only the single blank is passed over. Two blanks in a row leave the next Word empty, and
        // for a tag or name that empty word is rejected by Read.
        const std::size_t blank = line_.find(' ', pos_);
        const std::size_t end = blank == std::string::npos ? line_.size() : blank;
        std::string word = line_.substr(pos_, end - pos_);
        pos_ = blank == std::string::npos ? line_.size() : blank + 1;
        return word;
    }

    void ReadStatusText(ImapResponse& response) {
        // For "[UIDNEXT 42] predicted", code becomes "UIDNEXT", codeText "42", and text
        // "predicted". A bracketed code with no blank leaves codeText empty.
        if (!AtEnd() && line_[pos_] == '[') {
            const std::size_t close = line_.find(']', pos_);
            // Without its "]" it is only text.
            if (close != std::string::npos) {
                const std::string_view code = std::string_view(line_).substr(pos_ + 1, close - pos_ - 1);
                const std::size_t blank = code.find(' ');
                response.code = Upper(code.substr(0, blank));
                if (blank != std::string_view::npos) response.codeText = code.substr(blank + 1);
                pos_ = close + 1;
                // One blank after "]" is dropped, so the text starts at its first word.
                if (!AtEnd() && line_[pos_] == ' ') ++pos_;
            }
        }
        // The std::min covers the case where pos_ has already moved past the end of the line.
        response.text = line_.substr(std::min(pos_, line_.size()));
    }

    // depth counts enclosing lists and inList says whether a ")" must close this call. The end of
    // the line finishes the top level, and inside a list it is an error. A literal loads the next
    // line, so this loop then continues on that line.
    void ReadValues(std::vector<ImapValue>& values, std::size_t depth, bool inList) {
        for (;;) {
            if (AtEnd()) {
                if (inList) throw Malformed{"a list that is not closed"};
                return;
            }
            const char c = line_[pos_];
            if (c == ' ') {
                ++pos_;
                continue;
            }
            if (c == ')') {
                if (!inList) throw Malformed{"a \")\" that closes no list"};
                ++pos_;
                return;
            }
            values.push_back(ReadValue(depth));
        }
    }

    ImapValue ReadValue(std::size_t depth) {
        // values_ counts over the whole response. Lists count themselves as well as their items,
        // so "(A B)" uses three of the kMaxImapValues.
        if (++values_ > kMaxImapValues)
            throw Malformed{"a response with more than " + std::to_string(kMaxImapValues) + " values"};
        ImapValue value;
        const char c = line_[pos_];
        if (c == '(') {
            // Top-level values are at depth 0, so up to kMaxImapDepth lists may nest before this
            // throws.
            if (depth + 1 > kMaxImapDepth) throw Malformed{"lists nested too deep"};
            ++pos_;
            value.kind = ImapValue::Kind::List;
            ReadValues(value.items, depth + 1, true);
        } else if (c == '"') {
            value.kind = ImapValue::Kind::String;
            value.text = Quoted();
        } else if (c == '{') {
            value.kind = ImapValue::Kind::String;
            value.text = Literal();
        } else {
            value.text = Atom();
            // NIL is matched in any case. The text keeps the original spelling even though the
            // kind becomes Nil.
            if (Upper(value.text) == "NIL") value.kind = ImapValue::Kind::Nil;
        }
        return value;
    }

    std::string Quoted() {
        std::string text;
        for (++pos_;; ++pos_) {
            if (AtEnd()) throw Malformed{"a quoted string that is not closed"};
            char c = line_[pos_];
            if (c == '"') break;
            // A backslash takes the next byte literally, so "a\"b" yields a"b. A backslash as the
            // last byte of the line means the string is unclosed.
            if (c == '\\') {
                if (++pos_ >= line_.size()) throw Malformed{"a quoted string that is not closed"};
                c = line_[pos_];
            }
            text += c;
        }
        // Steps past the closing quote.
        ++pos_;
        return text;
    }

    // "{n}" or "{n+}" ending the line, then n bytes, then the line that
    // goes on with the response.
    std::string Literal() {
        const std::size_t close = line_.find('}', pos_);
        // The "}" must be the last byte of the line. A brace inside an atom such as "x{3}y"
        // therefore fails instead of starting a literal.
        if (close == std::string::npos || close + 1 != line_.size())
            throw Malformed{"a literal that does not end its line"};
        std::string_view digits = std::string_view(line_).substr(pos_ + 1, close - pos_ - 1);
        // The "+" of a non-synchronising literal is dropped before the size is parsed, so "{5+}"
        // reads 5 bytes exactly like "{5}".
        if (digits.ends_with('+')) digits.remove_suffix(1);
        std::uint32_t size = 0;
        if (!ParseImapNumber(digits, size)) throw Malformed{"a literal without its size"};
        if (size > kMaxImapLiteral)
            throw Malformed{"a literal of " + std::to_string(size) + " bytes (at most " +
                            std::to_string(kMaxImapLiteral) + " are taken)"};
        // The literal's size is charged to the response cap before any of its bytes are read.
        Count(size);
        std::string text;
        if (!source_.Bytes(text, size)) throw Lost{};
        // The response continues on the next line, and LoadLine resets pos_ to its start. "* 1
        // FETCH (BODY[] {5}", "hello", ")" gives a list whose second item is "hello".
        LoadLine();
        return text;
    }

    // Up to a blank or a parenthesis, taking whole any "[...]" section in
    // it, blanks and parentheses included ("BODY[HEADER.FIELDS (FROM)]").
    std::string Atom() {
        const std::size_t start = pos_;
        while (!AtEnd()) {
            const char c = line_[pos_];
            if (c == ' ' || c == '(' || c == ')') break;
            // Jumping to the "]" lets blanks and parentheses inside the brackets belong to the
            // atom. The ++pos_ below then steps past the "]".
            if (c == '[') {
                const std::size_t close = line_.find(']', pos_);
                if (close == std::string::npos) throw Malformed{"a \"[\" that is not closed"};
                pos_ = close;
            }
            ++pos_;
        }
        if (pos_ == start) throw Malformed{"an empty value"};
        return line_.substr(start, pos_ - start);
    }

    const ImapSource& source_;
    std::string line_;
    std::size_t pos_ = 0;
    // Bytes of this response so far, lines with their CR LF plus literals, checked by Count.
    std::size_t total_ = 0;
    // Values read so far across all nesting levels, checked in ReadValue.
    std::size_t values_ = 0;
};

}  // namespace

bool ImapResponse::IsStatus() const {
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

ImapSource MemorySource(std::string_view bytes, std::size_t& pos) {
    // Each call uses a fresh LineCutter starting at pos. If no line feed is left, Take moves pos
    // to the end and the call reports the connection as ended.
    return {[bytes, &pos](std::string& line, bool& overlong, std::size_t maxLength) {
                LineCutter cutter(maxLength);
                if (!cutter.Take(bytes, pos)) return false;
                line = std::move(cutter.Line());
                overlong = cutter.Overlong();
                return true;
            },
            [bytes, &pos](std::string& into, std::size_t count) {
                // A short read still moves pos to the end, so a later call finds nothing more.
                if (bytes.size() - pos < count) {
                    pos = bytes.size();
                    return false;
                }
                into.append(bytes.substr(pos, count));
                pos += count;
                return true;
            }};
}

ImapRead ReadImapResponse(const ImapSource& source, ImapResponse& response, std::string& error) {
    // Both outputs are reset first, so a failed read leaves nothing from an earlier response.
    // error is filled only for Malformed.
    response = ImapResponse();
    error.clear();
    try {
        Parser(source).Read(response);
        return ImapRead::Response;
    } catch (const Malformed& malformed) {
        error = malformed.why;
        return ImapRead::Malformed;
    } catch (const Lost&) {
        return ImapRead::Lost;
    }
}

bool ParseImapNumber(std::string_view text, std::uint32_t& value) {
    // A leading digit is required, which refuses "", "-1", "+1" and " 1" before from_chars runs.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range value makes from_chars report an error, and trailing bytes leave end short.
    // So "4294967296" and "12a" both fail.
    return error == std::errc{} && end == text.data() + text.size();
}

bool ParseNonZero(std::string_view text, std::uint32_t& value) { return ParseImapNumber(text, value) && value != 0; }

std::string UidSetText(const std::vector<std::uint32_t>& uids) {
    std::string text;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j] != UINT32_MAX && uids[j + 1] == uids[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(uids[i]);
        if (j > i) text += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return text;
}

bool ParseUidSet(std::string_view text, std::size_t maxCount, std::vector<std::uint32_t>& uids) {
    uids.clear();
    if (text.empty()) return false;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const std::size_t colon = part.find(':');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        // An empty part, "0" or "*" fails here, so "1,,2" and "3:*" are refused.
        if (!ParseNonZero(part.substr(0, colon), first)) return false;
        last = first;
        if (colon != std::string_view::npos && !ParseNonZero(part.substr(colon + 1), last)) return false;
        if (first > last) std::swap(first, last);
        // The range size is taken in 64 bits, so 1:4294967295 does not wrap. It is compared with
        // the room left under maxCount after the UIDs already added by earlier parts.
        if (static_cast<std::uint64_t>(last - first) + 1 > maxCount - std::min(maxCount, uids.size())) return false;
        // A 64-bit counter keeps uid <= last from wrapping forever when last is UINT32_MAX.
        for (std::uint64_t uid = first; uid <= last; ++uid) uids.push_back(static_cast<std::uint32_t>(uid));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool QuotedString(std::string_view text, std::string& quoted) {
    quoted.assign(1, '"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80) return false;
        // Quotes and backslashes get a backslash before them, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return true;
}

const ImapValue* FetchItem(const ImapResponse& fetch, std::string_view name) {
    // Only a FETCH whose whole value is one list qualifies. That list is read as name, value
    // pairs.
    if (fetch.values.size() != 1 || fetch.values[0].kind != ImapValue::Kind::List) return nullptr;
    const std::vector<ImapValue>& items = fetch.values[0].items;
    const std::string wanted = Upper(name);
    // Names sit at even positions. A trailing name with no value is skipped, and a name that is
    // not an atom never matches.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].kind == ImapValue::Kind::Atom && Upper(items[i].text) == wanted) return &items[i + 1];
    }
    return nullptr;
}

}  // namespace kestrova
