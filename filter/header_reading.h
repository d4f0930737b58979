// SPDX-License-Identifier: GPL-3.0-or-later
// A second reading of a message's header, as a mail program would read it:
// field names in any case, folded fields joined, encoded words decoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The same three fields as the header line, as UTF-8 text.
struct SoundFields {
    std::string senders;     // From and Reply-To values, joined by blanks
    std::string recipients;  // To, Cc and Sender values, joined by blanks
    std::string subject;     // the first Subject value

    // What the trust checks need beyond the three fields.
    std::string listIds{};         // List-Id identifiers, lower-case, blank-separated
    std::string listPosts{};       // List-Post mailto: addresses, lower-case, blank-separated
    std::string fromAddress{};     // the From address when there is exactly one From
                                 // field with exactly one mailbox; else empty
    std::string authResults{};     // the topmost Authentication-Results value, unfolded
};

// Reads the header section up to its first empty line. Lines are separated
// by LF (a CR before it is dropped); a line starting with a blank or a tab
// continues the field before it.
SoundFields ReadHeader(std::string_view rawHeader);

// The identifier of a List-Id value: the part in its last angle brackets,
// lower-case; empty when there is none.
std::string ListIdOf(std::string_view value);

// The mailto: addresses of a List-Post value, lower-case, without their
// query part ("NO" and other schemes give none).
std::vector<std::string> ListPostAddresses(std::string_view value);

// The address of a From value that holds exactly one mailbox, as written
// between its angle brackets or alone; empty for a group, several
// mailboxes or none. Display names, comments and encoded words never count.
std::string SingleMailbox(std::string_view value);

// One field value unfolded and decoded to UTF-8, for display and matching.
// A line break with the blanks around it becomes one blank. Each encoded
// word is decoded on its own, and the bytes of adjacent words in one
// charset are joined before they are converted; a malformed word stays as
// written. Raw bytes, and those of a word in an unknown charset or in
// unknown-8bit, are read as UTF-8, else as Windows-1252. Control codes
// become blanks.
std::string DecodeHeaderText(std::string_view text);

}  // namespace kestrova
