// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_clock.h"

#include <QLocale>
#include <QTime>

namespace kestrova {

// A quote toggles the quoted state, and a 't' inside quotes is kept as text.
QString WithoutTimeZone(const QString& format) {
    QString kept;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (quoted || c != u't') {
            kept += c;
            continue;
        }
        while (i + 1 < format.size() && format[i + 1] == u't') ++i;
        // The blank that separated the zone goes with it.
        if (kept.endsWith(u' ')) {
            // The blank before the field is dropped with it.
            kept.chop(1);
        } else if (kept.isEmpty() && i + 1 < format.size() && format[i + 1] == u' ') {
            // When the field starts the format, the blank after it is skipped instead: "t h:mm"
            // gives "h:mm".
            ++i;
        }
    }
    return kept;
}

std::string DesktopClock::TimeOfDayText() const {
    const QLocale locale = QLocale::system();
    // Formats the current time with the long format once its zone field is removed.
    return locale.toString(QTime::currentTime(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)))
        .toStdString();
}

}  // namespace kestrova
