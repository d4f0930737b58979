// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text.h"

namespace kestrova {

namespace {
// Every control code and the space (0 to 32) count as blank; bytes above 127 do not.
bool IsBlankCode(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

// Blanks are cut from both ends: "\t ab \r\n" gives "ab", and all-blank text gives an empty
// string.
std::string Trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlankCode(text[first])) ++first;
    while (last > first && IsBlankCode(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

// Only ASCII letters change; UTF-8 bytes pass through untouched.
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<std::string> NormaliseTrustedEntry(std::string_view text) {
    std::string entry = LowerAscii(Trim(text));
    // A blank entry gives nothing, so callers can skip it.
    if (entry.empty()) return std::nullopt;
    return entry;
}

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall through to 0, and so does a stray continuation
    // byte.
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size()) return 0;
    // The first continuation byte is checked against the narrowed range: "\xE0\x80\x80" fails
    // because 0x80 is below 0xA0.
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = SequenceLength(text, i);
        // Each byte that starts no valid sequence becomes U+FFFD, and the scan moves on by one
        // byte. For example, "\xE2\x82" gives two replacement characters, because 0x82 is then
        // read as a lead byte.
        if (length == 0) {
            valid += "\xEF\xBF\xBD";
            ++i;
        } else {
            valid.append(text, i, length);
            i += length;
        }
    }
    return valid;
}

// A CR, an LF or code 26 would split or end a line-based data file.
bool BreaksDataFile(std::string_view text) { return text.find_first_of("\r\n\x1a") != std::string_view::npos; }

// Text that passes returns at once; otherwise an InputError names the field, and the caller is
// expected to write nothing.
void RefuseFileBreaks(std::string_view text, std::string_view what) {
    if (!BreaksDataFile(text)) return;
    throw InputError(std::string(what) +
                     " holds a line break or the end-of-file character (code 26), which the file cannot keep; "
                     "nothing was changed");
}

}  // namespace kestrova
