// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "core/text.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// IndexText(line, default, low, high) trims blanks, then takes one to three plain digits with no
// sign. The value must lie in low..high, otherwise the default is returned. "006" is three digits
// and gives 6; "0006" is four and gives the default; "07" is 7, above 6, so it gives 3. The last
// check shows the same "07" is accepted once the range reaches 99.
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

// Settings 0 to 6 index the minutes table, and IntervalMs multiplies by 60000. Setting 7 falls
// outside the table and gives 600000 ms, the ten minutes of setting 3.
TEST(DisplayTexts, IntervalTimerAndOperation) {
    const int minutes[] = {1, 2, 5, 10, 15, 30, 60};
    for (int setting = 0; setting <= 6; ++setting) {
        EXPECT_EQ(IntervalMs(setting), minutes[setting] * 60000);
        EXPECT_EQ(TimerSettingText(setting), std::to_string(minutes[setting]) + " minute(s)");
    }
    EXPECT_EQ(TimerSettingText(3), "10 minute(s)");
    EXPECT_EQ(IntervalMs(7), 600000);  // outside the table: the default
    EXPECT_EQ(OperationText(0), "Normal");
    EXPECT_EQ(OperationText(1), "Read-only");
}

TEST(UserSettings, LoadTakesDefaultsForMissingOrBadLines) {
    struct Case {
        const char* name;
        std::string bytes;
        UserSettings expected;
    };
    const UserSettings defaults;
    // The lines are user id, password, server, timer and mode, each trimmed. A blank text line or
    // a bad number takes the default. A bad mode becomes 1 when the file has a sixth line ("bad
    // mode", "blank mode"). In a five-line file it becomes 0, as "-1" shows in "four digits".
    const Case cases[] = {
        {"all set", "me\r\npw\r\nmail.test:1100\r\n6\r\n1\r\n", {"me", "pw", "mail.test:1100", 6, 1}},
        {"three lines", "me\r\npw\r\nhost\r\n", {"me", "pw", "host", 3, 0}},
        {"sixth line ignored", "me\r\npw\r\nhost\r\n1\r\n1\r\nextra\r\n", {"me", "pw", "host", 1, 1}},
        {"trimmed values", "  me \t\r\n pw \r\n\thost \r\n 0 \r\n\t1\r\n", {"me", "pw", "host", 0, 1}},
        {"blank texts", " \r\n\r\n \t\r\n7\r\n2\r\n", defaults},
        {"bad mode in a newer file", "a\r\nb\r\nc\r\n3\r\n2\r\n0\r\n", {"a", "b", "c", 3, 1}},
        {"blank mode in a newer file", "a\r\nb\r\nc\r\n3\r\n\r\n0\r\n\r\n1\r\n30\r\n", {"a", "b", "c", 3, 1}},
        {"four digits", "a\r\nb\r\nc\r\n0006\r\n-1\r\n", {"a", "b", "c", 3, 0}},
    };
    // Each case gets its own folder so no file carries over between cases.
    for (const Case& c : cases) {
        TempDir tmp;
        WriteBytes(tmp.file("userinfo.cfg"), c.bytes);
        const UserSettings got = LoadUserSettings(tmp.file("userinfo.cfg"));
        EXPECT_EQ(got.userId, c.expected.userId) << c.name;
        EXPECT_EQ(got.password, c.expected.password) << c.name;
        EXPECT_EQ(got.popServer, c.expected.popServer) << c.name;
        EXPECT_EQ(got.timerSetting, c.expected.timerSetting) << c.name;
        EXPECT_EQ(got.operationMode, c.expected.operationMode) << c.name;
    }
    EXPECT_STREQ(defaults.popServer.c_str(), "pop.example.invalid");
}

// A missing or blank file is a new account, written out at once in
// Read-only mode on TLS; what a user wrote is never read as one.
TEST(UserSettings, NewAccountIsWrittenWithEveryLine) {
    const std::string written = std::string("myuserid\r\npwwxbwdtea\r\n") + kDefaultPopServer +
                                "\r\n3\r\n1\r\n0\r\n\r\n1\r\n30\r\n1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\n\r\n";
    // Three inputs count as a new account: no file, an empty file, and a file of only blank lines
    // ending in code 26.
    for (const std::optional<std::string>& bytes :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("\r\n \t\r\n\x1a")}) {
        TempDir tmp;
        const std::string path = tmp.file("userinfo.cfg");
        if (bytes) WriteBytes(path, *bytes);
        const UserSettings got = LoadUserSettings(path);
        EXPECT_EQ(got.operationMode, kOperationReadOnly);
        EXPECT_EQ(got.security, kSecurityTls);
        EXPECT_EQ(ReadBytes(path), written);
        EXPECT_EQ(test::FileMode(path), 0600u);
    }
}

// A file that already exists with mode 0644 is narrowed to 0600 on load, even though its content
// is not rewritten.
TEST(UserSettings, LoadTightensAFileOthersCouldRead) {
    TempDir tmp;
    const std::string path = tmp.file("userinfo.cfg");
    WriteBytes(path, "me\r\npw\r\nhost\r\n");
    ::chmod(path.c_str(), 0644);
    LoadUserSettings(path);
    EXPECT_EQ(test::FileMode(path), 0600u);
}

// Lines 6 to 9. A file of five lines or fewer was written before the
// security line existed and keeps its plain connection; in a longer one a
// damaged security line means TLS, never the clear.
TEST(UserSettings, LoadSecurityPinAndDeletedCopies) {
    struct Case {
        const char* name;
        std::string bytes;
        int security;
        std::string pin;
        bool keep;
        int days;
    };
    const std::string five = "me\r\npw\r\nhost\r\n3\r\n0\r\n";
    const std::string pin(64, 'a');
    const std::string spaced = "AA:" + std::string(60, 'A') + " a\ta";  // colons, blanks, capitals
    const Case cases[] = {
        {"old five lines", five, 2, "", true, 30},
        {"old three lines", "me\r\npw\r\nhost\r\n", 2, "", true, 30},
        {"old lines, blank ones after", "me\r\npw\r\n\r\n\r\n", 2, "", true, 30},
        {"blank sixth line", five + " \r\n", 0, "", true, 30},
        {"blank sixth line before lines 7 to 9", five + "\r\n\r\n1\r\n30\r\n", 0, "", true, 30},
        {"stls", five + "1\r\n", 1, "", true, 30},
        {"tls", five + " 0 \r\n", 0, "", true, 30},
        {"none", five + "2\r\n", 2, "", true, 30},
        {"out of range", five + "3\r\n", 0, "", true, 30},
        {"not a number", five + "none\r\n", 0, "", true, 30},
        {"signed", five + "-2\r\n", 0, "", true, 30},
        {"pin", five + "1\r\n" + pin + "\r\n0\r\n7\r\n", 1, pin, false, 7},
        {"pin spelled loosely", five + "0\r\n" + spaced + "\r\n1\r\n999\r\n", 0, pin, true, 999},
        // A bad pin is kept as the file holds it, for the connection to refuse.
        {"short pin", five + "0\r\n" + pin.substr(1) + "\r\n", 0, pin.substr(1), true, 30},
        {"sha-1 pin", five + "0\r\n " + std::string(40, 'c') + "\r\n", 0, std::string(40, 'c'), true, 30},
        {"pin not hex", five + "0\r\n" + std::string(63, 'a') + "g\r\n", 0, std::string(63, 'a') + "g", true, 30},
        {"bad keep and days", five + "0\r\n\r\n2\r\n0\r\n", 0, "", true, 30},
        {"too many days", five + "0\r\n\r\n0\r\n1000\r\n", 0, "", false, 30},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        WriteBytes(tmp.file("userinfo.cfg"), c.bytes);
        const UserSettings got = LoadUserSettings(tmp.file("userinfo.cfg"));
        EXPECT_EQ(ReadBytes(tmp.file("userinfo.cfg")), c.bytes) << c.name;  // never rewritten
        EXPECT_EQ(got.security, c.security) << c.name;
        EXPECT_EQ(got.pinnedFingerprint, c.pin) << c.name;
        EXPECT_EQ(got.keepCopies, c.keep) << c.name;
        EXPECT_EQ(got.keepDays, c.days) << c.name;
    }
}

TEST(UserSettings, SaveWritesSixteenLinesReadableByTheOwnerOnly) {
    TempDir tmp;
    const std::string path = tmp.file("userinfo.cfg");
    const std::string pin(64, 'b');
    SaveUserSettings(path, {"", "secret", "mail.test", 4, 1, 1, pin, false, 12, "mx.mail.test"});
    // Lines 10 to 15 hold the defaults of settings still to come.
    EXPECT_EQ(ReadBytes(path), "\r\nsecret\r\nmail.test\r\n4\r\n1\r\n1\r\n" + pin +
                                   "\r\n0\r\n12\r\n1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\nmx.mail.test\r\n");
    EXPECT_EQ(test::FileMode(path), 0600u);
    const UserSettings back = LoadUserSettings(path);
    EXPECT_EQ(back.userId, "myuserid");  // an empty line loads as the default
    EXPECT_EQ(back.security, 1);
    EXPECT_EQ(back.pinnedFingerprint, pin);
    EXPECT_FALSE(back.keepCopies);
    EXPECT_EQ(back.keepDays, 12);
    EXPECT_EQ(back.authservId, "mx.mail.test");

    // Plain and no pin survive the round trip too: an empty pin line is
    // not mistaken for an old file.
    SaveUserSettings(path, {"me", "pw", "host", 3, 0, 2, "", true, 30});
    EXPECT_EQ(LoadUserSettings(path).security, 2);
    EXPECT_EQ(LoadUserSettings(path).authservId, "");
}

TEST(UserSettings, LineSixteenNamesTheProvidersIdentity) {
    const std::string nine = "me\r\npw\r\nhost\r\n3\r\n0\r\n0\r\n\r\n1\r\n30\r\n";
    const std::string fifteen = nine + "1\r\n0\r\nINBOX\r\n\r\n0\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        const char* identity;
    } cases[] = {
        {"written before the line existed", nine, ""},
        {"an identity", fifteen + " mx.Mail.test \r\n", "mx.Mail.test"},
        {"a provider that writes none", fifteen + "-\r\n", "-"},
        {"not one word: off", fifteen + "mx mail\r\n", ""},
        {"only the lines before it", nine + "1\r\n", ""},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        WriteBytes(tmp.file("userinfo.cfg"), c.bytes);
        EXPECT_EQ(LoadUserSettings(tmp.file("userinfo.cfg")).authservId, c.identity) << c.name;
    }
}

// Any CR, LF or code 26 in a text field throws InputError before anything is written. The old user
// file stays byte for byte, and the stamp settings file is never created.
TEST(UserSettings, SaveRefusesTextThatWouldSplitTheFile) {
    TempDir tmp;
    const std::string path = tmp.file("userinfo.cfg");
    WriteBytes(path, "old\r\n");
    for (const std::string& bad : {std::string("pass\nword"), std::string("pass\rword"), std::string("pass\x1aword")}) {
        EXPECT_THROW(SaveUserSettings(path, {"me", bad, "host", 3, 0}), InputError);
        EXPECT_THROW(SaveUserSettings(path, {bad, "pw", "host", 3, 0}), InputError);
        EXPECT_THROW(SaveUserSettings(path, {"me", "pw", bad, 3, 0}), InputError);
        EXPECT_THROW(SaveStampSettings(tmp.file("stmpinfo.cfg"), {0, 0, bad}), InputError);
    }
    EXPECT_EQ(ReadBytes(path), "old\r\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("stmpinfo.cfg")));
}

// Empty text, or text that is only separators, means no pin and gives "". Otherwise colons go,
// letters are lowered, and exactly 64 hex digits must remain. 65 digits, 62 digits, or a prefix
// such as "SHA256:" with non-hex letters give nullopt.
TEST(NormaliseFingerprint, SixtyFourHexDigitsOrEmpty) {
    const std::string pin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_EQ(NormaliseFingerprint(""), "");
    EXPECT_EQ(NormaliseFingerprint(" : "), "");
    EXPECT_EQ(NormaliseFingerprint(pin), pin);
    // As certificate tools print it: upper case, pairs joined by colons.
    std::string colons;
    // The loop builds the same digits in upper-case pairs joined by colons, "01:23:45" and so on.
    for (std::size_t i = 0; i < pin.size(); i += 2) {
        if (i > 0) colons += ':';
        colons += static_cast<char>(std::toupper(static_cast<unsigned char>(pin[i])));
        colons += static_cast<char>(std::toupper(static_cast<unsigned char>(pin[i + 1])));
    }
    EXPECT_EQ(NormaliseFingerprint(colons), pin);
    EXPECT_EQ(NormaliseFingerprint(pin + "0"), std::nullopt);
    EXPECT_EQ(NormaliseFingerprint(pin.substr(2)), std::nullopt);
    EXPECT_EQ(NormaliseFingerprint("SHA256:" + pin), std::nullopt);
}

// A missing file gives size and expiry 3 and the default signature path. A bare name is trimmed
// and placed in the data folder, while a path with a slash is kept. Size 4, expiry 6 and a blank
// third line fall back to the defaults.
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
        // The data folder replaces the "@" marker so the expected path is absolute.
        if (expected.front() == '@') expected = tmp.dir() + expected.substr(1);
        EXPECT_EQ(got.signaturePath, expected) << c.name;
    }
}

// The signature name is written as given, not resolved against the data folder.
TEST(StampSettings, SaveWritesThreeLines) {
    TempDir tmp;
    SaveStampSettings(tmp.file("stmpinfo.cfg"), {0, 5, "my.sig"});
    EXPECT_EQ(ReadBytes(tmp.file("stmpinfo.cfg")), "0\r\n5\r\nmy.sig\r\n");
}

// Without a port, TLS picks 995, and STARTTLS and none pick 110. An explicit port wins in any
// mode, even 110 under TLS. ":0" counts as no port, so TLS still picks 995.
TEST(ParseServer, WithoutAPortTheSecurityChoosesIt) {
    struct Case {
        const char* setting;
        int security;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"mail.test", kSecurityTls, 995},        {"mail.test", kSecurityStartTls, 110},
        {"mail.test", kSecurityNone, 110},       {"mail.test:1100", kSecurityTls, 1100},
        {"mail.test:110", kSecurityTls, 110},    {"mail.test:995", kSecurityNone, 995},
        {"mail.test:0", kSecurityTls, 995},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseServer(c.setting, c.security).port, c.port) << c.setting << " in mode " << c.security;
    }
}

// A port is split off only when the text after the last colon is a number from 1 to 65535.
// Otherwise the whole text stays the host and the port is 110; "0000110" is refused too. A bare
// IPv6 address is never split. In brackets, the brackets are dropped and an optional ":port" may
// follow "]". Anything else after "]", or a missing "]", keeps the text whole.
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
        {"::1", "::1", 110},                 {"2001:db8::1:995", "2001:db8::1:995", 110},
        {"[::1]", "::1", 110},               {"[::1]:1100", "::1", 1100},
        {"[fe80::1%eth0]:995", "fe80::1%eth0", 995},
        {"[::1]:0", "[::1]:0", 110},         {"[::1]x", "[::1]x", 110},
        {"[::1", "[::1", 110},               {"[::1]:", "[::1]:", 110},
    };
    for (const Case& c : cases) {
        const ServerAddress address = ParseServer(c.setting);
        EXPECT_EQ(address.host, c.host) << c.setting;
        EXPECT_EQ(address.port, c.port) << c.setting;
    }
}

}  // namespace
}  // namespace kestrova
