// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <utility>
#include <vector>

#include "core/settings.h"
#include "filter/header_reading.h"

namespace kestrova {

struct CachedHeader {
    std::string uidl;
    std::int32_t size = 0;   // from LIST; a changed size means another message
    std::string headerLine;  // the header line as the client built it
    SoundFields sound;
};

// Whose a stored file is: the mail server setting and the user id. Another
// mailbox's unique ids say nothing of this one's.
struct CacheOwner {
    std::string server;
    std::string user;
    bool operator==(const CacheOwner&) const = default;
};

inline CacheOwner CacheOwnerOf(const UserSettings& user) { return {user.popServer, user.userId}; }

// The file opens with a line of the version and the owner and closes with a
// count line; values are escaped so any byte survives. A file that is not
// exactly right in every line, or is another owner's, is discarded whole.
class HeaderCache {
public:
    enum class LoadResult { Missing, Loaded, Discarded };

    explicit HeaderCache(CacheOwner owner = {}) : owner_(std::move(owner)) {}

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
    [[nodiscard]] const std::map<std::string, CachedHeader, std::less<>>& entries() const { return entries_; }
    void clear() {
        entries_.clear();
        bytes_ = 0;
    }

private:
    CacheOwner owner_;
    std::map<std::string, CachedHeader, std::less<>> entries_;
    std::size_t bytes_ = 0;  // the text of the entries
    bool changed_ = true;
};

// Whether a pipelined session with this owner's server went wrong, as the
// small state file beside the cache remembers it. A missing, unreadable or
// foreign file says no: pipelining is tried again.
bool PipeliningFailed(const std::string& path, const CacheOwner& owner);
// Remembers that it did, for this owner alone. Throws InOutError.
void RememberPipeliningFailed(const std::string& path, const CacheOwner& owner);

}  // namespace kestrova
