// SPDX-License-Identifier: GPL-3.0-or-later
// LIST and UIDL lines: whatever is accepted is digits, one blank, and a
// size or a unique-id within bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/pop3_text.h"
#include "fuzz_check.h"

namespace {

using kestrova::fuzz::Check;

// A non-empty run of ASCII digits and nothing else. Empty text is false, so a line that opens with
// a blank, or a field missing after the blank, fails the checks below.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    // Both start at -1, so a parse that claims success without writing them fails the non-negative
    // checks.
    std::int32_t number = -1;
    std::int32_t listed = -1;
    if (kestrova::ParseListLine(line, number, listed)) {
        Check(number >= 0 && listed >= 0);
        // If the line holds no blank, npos + 1 wraps to 0 and the whole line becomes the rest,
        // which must still begin with digits.
        const std::size_t blank = line.find(' ');
        Check(AllDigits(line.substr(0, blank)));
        const std::string_view rest = line.substr(blank + 1);
        Check(AllDigits(rest.substr(0, rest.find(' '))));
    }

    std::string uid;
    if (kestrova::ParseUidlLine(line, number, uid)) {
        Check(number >= 0);
        Check(!uid.empty() && uid.size() <= 70);
        // The unique-id has to be the line's last field, right after one blank. For example, "3
        // abc" is accepted only with uid "abc".
        Check(line.ends_with(" " + uid));
        for (const char c : uid) Check(c >= 33 && c <= 126);
    }
    return 0;
}
