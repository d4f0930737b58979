// SPDX-License-Identifier: GPL-3.0-or-later
// A POP3 server in a process of its own whose mailbox is made as it is
// asked for: many messages, or huge headers, without the memory or the
// disk of a real mailbox, and without counting in the client's memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kestrova::bench {

struct GeneratedMailbox {
    std::size_t messages = 0;
    // About this many bytes of header each: Received lines make it up to
    // 64 KiB; past that the To field is folded over many lines, as a list
    // of recipients would be.
    std::size_t headerBytes = 1024;
};

class GeneratedPop3 {
public:
    // Any user and password log in; CAPA offers UIDL and PIPELINING.
    explicit GeneratedPop3(GeneratedMailbox mailbox);
    ~GeneratedPop3();
    GeneratedPop3(const GeneratedPop3&) = delete;
    GeneratedPop3& operator=(const GeneratedPop3&) = delete;

    [[nodiscard]] std::uint16_t Port() const { return port_; }

private:
    pid_t child_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kestrova::bench
