// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/file_descriptor.h"

namespace kestrova {

namespace {

// Code 26 ends a file for SplitTextLines, so every byte after it is dropped, even further lines.
constexpr char kEndOfFile = 26;

// Shared files are created 0666, which the process umask then narrows; the other kinds are created
// 0600, readable and writable by the owner alone.
mode_t CreationMode(FileAccess access) { return access == FileAccess::Shared ? 0666 : 0600; }


// O_EXCL makes anything already at the path an EEXIST that is left untouched, so only a missing
// file is created; any other failure raises InOutError.
void CreateEmptyIfMissing(const std::string& path, FileAccess access) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode(access));
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) ThrowInOutError(errno, path);
}

// write may take only part of the bytes, so the loop drops what was written and writes the rest;
// an interrupted call is retried, and any other error raises.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowInOutError(errno, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Saving through a symbolic link updates the file it points to.
std::string FollowLink(const std::string& path) {
    struct stat link_info {};
    // Anything that is not a link, or that cannot be examined, is returned as given.
    if (::lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
    char target[PATH_MAX];
    // realpath resolves every link in the path; when it fails, for example on a dangling link, the
    // link's own path is kept and the rename replaces the link.
    if (::realpath(path.c_str(), target) == nullptr) return path;
    return target;
}

// Appends the rest of the file to contents; false when that would take
// it past limit bytes.
bool ReadUpTo(int fd, const std::string& path, std::size_t limit, std::string& contents) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowInOutError(errno, path);
        }
        if (got == 0) return true;
        // Compared as limit minus what is held: with a limit of 10 and 8 bytes held, a read of 3
        // returns false before anything is appended.
        if (static_cast<std::size_t>(got) > limit - contents.size()) return false;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

// The process id and the attempt keep names apart, as in "list.txt.tmp4711-0" and then "-1"; the
// name sits beside the target so the rename stays within one folder.
std::string TemporaryName(const std::string& path, int attempt) {
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

}  // namespace

// Opening the folder read-only and fsyncing it puts its entries on disk.
int SyncFolder(const std::string& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    // Some file systems cannot sync a folder; that is no failure.
    return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

// EACCES and EPERM give one fixed text; every other error takes strerror's text, and the path
// follows after ": ".
void ThrowInOutError(int error_number, const std::string& path) {
    const std::string what =
        error_number == EACCES || error_number == EPERM ? "File access denied" : std::strerror(error_number);
    throw InOutError(what + ": " + path);
}

std::vector<std::string> SplitTextLines(const std::string& contents) {
    std::vector<std::string> lines;
    std::string line;
    bool open_line = false;  // something read since the last line end
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const char c = contents[i];
        if (c == kEndOfFile) break;
        if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, so "a\r\nb" gives "a" and "b", while "a\n\rb" gives
            // "a", "" and "b".
            if (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') ++i;
            lines.push_back(std::move(line));
            line.clear();
            open_line = false;
            continue;
        }
        line.push_back(c);
        open_line = true;
    }
    // A last line without its line end is kept, but a trailing line end adds no empty line: "a\n"
    // gives one line and "" gives none.
    if (open_line) lines.push_back(std::move(line));
    return lines;
}

OwnFileRead ReadOwnFile(const std::string& path, std::size_t limit, std::string& contents) {
    contents.clear();
    // O_NOFOLLOW fails with ELOOP on a link in the last place, reported as Refused; O_NONBLOCK
    // keeps the open from waiting on a pipe.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return OwnFileRead::Missing;
        if (errno == ELOOP) return OwnFileRead::Refused;
        ThrowInOutError(errno, path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) ThrowInOutError(errno, path);
    // A pipe, device or folder is Refused before any read, as is a file already larger than limit.
    if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > limit) return OwnFileRead::Refused;
    contents.reserve(static_cast<std::size_t>(info.st_size));
    // Grown since fstat: still past the bound.
    if (!ReadUpTo(fd.get(), path, limit, contents)) {
        // Swapping with an empty string releases the reserved memory as well as the bytes read.
        std::string().swap(contents);
        return OwnFileRead::Refused;
    }
    return OwnFileRead::Read;
}

std::vector<std::string> ReadTextLines(const std::string& path, FileAccess access) {
    // An empty path is reported as missing rather than passed to open.
    if (path.empty()) ThrowInOutError(ENOENT, path);
    CreateEmptyIfMissing(path, access);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) ThrowInOutError(errno, path);
    // It holds the password: a copy left readable by others is tightened.
    struct stat info {};
    // Only regular OwnerOnly files are tightened: group and other bits are removed and the owner's
    // kept; when fstat fails the check is skipped.
    if (access == FileAccess::OwnerOnly && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & 077) != 0 && ::fchmod(fd.get(), info.st_mode & 0700) != 0) {
        ThrowInOutError(errno, path);
    }
    std::string contents;
    // With no limit, ReadUpTo can only return true, so its result is not needed.
    ReadUpTo(fd.get(), path, std::numeric_limits<std::size_t>::max(), contents);
    return SplitTextLines(contents);
}

void WriteTextLines(const std::string& path, const std::vector<std::string>& lines, FileAccess access) {
    std::string contents;
    for (const std::string& line : lines) {
        contents += line;
        contents += "\r\n";
    }
    WriteFileBytes(path, contents, access);
}

void WriteFileBytes(const std::string& path, std::string_view contents, FileAccess access) {
    if (path.empty()) ThrowInOutError(ENOENT, path);
    const bool own = access == FileAccess::ProgramOwn;
    const std::string target = own ? path : FollowLink(path);

    // The rename would replace a file whose permissions forbid writing it.
    // A link or a pipe in the place of one of the program's own files is
    // replaced, not written through.
    struct stat existing {};
    // ProgramOwn paths use lstat and count only a regular file, so a link, pipe or folder there
    // counts as absent and the rename replaces it; other paths are examined through stat.
    const bool exists = (own ? ::lstat(target.c_str(), &existing) : ::stat(target.c_str(), &existing)) == 0 &&
                        (!own || S_ISREG(existing.st_mode));
    if (exists && ::access(target.c_str(), W_OK) != 0) ThrowInOutError(errno, path);

    std::string temporary;
    int raw_fd = -1;
    // Only EEXIST moves on to the next name; any other error, or a collision on attempt 100,
    // raises.
    for (int attempt = 0; raw_fd < 0; ++attempt) {
        temporary = TemporaryName(target, attempt);
        raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode(access));
        if (raw_fd < 0 && (errno != EEXIST || attempt >= 100)) ThrowInOutError(errno, path);
    }
    Fd fd(raw_fd);
    try {
        // fchmod sets the mode exactly, past the umask; a Shared file copies the existing file's
        // permission bits, and a new Shared file keeps its creation mode.
        if (access != FileAccess::Shared) {
            if (::fchmod(fd.get(), 0600) != 0) ThrowInOutError(errno, path);
        } else if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
            ThrowInOutError(errno, path);
        }
        WriteAll(fd.get(), contents, path);
        // The data is on disk before the rename, so the name never points at a partly written
        // file.
        if (::fsync(fd.get()) != 0) ThrowInOutError(errno, path);
        if (fd.close() != 0) ThrowInOutError(errno, path);
        if (::rename(temporary.c_str(), target.c_str()) != 0) ThrowInOutError(errno, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename is done; this only hastens it to disk.
    const std::size_t slash = target.find_last_of('/');
    SyncFolder(slash == std::string::npos ? "." : target.substr(0, slash + 1));
}

}  // namespace kestrova
