#include "app/state/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

int OpenLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder the user may only read can still be locked through a file
    // that is already there.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) ThrowInOutError(errno, path);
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
