// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of connection security: modes' ports, fingerprints, addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "net/ip_misc.h"
#include "net/tls.h"

namespace kestrova {
namespace {

TEST(DefaultPort, Pop3sForTlsFromTheStart) {
    // 995 applies only when TLS starts at once; STLS upgrades on the plain port 110, like no
    // security at all.
    EXPECT_EQ(DefaultPort(ConnectionSecurity::Tls), 995);
    EXPECT_EQ(DefaultPort(ConnectionSecurity::StartTls), 110);
    EXPECT_EQ(DefaultPort(ConnectionSecurity::None), 110);
}

TEST(Fingerprint, NormalisedToLowerCaseHexWhateverTheSeparators) {
    // 64 hex digits, the length of a SHA-256 fingerprint.
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    struct Row {
        const char* name;
        std::string text;
        std::string normalized;
    };
    // Colons, blanks and tabs are dropped and capitals lowered before the length check. Any other
    // length, such as 63, 65 or the 40 of SHA-1, or a non-hex digit, gives an empty string.
    const Row rows[] = {
        {"plain", hex, hex},
        {"colons and capitals", FingerprintText(hex), hex},
        {"blanks and tabs", "0011 2233\t4455 66778899aabbccddeeff00112233445566778899aabbccddeeff", hex},
        {"one digit short", hex.substr(1), ""},
        {"one digit more", hex + "0", ""},
        {"not hex", "g" + hex.substr(1), ""},
        {"SHA-1 length", hex.substr(0, 40), ""},
        {"empty", "", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(NormalizeFingerprint(row.text), row.normalized) << row.name;
    // Capital pairs joined by colons: "0a1b2c" becomes "0A:1B:2C".
    EXPECT_EQ(FingerprintText("0a1b2c"), "0A:1B:2C");
    // The SHA-256 of no bytes at all.
    EXPECT_EQ(CertificateFingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ResolveHostAll, TakesAddressLiteralsOfBothFamilies) {
    // Returns "address/family" when exactly one address is found, otherwise the count, so a wrong
    // number of results shows in the failure.
    const auto only = [](const std::string& name) {
        const std::vector<NetAddress> found = ResolveHostAll(name);
        return found.size() == 1 ? NetAddressText(found.front()) + "/" + std::to_string(found.front().family)
                                 : std::to_string(found.size()) + " addresses";
    };
    EXPECT_EQ(only("127.0.0.1"), "127.0.0.1/" + std::to_string(AF_INET));
    EXPECT_EQ(only("::1"), "::1/" + std::to_string(AF_INET6));
    // The brackets around an IPv6 literal are removed before it is parsed.
    EXPECT_EQ(only("[2001:db8::1]"), "2001:db8::1/" + std::to_string(AF_INET6));
    EXPECT_TRUE(ResolveHostAll("").empty());
    // A 15-byte string with a NUL after a valid address must resolve to nothing rather than to the
    // part before the NUL.
    EXPECT_TRUE(ResolveHostAll(std::string("127.0.0.1\0.evil", 15)).empty());
    EXPECT_TRUE(ResolveHostAll("[]").empty());
}

TEST(IsAddressLiteral, TellsAddressesFromNames) {
    for (const char* text : {"127.0.0.1", "::1", "[::1]", "2001:db8::1"}) EXPECT_TRUE(IsAddressLiteral(text)) << text;
    // Brackets count only around an address, and "1.2.3" is not taken as an IPv4 literal.
    for (const char* text : {"localhost", "mail.example.org", "", "1.2.3", "[localhost]"})
        EXPECT_FALSE(IsAddressLiteral(text)) << text;
}

}  // namespace
}  // namespace kestrova
