// SPDX-License-Identifier: GPL-3.0-or-later
// Today's date and the time of day, replaceable so that tests can pin them.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31

    [[nodiscard]] CivilDate PlusDays(int days) const;
    [[nodiscard]] int Key() const { return year * 10000 + month * 100 + day; }
    [[nodiscard]] std::string Text() const;  // "mm/dd/yyyy"
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual CivilDate Today() const;
    // Local time of day in milliseconds since midnight; seeds the stamp generator.
    [[nodiscard]] virtual std::uint32_t MillisecondOfDay() const;
    // The time of day as the desktop writes it (its long time format).
    [[nodiscard]] virtual std::string TimeOfDayText() const;
};

}  // namespace kestrova
