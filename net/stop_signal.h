// SPDX-License-Identifier: GPL-3.0-or-later
// A stop request that another thread can make while the connection waits:
// every wait of the connection also watches its descriptor, so a request
// ends a stalled read or write at once.
#pragma once

#include <atomic>

namespace kestrova {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe from any thread, and from a signal handler.
    void Trigger() noexcept;
    [[nodiscard]] bool Triggered() const noexcept { return triggered_.load(); }
    // Becomes readable once triggered and stays so: a run makes a new one.
    [[nodiscard]] int Fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> triggered_{false};
};

}  // namespace kestrova
