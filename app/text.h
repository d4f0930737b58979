// Text rules shared by the data files, the lists and the filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Removes characters with codes 0 to 32 at both ends.
std::string Trim(std::string_view text);
// Maps only the letters A to Z to a to z; every other byte stays.
std::string LowerAscii(std::string_view text);

// A trusted sender or mailing-list entry, whether typed or read from its
// file: trimmed, A to Z lower-cased; nothing when empty.
std::optional<std::string> NormaliseTrustedEntry(std::string_view text);

}  // namespace kestrova
