// A request to stop, raised from any thread and seen at once by a
// connection waiting on its socket: its file descriptor becomes readable.
#pragma once

#include <atomic>

namespace kestrova {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe from any thread and from a signal handler; stays raised.
    void Trigger() noexcept;
    [[nodiscard]] bool Triggered() const noexcept { return triggered_.load(); }
    // Readable once triggered; poll it beside the socket.
    [[nodiscard]] int Fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> triggered_{false};
};

}  // namespace kestrova
