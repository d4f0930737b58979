// Stateless helpers for host names, IPv4 addresses and mail date texts.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace kestrova {

inline constexpr std::array<const char*, 7> kDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<const char*, 12> kMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;

// IPv4 address in network byte order; kNoAddress on any failure.
std::uint32_t ResolveHost(const std::string& name);
std::string AddressToText(std::uint32_t address);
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
