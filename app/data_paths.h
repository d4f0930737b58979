// Where the data files lie: next to the executable.
#pragma once

#include <string>

namespace kestrova {

// The executable's directory with its trailing '/'.
std::string ExecutableDirectory();

// A name without a directory part is taken relative to data_dir (trimmed);
// a name with one is returned unchanged.
std::string ResolveDataFile(const std::string& name, const std::string& data_dir);

struct DataFiles {
    std::string stampList;    // stamp.lst
    std::string senderList;   // sender.lst
    std::string mailingList;  // maillist.lst
    std::string userInfo;     // userinfo.cfg
    std::string stampInfo;    // stmpinfo.cfg
    std::string sigHead;      // sig1.txt
    std::string sigTail;      // sig2.txt
    std::string signature;    // signatur.txt
    std::string dataDir;

    static DataFiles In(const std::string& data_dir);
};

}  // namespace kestrova
