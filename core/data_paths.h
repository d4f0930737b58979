// SPDX-License-Identifier: GPL-3.0-or-later
// Where the data files lie: next to the executable, or, for an installed
// program, in the user's data folder.
#pragma once

#include <optional>
#include <string>

namespace kestrova {

inline constexpr const char* kLockFileName = "kestrova.lock";

// The executable's path, and its directory with its trailing '/'.
std::string ExecutablePath();
std::string ExecutableDirectory();

// $HOME when absolute, else the user's entry in the password database.
std::string HomeDirectory();
// $variable when it holds an absolute path, else home + under_home: a
// relative value is to be ignored, as it would follow the current folder.
std::string XdgBaseDirectory(const char* variable, const char* under_home);

// Creates the folder and any missing parent, each readable by the user
// alone; a path that is no folder raises InOutError.
void MakePrivateFolder(const std::string& dir);

// The folder the data files go to without --data-dir: the executable's
// own when it already holds userinfo.cfg, does not lie under /usr or /opt
// and the user can write it; else $XDG_DATA_HOME/kestrova (only an
// absolute XDG_DATA_HOME counts), by default ~/.local/share/kestrova. With
// its trailing '/'; creates nothing.
std::string DefaultDataDirectory(const std::string& executable_dir);

// The data folder: explicit_dir when given, else the default above. A
// folder that is missing is created readable by the user alone; one that
// cannot be made, or a path that is no folder, raises InOutError.
std::string ChooseDataDirectory(const std::string& executable_dir,
                                const std::optional<std::string>& explicit_dir);

// The same folder, whichever spelling of it.
bool SameDirectory(const std::string& a, const std::string& b);

// A name without a directory part is taken relative to data_dir (trimmed);
// a name with one is returned unchanged.
std::string ResolveDataFile(const std::string& name, const std::string& data_dir);

struct DataFiles {
    std::string stampList;    // stamp.lst
    std::string senderList;   // sender.lst
    std::string mailingList;  // maillist.lst
    std::string sendersWithoutAuthentication;  // sender-noauth.lst: trusted senders marked so
    std::string userInfo;     // userinfo.cfg
    std::string stampInfo;    // stmpinfo.cfg
    std::string sigHead;      // sig1.txt
    std::string sigTail;      // sig2.txt
    std::string signature;    // signatur.txt
    std::string headerCache;  // headers.cache: what earlier runs read of each header
    std::string serverState;  // server.state: what the server's last sessions showed of it
    std::string lock;         // kestrova.lock: one program per data folder
    std::string windowSize;   // window.cfg: the main window's size
    std::string quarantine;   // the folder of the copies of deleted mail
    std::string accounts;     // the folder of further accounts' files
    std::string dataDir;

    static DataFiles In(const std::string& data_dir);
};

// The same file on disk: by device and inode when both exist (links and
// other spellings of the path included), else by the normalised paths.
bool SameFile(const std::string& a, const std::string& b);

// The program's own file or folder that path names, by whatever spelling
// or link: the settings, the lists, the cache, the window size, the lock,
// or anything in the copies or accounts folder; nothing for another path.
std::optional<std::string> OwnedFileAt(const DataFiles& files, const std::string& path);

}  // namespace kestrova
