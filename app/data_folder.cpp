/*
 * Picks and prepares the folder that holds the program's data files. ChooseDataDirectory uses an
 * explicit folder, made absolute, when one is given. Otherwise it uses the executable's folder
 * when that is writable and lies outside /usr and /opt. Failing that, it uses a per-user folder
 * under XDG_DATA_HOME or HOME. An explicit or per-user folder is created together with its
 * parents, and every failure is raised through ThrowInOutError or InOutError.
 */
#include "app/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/data_paths.h"
#include "app/text_file.h"

namespace kestrova {

namespace {

// An empty string gives "/".
std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

// Creates the folder and any missing parents, each readable by the user alone.
void MakeFolder(const std::string& dir) {
    // The search starts at 1, so the leading '/' never yields an empty prefix. Each prefix ending
    // before a slash is made in turn, so "/a/b/" makes "/a" and then "/a/b". Because dir ends in
    // '/', its last folder is made in this loop too.
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        // EEXIST is accepted for a folder that is already there, but mkdir also reports it when a
        // file has that name.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) ThrowInOutError(errno, part);
    }
    struct stat info {};
    // That is why stat checks the end result: a plain file named like the folder ends in ENOTDIR.
    if (::stat(dir.c_str(), &info) != 0) ThrowInOutError(errno, dir);
    if (!S_ISDIR(info.st_mode)) ThrowInOutError(ENOTDIR, dir);
}

std::string Absolute(const std::string& dir) {
    if (!dir.empty() && dir.front() == '/') return dir;
    // With a null buffer and size 0, glibc's getcwd allocates a buffer that must be freed below.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) ThrowInOutError(errno, dir);
    std::string absolute = WithSlash(cwd) + dir;
    std::free(cwd);
    return absolute;
}

// rfind at position 0 is a prefix test. The executable's folder always ends in '/', so "/usr/bin/"
// matches but "/usrlocal/" does not.
bool IsSystemFolder(const std::string& dir) { return dir.rfind("/usr/", 0) == 0 || dir.rfind("/opt/", 0) == 0; }

std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to HOME.
    if (xdg != nullptr && xdg[0] == '/') return WithSlash(xdg) + "kestrova/";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') throw InOutError("Neither XDG_DATA_HOME nor HOME names a folder");
    return WithSlash(home) + ".local/share/kestrova/";
}

}  // namespace

std::string ChooseDataDirectory(const std::string& explicit_dir) {
    if (!explicit_dir.empty()) {
        const std::string dir = WithSlash(Absolute(explicit_dir));
        MakeFolder(dir);
        return dir;
    }
    const std::string beside = ExecutableDirectory();
    // A read-only folder beside the executable falls through to the per-user folder, which is then
    // created.
    if (!IsSystemFolder(beside) && ::access(beside.c_str(), W_OK) == 0) return beside;
    const std::string dir = UserDataFolder();
    MakeFolder(dir);
    return dir;
}

}  // namespace kestrova
