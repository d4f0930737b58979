// SPDX-License-Identifier: GPL-3.0-or-later
// The one error report: whatever escapes a handler, a timer tick or the
// window's creation ends up here and is shown to the user, and the program
// goes on with the next event. No exception may pass through Qt's event
// loop, so every entry point from Qt runs its work through Guarded.
#pragma once

#include <QString>
#include <functional>

namespace kestrova {

// The executable's file name up to its first full stop, its first character
// as it is and the rest lower-cased: ".../KESTROVA.exe" gives "Kestrova",
// ".../kestrova" gives "kestrova".
QString ApplicationTitle(const QString& executable_path);
QString ApplicationTitle();  // of this process

// The error's text, with a full stop appended when its last character
// sorts after the full stop.
QString ErrorReportText(const QString& message);

// Shows one report; by default a modal critical message box captioned with
// the application title. Tests put a recorder in its place.
using ErrorSink = std::function<void(const QString& caption, const QString& text)>;
ErrorSink SetErrorSink(ErrorSink sink);  // returns the one it replaces

// Never more than one report at a time: while one is open (its box waits
// for the user, and timer ticks still run), a further error does not open
// another. The open box then shows the newest text, how many came, and all
// of them in its details; another sink is not called again.
void ReportError(const QString& message);
[[nodiscard]] bool ErrorReportOpen();

// The text of the exception being handled; call only inside a catch block.
QString CurrentErrorText() noexcept;
// Reports the exception being handled; call only inside a catch block.
void ReportCurrentException() noexcept;

// Runs body; reports what escapes it. Returns false when something did.
template <typename Body>
bool Guarded(Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

// Runs body; hands the text of what escapes it to on_error instead of the
// report.
template <typename Body, typename OnError>
bool Guarded(Body&& body, OnError&& on_error) noexcept {
    QString text;
    try {
        body();
        return true;
    } catch (...) {
        text = CurrentErrorText();
    }
    // What escapes on_error itself goes to the report.
    Guarded([&] { on_error(text); });
    return false;
}

}  // namespace kestrova
