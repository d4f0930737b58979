// SPDX-License-Identifier: GPL-3.0-or-later
// The program entry's Qt-free parts: the command line, the data folder's
// lock and the folder choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/state/command_line.h"
#include "app/state/instance_lock.h"
#include "app/state/run_once.h"
#include "core/file_descriptor.h"
#include "core/text_file.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::FileMode;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Args = std::vector<std::string>;
using Mode = CommandLine::Mode;

// --data-dir takes its value as the next argument or after "=", and the text is kept as given,
// relative or not. --help wins over --run-once, and --read-only is accepted together with
// --run-once. Toolkit options such as -platform are not parsed as the program's own but collected,
// with their values, in passOn.
TEST(CommandLineTest, Modes) {
    struct Case {
        Args args;
        Mode mode;
        bool readOnly;
        std::string dataDir;
        Args passOn;
    };
    const Case cases[] = {
        {{}, Mode::Window, false, "", {}},
        {{"--data-dir", "/x"}, Mode::Window, false, "/x", {}},
        {{"--data-dir=rel/dir"}, Mode::Window, false, "rel/dir", {}},
        {{"--run-once"}, Mode::RunOnce, false, "", {}},
        {{"--read-only", "--data-dir", "d", "--run-once"}, Mode::RunOnce, true, "d", {}},
        {{"--run-once", "--help"}, Mode::Help, false, "", {}},
        {{"--version"}, Mode::Version, false, "", {}},
        // The toolkit's own options reach it with their values.
        {{"-platform", "offscreen", "--data-dir", "d"}, Mode::Window, false, "d", {"-platform", "offscreen"}},
        {{"-reverse"}, Mode::Window, false, "", {"-reverse"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.readOnly, c.readOnly);
        EXPECT_EQ(line.dataDir, c.dataDir);
        EXPECT_EQ(line.passOn, c.passOn);
    }
}

// Each line throws UsageError: an unknown option or a stray argument, --data-dir with no value or
// an empty one, --read-only without --run-once, toolkit options in a run without a window, and
// anything after --version.
TEST(CommandLineTest, BadUsage) {
    const Args cases[] = {
        {"--bogus"},
        {"stray"},
        {"--data-dir"},
        {"--data-dir="},
        {"--read-only"},  // the window has no read-only switch
        {"--run-once", "-platform", "offscreen"},
        {"--version", "extra"},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_THROW(ParseCommandLine(args), UsageError);
    }
}

// TryAcquire gives an empty result while the folder is locked, including by this same process.
TEST(InstanceLockTest, OneHolderAtATime) {
    TempDir tmp;
    {
        auto first = InstanceLock::TryAcquire(tmp.dir());
        ASSERT_TRUE(first);
        EXPECT_FALSE(InstanceLock::TryAcquire(tmp.dir()));
        // Moving the lock keeps it held.
        InstanceLock moved = std::move(*first);
        // Resetting the moved-from holder must not release the lock that now lives in moved.
        first.reset();
        EXPECT_FALSE(InstanceLock::TryAcquire(tmp.dir()));
    }
    // Released, and the file that stays behind blocks nobody.
    EXPECT_TRUE(std::filesystem::exists(tmp.file(kLockFileName)));
    // The lock file is kept with mode 0600; holding the lock, not the file's existence, is what
    // blocks.
    EXPECT_EQ(FileMode(tmp.file(kLockFileName)), 0600u);
    EXPECT_TRUE(InstanceLock::TryAcquire(tmp.dir()));
}

// A child takes the lock and reports through the pipe, '1' for success, so the parent checks only
// once the lock is surely held. SIGKILL gives the child no chance to clean up, yet the lock is
// free once the child is reaped, so it belongs to the holding process rather than to anything left
// on disk.
TEST(InstanceLockTest, AKilledHolderLeavesNoStaleLock) {
    TempDir tmp;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = InstanceLock::TryAcquire(tmp.dir());
        const char byte = lock ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    EXPECT_FALSE(InstanceLock::TryAcquire(tmp.dir()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(InstanceLock::TryAcquire(tmp.dir()));
}

// A folder that does not exist is reported by throwing, not by the empty result that means the
// lock is held.
TEST(InstanceLockTest, AFolderThatCannotHoldTheFileIsAnError) {
    TempDir tmp;
    EXPECT_THROW(InstanceLock::TryAcquire(tmp.dir() + "missing/"), std::runtime_error);
}

// The lock is only ever a regular file of its own: nothing is written or
// waited on through whatever else takes its place.
TEST(InstanceLockTest, OnlyARegularFileIsTheLock) {
    TempDir tmp;
    const std::string lock = tmp.file(kLockFileName);
    const std::string notes = tmp.file("notes.txt");
    WriteBytes(notes, "mine");
    struct Kind {
        const char* kind;
        std::function<void()> make;
        const char* error;
    };
    // A symbolic link, even one pointing nowhere, a named pipe and a folder each throw InOutError
    // whose text is the kind of failure followed by the lock path.
    const Kind kinds[] = {
        {"link to a file", [&] { std::filesystem::create_symlink(notes, lock); }, "Not a regular file: "},
        {"dangling link", [&] { std::filesystem::create_symlink(tmp.file("nowhere"), lock); }, "Not a regular file: "},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "Not a regular file: "},
        {"folder", [&] { std::filesystem::create_directory(lock); }, "Is a directory: "},
    };
    for (const auto& [kind, make, error] : kinds) {
        // The previous kind's object is removed first, so each kind is made on a free name.
        std::filesystem::remove(lock);
        make();
        try {
            InstanceLock::TryAcquire(tmp.dir());
            // Reaching this line means nothing was thrown.
            ADD_FAILURE() << kind;
        } catch (const InOutError& e) {
            EXPECT_EQ(std::string(e.what()), error + lock) << kind;
        }
    }
    // The linked file keeps its text and the dangling link's target is never created.
    EXPECT_EQ(ReadBytes(notes), "mine");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("nowhere")));
}

// A folder that cannot be written is named as the cause, not the missing file.
TEST(InstanceLockTest, AReadOnlyFolderIsTheReportedCause) {
    TempDir tmp;
    const std::string folder = tmp.file("data");
    std::filesystem::create_directory(folder);
    ::chmod(tmp.dir().c_str(), 0755);  // nobody may reach it, not write it
    ::chmod(folder.c_str(), 0555);
    const auto acquire = [&]() -> std::string {
        try {
            InstanceLock::TryAcquire(folder);
        } catch (const InOutError& e) {
            return e.what();
        }
        return "acquired";
    };
    // Root ignores the permission, so as root the attempt is made through AsNobody.
    EXPECT_EQ(::geteuid() == 0 ? test::AsNobody({}, acquire) : acquire(),
              "File access denied: " + folder + "/" + kLockFileName);
}

// Valid UTF-8 passes through unchanged, and every byte of a broken sequence becomes the same
// three-byte sequence, so the cut sequence gives two of them, the overlong form two and the
// surrogate three.
TEST(ValidUtf8Test, KeepsUtf8AndReplacesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\xA7", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\xA7"},
        {"Latin-1 \xFC!", "Latin-1 \xEF\xBF\xBD!"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ValidUtf8(in), out) << in;
}

// Started with standard output and error closed, a file opened later (the
// lock) must not become them.
TEST(StandardDescriptorsTest, ClosedOnesAreReservedOnNull) {
    TempDir tmp;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(1);
        ::close(2);
        // The two closed numbers must be filled before anything else is opened, so the next open
        // gets a number above 2.
        ReserveStandardDescriptors();
        const int file = ::open(tmp.file("lock").c_str(), O_RDWR | O_CREAT, 0600);
        (void)!::write(1, "verdict\n", 8);
        struct stat out {};
        // Standard output must be a character device and standard error must be open; the exit
        // code carries the verdict to the parent.
        const bool null = ::fstat(1, &out) == 0 && S_ISCHR(out.st_mode) && ::fcntl(2, F_GETFD) != -1;
        ::_exit(file > 2 && null ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadBytes(tmp.file("lock")), "");
}

}  // namespace
}  // namespace kestrova
