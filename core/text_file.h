// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader and the one writer of the program's plain-text files.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The input/output error of every data file: the system's text for the
// failure ("File access denied" when access is refused) and the file's path.
class InOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowInOutError(int error_number, const std::string& path);

// OwnerOnly files (the one holding the password) are created and rewritten
// readable and writable by their owner alone, and tightened so when read.
// ProgramOwn files (the header cache, state the program keeps for itself)
// are OwnerOnly and are replaced where they are: a link in their place is
// replaced, never followed.
enum class FileAccess { Shared, OwnerOnly, ProgramOwn };

// Lines as stored: a line ends at CR (an LF right after it belongs to the
// same line end) or at a bare LF; code 26 ends the file. Bytes are kept as
// they are, nothing is trimmed. A missing file is first created empty.
std::vector<std::string> ReadTextLines(const std::string& path, FileAccess access = FileAccess::Shared);

// Reads one of the program's own files, never through a link and never
// waiting on a pipe. Refused: it is no regular file, or holds more than
// limit bytes. Raises InOutError when it cannot be read.
enum class OwnFileRead { Missing, Read, Refused };
OwnFileRead ReadOwnFile(const std::string& path, std::size_t limit, std::string& contents);

// Splits file contents into lines by the rules above.
std::vector<std::string> SplitTextLines(const std::string& contents);

// Writes every line with CR LF to a temporary file in the same folder,
// flushes it to disk and renames it over the old file, so a failed write
// leaves the old file whole. An existing file that may not be written is
// refused rather than replaced; a Shared file keeps its permissions.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines,
                    FileAccess access = FileAccess::Shared);

// Puts a folder's entries (a rename into it) on disk; 0 or the errno.
int SyncFolder(const std::string& folder);

// The same safe replacement for contents taken byte for byte.
void WriteFileBytes(const std::string& path, std::string_view contents, FileAccess access = FileAccess::Shared);

}  // namespace kestrova
