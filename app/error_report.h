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
void ReportError(const QString& message);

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

}  // namespace kestrova
