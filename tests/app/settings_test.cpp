/*
 * Checks the settings helpers one function at a time: index text turned into bounded integers, the
 * timer and mode tables, loading and saving the five-line user file and the three-line stamp file,
 * and splitting a server setting into host and port. Most tests run a table of cases and tag each
 * failure with that case's input or name. Load tests give every case a fresh temporary folder and
 * write no file when the case's bytes are empty, which stands for a first start. Save tests
 * compare the exact bytes written, CRLF line ends included.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/fixtures.h"

namespace kestrova {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// IndexText takes the line, the default, then the lowest and highest allowed value. Only one to
// three digits, with blanks and tabs trimmed from both ends, give a value; signs, inner spaces,
// letters and longer runs give the default. So "006" gives 6 while "0006" gives 3 for its length,
// and "07" gives 3 only because 7 is above 6, as the check against a top of 99 shows.
TEST(IndexText, TakesOneToThreeDigitsInRange) {
    struct Case {
        const char* line;
        int value;  // default 3, range 0 to 6
    };
    const Case cases[] = {
        {"6", 6},     {"0", 0},      {"07", 3}, {"006", 6}, {" 5 ", 5}, {"\t2\t", 2},
        {"7", 3},     {"0006", 3},   {"", 3},              {"-1", 3},  {"+1", 3}, {"1 2", 3},
        {"1a", 3},    {"999", 3},    {"\x1a", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(IndexText(c.line, 3, 0, 6), c.value) << '"' << c.line << '"';
    EXPECT_EQ(IndexText("07", 0, 0, 99), 7);
}

TEST(DisplayTexts, IntervalTimerAndOperation) {
    const int minutes[] = {1, 2, 5, 10, 15, 30, 60};
    for (int setting = 0; setting <= 6; ++setting) {
        // Each index maps to a minute count scaled to milliseconds: index 6 is 60 minutes, and 60
        // * 60000 = 3600000.
        EXPECT_EQ(IntervalMs(setting), minutes[setting] * 60000);
        EXPECT_EQ(TimerSettingText(setting), std::to_string(minutes[setting]) + " minute(s)");
    }
    // Index 3 is 10 minutes, so the 600000 ms expected below equals setting 3's interval.
    EXPECT_EQ(TimerSettingText(3), "10 minute(s)");
    EXPECT_EQ(IntervalMs(7), 600000);  // outside the table: the default
    EXPECT_EQ(OperationText(0), "Normal");
    EXPECT_EQ(OperationText(1), "Read-only");
}

// Each field falls back on its own. Missing lines four and five give 3 and 0, a sixth line is
// never read, and blank or blanks-only texts take the default text. 7 and 2 are out of range; in
// the last case 0006 is too long and -1 is signed, so both indexes default.
TEST(UserSettings, LoadTakesDefaultsForMissingOrBadLines) {
    struct Case {
        const char* name;
        std::string bytes;
        UserSettings expected;
    };
    const UserSettings defaults;
    const Case cases[] = {
        {"no file", "", defaults},
        {"all set", "me\r\npw\r\nmail.test:1100\r\n6\r\n1\r\n", {"me", "pw", "mail.test:1100", 6, 1}},
        {"three lines", "me\r\npw\r\nhost\r\n", {"me", "pw", "host", 3, 0}},
        {"sixth line ignored", "me\r\npw\r\nhost\r\n1\r\n1\r\nextra\r\n", {"me", "pw", "host", 1, 1}},
        {"trimmed values", "  me \t\r\n pw \r\n\thost \r\n 0 \r\n\t1\r\n", {"me", "pw", "host", 0, 1}},
        {"blank texts", " \r\n\r\n \t\r\n7\r\n2\r\n", defaults},
        {"four digits", "a\r\nb\r\nc\r\n0006\r\n-1\r\n", {"a", "b", "c", 3, 0}},
    };
    for (const Case& c : cases) {
        // A new folder per case keeps an earlier case's file from being loaded by a later one.
        TempDir tmp;
        if (!c.bytes.empty()) WriteBytes(tmp.file("userinfo.cfg"), c.bytes);
        const UserSettings got = LoadUserSettings(tmp.file("userinfo.cfg"));
        EXPECT_EQ(got.userId, c.expected.userId) << c.name;
        EXPECT_EQ(got.password, c.expected.password) << c.name;
        EXPECT_EQ(got.popServer, c.expected.popServer) << c.name;
        EXPECT_EQ(got.timerSetting, c.expected.timerSetting) << c.name;
        EXPECT_EQ(got.operationMode, c.expected.operationMode) << c.name;
    }
    EXPECT_STREQ(defaults.popServer.c_str(), "pop.example.invalid");
}

// Every field, even an empty one, is written followed by CRLF, and the file is left readable and
// writable by its owner alone. Reading the empty first line back yields the default user id, so an
// empty id does not survive a save and reload.
TEST(UserSettings, SaveWritesFiveLinesReadableByTheOwnerOnly) {
    TempDir tmp;
    const std::string path = tmp.file("userinfo.cfg");
    SaveUserSettings(path, {"", "secret", "mail.test", 4, 1});
    EXPECT_EQ(ReadBytes(path), "\r\nsecret\r\nmail.test\r\n4\r\n1\r\n");
    EXPECT_EQ(test::FileMode(path), 0600u);
    EXPECT_EQ(LoadUserSettings(path).userId, "myuserid");  // an empty line loads as the default
}

// LoadStampSettings takes the file, the default signature path and the data folder. Indexes beyond
// their range (4 for the size, 6 for the expiry) and an empty signature line fall back to 3, 3 and
// the default path. A bare name, once trimmed, is placed in the data folder, while a name with a
// folder part or an absolute path is kept unchanged.
TEST(StampSettings, LoadResolvesTheSignaturePath) {
    struct Case {
        const char* name;
        std::string bytes;
        int size;
        int expiry;
        std::string signature;  // "@" stands for the data folder
    };
    const Case cases[] = {
        {"no file", "", 3, 3, "@signatur.txt"},
        {"all set", "0\r\n5\r\n/home/u/sig.txt\r\n", 0, 5, "/home/u/sig.txt"},
        {"bare name", "1\r\n0\r\n  my.sig \r\n", 1, 0, "@my.sig"},
        {"relative folder", "1\r\n0\r\nsub/my.sig\r\n", 1, 0, "sub/my.sig"},
        {"out of range", "4\r\n6\r\n\r\n", 3, 3, "@signatur.txt"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        if (!c.bytes.empty()) WriteBytes(tmp.file("stmpinfo.cfg"), c.bytes);
        const StampSettings got = LoadStampSettings(tmp.file("stmpinfo.cfg"), tmp.file("signatur.txt"), tmp.dir());
        EXPECT_EQ(got.stampSizeIndex, c.size) << c.name;
        EXPECT_EQ(got.expiryIndex, c.expiry) << c.name;
        std::string expected = c.signature;
        // The expectation joins tmp.dir() straight onto the name, the same path tmp.file() gives
        // for the default signature.
        if (expected.front() == '@') expected = tmp.dir() + expected.substr(1);
        EXPECT_EQ(got.signaturePath, expected) << c.name;
    }
}

// The signature is written as given, a bare name, not the path a load would resolve it to.
TEST(StampSettings, SaveWritesThreeLines) {
    TempDir tmp;
    SaveStampSettings(tmp.file("stmpinfo.cfg"), {0, 5, "my.sig"});
    EXPECT_EQ(ReadBytes(tmp.file("stmpinfo.cfg")), "0\r\n5\r\nmy.sig\r\n");
}

// A port is taken only when the text after the colon is a plain number from 1 to 65535; otherwise
// the whole setting, colon included, becomes the host and the port is 110. For example
// "mail.test:65536" is above the range, so the host is "mail.test:65536" and the port 110, and
// "0000110" is refused although its digits come to 110.
TEST(ParseServer, PortAfterTheLastColon) {
    struct Case {
        const char* setting;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"mail.test", "mail.test", 110},     {"mail.test:1100", "mail.test", 1100},
        {"127.0.0.1:65535", "127.0.0.1", 65535}, {"mail.test:1", "mail.test", 1},
        {"mail.test:0", "mail.test:0", 110},  {"mail.test:65536", "mail.test:65536", 110},
        {"mail.test:", "mail.test:", 110},    {"mail.test:pop", "mail.test:pop", 110},
        {"mail.test:-5", "mail.test:-5", 110}, {"mail.test:0000110", "mail.test:0000110", 110},
        {"", "", 110},
    };
    for (const Case& c : cases) {
        const ServerAddress address = ParseServer(c.setting);
        EXPECT_EQ(address.host, c.host) << c.setting;
        EXPECT_EQ(address.port, c.port) << c.setting;
    }
}

}  // namespace
}  // namespace kestrova
