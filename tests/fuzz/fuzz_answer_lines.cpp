// SPDX-License-Identifier: GPL-3.0-or-later
// The line reader's cutting and the end-of-answer rule, on any bytes split
// at any points: the first byte chooses the piece size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/pop3_text.h"
#include "fuzz_check.h"

namespace {

using kestrova::LineCutter;

struct Cut {
    std::string line;
    bool crLf;
    bool overlong;
    bool operator==(const Cut&) const = default;
};

// A small cap, so that over-long lines are common.
constexpr std::size_t kCap = 16;

std::vector<Cut> CutAll(std::string_view bytes, std::size_t piece) {
    std::vector<Cut> cuts;
    LineCutter cutter(kCap);
    for (std::size_t start = 0; start < bytes.size(); start += piece) {
        const std::string_view part = bytes.substr(start, piece);
        std::size_t pos = 0;
        while (cutter.Take(part, pos)) {
            cuts.push_back({cutter.Line(), cutter.EndedWithCrLf(), cutter.Overlong()});
            cutter.Clear();
        }
        if (pos != part.size()) std::abort();
    }
    return cuts;
}

using kestrova::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 7 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<Cut> whole = CutAll(bytes, bytes.size() + 1);
    Check(CutAll(bytes, piece) == whole);

    // Each line is the bytes between two LFs, without the one CR before the
    // LF; only an over-long one is cut, and then only at its end.
    std::size_t at = 0;
    bool previousCrLf = true;  // the status line ended with CR LF
    bool ended = false;
    for (const Cut& cut : whole) {
        const std::size_t lineFeed = bytes.find('\n', at);
        Check(lineFeed != std::string_view::npos);
        std::string_view source = bytes.substr(at, lineFeed - at);
        Check(cut.crLf == (!source.empty() && source.back() == '\r'));
        if (cut.crLf) source.remove_suffix(1);
        Check(cut.overlong == (source.size() > kCap));
        Check(cut.line.size() <= kCap);
        Check(source.substr(0, cut.line.size()) == cut.line);
        if (!cut.overlong) Check(source.size() == cut.line.size());
        Check(cut.line.find('\n') == std::string::npos);

        // The answer ends exactly at "\r\n.\r\n" (or ".\r\n" right after
        // the status line).
        const bool end = kestrova::EndsAnswer(previousCrLf, cut.line, cut.crLf);
        const std::string_view before = bytes.substr(0, lineFeed + 1);
        const bool expected = before == ".\r\n" || (before.size() >= 5 && before.substr(before.size() - 5) == "\r\n.\r\n");
        Check(end == expected);
        if (end) {
            ended = true;
            break;
        }
        previousCrLf = cut.crLf;
        at = lineFeed + 1;
    }
    if (!ended) Check(whole.size() == static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    return 0;
}
