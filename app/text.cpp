/*
 * Text rules for the data files: Trim and LowerAscii together make the normal form of a trusted
 * entry, IsValidUtf8 checks that bytes form well-formed UTF-8, and BreaksDataFile with
 * RefuseFileBreaks keep out CR, LF and code 26, which a line of a data file cannot hold.
 */
#include "app/text.h"

namespace kestrova {

namespace {
// Compared as unsigned so bytes from 0x80 up, as in UTF-8 text, never count as blank.
bool IsBlankCode(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string Trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlankCode(text[first])) ++first;
    while (last > first && IsBlankCode(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Text of only blank codes ends here as nothing.
std::optional<std::string> NormaliseTrustedEntry(std::string_view text) {
    std::string entry = LowerAscii(Trim(text));
    if (entry.empty()) return std::nullopt;
    return entry;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        char32_t lowest = 0;
        // Leads 0xc0, 0xc1 and 0xf5 up, and continuation bytes 0x80 to 0xbf, fall to the else and
        // fail.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            code = lead & 0x1fu;
            lowest = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            code = lead & 0x0fu;
            lowest = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07u;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3fu);
        }
        // Rejects overlong forms (E0 80 80 gives 0, under 0x800), values past U+10FFFF (F4 90 80
        // 80 gives 0x110000) and surrogates.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

bool BreaksDataFile(std::string_view text) { return text.find_first_of("\r\n\x1a") != std::string_view::npos; }

void RefuseFileBreaks(std::string_view text, std::string_view what) {
    if (!BreaksDataFile(text)) return;
    throw InputError(std::string(what) +
                     " holds a line break or the end-of-file character (code 26), which the file cannot keep; "
                     "nothing was changed");
}

}  // namespace kestrova
