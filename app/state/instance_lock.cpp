// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/text_file.h"

namespace kestrova {

namespace {

std::string LockPath(const std::string& data_dir) {
    std::string path = data_dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + kLockFileName;
}

// Never through a link, and never waiting on a pipe put in its place.
int OpenLockFile(const std::string& path) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    // A folder the user may only read can still be locked through a file
    // that is already there; without one, why it could not be made is the
    // cause to report.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        const int cause = errno;
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
        if (fd < 0 && errno == ENOENT) errno = cause;
    }
    if (fd < 0 && errno == ELOOP) throw InOutError("Not a regular file: " + path);
    if (fd < 0) ThrowInOutError(errno, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw InOutError("Not a regular file: " + path);
    }
    return fd;
}

}  // namespace

std::optional<InstanceLock> InstanceLock::TryAcquire(const std::string& data_dir) {
    const std::string path = LockPath(data_dir);
    const int fd = OpenLockFile(path);
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return InstanceLock(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    ThrowInOutError(error, path);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing the last descriptor releases the lock. The file stays: removing
// it would let two processes lock two different files of the same name.
InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrova
