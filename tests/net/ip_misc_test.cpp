// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ip_misc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestrova {
namespace {

// Sets TZ for one scope and restores the previous zone afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> previous_;
};

std::tm Date(int year, int month, int day, int hour, int minute, int second) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    return date;
}

TEST(ZeroPad, PadsToTheWidthAndNeverCuts) {
    struct Row {
        const char* name;
        std::int32_t number;
        std::uint8_t width;
        const char* text;
    };
    const Row rows[] = {
        {"one-digit", 7, 2, "07"},      {"wider-than-width", 123, 2, "123"}, {"zero-width", 5, 0, "5"},
        {"zero", 0, 2, "00"},           {"exact", 42, 2, "42"},              {"wide", 9, 4, "0009"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ZeroPad(row.number, row.width), row.text);
    }
}

TEST(TimeZoneText, SignIsEastPositiveAndBiasIsWestPositive) {
    struct Row {
        const char* name;
        std::int32_t bias;
        const char* text;
    };
    const Row rows[] = {
        {"greenwich", 0, "GMT"},       {"india", -330, "+0530"},     {"pacific", 480, "-0800"},
        {"one-hour-east", -60, "+0100"}, {"nepal", -345, "+0545"},   {"newfoundland", 210, "-0330"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TimeZoneTextForBias(row.bias), row.text);
    }
}

TEST(TimeZoneBias, FollowsTheZoneInForce) {
    {
        const ZoneScope zone("UTC0");
        EXPECT_EQ(TimeZoneBias(), 0);
        EXPECT_EQ(TimeZoneText(), "GMT");
    }
    {
        const ZoneScope zone("IST-5:30");  // no daylight saving
        EXPECT_EQ(TimeZoneBias(), -330);
        EXPECT_EQ(TimeZoneText(), "+0530");
    }
    {
        const ZoneScope zone("XST8");
        EXPECT_EQ(TimeZoneBias(), 480);
    }
}

TEST(DateText, WritesTheMailDateWithTheCurrentZone) {
    struct Row {
        const char* name;
        const char* zone;
        std::tm date;
        const char* text;
    };
    const Row rows[] = {
        {"one-hour-east", "CET-1", Date(2026, 12, 6, 21, 5, 3), "Sun, 6 Dec 2026 21:05:03 +0100"},
        {"first-of-month", "UTC0", Date(2024, 2, 1, 0, 0, 0), "Thu, 1 Feb 2024 00:00:00 GMT"},
        {"west", "XST8", Date(1999, 12, 31, 23, 59, 59), "Fri, 31 Dec 1999 23:59:59 -0800"},
        {"leap-day", "UTC0", Date(2028, 2, 29, 12, 30, 7), "Tue, 29 Feb 2028 12:30:07 GMT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ZoneScope zone(row.zone);
        EXPECT_EQ(DateText(row.date), row.text);
    }
}

TEST(DateText, IgnoresAWrongWeekdayAndNeverIndexesPastTheNames) {
    const ZoneScope zone("UTC0");
    std::tm date = Date(2026, 12, 6, 21, 5, 3);
    date.tm_wday = 99;
    EXPECT_EQ(DateText(date), "Sun, 6 Dec 2026 21:05:03 GMT");
    date = Date(2026, 13, 1, 0, 0, 0);  // month 13 is January of the next year
    EXPECT_EQ(DateText(date), "Fri, 1 Jan 2027 00:00:00 GMT");
}

TEST(AddressToText, WritesFourDecimalBytesMostSignificantFirst) {
    EXPECT_EQ(AddressToText(htonl(INADDR_LOOPBACK)), "127.0.0.1");
    EXPECT_EQ(AddressToText(htonl(0xC0A80A01u)), "192.168.10.1");
    EXPECT_EQ(AddressToText(0), "0.0.0.0");
    EXPECT_EQ(AddressToText(kNoAddress), "255.255.255.255");
}

TEST(ResolveHost, TakesDottedAddressesAsTheyAreAndFailsWithAllOnes) {
    EXPECT_EQ(ResolveHost(""), kNoAddress);
    EXPECT_EQ(ResolveHost("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ResolveHost("10.1.2.3"), htonl(0x0A010203u));
    EXPECT_EQ(ResolveHost("localhost"), htonl(INADDR_LOOPBACK));
    // The C calls would stop at the NUL and resolve a different name.
    EXPECT_EQ(ResolveHost(std::string("127.0.0.1\0.evil", 15)), kNoAddress);
}

// The official name the lookup of the platform's host name gives, or that
// name itself when the lookup gives none.
TEST(LocalHostName, IsTheOfficialNameOfThisHost) {
    std::array<char, 256> buffer{};
    ASSERT_EQ(gethostname(buffer.data(), buffer.size() - 1), 0);
    const std::string platform_name(buffer.data());
    ASSERT_FALSE(platform_name.empty());
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    std::string official = platform_name;
    if (getaddrinfo(platform_name.c_str(), nullptr, &hints, &found) == 0) {
        if (found->ai_canonname != nullptr && found->ai_canonname[0] != '\0') official = found->ai_canonname;
        freeaddrinfo(found);
    }
    EXPECT_EQ(LocalHostName(), official);
}

}  // namespace
}  // namespace kestrova
