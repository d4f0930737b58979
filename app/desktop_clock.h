// The clock as the desktop shows it: the time of day in the system's long
// time format.
#pragma once

#include "app/clock.h"

namespace kestrova {

class DesktopClock final : public Clock {
public:
    [[nodiscard]] std::string TimeOfDayText() const override;
};

}  // namespace kestrova
