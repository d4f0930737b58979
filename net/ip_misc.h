// SPDX-License-Identifier: GPL-3.0-or-later
// Stateless helpers for host names, IPv4 addresses and mail date texts.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kestrova {

inline constexpr std::array<const char*, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<const char*, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// IPv4 address in network byte order; kNoAddress on any failure.
std::uint32_t ResolveHost(const std::string& name);
std::string AddressToText(std::uint32_t address);

// One address a host name stands for: IPv4 (4 bytes) or IPv6 (16 bytes), in
// network byte order.
struct NetAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t scope = 0;  // IPv6 zone, e.g. of a link-local address
    bool operator==(const NetAddress&) const = default;
};

// Every address the name stands for, IPv6 and IPv4 alike, in the resolver's
// order of preference; empty on any failure. A bracketed IPv6 literal
// ("[::1]") is taken without its brackets.
std::vector<NetAddress> ResolveHostAll(const std::string& name);
// "192.0.2.1" or "2001:db8::1".
std::string NetAddressText(const NetAddress& address);
// Whether the text is an IPv4 or IPv6 address rather than a name (brackets
// around IPv6 allowed).
bool IsAddressLiteral(const std::string& text);
// The text without the brackets around an IPv6 literal.
std::string WithoutBrackets(const std::string& text);
std::string LocalHostName();
std::string ZeroPad(std::int32_t number, std::uint8_t width);
// Minutes, UTC = local time + bias: positive west of Greenwich.
std::int32_t TimeZoneBias();
std::string TimeZoneTextForBias(std::int32_t bias);
std::string TimeZoneText();
// "Sun, 6 Dec 2026 21:05:03 +0100" for a local broken-down time.
std::string DateText(const std::tm& local);

// The socket library's start-up and clean-up place; nothing to do on POSIX.
void StartSocketLibrary();
void StopSocketLibrary();

}  // namespace kestrova
