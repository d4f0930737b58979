// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/sample_mailbox.h"

namespace kestrova::bench {

// Even i is sent from kTrusted and odd i from a bulk sender numbered by i. The number also goes
// into the Return-Path, the Received ids, the Subject and the Message-ID, so no two messages share
// them.
std::string SampleMessage(int i) {
    const std::string n = std::to_string(i);
    const std::string from = i % 2 == 0 ? std::string("A Friend <") + kTrusted + ">"
                                        : "Offers " + n + " <offers" + n + "@bulk.example>";
    std::string text =
        "Return-Path: <bounce" + n + "@mx.example>\n"
        "Received: from mx.example (mx.example [192.0.2.10])\n"
        "\tby mail.example.net with ESMTP id a" + n + "\n"
        "\tfor <me@example.net>; Sat, 12 Dec 2026 10:00:00 +0000\n"
        "Received: from localhost by mx.example with LMTP id b" + n + "\n"
        "Date: Sat, 12 Dec 2026 10:00:00 +0000\n"
        "From: " + from + "\n"
        "To: Me <me@example.net>\n"
        "Subject: Message number " + n + " of the benchmark mailbox\n"
        "Message-ID: <" + n + ".bench@mx.example>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=us-ascii\n"
        "Content-Transfer-Encoding: 7bit\n"
        "\n";
    // The 48 body lines of about 80 characters each make up most of the message's size.
    for (int line = 0; line < 48; ++line)
        text += "Line " + std::to_string(line) + " of the body text, long enough to look like ordinary prose.\n";
    return text;
}

// The mailbox is cleared first so that it holds exactly count messages, numbered 1 to count. For
// example, count 2000 gives 1000 trusted ones, the even numbers.
void FillMailbox(test::DovecotServer& server, int count) {
    server.clearMailbox();
    for (int i = 1; i <= count; ++i) server.addMessage(SampleMessage(i));
}

}  // namespace kestrova::bench
