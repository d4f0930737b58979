/*
 * Works out where the data files lie. ExecutableDirectory reads the /proc/self/exe link.
 * ResolveDataFile joins a bare file name to a data folder. DataFiles::In builds the path of every
 * data file for one folder with ResolveDataFile.
 */
#include "app/data_paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "app/text.h"
#include "app/text_file.h"

namespace kestrova {

namespace {
std::string DirectoryPart(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    // The slash is kept, so "/a/b" gives "/a/", and a name without a slash gives an empty string.
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}
}  // namespace

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    // readlink does not add a terminating NUL and truncates silently.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) ThrowInOutError(errno, "/proc/self/exe");
    // A result that fills the whole buffer may therefore be cut short, so it is treated as too
    // long.
    if (static_cast<std::size_t>(length) >= sizeof path) ThrowInOutError(ENAMETOOLONG, "/proc/self/exe");
    return DirectoryPart(std::string(path, static_cast<std::size_t>(length)));
}

std::string ResolveDataFile(const std::string& name, const std::string& data_dir) {
    const std::string trimmed = Trim(name);
    // A name with a folder comes back as given, untrimmed. A bare name is trimmed first, so "
    // stamp.lst " with "/d/" gives "/d/stamp.lst".
    if (!DirectoryPart(trimmed).empty()) return name;
    return data_dir + trimmed;
}

DataFiles DataFiles::In(const std::string& data_dir) {
    DataFiles files;
    files.dataDir = data_dir;
    // The slash lets ResolveDataFile join by plain concatenation. An empty data_dir stays empty,
    // so the names stay bare and are relative to the working folder.
    if (!files.dataDir.empty() && files.dataDir.back() != '/') files.dataDir += '/';
    const std::string& dir = files.dataDir;
    files.stampList = ResolveDataFile("stamp.lst", dir);
    files.senderList = ResolveDataFile("sender.lst", dir);
    files.mailingList = ResolveDataFile("maillist.lst", dir);
    files.userInfo = ResolveDataFile("userinfo.cfg", dir);
    files.stampInfo = ResolveDataFile("stmpinfo.cfg", dir);
    files.sigHead = ResolveDataFile("sig1.txt", dir);
    files.sigTail = ResolveDataFile("sig2.txt", dir);
    files.signature = ResolveDataFile("signatur.txt", dir);
    return files;
}

}  // namespace kestrova
