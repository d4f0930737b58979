// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/connection_security.h"

namespace kestrova {

namespace {

constexpr std::uint16_t kPop3sPort = 995;
constexpr std::uint16_t kPop3Port = 110;
constexpr std::size_t kFingerprintDigits = 64;

}  // namespace

std::uint16_t DefaultPort(ConnectionSecurity security) {
    // Only Tls gets 995; both StartTls and None start in plain text on 110.
    return security == ConnectionSecurity::Tls ? kPop3sPort : kPop3Port;
}

// Colons, spaces and tabs are skipped. Upper-case hex is folded to lower case, and any other
// character makes the result empty.
std::string NormalizeFingerprint(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c == ':' || c == ' ' || c == '\t') continue;
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c >= 'a' && c <= 'f') {
            digits += c;
        } else if (c >= 'A' && c <= 'F') {
            digits += static_cast<char>(c - 'A' + 'a');
        } else {
            return {};
        }
        // Stops as soon as a 65th digit appears, so a long input is not scanned to its end.
        if (digits.size() > kFingerprintDigits) return {};
    }
    return digits.size() == kFingerprintDigits ? digits : std::string();
}

std::string FingerprintText(std::string_view normalized) {
    std::string text;
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        // A colon goes before every pair after the first, so "abcd" becomes "AB:CD".
        if (i > 0 && i % 2 == 0) text += ':';
        const char c = normalized[i];
        text += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

}  // namespace kestrova
