// SPDX-License-Identifier: GPL-3.0-or-later
// Text rules shared by the data files, the lists and the filter.
#pragma once

#include <optional>
#include <stdexcept>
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

// Well-formed UTF-8: no stray continuation bytes, overlong forms,
// surrogates or code points past U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// Input refused before it reaches a list or a file; the text says why.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CR and LF end a line in every data file and code 26 ends the file, so a
// value holding one would come back split or cut short on the next load.
bool BreaksDataFile(std::string_view text);
// Raises InputError naming `what` ("The sender entry") when it does.
void RefuseFileBreaks(std::string_view text, std::string_view what);

}  // namespace kestrova
