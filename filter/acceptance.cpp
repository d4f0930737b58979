#include "filter/acceptance.h"

#include "app/text.h"

namespace kestrova {

namespace {
constexpr char kFieldSeparator = '\a';  // code 7

// The trimmed text before the next separator; rest keeps what follows it
// (all of it when there is no separator).
std::string TakeField(std::string_view& rest) {
    const std::size_t separator = rest.find(kFieldSeparator);
    if (separator == std::string_view::npos) return {};
    std::string field = Trim(rest.substr(0, separator));
    rest.remove_prefix(separator + 1);
    return field;
}
}  // namespace

HeaderFields SplitHeaderLine(std::string_view line) {
    HeaderFields fields;
    fields.senders = TakeField(line);
    fields.recipients = TakeField(line);
    fields.subject = Trim(line);
    return fields;
}

bool AnyEntryOccursIn(const EntryList& list, std::string_view text) {
    if (text.empty()) return false;
    for (const std::string& entry : list.entries()) {
        if (!entry.empty() && text.find(entry) != std::string_view::npos) return true;
    }
    return false;
}

bool IsAccepted(const HeaderFields& fields, const EntryList& stamps, const EntryList& senders,
                const EntryList& mailing_lists) {
    return AnyEntryOccursIn(stamps, fields.subject) || AnyEntryOccursIn(senders, LowerAscii(fields.senders)) ||
           AnyEntryOccursIn(mailing_lists, LowerAscii(fields.recipients));
}

std::string VerdictLine(bool accepted, const HeaderFields& fields) {
    return (accepted ? "*Accept* [" : "*Reject* [") + fields.senders + "] [" + fields.subject + "]";
}

}  // namespace kestrova
