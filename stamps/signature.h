// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the signature file: head file, the selected stamp, tail file.
#pragma once

#include <string>

#include "core/data_paths.h"

namespace kestrova {

// Head and tail are files.sigHead and files.sigTail. The signature path may
// name neither of them nor any file of the program's own (above): such a
// path raises InOutError and nothing is written.
void PrintStampToSignature(const DataFiles& files, const std::string& signature_path, const std::string& stamp);

}  // namespace kestrova
