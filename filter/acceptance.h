// The acceptance rules: a message passes by a stamp in its subject, a
// trusted sender, or a trusted mailing list.
#pragma once

#include <string>
#include <string_view>

#include "app/entry_list.h"

namespace kestrova {

// The three fields of a header line, each trimmed.
struct HeaderFields {
    std::string senders;
    std::string recipients;
    std::string subject;
};

// Splits at the first and second BEL (code 7).
HeaderFields SplitHeaderLine(std::string_view line);

// True when some non-empty entry occurs in text, case significant.
bool AnyEntryOccursIn(const EntryList& list, std::string_view text);

// Stamp test on the subject, then sender test on the lower-cased senders,
// then mailing-list test on the lower-cased recipients; first hit wins.
bool IsAccepted(const HeaderFields& fields, const EntryList& stamps, const EntryList& senders,
                const EntryList& mailing_lists);

// "*Accept* [senders] [subject]" or "*Reject* [senders] [subject]".
std::string VerdictLine(bool accepted, const HeaderFields& fields);

}  // namespace kestrova
