// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/latency_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>
#include <string>

namespace kestrova::bench {

namespace {

using Clock = std::chrono::steady_clock;

// One piece read from a socket, held in a Pipe's queue until its due time. The due time is the
// read time plus the relay's delay.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a connection: what was read, each piece waiting for its
// due time before it is written on.
struct Pipe {
    // from is the socket this direction reads and to is the socket it writes, so the two Pipes of
    // a session hold the same two sockets swapped.
    int from;
    int to;
    std::deque<Chunk> queue;
    // Set when recv returns 0 or an error, or when a write fails. From then on the from socket is
    // no longer asked for input.
    bool closed = false;
};

// Opens a connection to the target port on loopback, or returns -1 if connect fails. TCP_NODELAY
// sends each delayed chunk as soon as it is written, so Nagle's coalescing adds no extra wait on
// top of the chosen delay.
int Connect(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

// send may take only part of the buffer, so it loops until every byte is gone. MSG_NOSIGNAL turns
// a write to a closed peer into an error return instead of SIGPIPE. A result of 0 or less counts
// as failure.
bool WriteAll(int s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// The address is value-initialised, so sin_port is 0 and the kernel picks a free port; getsockname
// then reads that port back into port_. The acceptor thread starts only after port_ is set.
LatencyRelay::LatencyRelay(std::uint16_t target_port, std::chrono::milliseconds one_way)
    : target_(target_port), delay_(one_way) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Any of bind, listen or getsockname failing ends construction here, before a thread
        // exists.
        throw std::runtime_error("latency relay: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// stop_ is set first so AcceptLoop and every Serve leave their loops within one 100 ms poll
// timeout.
LatencyRelay::~LatencyRelay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor is joined before the sessions because AcceptLoop is the only code that appends
    // to sessions_.
    acceptor_.join();
    for (std::thread& session : sessions_) session.join();
    ::close(listener_);
}

void LatencyRelay::AcceptLoop() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 100 ms timeout is what lets stop_ be seen while no client arrives; a timeout or
        // error simply loops.
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Each client gets its own thread running Serve, which owns the client socket from here
        // on.
        sessions_.emplace_back([this, client] { Serve(client); });
    }
}

void LatencyRelay::Serve(int client) {
    const int server = Connect(target_);
    if (server < 0) {
        ::close(client);
        return;
    }
    // pipes[0] carries client to server and pipes[1] carries server to client. Index i matches
    // waiting[i] below.
    Pipe pipes[2] = {{client, server, {}, false}, {server, client, {}, false}};
    // One recv takes at most 64 KiB, so a larger burst becomes several chunks with nearly the same
    // due time.
    char buffer[65536];
    while (!stop_) {
        const auto now = Clock::now();
        // Write what is due; find the next due time.
        int wait_ms = 100;
        for (Pipe& pipe : pipes) {
            // Chunks are queued in read order with rising due times, so writing stops at the first
            // chunk not yet due.
            while (!pipe.queue.empty() && pipe.queue.front().due <= now) {
                if (!WriteAll(pipe.to, pipe.queue.front().bytes)) pipe.closed = true;
                pipe.queue.pop_front();
            }
            // The write side is half-closed only once the queue is drained. This way the peer sees
            // end of stream only after all delayed data has arrived.
            if (pipe.closed && pipe.queue.empty()) ::shutdown(pipe.to, SHUT_WR);
            if (!pipe.queue.empty()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(pipe.queue.front().due - now).count();
                // For example, a front chunk due in 37 ms lowers wait_ms from 100 to 37, and an
                // overdue chunk gives 0.
                wait_ms = std::min<int>(wait_ms, static_cast<int>(std::max<long long>(left, 0)));
            }
        }
        // The session ends only when both directions have closed and flushed everything.
        if (pipes[0].closed && pipes[1].closed && pipes[0].queue.empty() && pipes[1].queue.empty()) break;
        // A closed direction is polled with no events requested, so it is not read for data again.
        pollfd waiting[2] = {{client, static_cast<short>(pipes[0].closed ? 0 : POLLIN), 0},
                             {server, static_cast<short>(pipes[1].closed ? 0 : POLLIN), 0}};
        if (::poll(waiting, 2, wait_ms) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (waiting[i].revents == 0) continue;
            const ssize_t n = ::recv(pipes[i].from, buffer, sizeof buffer, 0);
            if (n <= 0) {
                pipes[i].closed = true;
                continue;
            }
            // The delay applies once per direction, so 50 ms one way gives about 100 ms of round
            // trip.
            pipes[i].queue.push_back({Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(n))});
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace kestrova::bench
