// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: the command line, the data folder and its lock; then either
// one headless filter run, or the application and the main window (whose
// creation makes the first filter run), the dialogs and the message loop.
#include <QApplication>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/error_report.h"
#include "app/gui_style.h"
#include "app/pop_main.h"
#include "app/qt_text.h"
#include "app/single_instance.h"
#include "app/state/command_line.h"
#include "app/state/instance_lock.h"
#include "app/state/run_once.h"
#include "core/data_paths.h"
#include "core/file_descriptor.h"
#include "net/ip_misc.h"

namespace {

using namespace kestrova;

// How long a window waits for a headless run on its folder to end.
constexpr std::chrono::seconds kWaitForFolder{120};

int RunWindow(char* argv[], const CommandLine& line, const std::string& data_dir) {
    // The toolkit sees only what is not ours, and takes its own options.
    std::vector<std::string> qt_texts{argv[0]};
    qt_texts.insert(qt_texts.end(), line.passOn.begin(), line.passOn.end());
    std::vector<char*> qt_args;
    for (std::string& text : qt_texts) qt_args.push_back(text.data());
    int qt_argc = static_cast<int>(qt_args.size());
    qt_args.push_back(nullptr);
    QApplication app(qt_argc, qt_args.data());
    if (QCoreApplication::arguments().size() > 1) {
        std::cerr << "kestrova: unknown option " << QCoreApplication::arguments().at(1).toStdString()
                  << "\nTry 'kestrova --help'.\n";
        return kExitUsage;
    }
    QApplication::setWindowIcon(AppIcon());
    // The window is not shown by the loop, and closing it ends the program
    // through its own handler.
    QApplication::setQuitOnLastWindowClosed(false);

    // One window per data folder: a later start hands over to the first, and
    // waits while a headless run holds the folder.
    SingleInstance instance(data_dir);
    std::optional<InstanceLock> lock;
    const auto deadline = std::chrono::steady_clock::now() + kWaitForFolder;
    try {
        while (!(lock = InstanceLock::TryAcquire(data_dir))) {
            if (instance.askToShow()) return kExitDone;
            if (std::chrono::steady_clock::now() >= deadline) {
                ReportError(QStringLiteral("The data folder %1 is in use by another Kestrova")
                                .arg(ToQt(data_dir)));
                return kExitBusy;
            }
            QThread::msleep(250);
        }
    } catch (const std::exception&) {
        ReportCurrentException();
        return kExitFailed;
    }

    MainformOptions options;
    options.dataDir = data_dir;
    QPointer<Tmainform> window;
    bool show_when_made = false;  // asked while the window was being made
    const auto show = [&window] { Guarded([&window] { window->bringToFront(); }); };
    // Listening before the window is made: a start-up error box runs a loop
    // of its own, and a start meanwhile must still find the name taken.
    const bool listening = instance.listen([&] {
        if (window.isNull()) {
            show_when_made = true;
        } else {
            show();
        }
    });
    if (!listening) {
        std::cerr << "kestrova: cannot listen on " << instance.serverName().toStdString()
                  << "; a second start will wait for this window to end\n";
    }
    Tmainform mainform(options);
    window = &mainform;
    mainform.HideAtStart();
    if (show_when_made) show();
    mainform.CreateDialogs();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    kestrova::ReserveStandardDescriptors();
    CommandLine line;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "kestrova: " << error.what() << "\nTry 'kestrova --help'.\n";
        return kExitUsage;
    }
    if (line.mode == CommandLine::Mode::Version) {
        std::cout << VersionText();
        return kExitDone;
    }

    std::string data_dir;
    std::string folder_error;
    try {
        data_dir = ChooseDataDirectory(ExecutableDirectory(), line.dataDir.empty() ? std::nullopt
                                                                                   : std::optional(line.dataDir));
    } catch (const std::exception& error) {
        folder_error = error.what();
    }
    if (line.mode == CommandLine::Mode::Help) {
        std::cout << HelpText(folder_error.empty() ? "Data folder: " + data_dir
                                                   : "Data folder: cannot be used (" + folder_error + ")");
        return kExitDone;
    }
    if (!folder_error.empty()) {
        std::cerr << "kestrova: " << folder_error << '\n';
        return kExitFailed;
    }

    kestrova::StartSocketLibrary();
    std::atexit(kestrova::StopSocketLibrary);
    if (line.mode == CommandLine::Mode::RunOnce) {
        return RunOnce(RunOnceOptions{data_dir, line.readOnly}, std::cout, std::cerr);
    }
    return RunWindow(argv, line, data_dir);
}
