// The one reader and the one writer of the program's plain-text files.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrova {

// The input/output error of every data file: the system's text for the
// failure ("File access denied" when access is refused) and the file's path.
class InOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowInOutError(int error_number, const std::string& path);

enum class FileAccess { Shared, OwnerOnly };

// Lines as stored: a line ends at CR (an LF right after it belongs to the
// same line end) or at a bare LF; code 26 ends the file. Bytes are kept as
// they are, nothing is trimmed. A missing file is first created empty.
std::vector<std::string> ReadTextLines(const std::string& path);

// Writes every line with CR LF to a temporary file in the same folder,
// flushes it to disk and renames it over the old file, so a failed write
// leaves the old file whole.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    FileAccess access = FileAccess::Shared);

}  // namespace kestrova
