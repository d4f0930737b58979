// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' mailbox: ordinary messages of about 4 KB, every second
// one from a trusted sender.
#pragma once

#include <string>

#include "tests/support/dovecot_server.h"

namespace kestrova::bench {

inline constexpr int kMessages = 2000;
inline constexpr const char* kTrusted = "friend@trusted.example";

std::string SampleMessage(int i);
void FillMailbox(test::DovecotServer& server, int count);

}  // namespace kestrova::bench
