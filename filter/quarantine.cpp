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

constexpr std::size_t kWriteBuffer = 64 * 1024;
constexpr std::size_t kHeaderCap = 64 * 1024;
constexpr auto kStaleTemporary = std::chrono::hours(36);

std::atomic<unsigned long> delivery_counter{0};


// The host part of a file name: '/' and ':' would break the name's
// structure, so they are written as their octal escapes.
std::string HostPart() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
    std::string part;
    for (const char* c = host; *c != '\0'; ++c) {
        if (*c == '/') {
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
    timeval now{};
    ::gettimeofday(&now, nullptr);
    char micro[16];
    std::snprintf(micro, sizeof micro, "%06ld", static_cast<long>(now.tv_usec));
    return std::to_string(now.tv_sec) + ".M" + micro + "P" + std::to_string(::getpid()) + "Q" +
           std::to_string(++delivery_counter) + "." + HostPart();
}

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) ThrowInOutError(errno, path);
}


// Never replaces a file already in new/.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string SanitisedReason(std::string_view reason) {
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
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The delivery time at the start of the name, when it has one.
bool TimeFromName(std::string_view name, std::chrono::system_clock::time_point& when) {
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot > 12) return false;
    std::int64_t seconds = 0;
    for (std::size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        seconds = seconds * 10 + (name[i] - '0');
    }
    when = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return true;
}

std::chrono::system_clock::time_point ModificationTime(const struct stat& info) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtime));
}

bool SameFieldName(std::string_view line, std::size_t colon, std::string_view name) {
    return colon == name.size() && LowerAscii(line.substr(0, colon)) == LowerAscii(name);
}

std::string TrimEnd(std::string value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    return value;
}

// Unfolds the header section and keeps the first From, Subject and reason.
void ReadFields(std::string_view header, QuarantinedCopy& copy) {
    std::string* current = nullptr;  // the field a folded line continues
    bool seen_from = false, seen_subject = false, seen_reason = false;
    while (!header.empty()) {
        const std::size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (current != nullptr) *current += line;
            continue;
        }
        current = nullptr;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        const auto take = [&](bool& seen, std::string& field) {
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
    copy.from = TrimEnd(std::move(copy.from));
    copy.subject = TrimEnd(std::move(copy.subject));
    copy.reason = TrimEnd(std::move(copy.reason));
}

// The file's bytes up to the end of its header section, at most the cap.
std::string ReadHeaderSection(int fd) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < kHeaderCap) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::size_t searched_from = bytes.size() < 3 ? 0 : bytes.size() - 3;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.find("\n\n", searched_from) != std::string::npos ||
            bytes.find("\n\r\n", searched_from) != std::string::npos) {
            break;
        }
    }
    if (bytes.size() > kHeaderCap) bytes.resize(kHeaderCap);
    return bytes;
}

// One entry of new/ or cur/ that may be a copy: not hidden.
template <typename Visit>
void ForEachEntry(const std::string& folder, Visit&& visit) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) return;
        ThrowInOutError(errno, folder);
    }
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        visit(std::string(name));
    }
}

bool Unlink(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    ThrowInOutError(errno, path);
}

constexpr const char* kCopyFolders[] = {"new", "cur"};

}  // namespace

std::string QuarantineFolder(const std::string& data_dir) {
    if (data_dir.empty() || data_dir.back() == '/') return data_dir + "quarantine";
    return data_dir + "/quarantine";
}

// --- delivery --------------------------------------------------------------

Quarantine::Delivery::Delivery(std::string folder, std::string name, int fd)
    : folder_(std::move(folder)), name_(std::move(name)), fd_(fd) {
    buffer_.reserve(kWriteBuffer);
}

Quarantine::Delivery::Delivery(Delivery&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      buffer_(std::move(other.buffer_)) {
    other.name_.clear();
}

Quarantine::Delivery::~Delivery() { abort(); }

void Quarantine::Delivery::abort() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty()) ::unlink((folder_ + "/tmp/" + name_).c_str());
    name_.clear();
}

bool Quarantine::Delivery::flush() {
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
    buffer_.clear();
    return error_ == 0;
}

bool Quarantine::Delivery::Add(std::string_view line) {
    if (error_ != 0 || fd_ < 0) return false;
    buffer_ += line;
    buffer_ += '\n';
    return buffer_.size() < kWriteBuffer || flush();
}

void Quarantine::Delivery::Finish() {
    if (name_.empty()) throw InOutError("The copy was already stored or given up");
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0) flush();
    if (fd_ >= 0) {
        // close reports a write the file system had deferred
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    if (error_ != 0) {
        const int error = error_;
        const std::string temporary = folder_ + "/tmp/" + name_;
        abort();
        ThrowInOutError(error, temporary);
    }
}

std::string Quarantine::Delivery::Commit() {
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
    MakeFolder(folder_);
    for (const char* sub : {"tmp", "new", "cur"}) MakeFolder(folder_ + "/" + sub);
    for (int attempt = 0;; ++attempt) {
        std::string name = UniqueName();
        const std::string path = folder_ + "/tmp/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            ThrowInOutError(errno, path);
        }
        Delivery delivery(folder_, std::move(name), fd);
        delivery.Add(std::string(kReasonField) + ": " + SanitisedReason(reason));
        return delivery;
    }
}

std::vector<std::string> Quarantine::CommitAll(const std::vector<Delivery*>& finished) const {
    std::vector<std::string> names;
    const auto undo = [&](int error, const std::string& where) {
        for (const std::string& name : names) ::unlink((folder_ + "/new/" + name).c_str());
        for (Delivery* delivery : finished) delivery->abort();
        ThrowInOutError(error, where);
    };
    if (finished.empty()) return names;
    // One sync of the file system puts the data of every copy on disk: a
    // sync per batch, not per copy.
    {
        const Fd tmp(::open((folder_ + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (tmp.get() < 0 || ::syncfs(tmp.get()) != 0) undo(errno, folder_ + "/tmp");
    }
    for (Delivery* delivery : finished) {
        if (delivery->name_.empty() || delivery->fd_ >= 0) undo(EINVAL, folder_ + "/tmp");
        const std::string temporary = folder_ + "/tmp/" + delivery->name_;
        if (const int error = MoveWithoutReplacing(temporary, folder_ + "/new/" + delivery->name_); error != 0)
            undo(error, temporary);
        names.push_back(std::exchange(delivery->name_, std::string()));
    }
    if (const int error = SyncFolder(folder_ + "/new"); error != 0) undo(error, folder_ + "/new");
    return names;
}

bool Quarantine::Remove(const std::string& name) const {
    if (!SafeName(name)) return false;
    bool removed = false;
    for (const char* sub : kCopyFolders) removed = Unlink(folder_ + "/" + sub + "/" + name) || removed;
    if (removed) return true;
    // Moved since: a mail program has put its flags after the name.
    const std::string_view base = BaseName(name);
    for (const char* sub : kCopyFolders) {
        const std::string folder = folder_ + "/" + sub;
        std::vector<std::string> matches;
        ForEachEntry(folder, [&](const std::string& entry) {
            if (BaseName(entry) == base) matches.push_back(entry);
        });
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
            if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
            copy.name = name;
            copy.size = static_cast<std::uintmax_t>(info.st_size);
            if (!TimeFromName(name, copy.deleted)) copy.deleted = ModificationTime(info);
            ReadFields(ReadHeaderSection(fd.get()), copy);
            copies.push_back(std::move(copy));
        });
    }
    std::sort(copies.begin(), copies.end(), [](const QuarantinedCopy& a, const QuarantinedCopy& b) {
        return a.deleted != b.deleted ? a.deleted > b.deleted : a.name > b.name;
    });
    return copies;
}

std::size_t Quarantine::Purge(int days, TimePoint now) const {
    const auto cutoff = now - std::chrono::hours(24) * std::max(days, 1);
    std::size_t removed = 0;
    for (const char* sub : kCopyFolders) {
        const std::string folder = folder_ + "/" + sub;
        std::vector<std::string> old;
        ForEachEntry(folder, [&](const std::string& name) {
            TimePoint deleted;
            if (!TimeFromName(name, deleted)) {
                struct stat info {};
                if (::lstat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
                deleted = ModificationTime(info);
            }
            if (deleted < cutoff) old.push_back(name);
        });
        for (const std::string& name : old) removed += Unlink(folder + "/" + name) ? 1U : 0U;
    }
    const std::string temporary = folder_ + "/tmp";
    std::vector<std::string> stale;
    ForEachEntry(temporary, [&](const std::string& name) {
        struct stat info {};
        TimePoint begun;
        if (!TimeFromName(name, begun)) return;  // not one of ours
        if (::lstat((temporary + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ModificationTime(info) < now - kStaleTemporary) {
            stale.push_back(name);
        }
    });
    for (const std::string& name : stale) Unlink(temporary + "/" + name);
    return removed;
}

// --- helpers for the window ------------------------------------------------

std::string SenderAddress(std::string_view from) {
    std::string outside;  // the value without quoted strings and comments
    bool quoted = false;
    int comment = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const char c = from[i];
        if ((quoted || comment > 0) && c == '\\') {
            ++i;
            continue;
        }
        if (quoted) {
            quoted = c != '"';
        } else if (c == '(') {
            ++comment;
        } else if (comment > 0) {
            if (c == ')') --comment;
            if (comment == 0) outside += ' ';
        } else if (c == '"') {
            quoted = true;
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
    return address.find('@') == std::string::npos ? std::string() : address;
}

void SaveCopyAs(const std::string& copy_path, const std::string& target) {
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
            if (buffer[i] == '\n' && (contents.empty() || contents.back() != '\r')) contents += '\r';
            contents += buffer[i];
        }
    }
    WriteFileBytes(target, contents, FileAccess::OwnerOnly);
}

}  // namespace kestrova
