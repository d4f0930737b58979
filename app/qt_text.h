// The one crossing between the core's byte strings and Qt's text: the data
// files and the protocol carry UTF-8, so the widgets show and return UTF-8.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kestrova {

inline QString ToQt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string FromQt(const QString& text) { return text.toStdString(); }

}  // namespace kestrova
