// The acceptance rules: a message passes by a stamp in its subject, a
// trusted sender, or a trusted mailing list.
#pragma once

#include <string>
#include <string_view>

#include "core/entry_list.h"
#include "filter/header_reading.h"

namespace kestrova {

// The three fields of a header line, each trimmed.
struct HeaderFields {
    std::string senders;
    std::string recipients;
    std::string subject;
};

// Splits at the first and second BEL (code 7).
HeaderFields SplitHeaderLine(std::string_view line);

// The first non-empty entry, in list order, that occurs in text, case
// significant; null when none does.
const std::string* FirstEntryIn(const EntryList& list, std::string_view text);

// Whether a message is accepted, and why: "stamp <entry>", "sender <entry>",
// "mailing list <entry>" or "no stamp, sender or list matched".
struct Verdict {
    bool accepted = false;
    std::string reason;
};

// Accepts what either reading accepts: a message the header line lets
// through is never rejected for what the second reading says. Tests in the
// order stamp, sender, mailing list; within each, the header line's field
// before the second reading's; the first hit decides and names its entry.
Verdict Judge(const HeaderFields& described, const SoundFields& sound, const EntryList& stamps,
              const EntryList& senders, const EntryList& lists);

// "*Accept* [senders] [subject]" or "*Reject* [senders] [subject]".
std::string VerdictLine(bool accepted, const HeaderFields& fields);

}  // namespace kestrova
