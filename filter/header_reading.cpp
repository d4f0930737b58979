// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/header_reading.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace kestrova {

namespace {

struct GFree {
    void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFree>;

// The mail library is set up once per process, whichever thread asks first.
// Raw 8-bit text is tried as UTF-8 first; Windows-1252 covers Latin-1 and
// gives the quotes and dashes of Windows mailers their meaning.
GMimeParserOptions* Options() {
    static std::once_flag once;
    static GMimeParserOptions* options = nullptr;
    std::call_once(once, [] {
        g_mime_init();
        options = g_mime_parser_options_new();
        const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(options, fallback);
    });
    return options;
}

std::string AsUtf8(std::string_view text) {
    if (text.empty()) return {};
    const GText converted(g_mime_utils_decode_8bit(Options(), text.data(), text.size()));
    return converted ? std::string(converted.get()) : std::string();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A line break and the blanks on either side of it become one blank, so a
// stamp folded at its blank reads as written whatever the folding mailer
// left around the break. A NUL would cut a C string short.
std::string Unfolded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            while (!out.empty() && IsBlank(out.back())) out.pop_back();
            while (i + 1 < text.size() && (IsBlank(text[i + 1]) || text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
            out += ' ';
        } else if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    const std::size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    out.erase(out.find_last_not_of(" \t") + 1);
    out.erase(0, first);
    return out;
}

// One well-formed encoded word found in the text.
struct EncodedWord {
    std::size_t begin = 0;
    std::size_t end = 0;    // past its "?="
    std::string charset;    // lower case, without a language suffix
    std::string bytes;      // the decoded payload, still in that charset
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An "=" not followed by two hex digits stays as written.
std::string QDecoded(std::string_view payload) {
    std::string bytes;
    bytes.reserve(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c == '_') {
            bytes += ' ';
        } else if (c == '=' && i + 2 < payload.size() && HexValue(payload[i + 1]) >= 0 &&
                   HexValue(payload[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(payload[i + 1]) * 16 + HexValue(payload[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}

// Each word on its own: no padding or state carries over from the word
// before, as it did in some versions of the mail library.
std::string BDecoded(std::string_view payload) {
    std::string bytes(payload.size() / 4 * 3 + 3, '\0');
    gint state = 0;
    guint save = 0;
    const gsize length = g_base64_decode_step(payload.data(), payload.size(),
                                              reinterpret_cast<guchar*>(bytes.data()), &state, &save);
    bytes.resize(length);
    return bytes;
}

// The next encoded word at or after from. The payload may hold blanks, as
// a word split by a fold does. No stretch of text is scanned twice, so a
// long hostile value costs linear time.
bool FindEncodedWord(std::string_view text, std::size_t from, EncodedWord& word) {
    for (std::size_t start = text.find("=?", from); start != std::string_view::npos;
         start = text.find("=?", start + 2)) {
        const std::size_t charset_end = text.find('?', start + 2);
        if (charset_end == std::string_view::npos || charset_end + 2 >= text.size()) return false;
        const std::string_view charset = text.substr(start + 2, charset_end - start - 2);
        if (charset.find_first_of(" \t") != std::string_view::npos) continue;
        const char encoding = text[charset_end + 1];
        if (std::string_view("BbQq").find(encoding) == std::string_view::npos || text[charset_end + 2] != '?') {
            continue;
        }
        const std::size_t close = text.find('?', charset_end + 3);
        if (close == std::string_view::npos) return false;
        if (close + 1 >= text.size() || text[close + 1] != '=') continue;
        const std::string_view payload = text.substr(charset_end + 3, close - charset_end - 3);
        word.begin = start;
        word.end = close + 2;
        word.charset = LowerAscii(charset.substr(0, charset.find('*')));  // language suffix
        word.bytes = (encoding == 'B' || encoding == 'b') ? BDecoded(payload) : QDecoded(payload);
        return true;
    }
    return false;
}

using CharsetVerdicts = std::map<std::string, bool, std::less<>>;

bool KnownCharset(const std::string& charset, CharsetVerdicts& known) {
    auto verdict = known.find(charset);
    if (verdict != known.end()) return verdict->second;
    bool ok = false;
    // An empty name would make iconv take the locale's.
    if (!charset.empty() && charset != "unknown-8bit") {
        const iconv_t converter = g_mime_iconv_open("UTF-8", charset.c_str());
        ok = converter != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
        if (ok) g_mime_iconv_close(converter);
    }
    known.emplace(charset, ok);
    return ok;
}

// Bytes of one charset as UTF-8; bytes the charset cannot hold, and those
// of an unknown charset, go by the raw 8-bit rule.
std::string Converted(const std::string& charset, const std::string& bytes, CharsetVerdicts& known) {
    if (bytes.empty()) return {};
    if (!KnownCharset(charset, known)) return AsUtf8(bytes);
    gsize written = 0;
    const GText converted(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                                    g_mime_charset_iconv_name(charset.c_str()), nullptr, &written, nullptr));
    if (!converted) return AsUtf8(bytes);
    return std::string(converted.get(), written);
}

enum class Field { Other, From, ReplyTo, Recipients, Subject, ListId, ListPost, AuthResults };

Field FieldOf(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    const std::string lower = LowerAscii(name);
    if (lower == "from") return Field::From;
    if (lower == "reply-to") return Field::ReplyTo;
    if (lower == "to" || lower == "cc" || lower == "sender") return Field::Recipients;
    if (lower == "subject") return Field::Subject;
    if (lower == "list-id") return Field::ListId;
    if (lower == "list-post") return Field::ListPost;
    if (lower == "authentication-results") return Field::AuthResults;
    return Field::Other;
}

struct AddressListFree {
    void operator()(InternetAddressList* list) const { g_object_unref(list); }
};

void AppendValue(std::string& field, const std::string& value) {
    if (value.empty()) return;
    if (!field.empty()) field += ' ';
    field += value;
}

}  // namespace

std::string ListIdOf(std::string_view value) {
    const std::size_t close = value.rfind('>');
    if (close == std::string_view::npos) return {};
    const std::size_t open = value.rfind('<', close);
    if (open == std::string_view::npos) return {};
    return LowerAscii(Trim(value.substr(open + 1, close - open - 1)));
}

std::vector<std::string> ListPostAddresses(std::string_view value) {
    std::vector<std::string> addresses;
    for (std::size_t open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
        const std::size_t close = value.find('>', open);
        if (close == std::string_view::npos) break;
        const std::string uri = LowerAscii(Trim(value.substr(open + 1, close - open - 1)));
        if (!uri.starts_with("mailto:")) continue;
        std::string address = uri.substr(7);
        address.resize(std::min(address.size(), address.find('?')));
        if (address.find('@') != std::string::npos) addresses.push_back(std::move(address));
    }
    return addresses;
}

std::string SingleMailbox(std::string_view value) {
    const std::unique_ptr<InternetAddressList, AddressListFree> list(
        internet_address_list_parse(Options(), Unfolded(value).c_str()));
    if (!list || internet_address_list_length(list.get()) != 1) return {};
    InternetAddress* address = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return {};
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    return addr ? std::string(addr) : std::string();
}

std::string DecodeHeaderText(std::string_view text) {
    Options();
    const std::string unfolded = Unfolded(text);

    // Adjacent words (only blanks between them, which are dropped) of one
    // charset are joined as bytes before they are converted, so a
    // character split across two words survives.
    std::string result;
    std::string charset;
    std::string pending;  // bytes of adjacent words in charset
    CharsetVerdicts known;
    const auto flush = [&] {
        result += Converted(charset, pending, known);
        pending.clear();
    };
    std::size_t done = 0;
    bool afterWord = false;
    EncodedWord word;
    while (FindEncodedWord(unfolded, done, word)) {
        const std::string_view between = std::string_view(unfolded).substr(done, word.begin - done);
        const bool adjacent = afterWord && between.find_first_not_of(" \t") == std::string_view::npos;
        if (!adjacent || word.charset != charset) flush();
        if (!adjacent) result += AsUtf8(between);
        charset = word.charset;
        pending += word.bytes;
        done = word.end;
        afterWord = true;
    }
    flush();
    result += AsUtf8(std::string_view(unfolded).substr(done));

    result = ValidUtf8(result);
    // A decoded line end or other control code would break the line the
    // value is shown in; a blank stands in for it.
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    return result;
}

SoundFields ReadHeader(std::string_view rawHeader) {
    SoundFields fields;
    bool have_subject = false;
    Field field = Field::Other;
    std::string value;

    std::size_t from_fields = 0;
    std::string from_value;
    bool have_auth_results = false;

    const auto finish = [&] {
        if (field == Field::Other) return;
        if (field == Field::ListId) {
            AppendValue(fields.listIds, ListIdOf(Unfolded(value)));
        } else if (field == Field::ListPost) {
            for (const std::string& address : ListPostAddresses(Unfolded(value))) AppendValue(fields.listPosts, address);
        } else if (field == Field::AuthResults) {
            // The server that delivered the message writes its own field on top.
            if (!have_auth_results) fields.authResults = Unfolded(value);
            have_auth_results = true;
        }
        if (field == Field::ListId || field == Field::ListPost || field == Field::AuthResults) {
            field = Field::Other;
            return;
        }
        if (field == Field::From && ++from_fields == 1) from_value = Unfolded(value);
        const std::string decoded = DecodeHeaderText(value);
        if (field == Field::From || field == Field::ReplyTo) AppendValue(fields.senders, decoded);
        if (field == Field::Recipients) AppendValue(fields.recipients, decoded);
        // A second Subject is a fault of the sender; the first is the one
        // mail programs show, and the header line already holds the last.
        if (field == Field::Subject && !have_subject) {
            fields.subject = decoded;
            have_subject = true;
        }
        field = Field::Other;
    };

    std::string_view rest = rawHeader;
    while (!rest.empty()) {
        const std::size_t line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // end of the header section

        if (line.front() == ' ' || line.front() == '\t') {
            if (field != Field::Other) {
                value += '\n';
                value += line;
            }
            continue;
        }
        finish();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        field = FieldOf(line.substr(0, colon));
        value.assign(line.substr(colon + 1));
    }
    finish();
    if (from_fields == 1) fields.fromAddress = SingleMailbox(from_value);
    return fields;
}

}  // namespace kestrova
