// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/app_state.h"
#include "core/text.h"
#include "core/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::FixedClock;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;
using Lines = std::vector<std::string>;

// Each test gets an empty temporary folder and an AppState on the data files inside it, with a
// fixed clock so any time shown is the same on every run. tmp is declared before state, so it is
// built first, which the initializer of state needs because it reads tmp.dir().
class AppStateTest : public ::testing::Test {
protected:
    TempDir tmp;
    AppState state{DataFiles::In(tmp.dir()), std::make_shared<FixedClock>(CivilDate{2026, 5, 1})};
};

// A new account starts in Read-only mode: its lists are empty, so Normal
// mode would authorise nothing.
TEST_F(AppStateTest, FirstStartCreatesTheFilesAndANewAccountInReadOnlyMode) {
    // On an empty folder the load creates the three lists and the stamp file empty, but writes the
    // default user settings into userinfo.cfg with mode 0600.
    LoadDataFiles(state);
    for (const char* name : {"stamp.lst", "sender.lst", "maillist.lst", "stmpinfo.cfg"}) {
        ASSERT_TRUE(std::filesystem::exists(tmp.file(name))) << name;
        EXPECT_EQ(std::filesystem::file_size(tmp.file(name)), 0u) << name;
    }
    EXPECT_NE(std::filesystem::file_size(tmp.file("userinfo.cfg")), 0u);
    EXPECT_EQ(test::FileMode(tmp.file("userinfo.cfg")), 0600u);
    EXPECT_EQ(state.user.userId, "myuserid");
    EXPECT_EQ(state.user.password, "pwwxbwdtea");
    EXPECT_EQ(state.user.popServer, kDefaultPopServer);
    EXPECT_EQ(TimerSettingText(state.user.timerSetting), "10 minute(s)");
    EXPECT_EQ(OperationText(state.user.operationMode), "Read-only");
    // A new account gets TLS as its security setting.
    EXPECT_EQ(SecurityText(state.user.security), "TLS");
    EXPECT_EQ(state.stamps.stampSizeIndex, 3);
    EXPECT_EQ(state.stamps.expiryIndex, 3);
    EXPECT_EQ(state.stamps.signaturePath, tmp.file("signatur.txt"));
    EXPECT_TRUE(state.stampList.empty());
    EXPECT_TRUE(state.senderlist.empty());
    EXPECT_EQ(state.currentstamp, "");
}

// Lists drop blank and blanks-only lines, trim entries and sort them; the sort ignores case, since
// "alpha" lands before "Own Stamp". The sender and mailing lists are lowered, but only ASCII
// letters change and the byte 0xc9 stays. Duplicates stay, a bare LF also ends a line, and in
// maillist.lst nothing from byte 0x1a onwards is kept.
TEST_F(AppStateTest, ListsLoadTrimmedSortedAndTrustedOnesLowerCased) {
    WriteBytes(tmp.file("stamp.lst"), "  Zeta 01/01/2030 \r\nalpha\r\n \t \r\n\r\nOwn Stamp\r\n");
    WriteBytes(tmp.file("sender.lst"), "Bob@Example.ORG\r\n\t\r\nalice@x.test\nalice@x.test\r\n\xc9LAN@x\r\n");
    WriteBytes(tmp.file("maillist.lst"), "List-A@Lists.test\x1aignored\r\n");
    LoadDataFiles(state);
    EXPECT_EQ(state.stampList.entries(), (Lines{"alpha", "Own Stamp", "Zeta 01/01/2030"}));
    EXPECT_EQ(state.senderlist.entries(),
              (Lines{"alice@x.test", "alice@x.test", "bob@example.org", "\xc9lan@x"}));
    EXPECT_EQ(state.mailinglist.entries(), (Lines{"list-a@lists.test"}));
    // The box shows the entry that sorts last; nothing is selected.
    EXPECT_EQ(state.currentstamp, "Zeta 01/01/2030");
    EXPECT_EQ(state.stampList.selected(), std::nullopt);
    // The file keeps its capitals until the list is saved.
    EXPECT_EQ(ReadBytes(tmp.file("sender.lst")).substr(0, 3), "Bob");
}

// Saving writes the list's own sorted order, "a" ahead of "B 01/02/2030", one CRLF line per entry;
// the empty mailing list still gets its file, zero bytes long.
TEST_F(AppStateTest, SaveCommandsWriteTheWholeListInOrder) {
    state.stampList.assign({"B 01/02/2030", "a"});
    state.senderlist.assign({"x@y", "a@b"});
    SaveStampList(state);
    SaveSendersList(state);
    SaveMailingList(state);
    EXPECT_EQ(ReadBytes(tmp.file("stamp.lst")), "a\r\nB 01/02/2030\r\n");
    EXPECT_EQ(ReadBytes(tmp.file("sender.lst")), "a@b\r\nx@y\r\n");
    EXPECT_EQ(ReadBytes(tmp.file("maillist.lst")), "");
}

// The load steps run in a fixed order and the first failure stops the rest: the sender list, a
// folder here, throws InOutError before userinfo.cfg is read and before maillist.lst is created.
TEST_F(AppStateTest, LoadErrorAbandonsTheLaterSteps) {
    std::filesystem::create_directory(tmp.file("sender.lst"));  // cannot be read
    WriteBytes(tmp.file("userinfo.cfg"), "me\r\n");
    EXPECT_THROW(LoadDataFiles(state), InOutError);
    EXPECT_EQ(state.user.userId, "myuserid");  // never loaded
    EXPECT_FALSE(std::filesystem::exists(tmp.file("maillist.lst")));
}

// The five given values are trimmed before they are stored and written, and the file then holds
// eleven more lines for the fields this brace list leaves at their defaults. Mode is set to 0
// first so that the second save, with mode 1, is a change, and a change of mode empties the header
// list.
TEST_F(AppStateTest, UserInformationTrimsStoresAndClearsOnModeChange) {
    LoadDataFiles(state);
    state.user.operationMode = 0;
    state.MailHeadersList.add("*Reject* [a] [b]");
    SaveUserInformation(state, {"  me ", " pw\t", " mail.test ", 1, 0});
    EXPECT_EQ(state.user.userId, "me");
    EXPECT_EQ(ReadBytes(tmp.file("userinfo.cfg")),
              "me\r\npw\r\nmail.test\r\n1\r\n0\r\n0\r\n\r\n1\r\n30\r\n1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\n\r\n");
    EXPECT_EQ(state.MailHeadersList.size(), 1u);  // same mode
    // Only a later load would turn the empty user id line into the default id.
    SaveUserInformation(state, {"", "pw", "mail.test", 1, 1});
    EXPECT_TRUE(state.MailHeadersList.empty());
    EXPECT_EQ(state.user.userId, "");  // empty for the rest of the run
}

// Printing the stamp there would replace a file the program needs.
TEST_F(AppStateTest, StampConfigurationRefusesTheProgramsOwnFiles) {
    LoadDataFiles(state);
    const std::string before = ReadBytes(tmp.file("stmpinfo.cfg"));
    // Each path names a file the program itself uses, given bare or inside the quarantine folder,
    // and each is refused with InputError. The failed saves change neither the resolved signature
    // path nor stmpinfo.cfg, while a bare name of its own is accepted and placed in the data
    // folder.
    for (const std::string& path : {std::string("kestrova.lock"), std::string("headers.cache"),
                                    std::string("userinfo.cfg"), tmp.file("quarantine/new/x")}) {
        EXPECT_THROW(SaveStampConfiguration(state, {1, 1, path}), InputError) << path;
    }
    EXPECT_EQ(state.stamps.signaturePath, tmp.file("signatur.txt"));
    EXPECT_EQ(ReadBytes(tmp.file("stmpinfo.cfg")), before);
    SaveStampConfiguration(state, {1, 1, "mine.sig"});
    EXPECT_EQ(state.stamps.signaturePath, tmp.file("mine.sig"));
}

// Refused text changes neither the settings in use nor the file.
TEST_F(AppStateTest, UserInformationRefusesBreaksAndBadFingerprints) {
    LoadDataFiles(state);
    // The seventh value is the pinned fingerprint: blanks trimmed, the colon dropped and letters
    // lowered, leaving "ab" and 62 "c", 64 characters.
    SaveUserInformation(state, {"me", "pw", "mail.test", 1, 0, 1, " AB:" + std::string(62, 'c') + " ", false, 9});
    EXPECT_EQ(state.user.pinnedFingerprint, "ab" + std::string(62, 'c'));
    const std::string before = ReadBytes(tmp.file("userinfo.cfg"));
    // A header entry lets the loop notice a mode change, which would empty the list.
    state.MailHeadersList.add("*Reject* [a] [b]");
    // Refused here: a line break inside a value, byte 0x1a inside the server, a 63-character
    // fingerprint and one with a "sha256:" prefix.
    const UserSettings refused[] = {
        {"me", "pw\nmore", "mail.test", 1, 1},
        {"me\r", "x\ry", "mail.test", 1, 1},
        {"me", "pw", "mail\x1a.test", 1, 1},
        {"me", "pw", "mail.test", 1, 1, 0, std::string(63, 'a')},
        {"me", "pw", "mail.test", 1, 1, 0, "sha256:" + std::string(64, 'a')},
    };
    for (const UserSettings& settings : refused) {
        // The password in the message tells the cases apart.
        EXPECT_THROW(SaveUserInformation(state, settings), InputError) << settings.password;
        EXPECT_EQ(state.user.password, "pw");
        EXPECT_EQ(state.user.operationMode, 0);
        EXPECT_EQ(state.MailHeadersList.size(), 1u);
        EXPECT_EQ(ReadBytes(tmp.file("userinfo.cfg")), before);
    }
    // A break at either end is only trimmed away.
    SaveUserInformation(state, {"me\r\n", "\npw2\x1a", "mail.test", 1, 0});
    EXPECT_EQ(state.user.password, "pw2");
}

// A line break inside the path is refused, and the earlier configuration stays both in use and on
// disk.
TEST_F(AppStateTest, StampConfigurationRefusesABrokenPath) {
    SaveStampConfiguration(state, {0, 5, "my.sig"});
    EXPECT_THROW(SaveStampConfiguration(state, {1, 1, "my.sig\nstamp.lst"}), InputError);
    EXPECT_EQ(state.stamps.signaturePath, tmp.file("my.sig"));
    EXPECT_EQ(state.stamps.stampSizeIndex, 0);
    EXPECT_EQ(ReadBytes(tmp.file("stmpinfo.cfg")), "0\r\n5\r\nmy.sig\r\n");
}

// The file gets the trimmed text as entered, the state the path resolved into the data folder; an
// empty entry resolves to the default signatur.txt there.
TEST_F(AppStateTest, StampConfigurationWritesAsEnteredAndUsesResolved) {
    SaveStampConfiguration(state, {0, 5, " my.sig "});
    EXPECT_EQ(ReadBytes(tmp.file("stmpinfo.cfg")), "0\r\n5\r\nmy.sig\r\n");
    EXPECT_EQ(state.stamps.signaturePath, tmp.file("my.sig"));
    SaveStampConfiguration(state, {0, 5, ""});
    EXPECT_EQ(state.stamps.signaturePath, tmp.file("signatur.txt"));
}

// The time comes from the fixture's fixed clock, so the text is known in advance.
TEST_F(AppStateTest, PrintCurrentTime) {
    PrintCurrentTime(state);
    EXPECT_EQ(state.currenttime, "Current Time is 12:34:56");
}

}  // namespace
}  // namespace kestrova
