// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kestrova {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ == -1) throw std::runtime_error("Cannot create the stop signal");
}

StopSignal::~StopSignal() { close(fd_); }

void StopSignal::Trigger() noexcept {
    triggered_.store(true);
    const std::uint64_t one = 1;
    // A full counter still leaves the descriptor readable.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

}  // namespace kestrova
