// What was read of each message's header on earlier runs, by the server's
// unique id (UIDL), so a message is judged again without fetching it again.
// Only an acceptance may rest on a cached header: a server that reuses a
// UIDL would otherwise have a new message deleted for an old one's header,
// so a message judged rejected is read afresh before it is deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "filter/header_reading.h"

namespace kestrova {

struct CachedHeader {
    std::string uidl;
    std::int32_t size = 0;   // from LIST; a changed size means another message
    std::string headerLine;  // the header line as the client built it
    SoundFields sound;
};

// The file opens with a version line and closes with a count line; values
// are escaped so any byte survives. A file that is not exactly right in
// every line is discarded whole.
class HeaderCache {
public:
    enum class LoadResult { Missing, Loaded, Discarded };

    // 1 to 70 characters, each 0x21 to 0x7E.
    static bool ValidUidl(std::string_view uidl);

    // A larger file, or one that is no regular file (a link, a pipe), is
    // discarded unread.
    static constexpr std::size_t kFileLimit = 64 * 1024 * 1024;
    // The text the entries may hold in all: escaped, it stays within the
    // file limit, and a mailbox of huge headers cannot grow the file.
    static constexpr std::size_t kStoreLimit = 16 * 1024 * 1024;

    // Replaces the contents with the file's. A missing file is not created.
    // Throws InOutError when the file exists but cannot be read.
    LoadResult Load(const std::string& path);
    // Atomic rewrite, readable by the owner alone; a link in its place is
    // replaced, not followed. Throws InOutError.
    void Save(const std::string& path);
    // Whether the file needs writing: it was missing or discarded, or an
    // entry came or went since it was loaded or saved.
    [[nodiscard]] bool Changed() const { return changed_; }

    // Only when both the UIDL and the size match.
    [[nodiscard]] const CachedHeader* Find(std::string_view uidl, std::int32_t size) const;
    // Adds or replaces the entry of its UIDL; false (nothing stored) for an
    // invalid UIDL, a negative size, or an entry past kStoreLimit.
    bool Put(CachedHeader entry);
    // Drops every entry whose UIDL is not among the current ones.
    void Retain(const std::vector<std::string>& currentUidls);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        bytes_ = 0;
    }

private:
    std::map<std::string, CachedHeader, std::less<>> entries_;
    std::size_t bytes_ = 0;  // the text of the entries
    bool changed_ = true;
};

}  // namespace kestrova
