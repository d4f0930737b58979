#include "stamps/signature.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/text_file.h"

namespace kestrova {

namespace {

// The same file on disk: by device and inode when both exist (links and
// other spellings of the path included), else by the normalised paths.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    const bool a_exists = ::stat(a.c_str(), &first) == 0;
    const bool b_exists = ::stat(b.c_str(), &second) == 0;
    if (a_exists && b_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (a_exists != b_exists) return false;
    std::error_code ignored;
    const auto normal_a = std::filesystem::weakly_canonical(a, ignored);
    const auto normal_b = std::filesystem::weakly_canonical(b, ignored);
    return !normal_a.empty() && normal_a == normal_b;
}

}  // namespace

void PrintStampToSignature(const DataFiles& files, const std::string& signature_path, const std::string& stamp) {
    std::vector<std::string> lines = ReadTextLines(files.sigHead);
    const std::vector<std::string> tail = ReadTextLines(files.sigTail);

    // The head and tail are the user's own texts: never write over them.
    if (SameFile(signature_path, files.sigHead) || SameFile(signature_path, files.sigTail)) {
        ThrowInOutError(EACCES, signature_path);
    }
    // Nor over the lists and settings, which the signature would replace.
    const std::pair<const char*, const std::string*> data_files[] = {
        {"stamp.lst", &files.stampList},   {"sender.lst", &files.senderList},
        {"maillist.lst", &files.mailingList}, {"userinfo.cfg", &files.userInfo},
        {"stmpinfo.cfg", &files.stampInfo},
    };
    for (const auto& [name, path] : data_files) {
        if (!signature_path.empty() && SameFile(signature_path, *path)) {
            throw InOutError("The signature file cannot be the data file " + std::string(name) + ": " +
                             signature_path);
        }
    }

    lines.push_back(stamp);
    lines.insert(lines.end(), tail.begin(), tail.end());
    WriteTextLines(signature_path, lines);
}

}  // namespace kestrova
