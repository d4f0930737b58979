// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP relay on loopback that holds every chunk for a fixed delay in each
// direction, so a local server looks like one across a real link.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kestrova::bench {

class LatencyRelay {
public:
    // one_way: the delay added in each direction (half the round trip).
    LatencyRelay(std::uint16_t target_port, std::chrono::milliseconds one_way);
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    [[nodiscard]] std::uint16_t Port() const { return port_; }

private:
    void AcceptLoop();
    void Serve(int client);

    std::uint16_t target_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;
};

}  // namespace kestrova::bench
