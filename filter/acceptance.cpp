#include "filter/acceptance.h"

#include "core/text.h"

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

const std::string* FirstEntryIn(const EntryList& list, std::string_view text) {
    if (text.empty()) return nullptr;
    for (const std::string& entry : list.entries()) {
        if (!entry.empty() && text.find(entry) != std::string_view::npos) return &entry;
    }
    return nullptr;
}

Verdict Judge(const HeaderFields& described, const SoundFields& sound, const EntryList& stamps,
              const EntryList& senders, const EntryList& lists) {
    struct Test {
        const EntryList& list;
        std::string_view text;
        const char* name;
    };
    const std::string described_senders = LowerAscii(described.senders);
    const std::string sound_senders = LowerAscii(sound.senders);
    const std::string described_recipients = LowerAscii(described.recipients);
    const std::string sound_recipients = LowerAscii(sound.recipients);
    const Test tests[] = {
        {stamps, described.subject, "stamp "},
        {stamps, sound.subject, "stamp "},
        {senders, described_senders, "sender "},
        {senders, sound_senders, "sender "},
        {lists, described_recipients, "mailing list "},
        {lists, sound_recipients, "mailing list "},
    };
    for (const Test& test : tests) {
        if (const std::string* entry = FirstEntryIn(test.list, test.text)) return {true, test.name + *entry};
    }
    return {false, "no stamp, sender or list matched"};
}

std::string VerdictLine(bool accepted, const HeaderFields& fields) {
    return (accepted ? "*Accept* [" : "*Reject* [") + fields.senders + "] [" + fields.subject + "]";
}

}  // namespace kestrova
