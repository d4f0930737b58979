// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/acceptance.h"

#include <algorithm>

#include "core/text.h"

namespace kestrova {

namespace {
// Separates the three fields of a header line.
constexpr char kFieldSeparator = '\a';  // code 7

// The trimmed text before the next separator; rest keeps what follows it
// (all of it when there is no separator).
std::string TakeField(std::string_view& rest) {
    // Without a separator the field is empty and rest stays whole, so a line with no BEL puts all
    // its text in the subject.
    const std::size_t separator = rest.find(kFieldSeparator);
    if (separator == std::string_view::npos) return {};
    std::string field = Trim(rest.substr(0, separator));
    rest.remove_prefix(separator + 1);
    return field;
}
}  // namespace

// For example "a\ab\ac" gives senders "a", recipients "b" and subject "c"; any further BEL stays
// inside the subject.
HeaderFields SplitHeaderLine(std::string_view line) {
    HeaderFields fields;
    fields.senders = TakeField(line);
    fields.recipients = TakeField(line);
    fields.subject = Trim(line);
    return fields;
}

const std::string* FirstEntryIn(const EntryList& list, std::string_view text) {
    if (text.empty()) return nullptr;
    for (const std::string& entry : list.entries()) {
        if (!entry.empty() && text.find(entry) != std::string_view::npos) return &entry;
    }
    return nullptr;
}

namespace {

// The blank-separated words of a SoundFields list value.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        // A blank at the start gives an empty word, which is skipped, so "a  b" gives just "a" and
        // "b".
        if (blank != 0) words.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    return words;
}

}  // namespace

bool NamesList(std::string_view entry, const SoundFields& sound) {
    if (entry.empty()) return false;
    std::string as_identifier(entry);
    const std::size_t at = as_identifier.rfind('@');
    if (at != std::string::npos) as_identifier[at] = '.';
    for (const std::string_view id : Words(sound.listIds)) {
        if (id == entry || id == as_identifier) return true;
    }
    // List-Post addresses are compared with the entry as written, without the @ conversion.
    for (const std::string_view address : Words(sound.listPosts)) {
        if (address == entry) return true;
    }
    return false;
}

namespace {

const std::string* FirstListNamed(const EntryList& lists, const SoundFields& sound) {
    for (const std::string& entry : lists.entries()) {
        if (NamesList(entry, sound)) return &entry;
    }
    return nullptr;
}

// The plain test on either reading of the senders.
const std::string* FirstSenderIn(const EntryList& senders, const std::string& described, const std::string& sound) {
    if (const std::string* entry = FirstEntryIn(senders, described)) return entry;
    return FirstEntryIn(senders, sound);
}

// The sender test with authenticated trust on. Sets refusal when an entry
// named the From address but the provider did not vouch for it.
const std::string* FirstAuthenticatedSender(const EntryList& senders, const SenderTrust& trust,
                                            const std::string& described, const SoundFields& sound,
                                            std::string& reason, std::string& refusal) {
    // marked holds the sender entries that also appear in withoutAuthentication, in the senders'
    // order.
    EntryList marked;
    if (!trust.withoutAuthentication.empty()) {
        for (const std::string& entry : senders.entries()) {
        if (std::find(trust.withoutAuthentication.begin(), trust.withoutAuthentication.end(), entry) !=
            trust.withoutAuthentication.end()) {
                marked.add(entry);
            }
        }
    }
    // Marked entries keep the substring test on both readings, before any authentication is tried.
    if (const std::string* entry = FirstSenderIn(marked, described, LowerAscii(sound.senders))) {
        reason = "sender " + *entry + " (trusted without authentication)";
        return entry;
    }
    for (const std::string& entry : senders.entries()) {
        // The first entry that names the From address decides, whether its check passes or not;
        // later entries are not tried.
        if (!EntryNamesSender(ReadSenderEntry(entry), sound.fromAddress)) continue;
        const Authentication check = Authenticate(trust.authservId, sound.authResults, sound.fromAddress);
        const std::string sender = "sender " + LowerAscii(sound.fromAddress);
        if (check.passed) {
            reason = sender + ": " + check.what;
            return &entry;
        }
        // The failed check's text is kept for Judge to report when nothing else accepts the
        // message.
        refusal = sender + " not authenticated: " + check.what;
        return nullptr;
    }
    return nullptr;
}

}  // namespace

Verdict Judge(const HeaderFields& described, const SoundFields& sound, const EntryList& stamps,
              const EntryList& senders, const EntryList& lists, const SenderTrust& trust) {
    // Stamps are looked for in the subject as written, so their case must match.
    if (const std::string* entry = FirstEntryIn(stamps, described.subject)) return {true, "stamp " + *entry};
    if (const std::string* entry = FirstEntryIn(stamps, sound.subject)) return {true, "stamp " + *entry};

    const std::string described_senders = LowerAscii(described.senders);
    std::string refusal;
    // A sender that fails authentication does not stop the mailing-list tests below.
    if (trust.On()) {
        std::string reason;
        if (FirstAuthenticatedSender(senders, trust, described_senders, sound, reason, refusal)) {
            return {true, reason};
        }
    } else if (const std::string* entry = FirstSenderIn(senders, described_senders, LowerAscii(sound.senders))) {
        return {true, "sender " + *entry};
    }

    // Recipients are lower-cased before the substring test, as the senders are.
    if (const std::string* entry = FirstEntryIn(lists, LowerAscii(described.recipients))) {
        return {true, "mailing list " + *entry};
    }
    if (const std::string* entry = FirstEntryIn(lists, LowerAscii(sound.recipients))) {
        return {true, "mailing list " + *entry};
    }
    if (const std::string* entry = FirstListNamed(lists, sound)) return {true, "mailing list " + *entry};
    return {false, refusal.empty() ? "no stamp, sender or list matched" : refusal};
}

std::string VerdictLine(bool accepted, const HeaderFields& fields) {
    return (accepted ? "*Accept* [" : "*Reject* [") + fields.senders + "] [" + fields.subject + "]";
}

}  // namespace kestrova
