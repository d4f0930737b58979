// Filter runs against a scripted server: what the run sends when the
// server refuses or fails in the middle of the deletions.
#include <gtest/gtest.h>

#include "filter/filter_run.h"
#include "tests/app/fixtures.h"
#include "tests/support/scripted_server.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::FixedClock;
using test::ScriptedServer;
using test::TempDir;

std::string Top(int number, const std::string& subject) {
    return "+OK\r\nFrom: x" + std::to_string(number) + "@junk.test\r\nSubject: " + subject + "\r\n\r\n.\r\n";
}

// Logs in, lists three messages and reads the header of message 3; the
// client asks for the headers from the last message to the first.
ScriptedServer& ThreeListed(ScriptedServer& server) {
    return server.Send("+OK ready\r\n")
        .Expect("USER joe\r\n")
        .Send("+OK\r\n")
        .Expect("PASS secret\r\n")
        .Send("+OK\r\n")
        .Expect("LIST\r\n")
        .Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n")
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

class FilterRunScripted : public ::testing::Test {
protected:
    void SetUp() override {
        state.stampList.assign({"STAMP1"});
        state.netLimits.timeout = milliseconds(2000);
        state.netLimits.answerTimeLimit = milliseconds(4000);
        state.deletedCount = 10;  // from earlier runs
    }

    // Runs once against the server; returns the error text ("" for none).
    std::string Run(ScriptedServer& server, int operation_mode = 0) {
        state.user =
            UserSettings{"joe", "secret", "127.0.0.1:" + std::to_string(server.Start()), 3, operation_mode, kSecurityNone};
        std::string error;
        try {
            ManualFilter(state);
        } catch (const ETcpIpError& e) {
            error = e.what();
        }
        server.Finish();
        return error;
    }

    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
};

TEST_F(FilterRunScripted, AllDeletionsConfirmed) {
    ScriptedServer server;
    ThreeMessages(server)
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Send("+OK bye\r\n");
    EXPECT_EQ(Run(server), "");
    EXPECT_EQ(state.deletedCount, 12);
    EXPECT_EQ(state.statusbar2, "3 email(s), 12 deleted.");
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
              (std::vector<std::string>{"*Reject* [x1@junk.test] [spam]", "*Accept* [x2@junk.test] [hi STAMP1]",
                                        "*Reject* [x3@junk.test] [spam]"}));
    EXPECT_EQ(OperationText(state.user.operationMode), "Read-only");
}

// After a refused DELE nothing more is sent: no DELE, and no QUIT, so the
// server deletes nothing of this session.
TEST_F(FilterRunScripted, RefusedDeleDropsTheSessionWithoutQuit) {
    ScriptedServer server;
    ThreeMessages(server)
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("-ERR message is locked\r\n");
    EXPECT_EQ(Run(server), "The mail server refused to delete message 3; no message was deleted");
    EXPECT_EQ(state.deletedCount, 10);
}

TEST_F(FilterRunScripted, ConnectionLostDuringTheDeletions) {
    ScriptedServer server;
    ThreeMessages(server).Expect("DELE 1\r\n").Close();
    EXPECT_EQ(Run(server),
              "The connection to the mail server was lost while deleting message 1; no message was deleted");
    EXPECT_EQ(state.deletedCount, 10);
}

TEST_F(FilterRunScripted, ConnectionDroppedBeforeTheQuitReply) {
    ScriptedServer server;
    ThreeMessages(server)
        .Expect("DELE 1\r\n")
        .Send("+OK\r\n")
        .Expect("DELE 3\r\n")
        .Send("+OK\r\n")
        .Expect("QUIT\r\n")
        .Close();
    // The server has most likely committed the DELEs it confirmed.
    EXPECT_EQ(Run(server),
              "The mail server did not confirm the deletions; some or all of the 2 messages may have been deleted");
    EXPECT_EQ(state.deletedCount, 12);
    EXPECT_EQ(state.statusbar2, "3 email(s), 12 deleted.");
    // The run's status texts were set before the close step failed.
    EXPECT_EQ(state.statusbar1, "Disconnected");
}

// A header that could not be read whole stops the run before any DELE.
TEST_F(FilterRunScripted, RefusedTopDeletesNothing) {
    ScriptedServer server;
    ThreeListed(server).Expect("TOP 2 1\r\n").Send("-ERR no such message\r\n");
    EXPECT_EQ(Run(server), "Couldn't read the header of message 2");
    EXPECT_EQ(state.deletedCount, 10);
    EXPECT_TRUE(state.MailHeadersList.empty());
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

}  // namespace
}  // namespace kestrova
