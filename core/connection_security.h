// SPDX-License-Identifier: GPL-3.0-or-later
// How a mailbox is reached: the connection security modes, their default
// ports and the text of a certificate fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// How the POP3 connection is protected. The numbers are those of the
// settings file.
enum class ConnectionSecurity {
    Tls = 0,       // TLS from the first byte (POP3S)
    StartTls = 1,  // plain connect, STLS required before login
    None = 2,      // no protection at all
};

// 995 for TLS from the first byte, 110 otherwise.
[[nodiscard]] std::uint16_t DefaultPort(ConnectionSecurity security);

// A SHA-256 fingerprint as 64 lower-case hex digits; colons, blanks and case
// in the text do not matter. Empty when the text is not 32 bytes of hex.
[[nodiscard]] std::string NormalizeFingerprint(std::string_view text);
// "AB:CD:..." for showing a normalised fingerprint to the user.
[[nodiscard]] std::string FingerprintText(std::string_view normalized);

}  // namespace kestrova
