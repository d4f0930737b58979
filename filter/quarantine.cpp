// SPDX-License-Identifier: GPL-3.0-or-later
#include "filter/quarantine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/file_descriptor.h"
#include "core/text.h"
#include "core/text_file.h"

namespace kestrova {

namespace {

// Add flushes once the buffer reaches this size, and each Delivery reserves it up front, so
// appended lines seldom make the string grow.
constexpr std::size_t kWriteBuffer = 64 * 1024;
// ReadHeaderSection stops reading once it holds this many bytes and cuts off the excess, so List
// and Purge read at most 64 KiB of any file.
constexpr std::size_t kHeaderCap = 64 * 1024;
// Purge removes a file in tmp/ only when its modification time is older than now minus this.
constexpr auto kStaleTemporary = std::chrono::hours(36);

// Shared by every thread of the process. It is atomic so that two Begin calls in the same
// microsecond still get different Q numbers. It is pre-incremented, so the first copy gets 1.
std::atomic<unsigned long> delivery_counter{0};


// The host part of a file name: '/' and ':' would break the name's
// structure, so they are written as their octal escapes.
std::string HostPart() {
    // Zero-filled and given one byte less than its size, so the name stays terminated even when
    // gethostname cuts a long host name short.
    char host[256] = {};
    // A failing call or an empty name gives "localhost", so the name never ends in an empty host
    // part.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
    std::string part;
    for (const char* c = host; *c != '\0'; ++c) {
        if (*c == '/') {
            // Example: host "a/b" becomes "a\057b", so the name holds no '/', and a ':' in it can
            // only be the one a mail program adds before its flags.
            part += "\\057";
        } else if (*c == ':') {
            part += "\\072";
        } else {
            part += *c;
        }
    }
    return part;
}

// Seconds, microseconds, process and a counter of this process: unique
// also for many copies within one second.
std::string UniqueName() {
    // The parts in order, for seconds 12, microseconds 345, process 77 and the first copy:
    // "12.M000345P77Q1.host". OwnCopyName accepts exactly this shape.
    timeval now{};
    ::gettimeofday(&now, nullptr);
    char micro[16];
    // Zero-padded to six digits: 345 becomes 000345.
    std::snprintf(micro, sizeof micro, "%06ld", static_cast<long>(now.tv_usec));
    return std::to_string(now.tv_sec) + ".M" + micro + "P" + std::to_string(::getpid()) + "Q" +
           std::to_string(++delivery_counter) + "." + HostPart();
}

void MakeFolder(const std::string& path) {
    // EEXIST counts as success, so Begin can call this for every copy; any other failure raises
    // InOutError naming the path.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ThrowInOutError(errno, path);
}


// Never replaces a file already in new/.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST instead of replacing; the function
    // returns 0 or an errno.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the flag cannot be used here; every other failure is returned as it
    // is.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat existing {};
    // Fallback: lstat counts a link too as an existing target, and only when nothing is there does
    // a plain rename run.
    if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string SanitisedReason(std::string_view reason) {
    // Codes 0 to 31 and 127 become blanks so the reason stays on its one header line, then Trim
    // drops the outer ones: "  disk\nfull\t" gives "disk full".
    std::string clean(reason);
    for (char& c : clean) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127) c = ' ';
    }
    return Trim(clean);
}

// The part of a file name that stays when a mail program adds its flags.
std::string_view BaseName(std::string_view name) { return name.substr(0, name.find(':')); }

bool SafeName(std::string_view name) {
    // Rejects names that would leave the folder or be cut short as a C string: empty, ".", "..",
    // or any '/' or NUL.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The delivery time at the start of the name, when it has one.
bool TimeFromName(std::string_view name, std::chrono::system_clock::time_point& when) {
    const std::size_t dot = name.find('.');
    // The digits must end in a dot at position 1 to 12, so at most 12 digits, which fit in int64_t
    // without overflow. "12.M…" gives 12 seconds; ".x", "abc" or a 13-digit run give false.
    if (dot == 0 || dot == std::string_view::npos || dot > 12) return false;
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        // Any non-digit before the dot fails, and when is then left unchanged.
        if (name[i] < '0' || name[i] > '9') return false;
        seconds = seconds * 10 + (name[i] - '0');
    }
    // Whole seconds counted from the system clock's epoch.
    when = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return true;
}

// Takes a run of at least min digits from the front of text.
bool SkipDigits(std::string_view& text, std::size_t min) {
    // The whole run of digits is taken, not just min; on failure text is left as it was.
    std::size_t count = 0;
    while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
    if (count < min) return false;
    text.remove_prefix(count);
    return true;
}

bool SkipChar(std::string_view& text, char c) {
    // Takes exactly one c from the front; false, with text unchanged, on an empty text or another
    // character.
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// A name UniqueName gave, perhaps with a mail program's flags after it:
// only such files are ever removed by age.
bool OwnCopyName(std::string_view name, std::chrono::system_clock::time_point& when) {
    // TimeFromName also sets when. The shape check then runs on the part before any ':', so flags
    // such as ":2,S" do not matter.
    if (!TimeFromName(name, when)) return false;
    std::string_view rest = BaseName(name);
    // Example: "12.M000345P77Q1.host:2,S" passes; "12.host" fails at 'M', and "12.M1P2Q3." fails
    // because its host part is empty.
    return SkipDigits(rest, 1) && SkipChar(rest, '.') && SkipChar(rest, 'M') && SkipDigits(rest, 1) &&
           SkipChar(rest, 'P') && SkipDigits(rest, 1) && SkipChar(rest, 'Q') && SkipDigits(rest, 1) &&
           SkipChar(rest, '.') && !rest.empty();
}

std::chrono::system_clock::time_point ModificationTime(const struct stat& info) {
    // Only the whole seconds of st_mtime are kept.
    return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtime));
}

bool SameFieldName(std::string_view line, std::size_t colon, std::string_view name) {
    // Requiring colon to equal the name's length stops "Fromage:" from matching "From", and "From
    // :" matches nothing. The comparison ignores A to Z case.
    return colon == name.size() && LowerAscii(line.substr(0, colon)) == LowerAscii(name);
}

// Only trailing blanks and tabs go; leading ones were dropped when the value was taken.
std::string TrimEnd(std::string value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    return value;
}

// Unfolds the header section and keeps the first From, Subject and reason.
// Whether the reason field is there: every copy of ours carries it.
bool ReadFields(std::string_view header, QuarantinedCopy& copy) {
    // Points into copy's own strings. It is null after any field that is not kept, so folded lines
    // of other fields, and of later duplicates, are dropped.
    std::string* current = nullptr;  // the field a folded line continues
    bool seen_from = false, seen_subject = false, seen_reason = false;
    while (!header.empty()) {
        const std::size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        // The last line may lack its LF; the rest of the text is then taken whole and the loop
        // ends.
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        // A trailing CR is dropped, so CR LF and LF files read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The blank line ends the header section; nothing after it is looked at.
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            // The folded line is appended with its leading blank or tab, so "Subject: a" followed
            // by " b" gives "a b".
            if (current != nullptr) *current += line;
            continue;
        }
        current = nullptr;
        const std::size_t colon = line.find(':');
        // A line without ':' is skipped and leaves current null.
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        const auto take = [&](bool& seen, std::string& field) {
            // Only the first field of each name is kept. A repeat returns before setting current,
            // so its folded lines are dropped too.
            if (seen) return;
            seen = true;
            field = value;
            current = &field;
        };
        if (SameFieldName(line, colon, "From")) {
            take(seen_from, copy.from);
        } else if (SameFieldName(line, colon, "Subject")) {
            take(seen_subject, copy.subject);
        } else if (SameFieldName(line, colon, kReasonField)) {
            take(seen_reason, copy.reason);
        }
    }
    // Trailing blanks are trimmed only after unfolding, since a folded line may end in blanks too.
    copy.from = TrimEnd(std::move(copy.from));
    copy.subject = TrimEnd(std::move(copy.subject));
    copy.reason = TrimEnd(std::move(copy.reason));
    // Purge keeps a file only when this is true; List ignores the result.
    return seen_reason;
}

// The file's bytes up to the end of its header section, at most the cap.
std::string ReadHeaderSection(int fd) {
    std::string bytes;
    char buffer[4096];
    // Reads 4 KiB at a time until the blank line shows up, the file ends, a read fails or the cap
    // is reached; EINTR is retried.
    while (bytes.size() < kHeaderCap) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The search starts up to 3 bytes before the new chunk so an end split across two reads is
        // still found: one chunk ending "\n\r" and the next starting "\n".
        const std::size_t searched_from = bytes.size() < 3 ? 0 : bytes.size() - 3;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.find("\n\n", searched_from) != std::string::npos ||
            bytes.find("\n\r\n", searched_from) != std::string::npos) {
            break;
        }
    }
    // The last read can overshoot the cap by up to one chunk, and the excess is cut off. Bytes
    // after the blank line may stay in; ReadFields stops at the blank line.
    if (bytes.size() > kHeaderCap) bytes.resize(kHeaderCap);
    return bytes;
}

// One entry of a folder that may be a copy: not hidden. The descriptor
// stays the caller's.
template <typename Visit>
void ForEachEntryAt(int folder_fd, const std::string& folder, Visit&& visit) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's stays open. F_DUPFD_CLOEXEC keeps the duplicate from passing to a
    // child program.
    const int own = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (dir == nullptr) {
        // errno is saved before close can change it.
        const int error = errno;
        if (own >= 0) ::close(own);
        ThrowInOutError(error, folder);
    }
    // Closes the listing also when visit throws.
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Skips ".", "..", and every other name starting with a dot.
        if (name.empty() || name.front() == '.') continue;
        // A std::string is built because readdir may reuse the entry on its next call.
        visit(std::string(name));
    }
}

template <typename Visit>
void ForEachEntry(const std::string& folder, Visit&& visit) {
    // Opened by path, so a link to a folder is followed, unlike in Purge; a missing folder just
    // has no entries.
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return;
        ThrowInOutError(errno, folder);
    }
    ForEachEntryAt(fd.get(), folder, visit);
}

// A folder of the purge, never reached through a link: -1 when it is
// missing or is not a real folder, which leaves it to its owner.
int OpenOwnFolder(int parent, const std::string& name, const std::string& path) {
    // O_NOFOLLOW makes a link fail with ELOOP. That, ENOTDIR and ENOENT give -1, and any other
    // failure raises InOutError.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) ThrowInOutError(errno, path);
    return fd;
}

// Removes an entry of folder_fd; a link goes itself, never what it names.
bool UnlinkAt(int folder_fd, const std::string& name, const std::string& path) {
    // Flag 0 removes a non-directory entry. ENOENT means it is already gone and gives false; any
    // other failure raises InOutError.
    if (::unlinkat(folder_fd, name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    ThrowInOutError(errno, path);
}

bool Unlink(const std::string& path) {
    // The same rules as UnlinkAt, but by path.
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    ThrowInOutError(errno, path);
}

// The folders that hold committed copies; tmp/ is handled apart by Begin, CommitAll and Purge.
constexpr const char* kCopyFolders[] = {"new", "cur"};

}  // namespace

std::string QuarantineFolder(const std::string& data_dir) {
    // "/d" and "/d/" both give "/d/quarantine"; an empty data_dir gives the relative "quarantine".
    if (data_dir.empty() || data_dir.back() == '/') return data_dir + "quarantine";
    return data_dir + "/quarantine";
}

// --- delivery --------------------------------------------------------------

Quarantine::Delivery::Delivery(std::string folder, std::string name, int fd)
    : folder_(std::move(folder)), name_(std::move(name)), fd_(fd) {
    buffer_.reserve(kWriteBuffer);
}

// The source gives up its descriptor and name, so its destructor neither closes the file nor
// unlinks the temporary file now owned here.
Quarantine::Delivery::Delivery(Delivery&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      buffer_(std::move(other.buffer_)) {
    other.name_.clear();
}

// An uncommitted copy is unlinked from tmp/; a committed one has an empty name, so nothing is
// removed.
Quarantine::Delivery::~Delivery() { abort(); }

// Can run any number of times: the descriptor and name are cleared, so a second call does nothing.
void Quarantine::Delivery::abort() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty()) ::unlink((folder_ + "/tmp/" + name_).c_str());
    name_.clear();
}

bool Quarantine::Delivery::flush() {
    // Writes until the buffer is out or a write fails. A short write continues from where it
    // stopped, EINTR is retried, and a zero write counts as EIO.
    std::string_view rest = buffer_;
    while (error_ == 0 && !rest.empty()) {
        const ssize_t written = ::write(fd_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = written < 0 ? errno : EIO;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Cleared also after a failure, so the lines that failed are dropped while error_ keeps the
    // first errno.
    buffer_.clear();
    return error_ == 0;
}

bool Quarantine::Delivery::Add(std::string_view line) {
    // Refused after a failure or once Finish has closed the file.
    if (error_ != 0 || fd_ < 0) return false;
    buffer_ += line;
    buffer_ += '\n';
    // Lines collect until the buffer reaches 64 KiB; then one flush writes it all, and its result
    // is returned.
    return buffer_.size() < kWriteBuffer || flush();
}

void Quarantine::Delivery::Finish() {
    // An empty name means the copy was already moved to new/ or removed from tmp/.
    if (name_.empty()) throw InOutError("The copy was already stored or given up");
    // No descriptor and no error means Finish ran before; EBADF then refuses it.
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0) flush();
    if (fd_ >= 0) {
        // close reports a write the file system had deferred
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    if (error_ != 0) {
        // The error and path are copied before abort clears name_; then the temporary file is
        // removed and the error raised.
        const int error = error_;
        const std::string temporary = folder_ + "/tmp/" + name_;
        abort();
        ThrowInOutError(error, temporary);
    }
}

std::string Quarantine::Delivery::Commit() {
    // Finish comes first, since CommitAll refuses a copy whose file is still open. A Quarantine
    // over the same folder commits this one copy and returns its single name.
    Finish();
    return Quarantine(folder_).CommitAll({this}).front();
}

// --- the folder ------------------------------------------------------------

Quarantine::Quarantine(std::string folder) : folder_(std::move(folder)) {
    while (!folder_.empty() && folder_.back() == '/') folder_.pop_back();
    // Never the file system's root: the purge would reach its tmp/.
    if (folder_.empty()) ThrowInOutError(ENOENT, "/");
}

Quarantine::Delivery Quarantine::Begin(std::string_view reason) {
    // Made for each copy; MakeFolder accepts existing folders, so only the first copy creates
    // them.
    MakeFolder(folder_);
    for (const char* sub : {"tmp", "new", "cur"}) MakeFolder(folder_ + "/" + sub);
    for (int attempt = 0;; ++attempt) {
        std::string name = UniqueName();
        const std::string path = folder_ + "/tmp/" + name;
        // O_EXCL never opens an existing file, so two copies cannot share one; mode 0600 keeps it
        // to the owner.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Each retry calls UniqueName again, which raises the counter; the 101st clash raises
            // InOutError.
            if (errno == EEXIST && attempt < 100) continue;
            ThrowInOutError(errno, path);
        }
        Delivery delivery(folder_, std::move(name), fd);
        // The reason line comes first, so every copy carries the field ReadFields reports and
        // Purge requires. A failing Add is kept in error_ and raised by Finish.
        delivery.Add(std::string(kReasonField) + ": " + SanitisedReason(reason));
        return delivery;
    }
}

std::vector<std::string> Quarantine::CommitAll(const std::vector<Delivery*>& finished) const {
    std::vector<std::string> names;
    // Unlinks the copies already moved to new/, removes from tmp/ those not moved (moved ones have
    // empty names, so abort leaves them), then raises InOutError.
    const auto undo = [&](int error, const std::string& where) {
        for (const std::string& name : names) ::unlink((folder_ + "/new/" + name).c_str());
        for (Delivery* delivery : finished) delivery->abort();
        ThrowInOutError(error, where);
    };
    // An empty batch touches nothing on disk.
    if (finished.empty()) return names;
    // One sync of the file system puts the data of every copy on disk: a
    // sync per batch, not per copy.
    {
        const Fd tmp(::open((folder_ + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // syncfs runs before any rename, so a copy appears in new/ only once its data is on disk.
        if (tmp.get() < 0 || ::syncfs(tmp.get()) != 0) undo(errno, folder_ + "/tmp");
    }
    for (Delivery* delivery : finished) {
        // Each delivery must be finished, its name still set and its file closed; otherwise EINVAL
        // undoes the whole batch.
        if (delivery->name_.empty() || delivery->fd_ >= 0) undo(EINVAL, folder_ + "/tmp");
        const std::string temporary = folder_ + "/tmp/" + delivery->name_;
        // Mostly new/ refuses it (not writable, full): that is the folder to name.
        if (const int error = MoveWithoutReplacing(temporary, folder_ + "/new/" + delivery->name_); error != 0)
            undo(error, folder_ + "/new");
        // The name is taken out of the delivery, so its destructor no longer unlinks anything.
        names.push_back(std::exchange(delivery->name_, std::string()));
    }
    // Syncing new/ puts the renames themselves on disk.
    if (const int error = SyncFolder(folder_ + "/new"); error != 0) undo(error, folder_ + "/new");
    return names;
}

bool Quarantine::Remove(const std::string& name) const {
    // A name that could reach outside the folders counts as not found.
    if (!SafeName(name)) return false;
    bool removed = false;
    // The removal stands before ||, so both folders are tried even after a hit.
    for (const char* sub : kCopyFolders) removed = Unlink(folder_ + "/" + sub + "/" + name) || removed;
    if (removed) return true;
    // Moved since: a mail program has put its flags after the name.
    const std::string_view base = BaseName(name);
    // Example: for "12.M1P2Q3.h", the entry "12.M1P2Q3.h:2,S" in cur/ matches, since both bases
    // are "12.M1P2Q3.h". Matches are collected first and unlinked after the listing.
    for (const char* sub : kCopyFolders) {
        const std::string folder = folder_ + "/" + sub;
        std::vector<std::string> matches;
        ForEachEntry(folder, [&](const std::string& entry) {
            if (BaseName(entry) == base) matches.push_back(entry);
        });
        // Every match is removed, in both folders.
        for (const std::string& match : matches) removed = Unlink(folder + "/" + match) || removed;
    }
    return removed;
}

std::vector<QuarantinedCopy> Quarantine::List() const {
    std::vector<QuarantinedCopy> copies;
    for (const char* sub : kCopyFolders) {
        const std::string folder = folder_ + "/" + sub;
        ForEachEntry(folder, [&](const std::string& name) {
            QuarantinedCopy copy;
            copy.path = folder + "/" + name;
            // Not following links, and not waiting on a pipe someone put there.
            Fd fd(::open(copy.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            struct stat info {};
            // A link fails to open and a FIFO opens without waiting. A failure, or anything but a
            // regular file, is skipped unreported.
            if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
            copy.name = name;
            copy.size = static_cast<std::uintmax_t>(info.st_size);
            // The time in the name wins; a name without one takes the file's modification time.
            if (!TimeFromName(name, copy.deleted)) copy.deleted = ModificationTime(info);
            // The copy is listed whether or not it carries the reason field.
            ReadFields(ReadHeaderSection(fd.get()), copy);
            copies.push_back(std::move(copy));
        });
    }
    std::sort(copies.begin(), copies.end(), [](const QuarantinedCopy& a, const QuarantinedCopy& b) {
        // Newest first; equal times are ordered by name, descending, so the order is fixed.
        return a.deleted != b.deleted ? a.deleted > b.deleted : a.name > b.name;
    });
    return copies;
}

std::size_t Quarantine::Purge(int days, TimePoint now) const {
    // Example: days 7 gives a cutoff 168 hours before now; 0 or a negative days gives 24 hours.
    const auto cutoff = now - std::chrono::hours(24) * std::max(days, 1);
    // Everything below is reached through descriptors of folders opened
    // without following a link: a Maildir linked in is someone else's mail.
    const std::size_t slash = folder_.find_last_of('/');
    // Examples: "q" gives ".", "/q" gives "/", and "/a/q" gives "/a".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder_.substr(0, slash);
    const Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent_fd.get() < 0) {
        if (errno == ENOENT) return 0;
        ThrowInOutError(errno, parent);
    }
    // With no slash, npos + 1 wraps to 0, so the whole folder_ is the name. A missing box, or one
    // reached through a link, means nothing to purge.
    const Fd box(OpenOwnFolder(parent_fd.get(), folder_.substr(slash + 1), folder_));
    if (box.get() < 0) return 0;

    std::size_t removed = 0;
    for (const char* sub : kCopyFolders) {
        const std::string folder = folder_ + "/" + sub;
        const Fd folder_fd(OpenOwnFolder(box.get(), sub, folder));
        if (folder_fd.get() < 0) continue;
        std::vector<std::string> old;
        ForEachEntryAt(folder_fd.get(), folder, [&](const std::string& name) {
            TimePoint deleted;
            // Only names in Begin's shape whose name time is before the cutoff are looked at
            // further.
            if (!OwnCopyName(name, deleted) || deleted >= cutoff) return;
            // A regular file that carries the reason line: a file moved in
            // from elsewhere under a name like ours stays.
            const Fd fd(::openat(folder_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info {};
            if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
            QuarantinedCopy fields;
            // Kept only when the reason field is in the header section. Names are collected and
            // unlinked after the listing ends.
            if (ReadFields(ReadHeaderSection(fd.get()), fields)) old.push_back(name);
        });
        // Only removals that happen are counted; a name gone meanwhile gives false.
        for (const std::string& name : old) removed += UnlinkAt(folder_fd.get(), name, folder + "/" + name) ? 1U : 0U;
    }
    const std::string temporary = folder_ + "/tmp";
    const Fd temporary_fd(OpenOwnFolder(box.get(), "tmp", temporary));
    if (temporary_fd.get() < 0) return removed;
    std::vector<std::string> stale;
    ForEachEntryAt(temporary_fd.get(), temporary, [&](const std::string& name) {
        struct stat info {};
        TimePoint begun;
        // Only names in Begin's shape with no ':' are considered in tmp/.
        if (!OwnCopyName(name, begun) || name.find(':') != std::string::npos) return;
        // Age here is judged by modification time, not by the name, and only regular files found
        // without following a link qualify.
        if (::fstatat(temporary_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            ModificationTime(info) < now - kStaleTemporary) {
            stale.push_back(name);
        }
    });
    // Removals from tmp/ are not part of the returned count.
    for (const std::string& name : stale) UnlinkAt(temporary_fd.get(), name, temporary + "/" + name);
    return removed;
}

// --- helpers for the window ------------------------------------------------

std::string SenderAddress(std::string_view from) {
    std::string outside;  // the value without quoted strings and comments
    bool quoted = false;
    // Depth of nested comments, so "(a (b) c)" stays out as a whole.
    int comment = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const char c = from[i];
        // Inside a quoted string or comment, a backslash and the character after it are skipped,
        // so an escaped '"' or ')' ends nothing.
        if ((quoted || comment > 0) && c == '\\') {
            ++i;
            continue;
        }
        if (quoted) {
            // Everything up to the closing '"' is dropped.
            quoted = c != '"';
        } else if (c == '(') {
            ++comment;
        } else if (comment > 0) {
            if (c == ')') --comment;
            // After the outermost ')', one blank stands for the whole comment, so text on either
            // side does not run together.
            if (comment == 0) outside += ' ';
        } else if (c == '"') {
            quoted = true;
            // The quoted text is replaced by one blank.
            outside += ' ';
        } else {
            outside += c;
        }
    }
    std::string address;
    if (const std::size_t open = outside.find('<'); open != std::string::npos) {
        const std::size_t close = outside.find('>', open);
        address = outside.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    } else {
        std::size_t start = 0;
        while (start < outside.size()) {
            // Without brackets, words split at blanks, tabs, commas and semicolons, and the first
            // holding '@' is taken: "a, b@c" gives "b@c".
            const std::size_t end = outside.find_first_of(" \t,;", start);
            const std::string word = outside.substr(start, end - start);
            if (word.find('@') != std::string::npos) {
                address = word;
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    address = LowerAscii(Trim(address));
    // A result without '@' gives an empty string.
    return address.find('@') == std::string::npos ? std::string() : address;
}

void SaveCopyAs(const std::string& copy_path, const std::string& target) {
    // The whole file is read into memory first, and only then written.
    Fd fd(::open(copy_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) ThrowInOutError(errno, copy_path);
    std::string contents;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ThrowInOutError(errno, copy_path);
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            // A CR goes in before each LF that does not already follow one, so "a\nb\r\n" becomes
            // "a\r\nb\r\n".
            if (buffer[i] == '\n' && (contents.empty() || contents.back() != '\r')) contents += '\r';
            contents += buffer[i];
        }
    }
    // Written readable by its owner only.
    WriteFileBytes(target, contents, FileAccess::OwnerOnly);
}

}  // namespace kestrova
