// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ip_misc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrova {

namespace {

// Deleter so that std::unique_ptr frees a getaddrinfo result on every return path.
struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

AddrInfoPtr LookUpIpv4(const std::string& name, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* result = nullptr;
    // A failed lookup yields an empty pointer, which callers test before using it.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0) return AddrInfoPtr{};
    return AddrInfoPtr{result};
}

}  // namespace

std::uint32_t ResolveHost(const std::string& name) {
    // A name with a NUL in it would be cut short by the C calls and
    // resolve to something else than what was asked for.
    if (name.empty() || name.find('\0') != std::string::npos) return kNoAddress;
    try {
        // A dotted IPv4 text is taken directly, already in network byte order, without a lookup.
        const in_addr_t dotted = inet_addr(name.c_str());
        if (dotted != INADDR_NONE) return dotted;
        const AddrInfoPtr info = LookUpIpv4(name, 0);
        for (const addrinfo* entry = info.get(); entry != nullptr; entry = entry->ai_next) {
            // The first IPv4 entry with a full sockaddr_in wins. The memcpy avoids reading the
            // generic sockaddr through a cast.
            if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
            sockaddr_in address{};
            std::memcpy(&address, entry->ai_addr, sizeof address);
            return address.sin_addr.s_addr;
        }
    } catch (...) {
    }
    return kNoAddress;
}

std::string WithoutBrackets(const std::string& text) {
    // "[::1]" gives "::1" and "[]" gives "". Text with only one of the brackets is returned
    // unchanged.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
    return text;
}

bool IsAddressLiteral(const std::string& text) {
    const std::string bare = WithoutBrackets(text);
    if (bare.find('\0') != std::string::npos) return false;
    // Sixteen bytes hold either an IPv4 or an IPv6 address, so one buffer serves both inet_pton
    // tries.
    std::array<unsigned char, 16> bytes{};
    return inet_pton(AF_INET, bare.c_str(), bytes.data()) == 1 || inet_pton(AF_INET6, bare.c_str(), bytes.data()) == 1;
}

std::vector<NetAddress> ResolveHostAll(const std::string& name) {
    std::vector<NetAddress> found;
    const std::string bare = WithoutBrackets(name);
    if (bare.empty() || bare.find('\0') != std::string::npos) return found;
    try {
        addrinfo hints{};
        // AF_UNSPEC asks for IPv6 and IPv4 together, in the order getaddrinfo returns them.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(bare.c_str(), nullptr, &hints, &result) != 0) return found;
        const AddrInfoPtr info{result};
        for (const addrinfo* entry = info.get(); entry != nullptr; entry = entry->ai_next) {
            NetAddress address;
            if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
                sockaddr_in v4{};
                std::memcpy(&v4, entry->ai_addr, sizeof v4);
                address.family = AF_INET;
                std::memcpy(address.bytes.data(), &v4.sin_addr, 4);
            } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
                sockaddr_in6 v6{};
                std::memcpy(&v6, entry->ai_addr, sizeof v6);
                address.family = AF_INET6;
                std::memcpy(address.bytes.data(), &v6.sin6_addr, 16);
                // The scope id is kept so that a link-local IPv6 address stays usable on its
                // interface.
                address.scope = v6.sin6_scope_id;
            } else {
                continue;
            }
            // An address already in the list is skipped, with the scope included in the
            // comparison. The first occurrence keeps its place in the order.
            if (std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
        }
    } catch (...) {
        // Any exception empties the list, matching the empty result a failed lookup gives.
        found.clear();
    }
    return found;
}

std::string NetAddressText(const NetAddress& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (inet_ntop(address.family, address.bytes.data(), text.data(), static_cast<socklen_t>(text.size())) == nullptr)
        return "?";
    return text.data();
}

std::string AddressToText(std::uint32_t address) {
    const std::uint32_t host = ntohl(address);
    return std::to_string((host >> 24) & 0xFFu) + "." + std::to_string((host >> 16) & 0xFFu) + "." +
           std::to_string((host >> 8) & 0xFFu) + "." + std::to_string(host & 0xFFu);
}

std::string LocalHostName() {
    std::array<char, 256> buffer{};
    // One byte is held back so the zero-filled array stays terminated even if the name fills the
    // rest. On failure the name is empty.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) buffer[0] = '\0';
    const std::string name(buffer.data());
    if (name.empty()) return "127.0.0.1";
    const AddrInfoPtr info = LookUpIpv4(name, AI_CANONNAME);
    // A non-empty canonical name from the IPv4 lookup is preferred to the bare host name.
    if (info && info->ai_canonname != nullptr && info->ai_canonname[0] != '\0') return info->ai_canonname;
    // No lookup result: the platform's own name is the best we have.
    return name;
}

std::string ZeroPad(std::int32_t number, std::uint8_t width) {
    std::string text = std::to_string(number);
    // Pads on the left only: 5 at width 2 gives "05", and 123 at width 2 stays "123".
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::int32_t TimeZoneBias() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff is in seconds east of UTC, so one hour east (3600) gives a bias of -60.
    return static_cast<std::int32_t>(-local.tm_gmtoff / 60);
}

std::string TimeZoneTextForBias(std::int32_t bias) {
    if (bias == 0) return "GMT";
    const std::int32_t magnitude = bias < 0 ? -bias : bias;
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap
    // (-Wrestrict) in a chain of operator+ on temporaries.
    std::string text(1, bias < 0 ? '+' : '-');
    // A bias of -60 gives "+0100" and a bias of 330 gives "-0530".
    text += ZeroPad(magnitude / 60, 2);
    text += ZeroPad(magnitude % 60, 2);
    return text;
}

std::string TimeZoneText() { return TimeZoneTextForBias(TimeZoneBias()); }

std::string DateText(const std::tm& local) {
    // Normalise a copy (as plain calendar arithmetic, no zone involved) so
    // that the weekday is right and no field indexes past the name tables.
    std::tm copy = local;
    // timegm normalises out-of-range fields and treats the time as UTC, so no zone or daylight
    // rule shifts the date.
    copy.tm_isdst = 0;
    const std::time_t seconds = timegm(&copy);
    std::tm date{};
    // If the conversion fails, the fields given are used as they are.
    if (gmtime_r(&seconds, &date) == nullptr) date = local;
    return std::string(kDayNames.at(static_cast<std::size_t>(date.tm_wday))) + ", " +
           std::to_string(date.tm_mday) + " " + kMonthNames.at(static_cast<std::size_t>(date.tm_mon)) + " " +
           std::to_string(date.tm_year + 1900) + " " + ZeroPad(date.tm_hour, 2) + ":" + ZeroPad(date.tm_min, 2) +
           ":" + ZeroPad(date.tm_sec, 2) + " " + TimeZoneText();
}

// The socket library needs no start-up or clean-up on POSIX; these are the
// places where a platform that does would do it.
void StartSocketLibrary() {}
void StopSocketLibrary() {}

}  // namespace kestrova
