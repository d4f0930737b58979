// Whole filter runs against a real Dovecot POP3 server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/text_file.h"
#include "filter/filter_run.h"
#include "tests/app/fixtures.h"
#include "tests/support/dovecot_server.h"

namespace kestrova {
namespace {

using test::DovecotServer;
using test::FixedClock;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Lines = std::vector<std::string>;

std::string Mail(const std::string& headers) { return headers + "\nBody.\n"; }

// Two messages to keep (stamp in the subject, trusted Reply-To, trusted Cc)
// among two to reject, in this mailbox order.
const Lines kMixedMailbox{
    Mail("From: Spammer <SPAM@junk.test>\nTo: me@home.test\nSubject: Buy now"),
    Mail("From: Stranger <x@nowhere.test>\nTo: me@home.test\nSubject: Re: KQ7ZP2MA 07/30/2026 lunch"),
    Mail("From: Helper <help@desk.test>\nReply-To: Boss@Corp.test\nTo: me@home.test\nSubject: Report"),
    Mail("From: Other <o@else.test>\nTo: me@home.test\nCc: Team-News@Lists.test\nSubject: Digest"),
    Mail("From: Stranger <x@nowhere.test>\nTo: me@home.test\nSubject: KQ7ZP2MA without its date"),
};

class FilterRunDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->clearMailbox();
        state.user = UserSettings{server_->user(), server_->password(), server_->address(), 3, 0, kSecurityNone};
        state.netLimits.timeout = std::chrono::seconds(10);
        state.stampList.assign({"KQ7ZP2MA 07/30/2026"});
        state.senderlist.assign({"boss@corp.test"});
        state.mailinglist.assign({"team-news@lists.test"});
    }

    static std::unique_ptr<DovecotServer> server_;
    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
};

std::unique_ptr<DovecotServer> FilterRunDovecot::server_;

TEST_F(FilterRunDovecot, NormalModeDeletesExactlyTheRejectedMessages) {
    server_->addMessages(kMixedMailbox);
    ManualFilter(state);
    EXPECT_EQ(server_->messageSubjects(), (Lines{"Re: KQ7ZP2MA 07/30/2026 lunch", "Report", "Digest"}));
    EXPECT_EQ(state.MailHeadersList.entries(),
              (Lines{"*Reject* [Spammer <SPAM@junk.test>] [Buy now]",
                     "*Reject* [Stranger <x@nowhere.test>] [KQ7ZP2MA without its date]"}));
    EXPECT_EQ(state.deletedCount, 2);
    EXPECT_EQ(state.statusbar1, "Disconnected");
    EXPECT_EQ(state.statusbar2, "5 email(s), 2 deleted.");
    EXPECT_EQ(state.lastfilteredtime, "Last Filtered at 12:34:56");

    // The counter adds up over runs; the message count is this run's.
    server_->addMessage(Mail("From: a@junk.test\nSubject: more"));
    state.autoFilter.enabled = true;
    ManualFilter(state);
    EXPECT_EQ(server_->messageCount(), 3u);
    EXPECT_EQ(state.deletedCount, 3);
    EXPECT_EQ(state.statusbar2, "4 email(s), 3 deleted.");
    EXPECT_EQ(state.statusbar1, "Finished Filtering... Waiting...");
    EXPECT_EQ(state.MailHeadersList.size(), 3u);
}

TEST_F(FilterRunDovecot, ReadOnlyListsEveryVerdictAndDeletesNothing) {
    server_->addMessages(kMixedMailbox);
    state.user.operationMode = 1;
    state.MailHeadersList.add("from an earlier run");
    ManualFilter(state);
    EXPECT_EQ(server_->messageCount(), 5u);
    EXPECT_EQ(state.MailHeadersList.entries(),
              (Lines{"*Reject* [Spammer <SPAM@junk.test>] [Buy now]",
                     "*Accept* [Stranger <x@nowhere.test>] [Re: KQ7ZP2MA 07/30/2026 lunch]",
                     "*Accept* [Helper <help@desk.test> Boss@Corp.test] [Report]",
                     "*Accept* [Other <o@else.test>] [Digest]",
                     "*Reject* [Stranger <x@nowhere.test>] [KQ7ZP2MA without its date]"}));
    EXPECT_EQ(state.deletedCount, 0);
    EXPECT_EQ(state.statusbar2, "5 email(s), 0 deleted.");
}

TEST_F(FilterRunDovecot, EmptyMailboxStillPurgesExpiredStamps) {
    state.stampList.assign({"OLD 04/30/2026", "KQ7ZP2MA 07/30/2026"});
    state.user.operationMode = 1;
    state.MailHeadersList.add("x");
    ManualFilter(state);
    EXPECT_EQ(state.statusbar2, "0 email(s), 0 deleted.");
    EXPECT_TRUE(state.MailHeadersList.empty());
    EXPECT_EQ(ReadBytes(tmp.file("stamp.lst")), "KQ7ZP2MA 07/30/2026\r\n");
}

TEST_F(FilterRunDovecot, WrongPasswordEndsNotConnectedAndChangesNothing) {
    server_->addMessages(kMixedMailbox);
    state.user.password = "wrong";
    state.stampList.assign({"OLD 04/30/2026"});
    ManualFilter(state);
    EXPECT_EQ(state.statusbar1, "Not Connected");
    EXPECT_EQ(state.statusbar2, "Emails filtered...");
    EXPECT_EQ(state.lastfilteredtime, "Last filtered time...");
    EXPECT_EQ(state.stampList.size(), 1u);  // no purge
    EXPECT_EQ(server_->messageCount(), 5u);
}

TEST_F(FilterRunDovecot, UnresolvableHostRaisesAndKeepsTheStatus) {
    state.user.popServer = kDefaultPopServer;
    state.statusbar1 = "Auto-Filter Started...";
    try {
        ManualFilter(state);
        ADD_FAILURE() << "no error";
    } catch (const ETcpIpError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Couldn't resolve hostname ") + kDefaultPopServer);
    }
    EXPECT_EQ(state.statusbar1, "Auto-Filter Started...");
}

// The purge runs on the live list once the session is over: one that cannot
// save reports its error, and the deletions its QUIT committed stand.
TEST_F(FilterRunDovecot, APurgeThatCannotSaveComesAfterTheSession) {
    server_->addMessages(kMixedMailbox);
    state.stampList.assign({"KQ7ZP2MA 07/30/2026", "OLD 04/30/2026"});
    std::filesystem::create_directory(tmp.file("stamp.lst"));
    EXPECT_THROW(ManualFilter(state), InOutError);
    EXPECT_EQ(state.deletedCount, 2);
    EXPECT_EQ(server_->messageSubjects(), (Lines{"Re: KQ7ZP2MA 07/30/2026 lunch", "Report", "Digest"}));

    std::filesystem::remove(tmp.file("stamp.lst"));
    server_->addMessage(Mail("From: late@junk.test\nSubject: late"));
    ManualFilter(state);
    EXPECT_EQ(server_->messageSubjects(), (Lines{"Re: KQ7ZP2MA 07/30/2026 lunch", "Report", "Digest"}));
    EXPECT_EQ(state.deletedCount, 3);
    EXPECT_EQ(state.statusbar2, "4 email(s), 3 deleted.");
}

}  // namespace
}  // namespace kestrova
