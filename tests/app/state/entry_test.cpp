// The program entry's Qt-free parts: the command line, the data folder's
// lock and the folder choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/state/command_line.h"
#include "app/state/instance_lock.h"
#include "app/state/run_once.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::FileMode;
using test::TempDir;
using Args = std::vector<std::string>;
using Mode = CommandLine::Mode;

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

TEST(InstanceLockTest, OneHolderAtATime) {
    TempDir tmp;
    {
        auto first = InstanceLock::TryAcquire(tmp.dir());
        ASSERT_TRUE(first);
        EXPECT_FALSE(InstanceLock::TryAcquire(tmp.dir()));
        // Moving the lock keeps it held.
        InstanceLock moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(InstanceLock::TryAcquire(tmp.dir()));
    }
    // Released, and the file that stays behind blocks nobody.
    EXPECT_TRUE(std::filesystem::exists(tmp.file(kLockFileName)));
    EXPECT_EQ(FileMode(tmp.file(kLockFileName)), 0600u);
    EXPECT_TRUE(InstanceLock::TryAcquire(tmp.dir()));
}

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

TEST(InstanceLockTest, AFolderThatCannotHoldTheFileIsAnError) {
    TempDir tmp;
    EXPECT_THROW(InstanceLock::TryAcquire(tmp.dir() + "missing/"), std::runtime_error);
}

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

}  // namespace
}  // namespace kestrova
