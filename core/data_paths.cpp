// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/data_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/text.h"
#include "core/text_file.h"

namespace kestrova {

namespace {

// Keeps the trailing slash: "/a/b/c" gives "/a/b/" and "c" gives "". Callers use an empty result
// to mean a bare file name.
std::string DirectoryPart(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string WithSlash(std::string dir) {
    // An empty string also becomes "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// An installed program: its folder is shared and belongs to the system,
// whoever runs it (root can write /usr/bin, yet no password file goes there).
bool IsInstalledLocation(const std::string& dir) {
    const std::string normal = WithSlash(std::filesystem::path(dir).lexically_normal().string());
    // The trailing slash keeps "/usrlocal" from matching "/usr/".
    return normal.starts_with("/usr/") || normal.starts_with("/opt/");
}

}  // namespace

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) ThrowInOutError(errno, "/proc/self/exe");
    // readlink does not write a terminating NUL and silently truncates. A length that fills the
    // buffer may therefore be cut short, and it is treated as too long.
    if (static_cast<std::size_t>(length) >= sizeof path) ThrowInOutError(ENAMETOOLONG, "/proc/self/exe");
    return std::string(path, static_cast<std::size_t>(length));
}

std::string ExecutableDirectory() { return DirectoryPart(ExecutablePath()); }

std::string HomeDirectory() {
    // HOME counts only when it is absolute; otherwise the passwd entry of the real user id is
    // tried.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw InOutError("No home folder found (HOME is not set)");
}

void MakePrivateFolder(const std::string& dir) {
    std::string path;
    // Walks the path one step at a time, so "/a/b" tries "/", "/a" and "/a/b". A step that already
    // exists (EEXIST) is accepted. Only folders created here get mode 0700; existing ones keep
    // their mode.
    for (const auto& part : std::filesystem::path(dir).lexically_normal()) {
        path = (std::filesystem::path(path) / part).string();
        if (part.empty()) continue;
        if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) continue;
        ThrowInOutError(errno, dir);
    }
    // EEXIST is also returned for a file of that name, so the final stat confirms that a folder
    // stands there.
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) ThrowInOutError(errno, dir);
    if (!S_ISDIR(info.st_mode)) ThrowInOutError(ENOTDIR, dir);
}

std::string XdgBaseDirectory(const char* variable, const char* under_home) {
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored and the fallback under home is used, as the XDG rules
    // require.
    return value != nullptr && value[0] == '/' ? std::string(value) : HomeDirectory() + under_home;
}

std::string DefaultDataDirectory(const std::string& executable_dir) {
    // A portable copy, or a user from before the user's data folder: the
    // settings are already there. Anything else would put the password
    // beside an installed program (~/.local/bin).
    if (!executable_dir.empty() && !IsInstalledLocation(executable_dir) &&
        ::access((WithSlash(executable_dir) + "userinfo.cfg").c_str(), F_OK) == 0 &&
        ::access(executable_dir.c_str(), W_OK) == 0) {
        return WithSlash(executable_dir);
    }
    // For example, with XDG_DATA_HOME unset this is "$HOME/.local/share/kestrova/".
    return WithSlash(XdgBaseDirectory("XDG_DATA_HOME", "/.local/share")) + "kestrova/";
}

std::string ChooseDataDirectory(const std::string& executable_dir,
                                const std::optional<std::string>& explicit_dir) {
    std::string dir;
    if (explicit_dir) {
        // An empty explicit folder is refused rather than being taken as the current folder.
        if (explicit_dir->empty()) ThrowInOutError(ENOENT, *explicit_dir);
        // Absolute, so that it still holds after a change of folder and can
        // be handed on to the next start.
        dir = WithSlash(std::filesystem::absolute(*explicit_dir).lexically_normal().string());
    } else {
        dir = DefaultDataDirectory(executable_dir);
    }
    // Both the explicit and the default choice are created here. A failure throws, so a returned
    // folder exists.
    MakePrivateFolder(dir);
    return dir;
}

bool SameDirectory(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // When both exist, device and inode decide, so links and different spellings compare equal.
    // Otherwise only the normalised text is compared.
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return std::filesystem::path(WithSlash(a)).lexically_normal() ==
           std::filesystem::path(WithSlash(b)).lexically_normal();
}

std::string ResolveDataFile(const std::string& name, const std::string& data_dir) {
    const std::string trimmed = Trim(name);
    // A name with any folder part is returned as given, untrimmed. Only a bare name is trimmed and
    // joined to data_dir, which must already end in '/'.
    if (!DirectoryPart(trimmed).empty()) return name;
    return data_dir + trimmed;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    const bool a_exists = ::stat(a.c_str(), &first) == 0;
    const bool b_exists = ::stat(b.c_str(), &second) == 0;
    if (a_exists && b_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // Exactly one existing means they cannot be the same file. When neither exists, both are
    // compared as canonical paths would be.
    if (a_exists != b_exists) return false;
    std::error_code ignored;
    const auto normal_a = std::filesystem::weakly_canonical(a, ignored);
    const auto normal_b = std::filesystem::weakly_canonical(b, ignored);
    return !normal_a.empty() && normal_a == normal_b;
}

namespace {

// path names folder or something below it, by whatever spelling or link.
bool WithinFolder(const std::string& path, const std::string& folder) {
    std::error_code ignored;
    const auto inner = std::filesystem::weakly_canonical(path, ignored);
    const auto outer = std::filesystem::weakly_canonical(folder, ignored);
    if (inner.empty() || outer.empty()) return false;
    // Compares whole components, so "/d/quar" is not inside "/d/quarantine".
    auto part = inner.begin();
    for (const auto& step : outer) {
        if (step.empty()) continue;  // the empty last step of "dir/"
        if (part == inner.end() || *part != step) return false;
        ++part;
    }
    return true;
}

}  // namespace

// Returns the bare file name of the first of the nine listed files that path names. For a path
// inside the quarantine or accounts folder it returns that folder's name with a trailing slash. It
// returns nothing when path matches none of them.
std::optional<std::string> OwnedFileAt(const DataFiles& files, const std::string& path) {
    if (path.empty()) return std::nullopt;
    for (const std::string* own : {&files.stampList, &files.senderList, &files.mailingList, &files.userInfo,
                                   &files.stampInfo, &files.headerCache, &files.serverState, &files.lock,
                                   &files.windowSize}) {
        if (SameFile(path, *own)) return std::filesystem::path(*own).filename().string();
    }
    for (const std::string* folder : {&files.quarantine, &files.accounts}) {
        if (WithinFolder(path, *folder)) return std::filesystem::path(*folder).filename().string() + "/";
    }
    return std::nullopt;
}

DataFiles DataFiles::In(const std::string& data_dir) {
    DataFiles files;
    files.dataDir = data_dir;
    // The trailing slash is added here because ResolveDataFile joins by plain concatenation.
    if (!files.dataDir.empty() && files.dataDir.back() != '/') files.dataDir += '/';
    const std::string& dir = files.dataDir;
    files.stampList = ResolveDataFile("stamp.lst", dir);
    files.senderList = ResolveDataFile("sender.lst", dir);
    files.sendersWithoutAuthentication = ResolveDataFile("sender-noauth.lst", dir);
    files.mailingList = ResolveDataFile("maillist.lst", dir);
    files.userInfo = ResolveDataFile("userinfo.cfg", dir);
    files.stampInfo = ResolveDataFile("stmpinfo.cfg", dir);
    files.sigHead = ResolveDataFile("sig1.txt", dir);
    files.sigTail = ResolveDataFile("sig2.txt", dir);
    files.signature = ResolveDataFile("signatur.txt", dir);
    files.headerCache = ResolveDataFile("headers.cache", dir);
    files.serverState = ResolveDataFile("server.state", dir);
    files.lock = ResolveDataFile(kLockFileName, dir);
    files.windowSize = ResolveDataFile("window.cfg", dir);
    files.quarantine = ResolveDataFile("quarantine", dir);
    files.accounts = ResolveDataFile("accounts", dir);
    return files;
}

}  // namespace kestrova
