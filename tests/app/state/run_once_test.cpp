// SPDX-License-Identifier: GPL-3.0-or-later
// The headless run against a real Dovecot server: the window's deletions,
// its verdict lines on stdout, and its exit codes.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

#include "app/state/command_line.h"
#include "app/state/filter_commands.h"
#include "app/state/instance_lock.h"
#include "app/state/run_once.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/fixtures.h"
#include "tests/support/scripted_server.h"

namespace kestrova {
namespace {

using test::DovecotServer;
using test::ReadBytes;
using test::ScriptedServer;
using test::TempDir;
using test::WriteBytes;
using Lines = std::vector<std::string>;

// Builds a message from the given header lines followed by one body line.
std::string Mail(const std::string& headers) { return headers + "\nBody.\n"; }

// Messages two to four each carry one entry of the lists SetUp writes: the stamp in the subject,
// the listed sender as Reply-To with other capitals, and the mailing list in Cc; the first and
// last match none. The last has an RFC 2047 encoded name and raw UTF-8 bytes in its subject.
const Lines kMailbox{
    Mail("From: Spammer <SPAM@junk.test>\nTo: me@home.test\nSubject: Buy now"),
    Mail("From: Stranger <x@nowhere.test>\nTo: me@home.test\nSubject: Re: KQ7ZP2MA 12/31/2099 lunch"),
    Mail("From: Helper <help@desk.test>\nReply-To: Boss@Corp.test\nTo: me@home.test\nSubject: Report"),
    Mail("From: Other <o@else.test>\nTo: me@home.test\nCc: Team-News@Lists.test\nSubject: Digest"),
    Mail("From: =?UTF-8?Q?J=C3=BCrgen?= <j@else.test>\nTo: me@home.test\nSubject: Gr\xC3\xBC\xC3\x9F" "e"),
};

// One mail server serves the whole suite, started once and stopped after the last test, while each
// test gets its own data folder and a cleared mailbox.
class RunOnceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->clearMailbox();
        // Mode 0, Normal, lets the run delete what it rejects.
        writeSettings(server_->password(), 0);
        WriteBytes(tmp.file("stamp.lst"), "KQ7ZP2MA 12/31/2099\r\n");
        WriteBytes(tmp.file("sender.lst"), "boss@corp.test\r\n");
        WriteBytes(tmp.file("maillist.lst"), "team-news@lists.test\r\n");
    }

    // Writes a five-line user file: the server's user, the given password, the server (the test
    // server's address when none is given), timer index 3 and the mode.
    void writeSettings(const std::string& password, int mode, const std::string& server = "") {
        WriteBytes(tmp.file("userinfo.cfg"), server_->user() + "\r\n" + password + "\r\n" +
                                                 (server.empty() ? server_->address() : server) + "\r\n3\r\n" +
                                                 std::to_string(mode) + "\r\n");
    }

    // Both streams are emptied first, so each check sees only the latest run's output.
    int run(bool read_only = false) {
        out.str("");
        err.str("");
        return RunOnce(RunOnceOptions{tmp.dir(), read_only}, out, err);
    }

    static std::unique_ptr<DovecotServer> server_;
    TempDir tmp;
    std::ostringstream out;
    std::ostringstream err;
};

std::unique_ptr<DovecotServer> RunOnceTest::server_;

// The headless run and the window's ManualFilter, given the same folder and mailbox, must delete
// the same messages and produce the same verdict lines.
TEST_F(RunOnceTest, DeletesWhatTheWindowsRunDeletesAndPrintsItsLines) {
    server_->addMessages(kMailbox);
    ASSERT_EQ(run(), kExitDone) << err.str();
    // A five-line settings file predates the security line: plain, and told so.
    EXPECT_EQ(err.str(), "kestrova: " + std::string(kUnencryptedWarning) + "\n");
    const Lines remaining = server_->messageSubjects();
    // Messages one and five were rejected and deleted; the rest keep their order.
    EXPECT_EQ(remaining, (Lines{"Re: KQ7ZP2MA 12/31/2099 lunch", "Report", "Digest"}));
    std::string printed = out.str();
    // Two deleted, matching the two rejected messages.
    const std::string summary = "Summary: 2 deleted, 0 kept, 0 not judged\n";
    ASSERT_TRUE(printed.ends_with(summary)) << printed;
    // Stripping the summary leaves exactly the verdict lines to compare with the window's list.
    printed.resize(printed.size() - summary.size());

    // The window's run on the same folder and mailbox.
    server_->clearMailbox();
    server_->addMessages(kMailbox);
    AppState state(DataFiles::In(tmp.dir()));
    LoadDataFiles(state);
    ManualFilter(state);
    EXPECT_EQ(server_->messageSubjects(), remaining);
    std::string window_lines;
    // Each window entry goes through ValidUtf8 before being compared with stdout, since the last
    // message carries raw bytes.
    for (const std::string& line : state.MailHeadersList.entries()) window_lines += ValidUtf8(line) + "\n";
    EXPECT_EQ(printed, window_lines);
    EXPECT_NE(printed.find("*Reject* [Spammer <SPAM@junk.test>] [Buy now]\n"), std::string::npos) << printed;
}

// In read-only mode every message gets a verdict line and nothing is deleted, and the mode stored
// in userinfo.cfg stays as written.
TEST_F(RunOnceTest, ReadOnlyListsEveryMessageAndLeavesTheStoredModeAlone) {
    server_->addMessages(kMailbox);
    const std::string settings = ReadBytes(tmp.file("userinfo.cfg"));
    ASSERT_EQ(run(true), kExitDone) << err.str();
    EXPECT_EQ(server_->messageCount(), kMailbox.size());
    std::istringstream lines(out.str());
    Lines verdicts;
    // The first ten characters are enough to tell each verdict from the summary.
    for (std::string line; std::getline(lines, line);) verdicts.push_back(line.substr(0, 10));
    EXPECT_EQ(verdicts, (Lines{"*Reject* [", "*Accept* [", "*Accept* [", "*Accept* [", "*Reject* [", "Summary: R"}));
    EXPECT_TRUE(out.str().ends_with("Summary: Read-only, nothing deleted; 2 would be deleted, 0 not judged\n"))
        << out.str();
    EXPECT_EQ(ReadBytes(tmp.file("userinfo.cfg")), settings);
    // Stdout is valid UTF-8 even though the last message carries raw bytes.
    EXPECT_EQ(ValidUtf8(out.str()), out.str());
}

TEST_F(RunOnceTest, AnEmptyMailboxCompletesWithOnlyTheSummary) {
    EXPECT_EQ(run(), kExitDone) << err.str();
    EXPECT_EQ(out.str(), "Summary: 0 deleted, 0 kept, 0 not judged\n");
}

// A copy that cannot be written keeps its message: the run completed, but
// not everything rejected was removed.
TEST_F(RunOnceTest, AMessageKeptForItsCopyEndsWithFour) {
    server_->addMessages(kMailbox);
    // A plain file named quarantine takes the place of the quarantine folder, so no copy can be
    // written.
    WriteBytes(tmp.file("quarantine"), "not a folder");
    // kExitIncomplete: the run finished but rejected messages remain on the server.
    EXPECT_EQ(run(), kExitIncomplete) << err.str();
    EXPECT_EQ(server_->messageCount(), kMailbox.size());
    const std::string printed = out.str();
    EXPECT_NE(printed.find("*Kept* [Spammer <SPAM@junk.test>] [Buy now]\n"), std::string::npos) << printed;
    // Messages whose copy failed are shown as *Kept*, never as *Reject*.
    EXPECT_EQ(printed.find("*Reject*"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nSummary: 0 deleted, 2 kept (message 1: "), std::string::npos) << printed;
    EXPECT_NE(err.str().find("Message 1 was not deleted"), std::string::npos) << err.str();
}

// A full disk: the copy fails, then the stamp list's save after the run.
// The earlier note still reaches the user, and the run counts as failed.
TEST_F(RunOnceTest, ALaterFailedSaveLosesNoEarlierNote) {
    // The single message is well over the 100-byte file size limit set below.
    server_->addMessages({Mail("From: Spammer <SPAM@junk.test>\nSubject: Buy now\n\n" + std::string(400, 'x'))});
    std::string stamps = "OLDSTAMP 01/01/2000\r\n";
    // Nine stamp lines of 21 bytes each make 189 bytes, so saving the stamp list also passes the
    // limit.
    for (int i = 0; i < 8; ++i) stamps += "KQ7ZP2M" + std::to_string(i) + " 12/31/2099\r\n";
    run(true);  // creates what a first run creates, while the disk has room
    WriteBytes(tmp.file("stamp.lst"), stamps);

    rlimit saved{};
    // The soft RLIMIT_FSIZE is lowered to 100 bytes with SIGXFSZ ignored, so an oversized write
    // fails with an error instead of killing the test process. Both are restored right after the
    // run, before any check.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const int code = run();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // A failed save makes the whole run fail, not merely end incomplete.
    EXPECT_EQ(code, kExitFailed) << err.str();
    EXPECT_EQ(server_->messageCount(), 1U);
    EXPECT_NE(err.str().find("Message 1 was not deleted"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("stamp.lst"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("Summary: 0 deleted, 1 kept (message 1: "), std::string::npos) << out.str();
}

// Each of the three signals, during a stalled session, ends the run at
// once, without QUIT.
TEST_F(RunOnceTest, ASignalStopsAStalledRunWithoutQuit) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The scripted server logs in, answers with one message of 100 bytes, waits for CAPA and
        // then stays silent for 20 seconds.
        ScriptedServer stalling;
        stalling.Pop3Login(server_->user(), server_->password(), "1 100\r\n")
            .Expect("CAPA\r\n")
            .Stall(std::chrono::seconds(20));
        const std::uint16_t port = stalling.Start();
        writeSettings(server_->password(), 0, "127.0.0.1:" + std::to_string(port));

        std::chrono::steady_clock::time_point sent;
        // The killer thread waits up to 10 seconds for CAPA to reach the server, then 100 ms more
        // so the run is blocked awaiting a reply, and sends the signal to this whole process.
        std::thread killer([&] {
            const auto asked = [&] { return stalling.Received().find("CAPA") != std::string::npos; };
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!asked() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!asked()) return;  // the run ended some other way: nothing to stop
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            sent = std::chrono::steady_clock::now();
            ::kill(::getpid(), signal);
        });
        const int code = run();
        const auto ended = std::chrono::steady_clock::now();
        killer.join();
        stalling.Finish();

        EXPECT_EQ(code, kExitFailed);
        // The run must end within a second of the signal, far short of the 20-second stall.
        EXPECT_LT(ended - sent, std::chrono::seconds(1));
        EXPECT_NE(err.str().find("Filtering stopped; nothing was deleted"), std::string::npos) << err.str();
        // Without QUIT the POP3 session never enters its update state, so no message could have
        // been deleted.
        EXPECT_EQ(stalling.Received().find("QUIT"), std::string::npos);
        EXPECT_TRUE(out.str().ends_with("Summary: filtering stopped; no deletion was confirmed\n")) << out.str();
    }
}

TEST_F(RunOnceTest, NotConnectedFailsAndDeletesNothing) {
    server_->addMessages(kMailbox);
    // With a wrong password nothing past the login happens, so stdout holds only the summary.
    writeSettings("wrong password", 0);
    EXPECT_EQ(run(), kExitFailed);
    EXPECT_NE(err.str().find("Not Connected"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "Summary: the run did not complete; no deletion was confirmed\n");
    EXPECT_EQ(server_->messageCount(), kMailbox.size());
}

TEST_F(RunOnceTest, AnUnresolvableServerFailsOnStderr) {
    // pop.example.invalid cannot resolve, so the failure reaches stderr and no verdict line is
    // printed.
    writeSettings(server_->password(), 0, "pop.example.invalid");
    EXPECT_EQ(run(), kExitFailed);
    EXPECT_NE(err.str().find("pop.example.invalid"), std::string::npos) << err.str();
    EXPECT_EQ(out.str().find('*'), std::string::npos) << out.str();
}

TEST_F(RunOnceTest, ABusyFolderIsTouchedNeither) {
    server_->addMessages(kMailbox);
    // The test process holds the folder's lock as the window would, so the headless run reports
    // the folder in use and leaves the mailbox as it was.
    const auto window = InstanceLock::TryAcquire(tmp.dir());
    ASSERT_TRUE(window);
    EXPECT_EQ(run(), kExitBusy);
    EXPECT_NE(err.str().find("in use"), std::string::npos) << err.str();
    EXPECT_EQ(server_->messageCount(), kMailbox.size());
}

TEST_F(RunOnceTest, AFirstRunCreatesTheDataFiles) {
    TempDir empty;
    // Even a run that fails on the default server first creates all five data files in the empty
    // folder.
    EXPECT_EQ(RunOnce(RunOnceOptions{empty.dir(), false}, out, err), kExitFailed);  // the placeholder server
    for (const char* name : {"stamp.lst", "sender.lst", "maillist.lst", "userinfo.cfg", "stmpinfo.cfg"}) {
        EXPECT_TRUE(std::filesystem::exists(empty.file(name))) << name;
    }
}

}  // namespace
}  // namespace kestrova
