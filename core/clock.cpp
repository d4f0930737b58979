// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kestrova {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long DaysFromCivil(int y, int m, int d) {
    // Counts years from March, so 29 February falls at the end of the year.
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153LL * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For example, 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080. Then 4 ×
    // 146097 + 135080 − 719468 = 0.
    return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(long long z) {
    // Shifts to the same March-based count, with 0000-03-01 as day 0. It is the inverse of
    // DaysFromCivil, so 0 comes back as 1970-01-01.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CivilDate{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

struct LocalNow {
    std::tm tm{};
    long millisecond = 0;
};

LocalNow Now() {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    LocalNow now;
    // Broken down in local time, so Today and the time of day follow the machine's time zone.
    localtime_r(&ts.tv_sec, &now.tm);
    now.millisecond = ts.tv_nsec / 1000000;
    return now;
}

}  // namespace

// The date goes through a day count, so month and year ends carry over. For example, 12/31/2025
// plus 1 gives 01/01/2026.
CivilDate CivilDate::PlusDays(int days) const { return CivilFromDays(DaysFromCivil(year, month, day) + days); }

std::string CivilDate::Text() const {
    char text[32];
    // Zero-padded, so 7 March 2025 reads "03/07/2025".
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
    return text;
}

CivilDate Clock::Today() const {
    const LocalNow now = Now();
    return CivilDate{now.tm.tm_year + 1900, now.tm.tm_mon + 1, now.tm.tm_mday};
}

std::uint32_t Clock::MillisecondOfDay() const {
    const LocalNow now = Now();
    // For example, 01:02:03.456 gives (60 + 2) × 60 + 3 = 3723 s and so 3723456 ms.
    const long seconds = (now.tm.tm_hour * 60L + now.tm.tm_min) * 60L + now.tm.tm_sec;
    return static_cast<std::uint32_t>(seconds * 1000L + now.millisecond);
}

std::string Clock::TimeOfDayText() const {
    const LocalNow now = Now();
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &now.tm);
    return text;
}

}  // namespace kestrova
