#include "app/text.h"

namespace kestrova {

namespace {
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

std::optional<std::string> NormaliseTrustedEntry(std::string_view text) {
    std::string entry = LowerAscii(Trim(text));
    if (entry.empty()) return std::nullopt;
    return entry;
}

}  // namespace kestrova
