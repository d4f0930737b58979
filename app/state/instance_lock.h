// SPDX-License-Identifier: GPL-3.0-or-later
// One program per data folder: the window and a headless run each hold an
// exclusive lock on a file in the folder for as long as they use it. The
// kernel drops the lock with the process, so a crash leaves nothing behind
// that could block the next start.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/data_paths.h"  // kLockFileName

namespace kestrova {

class InstanceLock {
public:
    // The lock, or nothing when another process holds it. Raises InOutError
    // when the lock file can be neither opened nor created.
    static std::optional<InstanceLock> TryAcquire(const std::string& data_dir);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kestrova
