// SPDX-License-Identifier: GPL-3.0-or-later
// Whole filter runs against a real Dovecot POP3 server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/state/filter_commands.h"
#include "filter/header_cache.h"
#include "core/text_file.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::DovecotServer;
using test::FixedClock;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Lines = std::vector<std::string>;

// Messages use LF line ends, and the tests compare the server's stored texts against these same
// strings.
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

// One Dovecot server serves the whole suite and is emptied before each test. Each test gets its
// own TempDir for the data files and an AppState whose clock is fixed at one day, the day against
// which stamp dates are purged.
class FilterRunDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<DovecotServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->clearMailbox();
        // The user is set from the server's own name, password and address. Tests change
        // operationMode, password and popServer on top of this.
        state.user = UserSettings{server_->user(), server_->password(), server_->address(), 3, 0, kSecurityNone};
        state.netLimits.timeout = std::chrono::seconds(10);
        // These lists match kMixedMailbox: its stamp message, its Reply-To and its Cc are the
        // three that are kept.
        state.stampList.assign({"KQ7ZP2MA 07/30/2026"});
        state.senderlist.assign({"boss@corp.test"});
        state.mailinglist.assign({"team-news@lists.test"});
    }

    static std::unique_ptr<DovecotServer> server_;
    // tmp is declared before state, so it is built first and state's data files can point into its
    // folder.
    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
};

// The suite's server, created in SetUpTestSuite and shared by every test.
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
    // With auto-filter on, the first status line reads as waiting for the next run instead of
    // Disconnected.
    state.autoFilter.enabled = true;
    ManualFilter(state);
    EXPECT_EQ(server_->messageCount(), 3u);
    EXPECT_EQ(state.deletedCount, 3);
    EXPECT_EQ(state.statusbar2, "4 email(s), 3 deleted.");
    EXPECT_EQ(state.statusbar1, "Finished Filtering... Waiting...");
    // The list keeps the two earlier rejections and adds the new one, 2 + 1 = 3, just as
    // deletedCount reaches 3. The 4 messages are the 3 kept plus the new one.
    EXPECT_EQ(state.MailHeadersList.size(), 3u);
}

TEST_F(FilterRunDovecot, ReadOnlyListsEveryVerdictAndDeletesNothing) {
    server_->addMessages(kMixedMailbox);
    // operationMode 1 lists a verdict for every message in mailbox order, replacing the earlier
    // entry, and deletes nothing. The Helper line shows the senders field holding From and
    // Reply-To side by side.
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
    // Against the fixed clock the first stamp has expired and the second has not. Even with no
    // messages, the run clears the verdict list and saves the remaining stamp to stamp.lst with a
    // CR LF end.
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
    // A failed login leaves both lower status lines at their starting texts, purges no stamp and
    // deletes nothing.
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
    // Resolving kDefaultPopServer fails here, so ManualFilter throws ETcpIpError naming the host
    // and leaves the first status line as it was.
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
    // A directory at the stamp.lst path makes saving the purged list throw InOutError, yet the run
    // counts its two deletions and the server no longer holds them. Once the path is free, the
    // next run deletes only the late message, giving 3 deleted out of 4.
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


// Both readings through the whole run: what the header line misses, the
// second reading finds (field names in any case, folds, encoded words in
// the common charsets), and what only the header line finds (a body line
// that looks like a header field) keeps its message too.
TEST_F(FilterRunDovecot, BothReadingsDecideWhatStays) {
    // line is compared with the Read-only list, and note with noteAt, the reason kept beside each
    // entry.
    struct Row {
        const char* name;
        std::string message;
        bool kept;
        std::string line;  // as a Read-only run shows it
        std::string note;
    };
    const std::string stamp = "stamp KQ7ZP2MA 07/30/2026";
    const std::string boss = "sender boss@corp.test";
    const std::string none = "no stamp, sender or list matched";
    const std::vector<Row> rows = {
        {"encoded name, address on the next line",
         Mail("From: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?=\n <boss@corp.test>\nSubject: Report"), true,
         "*Accept* [Jörg Müller <boss@corp.test>] [Report]", boss},
        {"field name in capitals", Mail("FROM: Boss <boss@corp.test>\nSubject: Upper"), true,
         "*Accept* [Boss <boss@corp.test>] [Upper]", boss},
        {"no blank after the colon", Mail("From:boss@corp.test\nSubject: Tight"), true,
         "*Accept* [boss@corp.test] [Tight]", boss},
        {"lower-case field names", Mail("from: boss@corp.test\nsubject: lower"), true,
         "*Accept* [boss@corp.test] [lower]", boss},
        {"stamp folded before its date", Mail("From: x@nowhere.test\nSubject: Re: lunch KQ7ZP2MA\n 07/30/2026"), true,
         "*Accept* [x@nowhere.test] [Re: lunch KQ7ZP2MA 07/30/2026]", stamp},
        {"stamp folded with a tab", Mail("From: x@nowhere.test\nSubject: Re: KQ7ZP2MA\n\t07/30/2026 again"), true,
         "*Accept* [x@nowhere.test] [Re: KQ7ZP2MA 07/30/2026 again]", stamp},
        {"stamp in a Q word",
         Mail("From: x@nowhere.test\nSubject: =?UTF-8?Q?Re:_KQ7ZP2MA_07/30/2026_Gr=C3=BC=C3=9Fe?="), true,
         "*Accept* [x@nowhere.test] [Re: KQ7ZP2MA 07/30/2026 Grüße]", stamp},
        {"stamp in a B word", Mail("From: x@nowhere.test\nSubject: =?utf-8?b?THVuY2ggS1E3WlAyTUEgMDcvMzAvMjAyNg==?="),
         true, "*Accept* [x@nowhere.test] [Lunch KQ7ZP2MA 07/30/2026]", stamp},
        {"stamp across adjacent words",
         Mail("From: x@nowhere.test\nSubject: =?UTF-8?Q?KQ7ZP2MA_?= =?UTF-8?Q?07/30/2026?="), true,
         "*Accept* [x@nowhere.test] [KQ7ZP2MA 07/30/2026]", stamp},
        {"stamp in a word split by a fold",
         Mail("From: x@nowhere.test\nSubject: =?UTF-8?B?S1E3WlAyTUEg\n MDcvMzAvMjAyNg==?="), true,
         "*Accept* [x@nowhere.test] [KQ7ZP2MA 07/30/2026]", stamp},
        {"UTF-8 Q name of a trusted sender",
         Mail("From: =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <Boss@Corp.test>\nSubject: =?UTF-8?Q?Gr=C3=BC?= "
              "=?UTF-8?Q?=C3=9Fe?="),
         true, "*Accept* [Jörg Müller <Boss@Corp.test>] [Grüße]", boss},
        {"malformed word before a trusted address",
         Mail("from: =?UTF-8?Q?broken <boss@corp.test>\nSubject: =?UTF-8?X?abc?="), true,
         "*Accept* [=?UTF-8?Q?broken <boss@corp.test>] [=?UTF-8?X?abc?=]", boss},
        {"trusted list only in a folded Cc",
         Mail("From: o@else.test\nTo: me@home.test\nCc: a@b.test,\n Team-News@Lists.test\nSubject: Digest"), true,
         "*Accept* [o@else.test] [Digest]", "mailing list team-news@lists.test"},
        {"trusted sender only in the first body line",
         "From: Spammer <spam@junk.test>\nSubject: hello\n\nFrom: boss@corp.test\nBuy.\n", true,
         "*Accept* [Spammer <spam@junk.test>] [hello]", boss},
        {"ISO-8859-1 words",
         Mail("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@else.test>\nSubject: =?iso-8859-1?B?R3L832U=?="), false,
         "*Reject* [Jörg Müller <joerg@else.test>] [Grüße]", none},
        {"Windows-1252 words",
         Mail("From: =?windows-1252?B?SvZyZyBN/GxsZXI=?= <joerg@else.test>\n"
              "Subject: =?windows-1252?Q?Gr=FC=DFe_=96_5=80?="),
         false, "*Reject* [Jörg Müller <joerg@else.test>] [Grüße – 5€]", none},
        {"raw 8-bit UTF-8 and Latin-1",
         Mail("From: J\xC3\xB6rg M\xC3\xBCller <joerg@else.test>\nSubject: Gr\xFC\xDF" "e"), false,
         "*Reject* [Jörg Müller <joerg@else.test>] [Grüße]", none},
        {"trusted sender only past the first body line",
         "From: Spammer <spam@junk.test>\nSubject: kq7zp2ma 07/30/2026\n\nHello\nFrom: boss@corp.test\n", false,
         "*Reject* [Spammer <spam@junk.test>] [kq7zp2ma 07/30/2026]", none},
    };
    Lines all;
    Lines kept;
    Lines rejectedLines;
    // Splits the rows into every message for the server, the kept texts and the lines of the
    // rejected, all in row order, which is also mailbox order.
    for (const Row& row : rows) {
        all.push_back(row.message);
        if (row.kept) kept.push_back(row.message);
        if (!row.kept) rejectedLines.push_back(row.line);
    }
    server_->addMessages(all);

    state.user.operationMode = 1;
    ManualFilter(state);
    // ASSERT stops the test if the count differs, which keeps at(i) and noteAt(i) below in range.
    ASSERT_EQ(state.MailHeadersList.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(state.MailHeadersList.at(i), rows[i].line);
        EXPECT_EQ(state.MailHeadersList.noteAt(i), rows[i].note);
    }

    // Read afresh, not from the cache the first run left.
    std::filesystem::remove(tmp.file("headers.cache"));
    // operationMode 0 deletes. The server must keep only the kept texts and the list shows only
    // rejections: 18 rows with 14 kept give 4 deleted.
    state.user.operationMode = 0;
    state.MailHeadersList.clear();
    ManualFilter(state);
    EXPECT_EQ(server_->messageTexts(), kept);
    EXPECT_EQ(state.MailHeadersList.entries(), rejectedLines);
    EXPECT_EQ(state.deletedCount, static_cast<std::int32_t>(rows.size() - kept.size()));
}


// The copies in quarantine/new, by content, in text order.
Lines Copies(const TempDir& tmp) {
    // Directory order is unspecified, so the contents are sorted. A missing folder means no
    // copies.
    Lines copies;
    const std::string folder = tmp.file("quarantine/new");
    if (!std::filesystem::exists(folder)) return copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) copies.push_back(ReadBytes(entry.path()));
    std::sort(copies.begin(), copies.end());
    return copies;
}

// Drops each CR that comes right before an LF and keeps any other CR, so a CR LF message can be
// compared with its LF copy.
std::string WithLf(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Every deleted message is in the Deleted Mail folder as the server held
// it: dot lines unstuffed, CR LF or LF, a body larger than any one read.
TEST_F(FilterRunDovecot, EveryDeletedMessageIsKeptWhole) {
    // 4000 lines of 70 letters, every seventh starting with a dot: 572 dot lines and 284,572 body
    // bytes.
    std::string large = "From: big@junk.test\nSubject: large\n\n";
    for (int i = 0; i < 4000; ++i) {
        large += (i % 7 == 0 ? "." : "") + std::string(70, static_cast<char>('a' + i % 26)) + "\n";
    }
    // The first message holds lines that are only dots or start with dots, and the second uses CR
    // LF throughout.
    const Lines rejected{
        "From: a@junk.test\nSubject: dots\n\n.hidden\n..two\n.\n. \n...\nend\n",
        "From: b@junk.test\r\nSubject: crlf\r\n\r\nline one\r\n.\r\nline three\r\n",
        large,
    };
    const Lines kept{
        Mail("From: x@nowhere.test\nSubject: KQ7ZP2MA 07/30/2026"),
        Mail("From: boss@corp.test\nSubject: mine"),
    };
    // Rejected and kept messages alternate, so the deletions are spread through the mailbox.
    server_->addMessages({rejected[0], kept[0], rejected[1], kept[1], rejected[2]});
    // The copies checked below need keepCopies on in these settings.
    ASSERT_TRUE(state.user.keepCopies);
    ManualFilter(state);
    EXPECT_EQ(server_->messageTexts(), kept);
    Lines expected;
    for (const std::string& message : rejected) {
        // Each copy starts with an X-Kestrova-Reason line giving the verdict reason, followed by
        // the message with LF line ends.
        expected.push_back("X-Kestrova-Reason: no stamp, sender or list matched\n" + WithLf(message));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Copies(tmp), expected);
    EXPECT_EQ(state.deletedCount, 3);
}

// Old copies go at the end of a run that connected, not of one that did not.
TEST_F(FilterRunDovecot, OldCopiesArePurgedByARunThatConnected) {
    using std::chrono::system_clock;
    // Gives, as text, the seconds since the epoch for a moment the given number of days ago. The
    // quarantine file names below start with it.
    const auto daysAgo = [](int days) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                  (system_clock::now() - std::chrono::hours(24 * days)).time_since_epoch())
                                  .count());
    };
    for (const char* sub : {"quarantine", "quarantine/new", "quarantine/cur", "quarantine/tmp"}) {
        std::filesystem::create_directory(tmp.file(sub));
    }
    const std::string old = "quarantine/new/" + daysAgo(10) + ".M1P1Q1.host";
    const std::string oldRead = "quarantine/cur/" + daysAgo(8) + ".M1P1Q2.host:2,S";
    const std::string recent = "quarantine/new/" + daysAgo(2) + ".M1P1Q3.host";
    const std::string unnamed = "quarantine/new/copy-without-time";  // not a name of ours: it stays
    for (const std::string& file : {old, oldRead, recent, unnamed}) {
        WriteBytes(tmp.file(file), "X-Kestrova-Reason: r\nSubject: x\n\nx\n");
    }
    // unnamed gets a modification time nine days back, older than keepDays, yet it must stay, so a
    // copy's age comes from its name and not from the file time.
    std::filesystem::last_write_time(tmp.file(unnamed),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 9));
    // With keepDays at 5, the copies 10 and 8 days old are due and the one 2 days old is not.
    state.user.keepDays = 5;

    state.user.password = "wrong";
    // The failed login must leave even the due copy in place.
    ManualFilter(state);
    EXPECT_EQ(state.statusbar1, "Not Connected");
    EXPECT_TRUE(std::filesystem::exists(tmp.file(old)));

    state.user.password = server_->password();
    ManualFilter(state);
    EXPECT_FALSE(std::filesystem::exists(tmp.file(old)));
    EXPECT_FALSE(std::filesystem::exists(tmp.file(oldRead)));
    EXPECT_TRUE(std::filesystem::exists(tmp.file(unnamed)));
    EXPECT_TRUE(std::filesystem::exists(tmp.file(recent)));
}

// Headers and deletions in batches or one at a time: the same messages go.
TEST_F(FilterRunDovecot, PipelinedAndSequentialRunsDeleteTheSame) {
    Lines mailbox;
    Lines kept;
    for (int i = 0; i < 60; ++i) {
        // i % 3 == 1 keeps 20 of the 60 through the trusted Reply-To. The other 40 are rejected,
        // so every run deletes, lists and copies 40.
        const bool keep = i % 3 == 1;
        const std::string from =
            "From: n" + std::to_string(i) + (keep ? "@corp.test\nReply-To: boss@corp.test" : "@junk.test");
        mailbox.push_back(Mail(from + "\nSubject: " + std::to_string(i)));
        if (keep) kept.push_back(mailbox.back());
    }
    for (const bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "pipelined");
        server_->clearMailbox();
        server_->addMessages(mailbox);
        // Each mode gets a fresh TempDir and AppState, so no cache, copy or saved server state
        // from the other run carries over.
        TempDir dir;
        AppState run{DataFiles::In(dir.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
        run.user = state.user;
        run.netLimits = state.netLimits;
        run.senderlist.assign({"boss@corp.test"});
        // Recording a pipelining failure for this user makes the snapshot choose one-at-a-time
        // commands. The check after the run shows the run did not change that choice.
        if (sequential) RememberPipeliningFailed(run.files.serverState, CacheOwnerOf(run.user));
        ASSERT_EQ(TakeSnapshot(run).usePipelining, !sequential);
        ManualFilter(run);
        EXPECT_EQ(server_->messageTexts(), kept);
        EXPECT_EQ(run.deletedCount, 40);
        EXPECT_EQ(run.MailHeadersList.size(), 40u);
        EXPECT_EQ(Copies(dir).size(), 40u);
        EXPECT_EQ(TakeSnapshot(run).usePipelining, !sequential);
    }
}


// The header cache against the server's UIDLs: an unchanged mailbox is
// judged again without one TOP, against the lists of that run; a
// rejection resting on the cache is read afresh before its DELE.
TEST_F(FilterRunDovecot, HeaderCacheSparesTheTopsOfAnUnchangedMailbox) {
    server_->addMessages(kMixedMailbox);
    state.user.operationMode = 1;
    // run takes a snapshot, filters it, applies the result to state and returns it, so each call
    // reports how many TOPs it needed.
    const auto run = [this] {
        RunControl control;
        const RunResult result = RunFilter(TakeSnapshot(state), control);
        ApplyRunResult(state, result);
        return result;
    };
    EXPECT_EQ(run().headersFetched, 5u);
    // The cache file is created with mode 0600.
    EXPECT_EQ(test::FileMode(tmp.file("headers.cache")), 0600u);
    const Lines first = state.MailHeadersList.entries();

    // Nothing changed on the server, so all five verdicts come from the cache and match the first
    // run.
    EXPECT_EQ(run().headersFetched, 0u);
    EXPECT_EQ(state.MailHeadersList.entries(), first);

    // A new trusted sender takes part at once, on the cached headers.
    state.senderlist.assign({"boss@corp.test", "spam@junk.test"});
    EXPECT_EQ(run().headersFetched, 0u);
    EXPECT_EQ(state.MailHeadersList.at(0), "*Accept* [Spammer <SPAM@junk.test>] [Buy now]");
    EXPECT_EQ(state.MailHeadersList.noteAt(0), "sender spam@junk.test");

    // With the stamp gone, Normal mode rejects two by their cached headers,
    // reads those two again, and only then deletes them.
    state.stampList.clear();
    state.user.operationMode = 0;
    state.MailHeadersList.clear();
    const RunResult result = run();
    EXPECT_EQ(result.headersFetched, 2u);
    EXPECT_EQ(result.deleted, 2);
    EXPECT_EQ(server_->messageSubjects(), (Lines{"Buy now", "Report", "Digest"}));
    EXPECT_EQ(test::FileMode(tmp.file("headers.cache")), 0600u);

    // The cache follows the mailbox: the deleted are gone from it.
    state.user.operationMode = 1;
    // Three messages remain and all are in the cache, so no TOP is needed.
    EXPECT_EQ(run().headersFetched, 0u);
    EXPECT_EQ(state.MailHeadersList.size(), 3u);
}

}  // namespace
}  // namespace kestrova
