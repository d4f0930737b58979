#include "app/desktop_clock.h"

#include <QLocale>
#include <QTime>

namespace kestrova {

std::string DesktopClock::TimeOfDayText() const {
    return QLocale::system().toString(QTime::currentTime(), QLocale::LongFormat).toStdString();
}

}  // namespace kestrova
