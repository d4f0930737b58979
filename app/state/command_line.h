// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: the window by default, one headless filter
// run with --run-once, and the data folder to use.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // an error, "Not Connected", a stop: deletions unconfirmed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitBusy = 3;  // the data folder is in use
inline constexpr int kExitIncomplete = 4;  // the run completed, but messages were kept or not judged

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    enum class Mode { Window, RunOnce, Help, Version };
    Mode mode = Mode::Window;
    bool readOnly = false;
    std::string dataDir;  // as given; empty: the usual folder
    // Single-dash options that are not ours, with their values, left for the
    // window's toolkit (-platform offscreen); any other mode refuses them.
    std::vector<std::string> passOn;
};

// args without the program name. Raises UsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text; data_folder_line says which folder is used.
std::string HelpText(const std::string& data_folder_line);
std::string VersionText();

}  // namespace kestrova
