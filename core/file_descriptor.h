// SPDX-License-Identifier: GPL-3.0-or-later
// A file descriptor closed when it goes out of scope.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closes now and reports close's own failure (a late write error).
    [[nodiscard]] int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so a file
// the program opens later never takes their place (the verdict lines
// written to standard output would land in it).
inline void ReserveStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        // open takes the lowest free number: fd itself.
        if (opened > fd) ::close(opened);
    }
}

}  // namespace kestrova
