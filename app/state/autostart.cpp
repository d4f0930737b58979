// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/data_paths.h"
#include "core/text.h"
#include "core/text_file.h"

namespace kestrova {

namespace {

std::string ConfigHome() { return XdgBaseDirectory("XDG_CONFIG_HOME", "/.config"); }

// One argument of Exec: quoted, with the characters that quoting reserves
// escaped, and '%' doubled so it is no field code.
std::string QuoteArgument(const std::string& argument) {
    // Example: the argument a"b%c becomes "a\"b%%c". The quote gets a backslash, the percent is
    // doubled, and the whole is wrapped in double quotes.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// The key file's own escapes for a string value.
std::string EscapeValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string AutostartEntryPath() { return ConfigHome() + "/autostart/kestrova.desktop"; }

std::string AutostartExec(const std::string& executable, const std::string& data_dir) {
    std::string exec = QuoteArgument(executable);
    if (!data_dir.empty()) exec += " --data-dir " + QuoteArgument(data_dir);
    // Escaping comes after quoting, so each backslash that QuoteArgument added is doubled again.
    // Example: a"b quotes to "a\"b" and is stored as "a\\"b".
    return EscapeValue(exec);
}

void EnableAutostart(const std::string& executable, const std::string& data_dir) {
    // A desktop entry is UTF-8 text; other bytes would make it invalid.
    if (!IsValidUtf8(executable) || !IsValidUtf8(data_dir)) {
        throw InOutError("The program's path or data folder is not valid UTF-8, so it cannot be started at login");
    }
    const std::string path = AutostartEntryPath();
    // The folder is the path up to its last slash. AutostartEntryPath always contains
    // "/autostart/", so that slash exists.
    MakePrivateFolder(path.substr(0, path.find_last_of('/')));
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kestrova\n"
        "Comment=Filters the POP3 mailbox by stamps, trusted senders and mailing lists\n"
        "Exec=" +
        AutostartExec(executable, data_dir) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    WriteFileBytes(path, entry);
}

void DisableAutostart() {
    const std::string path = AutostartEntryPath();
    // A missing entry (ENOENT) counts as success. Any other unlink failure raises with its errno
    // and the path.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowInOutError(errno, path);
}

bool IsAutostartEnabled() {
    const std::string path = AutostartEntryPath();
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts. A missing path or a
    // directory reads as not enabled.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    for (const std::string& line : ReadTextLines(path)) {
        // Only a line that equals "Hidden=true" once trimmed hides the entry. Any other spelling
        // leaves it enabled.
        if (Trim(line) == "Hidden=true") return false;
    }
    return true;
}

}  // namespace kestrova
