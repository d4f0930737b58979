// SPDX-License-Identifier: GPL-3.0-or-later
#include "stamps/signature.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "core/text_file.h"

namespace kestrova {

void PrintStampToSignature(const DataFiles& files, const std::string& signature_path, const std::string& stamp) {
    std::vector<std::string> lines = ReadTextLines(files.sigHead);
    const std::vector<std::string> tail = ReadTextLines(files.sigTail);

    // The head and tail are the user's own texts: never write over them.
    if (SameFile(signature_path, files.sigHead) || SameFile(signature_path, files.sigTail)) {
        ThrowInOutError(EACCES, signature_path);
    }
    // Nor over the program's own files, which the signature would replace.
    if (const std::optional<std::string> own = OwnedFileAt(files, signature_path)) {
        throw InOutError("The signature file cannot be the program's own " + *own + ": " + signature_path);
    }

    lines.push_back(stamp);
    lines.insert(lines.end(), tail.begin(), tail.end());
    WriteTextLines(signature_path, lines);
}

}  // namespace kestrova
