// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/command_line.h"

namespace kestrova {

namespace {

// A lone "-" is not an option here, so it is reported as an unexpected argument.
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

// Flags are only collected in the loop, and the mode is chosen afterwards. Help therefore beats
// version, which beats run-once, whatever their order: "--run-once --help" gives Help.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false;
    bool version = false;
    bool run_once = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--run-once") {
            run_once = true;
        } else if (arg == "--read-only") {
            line.readOnly = true;
        } else if (arg == "--data-dir" || arg.rfind("--data-dir=", 0) == 0) {
            if (arg == "--data-dir") {
                // The separate form takes the next argument whatever it is, so "--data-dir --help"
                // sets the folder to "--help". Nothing after it leaves no folder.
                if (i + 1 == args.size()) throw UsageError("--data-dir needs a folder");
                line.dataDir = args[++i];
            } else {
                line.dataDir = arg.substr(std::string("--data-dir=").size());
            }
            // This covers "--data-dir=" with nothing after the sign, and an empty next argument.
            if (line.dataDir.empty()) throw UsageError("--data-dir needs a folder");
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            // The toolkit's own options have one dash (-platform offscreen).
            line.passOn.push_back(arg);
            // A value is taken only when the next argument is non-empty and does not start with
            // '-'. "-platform offscreen" passes both words on, while "-reverse --run-once" still
            // parses --run-once.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') line.passOn.push_back(args[++i]);
        } else {
            // Example: "--foo" reports "unknown option --foo", and "foo" reports "unexpected
            // argument foo".
            throw UsageError((IsOption(arg) ? "unknown option " : "unexpected argument ") + arg);
        }
    }
    if (help) {
        line.mode = CommandLine::Mode::Help;
    } else if (version) {
        line.mode = CommandLine::Mode::Version;
    } else if (run_once) {
        line.mode = CommandLine::Mode::RunOnce;
    }
    // Toolkit options mean nothing without a window, so any other mode reports the first one
    // collected.
    if (line.mode != CommandLine::Mode::Window && !line.passOn.empty()) {
        const std::string& first = line.passOn.front();
        throw UsageError((IsOption(first) ? "unknown option " : "unexpected argument ") + first);
    }
    // Only Window mode refuses --read-only. With --help or --version it is accepted and has no
    // effect.
    if (line.readOnly && line.mode == CommandLine::Mode::Window) {
        throw UsageError("--read-only applies only to --run-once");
    }
    return line;
}

// The data-folder line closes the text, after a blank line, and ends with its own newline.
std::string HelpText(const std::string& data_folder_line) {
    return "Usage: kestrova [--data-dir DIR]\n"
           "       kestrova --run-once [--read-only] [--data-dir DIR]\n"
           "\n"
           "Deletes the messages waiting on your POP3 server that carry none of your\n"
           "stamps and come from no trusted sender or mailing list.\n"
           "\n"
           "Without options the window starts, behind its tray icon. A second start\n"
           "on the same data folder shows the running window instead.\n"
           "\n"
           "  --run-once      make one filter run with the stored settings and lists,\n"
           "                  without a window, and print its verdict lines\n"
           "  --read-only     with --run-once: delete nothing, list every message\n"
           "  --data-dir DIR  keep the data files in DIR\n"
           "  --help          show this text\n"
           "  --version       show the version\n"
           "\n"
           "Exit status of --run-once: 0 every message judged and every rejected\n"
           "one deleted (Read-only: every message judged), 4 the run completed but\n"
           "some messages were kept or not judged, 1 an error, a stop or no\n"
           "connection (deletions may be unconfirmed), 2 bad usage, 3 the data\n"
           "folder is in use.\n"
           "\n" +
           data_folder_line + "\n";
}

std::string VersionText() { return std::string("kestrova ") + KESTROVA_VERSION + "\n"; }

}  // namespace kestrova
