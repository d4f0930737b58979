// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests share: a data folder with a main window on it, a
// recorder in place of the error message box, and a way to act inside a
// modal dialog while its exec runs.
#pragma once

#include <QAction>
#include <QDeadlineTimer>
#include <QTest>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/error_report.h"
#include "app/pop_main.h"
#include "tests/support/fixtures.h"

namespace kestrova::test {

// Replaces the error message box for its lifetime.
class ErrorRecorder {
public:
    ErrorRecorder()
        : previous_(SetErrorSink([this](const QString& caption, const QString& text) {
              captions << caption;
              texts << text;
          })) {}
    ~ErrorRecorder() { SetErrorSink(previous_); }
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    QStringList captions;
    QStringList texts;

private:
    ErrorSink previous_;
};

// Runs action as soon as the dialog is on screen, so a test can press its
// buttons while the caller's exec waits.
inline void WhenShown(QWidget* dialog, std::function<void()> action, int tries = 500) {
    QTimer::singleShot(10, dialog, [dialog, action = std::move(action), tries]() mutable {
        if (dialog->isVisible()) {
            action();
        } else if (tries > 0) {
            WhenShown(dialog, std::move(action), tries - 1);
        }
    });
}

// A user settings file; the default server refuses at once, so the first
// run ends quickly with "Not Connected".
inline void WriteUserInfo(const TempDir& dir, const std::string& server = "127.0.0.1:1",
                          const std::string& user = "jdoe", const std::string& password = "secret", int mode = 0) {
    WriteBytes(dir.file("userinfo.cfg"), user + "\r\n" + password + "\r\n" + server + "\r\n3\r\n" +
                                             std::to_string(mode) + "\r\n");
}

// Lets a filter run going on its own thread come to its end, and its
// results reach the window.
inline void WaitForRun(const Tmainform& form, int limit_ms = 30000) {
    QDeadlineTimer deadline(limit_ms);
    while (form.filterRunning() && !deadline.hasExpired()) QTest::qWait(5);
}

// A main window made as the program entry makes it, on its own folder.
struct Gui {
    explicit Gui(bool write_settings = true, bool tray = true) {
        if (write_settings) WriteUserInfo(tmp);
        make(tray);
    }
    void make(bool tray) {
        form = std::make_unique<Tmainform>(MainformOptions{tmp.dir(), tray, [this] { ++ends; }});
        form->HideAtStart();
        form->CreateDialogs();
        WaitForRun(*form);
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return form->findChild<T*>(QString::fromLatin1(name));
    }
    void trigger(const char* name) const {
        if (auto* action = find<QAction>(name)) action->trigger();
    }

    ErrorRecorder errors;  // before the window: its creation may report
    TempDir tmp;
    int ends = 0;
    std::unique_ptr<Tmainform> form;
};

}  // namespace kestrova::test
