// Test helpers for the core: a scratch folder and a pinned clock.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "app/clock.h"

namespace kestrova::test {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder with its trailing '/'.
    [[nodiscard]] std::string dir() const { return path_.string() + "/"; }
    [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The permission bits, or ~0u when the file is not there.
inline unsigned FileMode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : ~0u;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class FixedClock : public Clock {
public:
    explicit FixedClock(CivilDate today, std::uint32_t millisecond = 0, std::string time_text = "12:34:56")
        : today_(today), millisecond_(millisecond), timeText_(std::move(time_text)) {}
    [[nodiscard]] CivilDate Today() const override { return today_; }
    [[nodiscard]] std::uint32_t MillisecondOfDay() const override { return millisecond_; }
    [[nodiscard]] std::string TimeOfDayText() const override { return timeText_; }

private:
    CivilDate today_;
    std::uint32_t millisecond_;
    std::string timeText_;
};

}  // namespace kestrova::test
