// Writes the signature file: head file, the selected stamp, tail file.
#pragma once

#include <string>

namespace kestrova {

void PrintStampToSignature(const std::string& head_path, const std::string& tail_path,
                           const std::string& signature_path, const std::string& stamp);

}  // namespace kestrova
