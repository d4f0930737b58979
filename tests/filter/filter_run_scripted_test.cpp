// SPDX-License-Identifier: GPL-3.0-or-later
// Filter runs against a scripted server: the exact session a run holds,
// copies before deletions, pipelining, the header cache, and what the run
// does when the server refuses or fails in the middle.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>

#include "app/state/filter_commands.h"
#include "filter/header_cache.h"
#include "filter/quarantine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scripted_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::FixedClock;
using test::ReadBytes;
using test::ScriptedServer;
using test::TempDir;
using Lines = std::vector<std::string>;

std::string Top(int number, const std::string& subject) {
    return "+OK\r\nFrom: x" + std::to_string(number) + "@junk.test\r\nSubject: " + subject + "\r\n\r\n.\r\n";
}

// The whole message as RETR sends it (dot-stuffed), and as the copy keeps it.
std::string Retr(int number, const std::string& subject = "spam") {
    return "+OK\r\nFrom: x" + std::to_string(number) + "@junk.test\r\nSubject: " + subject +
           "\r\n\r\nBuy.\r\n..hidden\r\n.\r\n";
}
std::string Kept(int number) {
    return "X-Kestrova-Reason: no stamp, sender or list matched\nFrom: x" + std::to_string(number) +
           "@junk.test\nSubject: spam\n\nBuy.\n.hidden\n";
}

// Logs in, lists three messages, learns the server has no capabilities and
// reads the header of message 3; headers are read from the last message.
ScriptedServer& ThreeListed(ScriptedServer& server) {
    return server.Pop3Login("joe", "secret", "1 100\r\n2 100\r\n3 100\r\n")
        .Expect("CAPA\r\n")
        .Send("-ERR no capabilities\r\n")
        .Expect("TOP 3 1\r\n")
        .Send(Top(3, "spam"));
}

// All three headers read: message 2 carries a stamp, 1 and 3 do not.
ScriptedServer& ThreeMessages(ScriptedServer& server) {
    return ThreeListed(server)
        .Expect("TOP 2 1\r\n")
        .Send(Top(2, "hi STAMP1"))
        .Expect("TOP 1 1\r\n")
        .Send(Top(1, "spam"));
}

ScriptedServer& CopiesOfOneAndThree(ScriptedServer& server) {
    return server.Expect("RETR 1\r\n").Send(Retr(1)).Expect("RETR 3\r\n").Send(Retr(3));
}

class FilterRunScripted : public ::testing::Test {
protected:
    void SetUp() override {
        state.stampList.assign({"STAMP1"});
        state.netLimits.timeout = milliseconds(2000);
        state.netLimits.answerTimeLimit = milliseconds(4000);
        state.deletedCount = 10;  // from earlier runs
    }

    // Runs once against the server; returns the error text ("" for none).
    std::string Run(ScriptedServer& server, int operation_mode = 0, bool keep_copies = false) {
        const UserSettings before = state.user;
        state.user = UserSettings{"joe", "secret", "127.0.0.1:" + std::to_string(server.Start()), 3, operation_mode,
                                  kSecurityNone};
        KeepCacheAcrossPorts(before);
        state.user.keepCopies = keep_copies;
        state.user.authservId = identity;
        std::string error;
        try {
            ManualFilter(state);
        } catch (const ETcpIpError& e) {
            error = e.what();
        }
        server.Finish();
        return error;
    }

    // Each scripted server listens on a port of its own, but the fixture's
    // runs stand for one mailbox: its cache passes to the new port.
    void KeepCacheAcrossPorts(const UserSettings& before) {
        HeaderCache old(CacheOwnerOf(before));
        if (old.Load(state.files.headerCache) != HeaderCache::LoadResult::Loaded) return;
        HeaderCache moved(CacheOwnerOf(state.user));
        for (const auto& item : old.entries()) ASSERT_TRUE(moved.Put(item.second));
        moved.Save(state.files.headerCache);
    }

    // The copies in quarantine/new, by content.
    Lines Copies() const {
        Lines copies;
        const std::string folder = tmp.file("quarantine/new");
        if (!std::filesystem::exists(folder)) return copies;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) copies.push_back(ReadBytes(entry.path()));
        std::sort(copies.begin(), copies.end());
        return copies;
    }

    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
    std::string identity;  // the provider's, for authenticated trust
};

TEST_F(FilterRunScripted, AllDeletionsConfirmed) {
    ScriptedServer server;
    CopiesOfOneAndThree(ThreeMessages(server))
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK bye\r\n");
    EXPECT_EQ(Run(server), "");
    EXPECT_EQ(state.deletedCount, 12);
    EXPECT_EQ(state.statusbar2, "3 email(s), 12 deleted.");
    EXPECT_EQ(state.MailHeadersList.noteAt(0), "no stamp, sender or list matched");
}

// Each rejected message is read whole before any DELE, also without copies; the copy holds the
// reason and the message as the server holds it, dot-unstuffed, LF ended.
TEST_F(FilterRunScripted, CopiesAreKeptBeforeTheDeletions) {
    ScriptedServer server;
    CopiesOfOneAndThree(ThreeMessages(server))
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK bye\r\n");
    EXPECT_EQ(Run(server, 0, true), "");
    EXPECT_EQ(state.deletedCount, 12);
    EXPECT_EQ(Copies(), (Lines{Kept(1), Kept(3)}));
    const auto mode = std::filesystem::status(tmp.file("quarantine")).permissions();
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

// Only mode 0 deletes: a mode that is neither 0 nor 1 (a radio group left
// without a choice gives -1) lists like Read-only, which is what it shows.
TEST_F(FilterRunScripted, NoModeButNormalDeletes) {
    ScriptedServer server;
    ThreeMessages(server).Expect("QUIT\r\n").Send("+OK bye\r\n");
    state.MailHeadersList.add("from an earlier run");
    EXPECT_EQ(Run(server, -1), "");
    EXPECT_EQ(state.deletedCount, 10);
    EXPECT_EQ(state.MailHeadersList.entries(),
              (Lines{"*Reject* [x1@junk.test] [spam]", "*Accept* [x2@junk.test] [hi STAMP1]",
                     "*Reject* [x3@junk.test] [spam]"}));
    EXPECT_EQ(state.MailHeadersList.noteAt(1), "stamp STAMP1");
    EXPECT_EQ(OperationText(state.user.operationMode), "Read-only");
}

// After a refused DELE nothing more is sent: no DELE, and no QUIT, so the
// server deletes nothing of this session, and its copies go again.
TEST_F(FilterRunScripted, RefusedDeleDropsTheSessionWithoutQuit) {
    ScriptedServer server;
    CopiesOfOneAndThree(ThreeMessages(server))
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("-ERR message is locked\r\n");
    EXPECT_EQ(Run(server, 0, true), "The mail server refused to delete message 3; no message was deleted");
    EXPECT_EQ(state.deletedCount, 10);
    EXPECT_EQ(Copies(), Lines{});
}

TEST_F(FilterRunScripted, ConnectionLostDuringTheDeletions) {
    ScriptedServer server;
    CopiesOfOneAndThree(ThreeMessages(server)).Expect("DELE 1\r\n").Close();
    EXPECT_EQ(Run(server), "The session with the mail server was ended while deleting message 1 (The server closed "
                           "the connection); no message was deleted");
    EXPECT_EQ(state.deletedCount, 10);
}

// An answer nobody asked for after the last DELE: the text names it, not a loss.
TEST_F(FilterRunScripted, ExtraDataAfterTheDeletionsIsNamed) {
    ScriptedServer server;
    CopiesOfOneAndThree(ThreeMessages(server))
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n+OK\r\n");
    EXPECT_EQ(Run(server), "The session with the mail server was ended while deleting message 3 (Unexpected data "
                           "from the server after DELE 3); no message was deleted");
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
}

// The server has most likely committed the DELEs it confirmed: the copies
// stay and the count says so.
TEST_F(FilterRunScripted, ConnectionDroppedBeforeTheQuitReply) {
    ScriptedServer server;
    CopiesOfOneAndThree(ThreeMessages(server))
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Close();
    EXPECT_EQ(Run(server, 0, true),
              "The mail server did not confirm the deletions; some or all of the 2 messages may have been deleted");
    EXPECT_EQ(state.deletedCount, 12);
    EXPECT_EQ(state.statusbar2, "3 email(s), 12 deleted.");
    EXPECT_EQ(Copies().size(), 2u);
    // The run's status texts were set before the close step failed.
    EXPECT_EQ(state.statusbar1, "Disconnected");
}

// A refused header leaves that message unjudged and on the server; the run
// goes on with the others.
TEST_F(FilterRunScripted, RefusedTopLeavesThatMessageAndJudgesTheRest) {
    ScriptedServer server;
    ThreeListed(server)
        .Expect("TOP 2 1\r\n")
        .Send("-ERR no such message\r\n")
        .Expect("TOP 1 1\r\n")
        .Send(Top(1, "spam"));
    CopiesOfOneAndThree(server)
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK bye\r\n");
    EXPECT_EQ(Run(server), "");
    EXPECT_EQ(state.deletedCount, 12);
    ASSERT_EQ(state.MailHeadersList.size(), 3u);
    EXPECT_EQ(state.MailHeadersList.at(1), "*Not judged* [] [2]");
    EXPECT_NE(state.MailHeadersList.noteAt(1).find("no such message"), std::string::npos);
}

// A message is deleted only for the header it was judged by: a TOP answer
// without a header is not judged, and a whole message that opens with
// another header than the judged one leaves every message on the server.
TEST_F(FilterRunScripted, OnlyTheJudgedMessageIsDeleted) {
    const std::string trusted = "+OK\r\nFrom: x1@junk.test\r\nSubject: hi STAMP1\r\n\r\nBuy.\r\n.\r\n";
    struct Row {
        const char* name;
        std::function<void(ScriptedServer&)> script;  // after the login
        Lines shown;
        const char* error;  // the start of it
    };
    const std::vector<Row> rows = {
        {"TOP without a header",
         [](ScriptedServer& s) {
             s.Expect("CAPA\r\n").Send("-ERR\r\n").Expect("TOP 3 1\r\n").Send(Top(3, "spam"));
             s.Expect("TOP 2 1\r\n").Send(Top(2, "hi STAMP1")).Expect("TOP 1 1\r\n").Send("+OK\r\n.\r\n");
             s.Expect("RETR 3\r\n").Send(Retr(3)).Expect("DELE 3\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send(
                 "+OK\r\n");
         },
         {"*Not judged* [] [1]", "*Reject* [x3@junk.test] [spam]"}, ""},
        {"TOP with a blank line and the body",
         [](ScriptedServer& s) {
             s.Expect("CAPA\r\n").Send("-ERR\r\n").Expect("TOP 3 1\r\n").Send(Top(3, "spam"));
             s.Expect("TOP 2 1\r\n").Send(Top(2, "hi STAMP1")).Expect("TOP 1 1\r\n").Send(
                 "+OK\r\n\r\nFrom: x1@junk.test\r\n.\r\n");
             s.Expect("RETR 3\r\n").Send(Retr(3)).Expect("DELE 3\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send(
                 "+OK\r\n");
         },
         {"*Not judged* [] [1]", "*Reject* [x3@junk.test] [spam]"}, ""},
        {"RETR with another header than TOP",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n").Send("-ERR\r\n").Expect("TOP 3 1\r\n").Send(Top(3, "spam"));
             s.Expect("TOP 2 1\r\n").Send(Top(2, "hi STAMP1")).Expect("TOP 1 1\r\n").Send(Top(1, "spam"));
             s.Expect("RETR 1\r\n").Send(trusted);
         },
         {"*Not judged* [x1@junk.test] [spam]", "*Kept* [x3@junk.test] [spam]"},
         "The mail server sent message 1 with another header than the one judged; no message was deleted"},
        {"pipelined TOPs answered in mailbox order",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n")
                 .Send("+OK\r\nPIPELINING\r\n.\r\n")
                 .Expect("TOP 3 1\r\nTOP 2 1\r\nTOP 1 1\r\n")
                 .Send(Top(1, "hi STAMP1") + Top(2, "spam") + Top(3, "spam"))
                 .Expect("RETR 1\r\n")
                 .Send(trusted);
         },
         {"*Not judged* [x3@junk.test] [spam]", "*Kept* [x2@junk.test] [spam]"},
         "The mail server sent message 1 with another header than the one judged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state.MailHeadersList.clear();
        state.deletedCount = 0;
        ScriptedServer server;
        server.Pop3Login("joe", "secret", "1 100\r\n2 100\r\n3 100\r\n");
        row.script(server);
        const std::string error = Run(server);
        EXPECT_TRUE(error.starts_with(row.error)) << error;
        EXPECT_EQ(state.MailHeadersList.entries(), row.shown);
        EXPECT_EQ(state.deletedCount, row.shown.back().starts_with("*Reject*") ? 1 : 0);
    }
}

// No copy, no DELE: a copy that cannot be made keeps its message on the
// server; one that leaves the session in doubt keeps every message there.
TEST_F(FilterRunScripted, NoCopyNoDele) {
    struct Row {
        const char* name;
        std::function<void(ScriptedServer&)> retr1;  // what the server does with RETR 1
        bool sessionGoesOn;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"refused", [](ScriptedServer& s) { s.Send("-ERR locked\r\n"); }, true,
         "Message 1 was not deleted: the mail server refused to send it (-ERR locked)"},
        {"cut short", [](ScriptedServer& s) { s.Send("+OK\r\nFrom: x1@junk.test\r\n").Close(); }, false,
         "Couldn't read message 1"},
        {"far larger than listed",
         [](ScriptedServer& s) { s.Send("+OK\r\n" + std::string(1200 * 1024, 'x') + "\r\n.\r\n"); }, true,
         "Message 1 was not deleted: it is larger than listed"},
        {"a body line over 1 MiB",
         [](ScriptedServer& s) {
             s.Send("+OK\r\nFrom: x1@junk.test\r\nSubject: spam\r\n\r\n" + std::string(1024 * 1024 + 1, 'x') +
                    "\r\n.\r\n");
         },
         true, "Message 1 was not deleted: it is larger than listed or holds a line longer than 1 MiB"},
        {"without end", [](ScriptedServer& s) { s.Send("+OK\r\n").Flood(std::string(1000, 'x') + "\r\n", milliseconds(4000)); },
         false, "Couldn't read message 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        AppState run{DataFiles::In(dir.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
        run.stampList.assign({"STAMP1"});
        run.netLimits = state.netLimits;
        run.netLimits.answerTimeLimit = milliseconds(1000);  // ends the answer without end
        ScriptedServer server;
        ThreeMessages(server).Expect("RETR 1\r\n");
        row.retr1(server);
        if (row.sessionGoesOn) {
            server.Expect("RETR 3\r\n").Send(Retr(3)).Expect("DELE 3\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send(
                "+OK\r\n");
        }
        run.user = UserSettings{"joe", "secret", "127.0.0.1:" + std::to_string(server.Start()), 3, 0, kSecurityNone};
        std::string error;
        try {
            ManualFilter(run);
        } catch (const ETcpIpError& e) {
            error = e.what();
        }
        server.Finish();
        EXPECT_TRUE(error.starts_with(row.error)) << error;
        EXPECT_EQ(server.Received().find("DELE 1"), std::string::npos);
        EXPECT_EQ(run.deletedCount, row.sessionGoesOn ? 1 : 0);
        EXPECT_EQ(server.Received().find("QUIT") != std::string::npos, row.sessionGoesOn);
        const std::string folder = dir.file("quarantine/new");
        const auto kept = std::distance(std::filesystem::directory_iterator(folder), {});
        EXPECT_EQ(kept, row.sessionGoesOn ? 1 : 0);
    }
}

// A folder that cannot hold the copies: nothing is deleted, and the run says why.
TEST_F(FilterRunScripted, UnwritableCopyFolderDeletesNothing) {
    test::WriteBytes(tmp.file("quarantine"), "in the way");
    ScriptedServer server;
    ThreeMessages(server).Expect("QUIT\r\n").Send("+OK bye\r\n");
    const std::string error = Run(server, 0, true);
    EXPECT_TRUE(error.starts_with("Message 1 was not deleted: ")) << error;
    EXPECT_NE(error.find("Message 3 was not deleted: "), std::string::npos) << error;
    EXPECT_EQ(state.deletedCount, 10);
}

// With PIPELINING the headers and the deletions go out in batches; the
// answers are read in order and the result is the one of a sequential run.
TEST_F(FilterRunScripted, PipelinedRun) {
    ScriptedServer server;
    server.Pop3Login("joe", "secret", "1 100\r\n2 100\r\n3 100\r\n")
        .Expect("CAPA\r\n")
        .Send("+OK\r\nPIPELINING\r\nTOP\r\n.\r\n")
        .Expect("TOP 3 1\r\nTOP 2 1\r\nTOP 1 1\r\n")
        .Send(Top(3, "spam") + Top(2, "hi STAMP1") + Top(1, "spam"));
    CopiesOfOneAndThree(server)
        .Expect("DELE 1\r\nDELE 3\r\n")
        .Send("+OK\r\n+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK bye\r\n");
    EXPECT_EQ(Run(server), "");
    EXPECT_EQ(state.deletedCount, 12);
    EXPECT_TRUE(TakeSnapshot(state).usePipelining);
}

// One answer too many in a pipelined batch: every later answer would belong
// to another command, and the last is left over. Nothing is deleted, and the
// next run goes one at a time, in this process or a headless one that reads
// the files afresh, until the server or the user changes.
TEST_F(FilterRunScripted, AnExtraAnswerInABatchDeletesNothing) {
    ScriptedServer server;
    server.Pop3Login("joe", "secret", "1 100\r\n2 100\r\n3 100\r\n")
        .Expect("CAPA\r\n")
        .Send("+OK\r\nPIPELINING\r\n.\r\n")
        .Expect("TOP 3 1\r\nTOP 2 1\r\nTOP 1 1\r\n")
        .Send(Top(3, "spam") + Top(3, "spam") + Top(2, "hi STAMP1") + Top(1, "spam"));
    EXPECT_NE(Run(server), "");
    EXPECT_EQ(server.Received().find("DELE"), std::string::npos);
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(state.deletedCount, 10);
    EXPECT_FALSE(TakeSnapshot(state).usePipelining);

    SaveUserSettings(state.files.userInfo, state.user);
    AppState fresh{DataFiles::In(tmp.dir())};
    LoadDataFiles(fresh);
    ASSERT_EQ(fresh.user.popServer, state.user.popServer);
    EXPECT_FALSE(TakeSnapshot(fresh).usePipelining);
    fresh.user.userId = "ann";
    EXPECT_TRUE(TakeSnapshot(fresh).usePipelining);
    fresh.user = state.user;
    fresh.user.popServer = "127.0.0.1:1";
    EXPECT_TRUE(TakeSnapshot(fresh).usePipelining);
}

// The header cache: what a run read is judged again on the next without a
// TOP, against the lists of that run; a UIDL seen with another size is read
// anew; a rejection resting on the cache is read afresh before its DELE.
// Nothing is authorised with all three lists empty: Normal mode would
// delete the whole mailbox, so the run only shows its verdicts and says why.
TEST_F(FilterRunScripted, NormalModeWithEmptyListsRunsAsReadOnly) {
    state.stampList.clear();
    ScriptedServer server;
    ThreeMessages(server).Expect("QUIT\r\n").Send("+OK\r\n");
    EXPECT_EQ(Run(server, 0), "");
    EXPECT_EQ(state.deletedCount, 10);
    EXPECT_EQ(state.MailHeadersList.size(), 3u);
    EXPECT_EQ(state.statusbar1, kNoListsStatus);
    // The session was in clear: the hint says so after the reason.
    EXPECT_EQ(state.statusDetail.text, kNoListsReason + std::string("\n\n") + kUnencryptedWarning);
    ASSERT_TRUE(state.lastReadOnlyRun);
    EXPECT_EQ(state.lastReadOnlyRun->rejected, 3u);
    EXPECT_EQ(state.lastReadOnlyRun->messages, 3u);

    // One entry in any list is enough for Normal mode to delete.
    state.mailinglist.assign({"nothing-matches@lists.test"});
    ScriptedServer normal;
    ThreeMessages(normal)
        .Expect("RETR 1\r\n")
        .Send(Retr(1))
        .Expect("RETR 2\r\n")
        .Send(Retr(2, "hi STAMP1"))
        .Expect("RETR 3\r\n")
        .Send(Retr(3))
        .Expect("DELE 1\r\n").Send("+OK\r\n").Expect("DELE 2\r\n").Send("+OK\r\n")
        .Expect("DELE 3\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send("+OK\r\n");
    EXPECT_EQ(Run(normal, 0), "");
    EXPECT_EQ(state.deletedCount, 13);
    EXPECT_NE(state.statusbar1, kNoListsStatus);
}

// A pin that is no SHA-256 fingerprint never means "trust the system": the
// run ends before it connects (port 1 would refuse, with another text).
TEST_F(FilterRunScripted, APinThatIsNoFingerprintStopsTheRunBeforeConnecting) {
    for (const std::string& pin : {std::string(63, 'a'), std::string(40, 'b')}) {
        state.user = UserSettings{"joe", "secret", "127.0.0.1:1", 3, 0, kSecurityTls, pin};
        std::string error;
        try {
            ManualFilter(state);
        } catch (const ETcpIpError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find("certificate fingerprint in User Information"), std::string::npos) << error;
        EXPECT_NE(error.find(pin), std::string::npos) << error;
        EXPECT_EQ(state.statusbar1, "Status...");
    }
}

// A server that cannot be reached says where the run knocked and what the
// system answered, not a bare "Not Connected".
TEST_F(FilterRunScripted, AnUnreachableServerIsNamedWithTheSystemsWords) {
    // Bound but not listening: a connect there is refused at once.
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(closed, -1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    state.user = UserSettings{"joe", "secret", "127.0.0.1:" + port, 3, 0, kSecurityNone};
    EXPECT_NO_THROW(ManualFilter(state));
    close(closed);
    EXPECT_EQ(state.statusbar1, "Not Connected");
    EXPECT_EQ(state.statusDetail.status, "Not Connected");
    const std::string& why = state.statusDetail.text;
    EXPECT_NE(why.find("127.0.0.1"), std::string::npos) << why;
    EXPECT_NE(why.find(port), std::string::npos) << why;
    EXPECT_NE(why.find("Connection refused"), std::string::npos) << why;
}

TEST_F(FilterRunScripted, HeaderCacheByUidl) {
    const auto session = [](ScriptedServer& server, const std::string& listing, const std::string& uidls) {
        return std::ref(server.Pop3Login("joe", "secret", listing)
                            .Expect("CAPA\r\n")
                            .Send("+OK\r\nUIDL\r\n.\r\n")
                            .Expect("UIDL\r\n")
                            .Send("+OK\r\n" + uidls + ".\r\n"));
    };
    {  // first run, Read-only: every header read
        ScriptedServer server;
        session(server, "1 100\r\n2 100\r\n", "1 aaa\r\n2 bbb\r\n")
            .get()
            .Expect("TOP 2 1\r\n")
            .Send(Top(2, "hi STAMP1"))
            .Expect("TOP 1 1\r\n")
            .Send(Top(1, "spam"))
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        EXPECT_EQ(Run(server, 1), "");
    }
    {  // unchanged mailbox: no TOP at all, same verdicts
        ScriptedServer server;
        session(server, "1 100\r\n2 100\r\n", "1 aaa\r\n2 bbb\r\n").get().Expect("QUIT\r\n").Send("+OK\r\n");
        EXPECT_EQ(Run(server, 1), "");
        EXPECT_EQ(state.MailHeadersList.entries(),
                  (Lines{"*Reject* [x1@junk.test] [spam]", "*Accept* [x2@junk.test] [hi STAMP1]"}));
    }
    {  // a new message, and bbb with another size, are read; aaa is not
        ScriptedServer server;
        session(server, "1 100\r\n2 120\r\n3 100\r\n", "1 aaa\r\n2 bbb\r\n3 ccc\r\n")
            .get()
            .Expect("TOP 3 1\r\n")
            .Send(Top(3, "hi STAMP1"))
            .Expect("TOP 2 1\r\n")
            .Send(Top(2, "other"))
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        EXPECT_EQ(Run(server, 1), "");
        EXPECT_EQ(state.MailHeadersList.at(1), "*Reject* [x2@junk.test] [other]");
    }
    {  // Normal mode with another stamp: aaa and ccc are rejected by their
       // cached headers, read afresh, and only then deleted
        state.stampList.assign({"STAMP2"});
        ScriptedServer server;
        session(server, "1 100\r\n2 120\r\n3 100\r\n", "1 aaa\r\n2 bbb\r\n3 ccc\r\n")
            .get()
            .Expect("TOP 3 1\r\n")
            .Send(Top(3, "hi"))
            .Expect("TOP 2 1\r\n")
            .Send(Top(2, "other"))
            .Expect("TOP 1 1\r\n")
            .Send(Top(1, "spam"))
            .Expect("RETR 1\r\n")
            .Send(Retr(1))
            .Expect("RETR 2\r\n")
            .Send(Retr(2, "other"))
            .Expect("RETR 3\r\n")
            .Send(Retr(3, "hi"))
            .Expect("DELE 1\r\n")
            .Send("+OK\r\n")
            .Expect("DELE 2\r\n")
            .Send("+OK\r\n")
            .Expect("DELE 3\r\n")
            .Send("+OK\r\n")
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        EXPECT_EQ(Run(server, 0), "");
        EXPECT_EQ(state.deletedCount, 13);
    }
    {  // a UIDL the server gave again to another message: the fresh header
       // accepts it, so it stays, and Normal mode shows no line for it
        state.stampList.assign({"STAMP1"});
        ScriptedServer reading;
        session(reading, "1 100\r\n", "1 aaa\r\n")
            .get()
            .Expect("TOP 1 1\r\n")
            .Send(Top(1, "spam"))
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        EXPECT_EQ(Run(reading, 1), "");
        state.MailHeadersList.clear();
        ScriptedServer server;
        session(server, "1 100\r\n", "1 aaa\r\n")
            .get()
            .Expect("TOP 1 1\r\n")
            .Send(Top(1, "hi STAMP1"))
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        EXPECT_EQ(Run(server, 0), "");
        EXPECT_EQ(state.deletedCount, 13);
        EXPECT_EQ(state.MailHeadersList.entries(), Lines{});
    }
    // A damaged cache file is never trusted in part: all is read again.
    test::WriteBytes(tmp.file("headers.cache"), "garbage\n");
    ScriptedServer server;
    session(server, "1 100\r\n", "1 aaa\r\n")
        .get()
        .Expect("TOP 1 1\r\n")
        .Send(Top(1, "spam"))
        .Expect("QUIT\r\n")
        .Send("+OK\r\n");
    EXPECT_EQ(Run(server, 1), "");
}

// With authenticated trust on, the run judges a trusted sender by the
// provider's field, and a later run judges it the same from the cache.
TEST_F(FilterRunScripted, AuthenticatedTrustHoldsAcrossTheCache) {
    state.stampList.clear();
    state.senderlist.assign({"alice@example.com"});
    const auto top = [](const std::string& result) {
        return "+OK\r\nAuthentication-Results: mx.test; dmarc=" + result +
               " header.from=example.com\r\nFrom: Alice <alice@example.com>\r\nSubject: " + result +
               "\r\n\r\n.\r\n";
    };
    const auto session = [](ScriptedServer& server) {
        return std::ref(server.Pop3Login("joe", "secret", "1 100\r\n2 100\r\n")
                            .Expect("CAPA\r\n")
                            .Send("+OK\r\nUIDL\r\n.\r\n")
                            .Expect("UIDL\r\n")
                            .Send("+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n"));
    };
    const Lines lines = {"*Accept* [Alice <alice@example.com>] [pass]", "*Reject* [Alice <alice@example.com>] [fail]"};
    const Lines reasons = {"sender alice@example.com: dmarc=pass",
                           "sender alice@example.com not authenticated: dmarc=fail"};
    identity = "mx.test";
    {
        ScriptedServer server;
        session(server)
            .get()
            .Expect("TOP 2 1\r\n")
            .Send(top("fail"))
            .Expect("TOP 1 1\r\n")
            .Send(top("pass"))
            .Expect("QUIT\r\n")
            .Send("+OK\r\n");
        EXPECT_EQ(Run(server, 1), "");
    }
    ScriptedServer cached;
    session(cached).get().Expect("QUIT\r\n").Send("+OK\r\n");
    EXPECT_EQ(Run(cached, 1), "");
    EXPECT_EQ(state.MailHeadersList.entries(), lines);
    EXPECT_EQ((Lines{state.MailHeadersList.noteAt(0), state.MailHeadersList.noteAt(1)}), reasons);

    // Off, the plain test lets both through, as it always did.
    identity.clear();
    ScriptedServer off;
    session(off).get().Expect("QUIT\r\n").Send("+OK\r\n");
    EXPECT_EQ(Run(off, 1), "");
    EXPECT_EQ(state.MailHeadersList.noteAt(1), "sender alice@example.com");
}

// A server that stops reading while it answers a pipelined batch: the
// commands pile up until the run can send no more. The run ends by its
// time-out and deletes nothing.
TEST_F(FilterRunScripted, AServerThatStopsReadingCannotHoldThePipelinedRun) {
    constexpr int kMessages = 150000;  // far more commands than the socket buffers hold
    std::string listing;
    for (int i = 1; i <= kMessages; ++i) listing += std::to_string(i) + " 100\r\n";
    ScriptedServer server;
    server.Pop3Login("joe", "secret", listing)
        .Expect("CAPA\r\n")
        .Send("+OK\r\nPIPELINING\r\n.\r\n")
        .Expect("TOP " + std::to_string(kMessages) + " 1\r\n")
        .StopReading()
        .Flood("+OK\r\n.\r\n", milliseconds(20000));
    state.netLimits.timeout = milliseconds(300);
    const std::string error = Run(server);
    EXPECT_NE(error.find("Timed out after 300 ms sending"), std::string::npos) << error;
    EXPECT_EQ(server.Received().find("DELE"), std::string::npos);
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(state.deletedCount, 10);
}

// An answer cut off or never sent in the middle of the session: the run
// ends without QUIT, so nothing of it is deleted, and it does not wait
// longer than its time-out.
TEST_F(FilterRunScripted, ACutOrMissingAnswerDeletesNothing) {
    const std::string pipelining = "+OK\r\nPIPELINING\r\n.\r\n";
    const std::string topBatch = "TOP 3 1\r\nTOP 2 1\r\nTOP 1 1\r\n";
    struct Row {
        const char* name;
        std::function<void(ScriptedServer&)> script;  // after the login
        bool pipelined;
    };
    const std::vector<Row> rows = {
        {"cut in a header batch",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n").Send(pipelining).Expect(topBatch).Send(Top(3, "spam") + "+OK\r\nFrom: x2@ju").Close();
         },
         true},
        {"missing in a header batch",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n").Send(pipelining).Expect(topBatch).Send(Top(3, "spam") + Top(2, "hi STAMP1")).Stall(
                 milliseconds(10000));
         },
         true},
        {"missing, one at a time",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n")
                 .Send("-ERR\r\n")
                 .Expect("TOP 3 1\r\n")
                 .Send(Top(3, "spam"))
                 .Expect("TOP 2 1\r\n")
                 .Stall(milliseconds(10000));
         },
         false},
        {"cut in a deletion batch",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n")
                 .Send(pipelining)
                 .Expect(topBatch)
                 .Send(Top(3, "spam") + Top(2, "hi STAMP1") + Top(1, "spam"))
                 .Expect("RETR 1\r\n")
                 .Send(Retr(1))
                 .Expect("RETR 3\r\n")
                 .Send(Retr(3))
                 .Expect("DELE 1\r\nDELE 3\r\n")
                 .Send("+OK\r\n+O")
                 .Close();
         },
         true},
        {"missing in a deletion batch",
         [&](ScriptedServer& s) {
             s.Expect("CAPA\r\n")
                 .Send(pipelining)
                 .Expect(topBatch)
                 .Send(Top(3, "spam") + Top(2, "hi STAMP1") + Top(1, "spam"))
                 .Expect("RETR 1\r\n")
                 .Send(Retr(1))
                 .Expect("RETR 3\r\n")
                 .Send(Retr(3))
                 .Expect("DELE 1\r\nDELE 3\r\n")
                 .Send("+OK\r\n")
                 .Stall(milliseconds(10000));
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        AppState run{DataFiles::In(dir.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
        run.stampList.assign({"STAMP1"});
        run.netLimits.timeout = milliseconds(300);
        run.netLimits.answerTimeLimit = milliseconds(1000);
        ScriptedServer server;
        server.Pop3Login("joe", "secret", "1 100\r\n2 100\r\n3 100\r\n");
        row.script(server);
        run.user = UserSettings{"joe", "secret", "127.0.0.1:" + std::to_string(server.Start()), 3, 0, kSecurityNone};
        run.user.keepCopies = false;
        std::string error;
        try {
            ManualFilter(run);
        } catch (const ETcpIpError& e) {
            error = e.what();
        }
        server.Finish();
        EXPECT_NE(error, "");
        EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
        EXPECT_EQ(run.deletedCount, 0);
        EXPECT_EQ(TakeSnapshot(run).usePipelining, !row.pipelined);
    }
}

// Stop while the server stalls: the run ends at once, drops the session
// without QUIT, and removes the copies it made for deletions that never
// happened.
TEST_F(FilterRunScripted, StopEndsAStalledRunWithNothingDeleted) {
    struct Row {
        const char* name;
        std::function<void(ScriptedServer&)> script;  // after the headers
        bool keepCopies;
    };
    const std::vector<Row> rows = {
        {"stalled header", [](ScriptedServer&) {}, false},
        {"stalled deletion",
         [](ScriptedServer& s) { CopiesOfOneAndThree(s).Expect("DELE 1\r\n").Send("+OK\r\n").Expect("DELE 3\r\n"); },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        AppState run{DataFiles::In(dir.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
        run.stampList.assign({"STAMP1"});
        run.netLimits.timeout = std::chrono::seconds(30);
        ScriptedServer server;
        if (row.keepCopies) {
            ThreeMessages(server);
        } else {
            ThreeListed(server).Expect("TOP 2 1\r\n");
        }
        row.script(server);
        server.Stall(milliseconds(30000));
        run.user = UserSettings{"joe", "secret", "127.0.0.1:" + std::to_string(server.Start()), 3, 0, kSecurityNone};
        run.user.keepCopies = row.keepCopies;

        RunControl control;
        std::chrono::steady_clock::time_point stopped;
        std::thread stopper([&] {
            std::this_thread::sleep_for(milliseconds(300));
            stopped = std::chrono::steady_clock::now();
            control.stop->Trigger();
        });
        const RunResult result = RunFilter(TakeSnapshot(run), control);
        const auto ended = std::chrono::steady_clock::now();
        stopper.join();
        server.Finish();
        EXPECT_LT(ended - stopped, std::chrono::seconds(2));  // milliseconds in fact; room for a loaded machine
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(result.deleted, 0);
        EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
        ApplyRunResult(run, result);
        EXPECT_EQ(run.statusbar1, "Filtering stopped; nothing was deleted");
        EXPECT_EQ(run.deletedCount, 0);
        const std::string folder = dir.file("quarantine/new");
        EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
    }
}

TEST(AutoFilter, StartRestartsTheCountdownOnlyForANewInterval) {
    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir())};
    state.user.timerSetting = 3;
    TimerDecision decision = StartAutoFilter(state);
    EXPECT_TRUE(decision.enable);
    EXPECT_EQ(decision.intervalMs, 600000);
    EXPECT_TRUE(decision.restartCountdown);
    EXPECT_EQ(state.statusbar1, "Auto-Filter Started...");

    EXPECT_FALSE(StartAutoFilter(state).restartCountdown);  // unchanged setting
    state.user.timerSetting = 0;
    decision = StartAutoFilter(state);
    EXPECT_EQ(decision.intervalMs, 60000);
    EXPECT_TRUE(decision.restartCountdown);

    decision = StopAutoFilter(state);
    EXPECT_FALSE(decision.enable);
    EXPECT_FALSE(state.autoFilter.enabled);
    EXPECT_EQ(state.statusbar1, "Auto-Filter Stopped...");
    EXPECT_TRUE(StartAutoFilter(state).restartCountdown);  // was stopped
}

// The whole-run bound grows with the count the server lists, up to a cap.
TEST(RunTimeGrowthTest, GrowsWithTheMessagesUpToTheCap) {
    using std::chrono::milliseconds;
    const NetLimits limits;  // 50 ms a message, 50 minutes at most
    const std::pair<std::size_t, milliseconds> cases[] = {
        {0, milliseconds(0)},
        {1, milliseconds(50)},
        {20'000, milliseconds(1'000'000)},
        {60'000, milliseconds(3'000'000)},
        {1'000'000, milliseconds(3'000'000)},
        {std::numeric_limits<std::size_t>::max(), milliseconds(3'000'000)},
    };
    for (const auto& [messages, growth] : cases) EXPECT_EQ(RunTimeGrowth(limits, messages), growth) << messages;
    NetLimits none;
    none.runTimePerMessage = milliseconds(0);
    EXPECT_EQ(RunTimeGrowth(none, 1'000'000), milliseconds(0));
}

// The header cache is written once the session has ended: a stop while the
// QUIT waits for its answer never finds the run busy with the disk.
TEST_F(FilterRunScripted, TheHeaderCacheIsWrittenAfterTheQuit) {
    ScriptedServer server;
    server.Pop3Login("joe", "secret", "1 100\r\n")
        .Expect("CAPA\r\n")
        .Send("+OK\r\nUIDL\r\n.\r\n")
        .Expect("UIDL\r\n")
        .Send("+OK\r\n1 aaa\r\n.\r\n")
        .Expect("TOP 1 1\r\n")
        .Send(Top(1, "hi STAMP1"))
        .Expect("QUIT\r\n")
        .Stall(milliseconds(300))
        .Send("+OK bye\r\n");
    const std::string cache = tmp.file("headers.cache");
    bool written_before_answer = true;
    std::thread watcher([&] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.Received().find("QUIT") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        written_before_answer = std::filesystem::exists(cache);
    });
    EXPECT_EQ(Run(server), "");
    watcher.join();
    EXPECT_FALSE(written_before_answer);
    EXPECT_TRUE(std::filesystem::exists(cache));
}

}  // namespace
}  // namespace kestrova
