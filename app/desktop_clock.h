// SPDX-License-Identifier: GPL-3.0-or-later
// The clock as the desktop shows it: the time of day in the system's long
// time format.
#pragma once

#include <QString>

#include "core/clock.h"

namespace kestrova {

class DesktopClock final : public Clock {
public:
    [[nodiscard]] std::string TimeOfDayText() const override;
};

// A time format without its time-zone field: Qt's long format names the
// zone, which is no part of the time of day ("h:mm:ss AP t" gives "h:mm:ss AP").
QString WithoutTimeZone(const QString& format);

}  // namespace kestrova
