// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/generated_pop3.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kestrova::bench {

namespace {

// Builds the header of message number to about headerBytes. Received lines go in front while they
// fit with 90 bytes to spare, and only for sizes under 64 KiB. Recipients then go on the To line
// until the size is reached, so the result may pass headerBytes by one recipient. A To line over
// 60000 bytes is ended with a comma and folded.
std::string Header(const GeneratedMailbox& mailbox, std::size_t number) {
    const std::string n = std::to_string(number);
    std::string header = "From: Sender " + n + " <sender" + n + "@example.org>\r\nSubject: message " + n +
                         "\r\nDate: Sat, 12 Dec 2026 09:30:00 +0000\r\nMessage-ID: <" + n + "@example.org>\r\nTo: ";
    std::string line = "me@example.net";
    // An ordinary header grows by its trace lines, a hostile one by its
    // recipients.
    while (mailbox.headerBytes < 64 * 1024 && header.size() + line.size() + 90 < mailbox.headerBytes)
        header.insert(0, "Received: from relay" + n + ".example.org by mx.example.net; Sat, 12 Dec 2026 09:30:00\r\n");
    while (header.size() + line.size() < mailbox.headerBytes) {
        if (line.size() > 60000) {
            header += line + ",\r\n ";
            line.clear();
        }
        line += ", r" + n + "@example.net";
    }
    return header + line + "\r\n";
}

// Sends until all is gone; MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and
// the throw ends the session in the accept loop.
void SendAll(int fd, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("peer gone");
        sent += static_cast<std::size_t>(n);
    }
}

// Answers one session's commands in order; pipelined ones as they come.
void Serve(int fd, const GeneratedMailbox& mailbox) {
    SendAll(fd, "+OK generated\r\n");
    // Holds bytes past the first CRLF, so pipelined commands wait here for their turn.
    std::string pending;
    char buffer[65536];
    for (;;) {
        std::size_t end;
        while ((end = pending.find("\r\n")) == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string command = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::string answer;
        // Any argument is ignored: both list every message, each with the size headerBytes + 100.
        // The reply goes out in pieces of about 1 MiB, so a listing of a million messages is never
        // held whole.
        if (command.starts_with("LIST") || command.starts_with("UIDL")) {
            const bool uidl = command.starts_with("UIDL");
            answer = "+OK\r\n";
            for (std::size_t i = 1; i <= mailbox.messages; ++i) {
                answer += std::to_string(i) + (uidl ? " uid-" : " ") +
                          std::to_string(uidl ? i : mailbox.headerBytes + 100) + "\r\n";
                if (answer.size() > (1U << 20)) {
                    SendAll(fd, answer);
                    answer.clear();
                }
            }
            answer += ".\r\n";
        } else if (command == "CAPA") {
            answer = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";
        } else if (command.starts_with("TOP ") || command.starts_with("RETR ")) {
            // TOP and RETR get the same reply, whatever the line count; a number stoul cannot read
            // throws and closes the connection.
            answer = "+OK\r\n" + Header(mailbox, std::stoul(command.substr(command.find(' ') + 1))) +
                     "\r\nbody\r\n.\r\n";
        } else if (command == "QUIT") {
            SendAll(fd, "+OK\r\n");
            return;
        } else {
            // USER, PASS and anything else get +OK, which is how any login passes.
            answer = "+OK\r\n";
        }
        SendAll(fd, answer);
    }
}

}  // namespace

// Port 0 lets the kernel pick a free loopback port, which getsockname reads back. The forked child
// serves one session at a time forever and dies with its parent through PR_SET_PDEATHSIG; the
// parent keeps only the port.
GeneratedPop3::GeneratedPop3(GeneratedMailbox mailbox) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("generated server: no listening socket");
    port_ = ntohs(address.sin_port);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("generated server: no process");
    if (child_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            try {
                Serve(fd, mailbox);
            } catch (...) {
            }
            ::close(fd);
        }
    }
    ::close(listener);
}

// Only the parent, with a child, kills and reaps it.
GeneratedPop3::~GeneratedPop3() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
}

}  // namespace kestrova::bench
