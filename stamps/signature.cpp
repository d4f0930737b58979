#include "stamps/signature.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/text_file.h"

namespace kestrova {

namespace {
bool SameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

void PrintStampToSignature(const std::string& head_path, const std::string& tail_path,
                           const std::string& signature_path, const std::string& stamp) {
    std::vector<std::string> lines = ReadTextLines(head_path);
    const std::vector<std::string> tail = ReadTextLines(tail_path);

    // The head and tail are the user's own texts: never write over them.
    struct stat signature {};
    if (::stat(signature_path.c_str(), &signature) == 0 &&
        (SameFile(signature, head_path) || SameFile(signature, tail_path))) {
        ThrowInOutError(EACCES, signature_path);
    }

    lines.push_back(stamp);
    lines.insert(lines.end(), tail.begin(), tail.end());
    WriteTextLines(signature_path, lines);
}

}  // namespace kestrova
