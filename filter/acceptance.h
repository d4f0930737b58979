// SPDX-License-Identifier: GPL-3.0-or-later
// The acceptance rules: a message passes by a stamp in its subject, a
// trusted sender, or a trusted mailing list.
#pragma once

#include <string>
#include <string_view>

#include "core/entry_list.h"
#include "filter/authenticated_trust.h"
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

// Whether a trusted mailing-list entry names the list by its List-Id
// identifier ("l@d" also names "l.d") or its List-Post address, whole.
bool NamesList(std::string_view entry, const SoundFields& sound);

// Accepts what either reading accepts: a message the header line lets
// through is never rejected for what the second reading says. Tests in the
// order stamp, sender, mailing list; within each, the header line's field
// before the second reading's; the first hit decides and names its entry.
// A mailing list also passes by its List-Id or List-Post.
// With authenticated trust on, a sender entry passes only for the From
// address the provider authenticated (entries marked to be trusted without
// authentication keep the plain test), and a rejection says why the
// sender it named did not count.
Verdict Judge(const HeaderFields& described, const SoundFields& sound, const EntryList& stamps,
              const EntryList& senders, const EntryList& lists, const SenderTrust& trust = {});

// "*Accept* [senders] [subject]" or "*Reject* [senders] [subject]".
std::string VerdictLine(bool accepted, const HeaderFields& fields);

}  // namespace kestrova
