// SPDX-License-Identifier: GPL-3.0-or-later
// The one crossing between the core's byte strings and Qt's text. The data
// files are 8-bit text: bytes that form UTF-8 show as UTF-8, any other as
// Latin-1, so every byte shows as some character and none is lost.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kestrova {

inline QString ToQt(std::string_view text) {
    const auto size = static_cast<qsizetype>(text.size());
    return IsValidUtf8(text) ? QString::fromUtf8(text.data(), size) : QString::fromLatin1(text.data(), size);
}

// Text the user typed goes to the core as UTF-8.
inline std::string FromQt(const QString& text) { return text.toStdString(); }

// A field filled from `original`: unchanged, it gives back the very bytes
// it was filled from; edited, the typed text as UTF-8.
inline std::string FromQtKeeping(const QString& text, const std::string& original) {
    return text == ToQt(original) ? original : FromQt(text);
}

}  // namespace kestrova
