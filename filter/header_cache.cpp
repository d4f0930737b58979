// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/header_cache.h"

#include <optional>
#include <set>

#include "core/text_file.h"
#include "net/pop3_text.h"

namespace kestrova {

namespace {

// Version 1 lacked what the trust checks read, version 2 its owner; such a
// file is read afresh.
constexpr std::string_view kVersion = "Kestrova header cache 3";
// The state file's first line begins with this text and then names the owner, so a state file can
// never pass as the cache file, nor the cache file as a state file.
constexpr std::string_view kStateVersion = "Kestrova server state 1";
constexpr std::string_view kPipeliningFailed = "pipelining failed";
// A larger state file makes ReadOwnFile return something other than Read, and PipeliningFailed
// then answers no.
constexpr std::size_t kStateFileLimit = 64 * 1024;
constexpr std::string_view kCountPrefix = "count ";
constexpr char kSeparator = '\t';
constexpr char kEscape = '%';
// The UIDL, the size, and then the eight texts that Values lists.
constexpr std::size_t kFieldsPerRecord = 10;

// The escape byte is escaped itself, so Unescape can tell a literal '%' from an escape: "%" is
// written as "%25". Bytes from 128 up pass unchanged.
bool NeedsEscape(unsigned char c) { return c < 32 || c == 127 || c == kEscape; }

// Line ends, code 26 and the separator must never reach the file as they are.
std::string Escape(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsEscape(byte)) {
            escaped += kEscape;
            // Two upper-case hex digits per byte. For example, a tab (9) becomes "%09".
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Lower-case digits are accepted too, although Escape writes only upper case.
std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return std::nullopt;
}

// Nothing when the text holds a raw control byte or a broken escape.
std::optional<std::string> Unescape(std::string_view text) {
    std::string value;
    value.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Escape never writes a raw control byte, so finding one means the line is damaged.
        if (byte < 32 || byte == 127) return std::nullopt;
        if (text[i] != kEscape) {
            value += text[i];
            continue;
        }
        // Two more characters must follow the escape. In "%4", i is 0 and the size is 2, so 2 >= 2
        // and the text is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        const std::optional<unsigned> high = HexDigit(text[i + 1]);
        const std::optional<unsigned> low = HexDigit(text[i + 2]);
        if (!high || !low) return std::nullopt;
        value += static_cast<char>((*high << 4) | *low);
        i += 2;
    }
    return value;
}

// There is always at least one field. An empty line gives one empty field, and "a\t\tb" gives
// three fields, the middle one empty.
std::vector<std::string_view> SplitRecord(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t separator = line.find(kSeparator);
        fields.push_back(line.substr(0, separator));
        if (separator == std::string_view::npos) break;
        line.remove_prefix(separator + 1);
    }
    return fields;
}

// The texts of a record after its UIDL and size, in file order.
template <typename Entry>
auto Values(Entry& entry) {
    // A template, so a const entry (as in EntryBytes and Save) yields const pointers. The order
    // here fixes the column order in the file, and Save and ParseRecord both depend on it.
    auto& sound = entry.sound;
    return std::vector{&entry.headerLine, &sound.senders,     &sound.recipients,  &sound.subject,
                       &sound.listIds,    &sound.listPosts,   &sound.fromAddress, &sound.authResults};
}

std::optional<CachedHeader> ParseRecord(std::string_view line) {
    const std::vector<std::string_view> fields = SplitRecord(line);
    // With exactly ten fields, fields[i + 2] stays in range for all eight values.
    if (fields.size() != kFieldsPerRecord || !HeaderCache::ValidUidl(fields[0])) return std::nullopt;
    std::int32_t size = 0;
    if (!ParseNumber(fields[1], size)) return std::nullopt;
    CachedHeader entry{std::string(fields[0]), size, {}, {}};
    const std::vector<std::string*> values = Values(entry);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::optional<std::string> value = Unescape(fields[i + 2]);
        if (!value) return std::nullopt;
        *values[i] = std::move(*value);
    }
    return entry;
}

// Measures only the unescaped texts, leaving out the size and the separators. Load, Put and Retain
// all use this one measure, so bytes_ stays consistent.
std::size_t EntryBytes(const CachedHeader& entry) {
    std::size_t bytes = entry.uidl.size();
    for (const std::string* value : Values(entry)) bytes += value->size();
    return bytes;
}

// The first line of a stored file: its version, then whose it is.
std::string OwnerLine(std::string_view version, const CacheOwner& owner) {
    // The server and user are escaped, so a tab in either cannot add a field. Load compares this
    // whole line as one string.
    std::string line(version);
    line += kSeparator;
    line += Escape(owner.server);
    line += kSeparator;
    line += Escape(owner.user);
    return line;
}

}  // namespace

bool HeaderCache::ValidUidl(std::string_view uidl) { return IsValidUid(uidl); }

HeaderCache::LoadResult HeaderCache::Load(const std::string& path) {
    // The cache is emptied first, so a Missing or Discarded result leaves no old entries behind.
    clear();
    // A missing or discarded file is to be written; a loaded one only when
    // something in it changes.
    changed_ = true;
    std::vector<std::string> lines;
    {
        std::string contents;
        switch (ReadOwnFile(path, kFileLimit, contents)) {
            case OwnFileRead::Missing: return LoadResult::Missing;
            case OwnFileRead::Refused: return LoadResult::Discarded;
            case OwnFileRead::Read: break;
        }
        lines = SplitTextLines(contents);
    }

    // Even an empty cache has two lines: the owner line and "count 0".
    if (lines.size() < 2 || lines.front() != OwnerLine(kVersion, owner_) || !lines.back().starts_with(kCountPrefix)) {
        return LoadResult::Discarded;
    }
    std::int32_t count = 0;
    // A negative count converts to a huge size and never matches. For example, a five-line file
    // needs "count 3".
    if (!ParseNumber(std::string_view(lines.back()).substr(kCountPrefix.size()), count) ||
        static_cast<std::size_t>(count) != lines.size() - 2) {
        return LoadResult::Discarded;
    }

    // Entries are gathered in a local map, so a bad line or a repeated UIDL discards the whole
    // file and leaves entries_ empty.
    std::map<std::string, CachedHeader, std::less<>> loaded;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::optional<CachedHeader> entry = ParseRecord(lines[i]);
        if (!entry) return LoadResult::Discarded;
        std::string uidl = entry->uidl;
        if (!loaded.emplace(std::move(uidl), std::move(*entry)).second) return LoadResult::Discarded;
    }
    std::size_t bytes = 0;
    for (const auto& item : loaded) bytes += EntryBytes(item.second);
    entries_ = std::move(loaded);
    bytes_ = bytes;
    // This is reached only after every line has been read.
    changed_ = false;
    return LoadResult::Loaded;
}

void HeaderCache::Save(const std::string& path) {
    std::vector<std::string> lines;
    // The two extra lines are the owner line and the count line.
    lines.reserve(entries_.size() + 2);
    lines.push_back(OwnerLine(kVersion, owner_));
    // The map is sorted by UIDL, so records are written in UIDL order. UIDLs are written
    // unescaped, and ParseRecord does not unescape them either.
    for (const auto& [uidl, entry] : entries_) {
        std::string line = uidl;
        line += kSeparator + std::to_string(entry.size);
        for (const std::string* value : Values(entry)) {
            line += kSeparator;
            line += Escape(*value);
        }
        lines.push_back(std::move(line));
    }
    lines.push_back(std::string(kCountPrefix) + std::to_string(entries_.size()));
    WriteTextLines(path, lines, FileAccess::ProgramOwn);
    // WriteTextLines throws on failure, so a failed write leaves changed_ set.
    changed_ = false;
}

const CachedHeader* HeaderCache::Find(std::string_view uidl, std::int32_t size) const {
    // The transparent comparator finds the entry by string_view without building a string.
    const auto found = entries_.find(uidl);
    if (found == entries_.end() || found->second.size != size) return nullptr;
    return &found->second;
}

bool HeaderCache::Put(CachedHeader entry) {
    if (!ValidUidl(entry.uidl) || entry.size < 0) return false;
    const auto old = entries_.find(entry.uidl);
    // bytes_ already includes the old entry, so subtracting it cannot underflow. For example, with
    // bytes_ at 100, an old entry of 30 and a new one of 40, 110 is checked against the limit.
    const std::size_t replaced = old == entries_.end() ? 0 : EntryBytes(old->second);
    const std::size_t bytes = EntryBytes(entry);
    if (bytes_ - replaced + bytes > kStoreLimit) return false;
    bytes_ = bytes_ - replaced + bytes;
    // The key is copied because entry is moved into the map in the same call.
    std::string uidl = entry.uidl;
    entries_.insert_or_assign(std::move(uidl), std::move(entry));
    changed_ = true;
    return true;
}

void HeaderCache::Retain(const std::vector<std::string>& currentUidls) {
    // The views point into currentUidls, which outlives the set within this call.
    const std::set<std::string_view> current(currentUidls.begin(), currentUidls.end());
    const auto gone = std::erase_if(entries_, [&](const auto& item) {
        if (current.contains(item.first)) return false;
        // erase_if calls the predicate once per entry, so each dropped entry's bytes are taken off
        // exactly once.
        bytes_ -= EntryBytes(item.second);
        return true;
    });
    if (gone > 0) changed_ = true;
}

bool PipeliningFailed(const std::string& path, const CacheOwner& owner) {
    std::string contents;
    try {
        // A Missing or Refused file also means no.
        if (ReadOwnFile(path, kStateFileLimit, contents) != OwnFileRead::Read) return false;
    } catch (const std::exception&) {
        return false;  // trying pipelining again costs one slow run at most
    }
    const std::vector<std::string> lines = SplitTextLines(contents);
    // The owner must match, so a failure recorded for another mailbox does not stop this one from
    // pipelining.
    return lines.size() == 2 && lines[0] == OwnerLine(kStateVersion, owner) && lines[1] == kPipeliningFailed;
}

void RememberPipeliningFailed(const std::string& path, const CacheOwner& owner) {
    // The whole file is replaced by exactly the two lines that PipeliningFailed checks for.
    WriteTextLines(path, {OwnerLine(kStateVersion, owner), std::string(kPipeliningFailed)}, FileAccess::ProgramOwn);
}

}  // namespace kestrova
