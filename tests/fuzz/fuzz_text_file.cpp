// SPDX-License-Identifier: GPL-3.0-or-later
// The data-file reader on any file contents: the same lines as the
// in-memory split, none holding a line end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text_file.h"
#include "fuzz_check.h"

namespace {

using kestrova::fuzz::Check;

// One path per process, made on the first call from the temp directory and the process id, so
// parallel fuzzing processes never share a file.
const std::string& FilePath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrova-fuzz-" + std::to_string(getpid()) + ".lst")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string contents(reinterpret_cast<const char*>(data), size);
    {
        // Binary mode puts the fuzzer's bytes on disk exactly, CR included, so the file reader and
        // the in-memory split see the same input.
        std::FILE* file = std::fopen(FilePath().c_str(), "wb");
        Check(file != nullptr);
        Check(std::fwrite(contents.data(), 1, contents.size(), file) == contents.size());
        std::fclose(file);
    }
    const std::vector<std::string> lines = kestrova::ReadTextLines(FilePath());
    Check(lines == kestrova::SplitTextLines(contents));
    for (const std::string& line : lines) {
        Check(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    }
    // The file is removed after each input, so the next run starts from a fresh write.
    std::remove(FilePath().c_str());
    return 0;
}
