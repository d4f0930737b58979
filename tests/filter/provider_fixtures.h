// SPDX-License-Identifier: GPL-3.0-or-later
// Authentication-Results fields in the shapes that receiving servers write
// them, for a message from alice@example.com whose DKIM and DMARC pass.
#pragma once

#include <string>
#include <vector>

namespace kestrova::test {

struct ProviderField {
    const char* name;
    const char* identity;  // what the user sets for this provider
    std::string field;     // the whole field as the provider adds it, folded
    bool followsRfc;       // written with an identity, by the grammar
};

inline std::vector<ProviderField> ProviderFields() {
    return {
        // A large provider that names its inbound service in every field;
        // its DKIM result gives header.i and the selector, not header.d.
        {"provider with identity", "mx.bigmail.example",
         "Authentication-Results: mx.bigmail.example;\r\n"
         "       dkim=pass header.i=@example.com header.s=20230601 header.b=Qm9vZ1x/;\r\n"
         "       spf=pass (bigmail.example: domain of alice@example.com designates 192.0.2.10 as permitted "
         "sender) smtp.mailfrom=alice@example.com;\r\n"
         "       dmarc=pass (p=REJECT sp=REJECT dis=NONE) header.from=example.com",
         true},
        // A large provider that writes no identity, runs results together
        // and adds its own bare name=value pairs.
        {"provider without identity", "-",
         "Authentication-Results: spf=pass (sender IP is 192.0.2.10)\r\n"
         " smtp.mailfrom=example.com; dkim=pass (signature was verified)\r\n"
         " header.d=example.com;dmarc=pass action=none\r\n"
         " header.from=example.com;compauth=pass reason=100",
         false},
        // One identity per receiving host; the user names their parent.
        {"provider with per-host identity", "mailhost.example",
         "Authentication-Results: mx3.mailhost.example;\r\n"
         "    dkim=pass (2048-bit rsa key sha256) header.d=example.com header.i=@example.com\r\n"
         "      header.b=IGqLyvFq header.a=rsa-sha256 header.s=fm1 x-bits=2048;\r\n"
         "    dmarc=pass policy.published-domain-policy=reject header.from=example.com;\r\n"
         "    spf=pass smtp.mailfrom=alice@example.com smtp.helo=mail.example.com",
         true},
        // A self-run host: the DMARC filter runs after the DKIM one, so its
        // field lies on top.
        {"self-run DKIM and DMARC filters", "home.example",
         "Authentication-Results: home.example; dmarc=pass (p=none dis=none) header.from=example.com\r\n"
         "Authentication-Results: home.example;\r\n"
         "\tdkim=pass (2048-bit key; unprotected) header.d=example.com header.i=@example.com\r\n"
         "\theader.a=rsa-sha256 header.s=default header.b=AbC12xyz;\r\n"
         "\tdkim-atps=neutral",
         true},
    };
}

}  // namespace kestrova::test
