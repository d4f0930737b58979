#include "filter/header_reading.h"

#include <gmime/gmime.h>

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
        g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
    });
    return options;
}

bool KnownCharset(std::string_view charset) {
    charset = charset.substr(0, charset.find('*'));  // language suffix
    if (charset.empty()) return false;                // iconv would take the locale's
    const iconv_t converter = g_mime_iconv_open("UTF-8", std::string(charset).c_str());
    if (converter == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) return false;
    g_mime_iconv_close(converter);
    return true;
}

using CharsetVerdicts = std::map<std::string, bool, std::less<>>;

// The span of the next encoded word at or after from whose charset is not
// known; the mail library would guess at its bytes instead of leaving it.
// The payload may hold blanks, as a word split by a fold does. No stretch of
// text is scanned twice, so a long hostile value costs linear time.
bool FindUnknownCharsetWord(std::string_view text, std::size_t from, CharsetVerdicts& known, std::size_t& begin,
                            std::size_t& end) {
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
        auto verdict = known.find(charset);
        if (verdict == known.end()) verdict = known.emplace(std::string(charset), KnownCharset(charset)).first;
        if (verdict->second) continue;
        begin = start;
        end = close + 2;
        return true;
    }
    return false;
}

std::string Decoded(std::string_view text) {
    if (text.empty()) return {};
    const GText decoded(g_mime_utils_header_decode_text(Options(), std::string(text).c_str()));
    return decoded ? std::string(decoded.get()) : std::string();
}

std::string AsUtf8(std::string_view text) {
    if (text.empty()) return {};
    const GText converted(g_mime_utils_decode_8bit(Options(), text.data(), text.size()));
    return converted ? std::string(converted.get()) : std::string();
}

enum class Field { Other, Senders, Recipients, Subject };

Field FieldOf(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    const std::string lower = LowerAscii(name);
    if (lower == "from" || lower == "reply-to") return Field::Senders;
    if (lower == "to" || lower == "cc" || lower == "sender") return Field::Recipients;
    if (lower == "subject") return Field::Subject;
    return Field::Other;
}

void AppendValue(std::string& field, const std::string& value) {
    if (value.empty()) return;
    if (!field.empty()) field += ' ';
    field += value;
}

}  // namespace

std::string DecodeHeaderText(std::string_view text) {
    // The library reads C strings; a NUL would cut the value short. A fold
    // made with a tab stands for a blank, as one made with a blank does, so a
    // stamp folded at its blank still reads as written.
    std::string input;
    input.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            input += "\xEF\xBF\xBD";
        } else if (c == '\t' && i > 0 && text[i - 1] == '\n') {
            input += ' ';
        } else {
            input += c;
        }
    }
    Options();
    const GText unfolded_text(g_mime_utils_header_unfold(input.c_str()));
    if (!unfolded_text) return {};
    const std::string_view unfolded(unfolded_text.get());

    std::string result;
    std::size_t done = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    CharsetVerdicts known;
    while (FindUnknownCharsetWord(unfolded, done, known, begin, end)) {
        result += Decoded(unfolded.substr(done, begin - done));
        result += AsUtf8(unfolded.substr(begin, end - begin));
        done = end;
    }
    result += Decoded(unfolded.substr(done));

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

    const auto finish = [&] {
        if (field == Field::Other) return;
        const std::string decoded = DecodeHeaderText(value);
        if (field == Field::Senders) AppendValue(fields.senders, decoded);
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
    return fields;
}

}  // namespace kestrova
