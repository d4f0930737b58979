// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/state/autostart.h"
#include "core/data_paths.h"
#include "core/text_file.h"
#include "tests/support/fixtures.h"

namespace kestrova {
namespace {

using test::EnvScope;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Beside the executable when it already holds the settings, unless it is
// installed under /usr or /opt or its folder cannot be written; else the
// user's data folder.
TEST(DefaultDataDirectory, FollowsWhereTheProgramLies) {
    TempDir tmp;
    const std::string xdg = tmp.file("xdg");
    // Both variables are set for this test, so the answer does not depend on the environment of
    // whoever runs it.
    const EnvScope data_home("XDG_DATA_HOME", xdg.c_str());
    const EnvScope home("HOME", tmp.file("home").c_str());
    std::filesystem::create_directories(tmp.file("opt/bin"));
    std::filesystem::create_directories(tmp.file("local/bin"));
    // settings-link holds only a symbolic link named userinfo.cfg, and the last case shows that
    // this counts as holding the settings.
    std::filesystem::create_directories(tmp.file("settings-link"));
    WriteBytes(tmp.file("userinfo.cfg"), "");
    WriteBytes(tmp.file("opt/bin/userinfo.cfg"), "");
    std::filesystem::create_symlink(tmp.file("userinfo.cfg"), tmp.file("settings-link/userinfo.cfg"));
    struct Case {
        std::string executable_dir;
        std::string data_dir;
    };
    // Each returned folder ends in "/", and "/usr/../usr/bin/" is treated as under /usr, so the
    // path is normalised before the install rule is applied.
    const Case cases[] = {
        {"/usr/bin/", xdg + "/kestrova/"},
        {"/usr/local/bin", xdg + "/kestrova/"},
        {"/opt/x/", xdg + "/kestrova/"},
        {"/usr/../usr/bin/", xdg + "/kestrova/"},
        {tmp.file("missing/"), xdg + "/kestrova/"},  // nothing to write in
        {tmp.dir(), tmp.dir()},
        {tmp.file("opt/bin"), tmp.file("opt/bin") + "/"},  // "opt" only at the root counts
        {tmp.file("local/bin"), xdg + "/kestrova/"},     // installed in ~/.local: no settings there
        {tmp.file("settings-link"), tmp.file("settings-link") + "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultDataDirectory(c.executable_dir), c.data_dir) << c.executable_dir;

    // A folder the user may not write in, whoever runs the tests.
    const std::string locked = tmp.file("locked/");
    std::filesystem::create_directory(locked);
    WriteBytes(locked + "userinfo.cfg", "");
    ::chmod(locked.c_str(), 0555);
    const auto choose = [&] { return DefaultDataDirectory(locked); };
    // Root can write anywhere, so when the effective user id is 0 the choice is made through
    // AsNobody instead.
    EXPECT_EQ(::geteuid() == 0 ? test::AsNobody({}, choose) : choose(), xdg + "/kestrova/");
}

// A relative, empty or unset XDG_DATA_HOME is ignored and HOME/.local/share/kestrova/ is used
// instead.
TEST(DefaultDataDirectory, OnlyAnAbsoluteXdgDataHomeCounts) {
    TempDir tmp;
    const EnvScope home("HOME", tmp.file("home").c_str());
    // The cast makes the braced list one of const char*; a null pointer stands for the variable
    // being unset, labelled so in the failure message.
    for (const char* xdg : {"relative/data", "", static_cast<const char*>(nullptr)}) {
        const EnvScope data_home("XDG_DATA_HOME", xdg);
        EXPECT_EQ(DefaultDataDirectory("/usr/bin/"), tmp.file("home") + "/.local/share/kestrova/")
            << (xdg != nullptr ? xdg : "unset");
    }
}

// The chosen folder is created with mode 0700, and so is the share folder above it that did not
// exist before; a second call finds it and returns the same path.
TEST(ChooseDataDirectory, CreatesTheFolderForTheUserAlone) {
    TempDir tmp;
    const EnvScope data_home("XDG_DATA_HOME", tmp.file("share").c_str());
    const std::string chosen = ChooseDataDirectory("/usr/bin/", std::nullopt);
    EXPECT_EQ(chosen, tmp.file("share") + "/kestrova/");
    EXPECT_EQ(test::FileMode(chosen), 0700u);
    EXPECT_EQ(test::FileMode(tmp.file("share")), 0700u);
    EXPECT_EQ(ChooseDataDirectory("/usr/bin/", std::nullopt), chosen);  // there already: fine

    // --data-dir wins over every rule and is made absolute.
    EXPECT_EQ(ChooseDataDirectory("/usr/bin/", tmp.file("mine/a")), tmp.file("mine/a") + "/");
    EXPECT_EQ(test::FileMode(tmp.file("mine/a")), 0700u);
    const std::string here = std::filesystem::current_path().string();
    // The working folder is changed only around the call and restored before any check, so a
    // failing check leaves the rest of the suite in the original folder.
    std::filesystem::current_path(tmp.dir());
    const std::string relative = ChooseDataDirectory("/usr/bin/", std::string("rel"));
    std::filesystem::current_path(here);
    EXPECT_EQ(relative, tmp.file("rel") + "/");

    // A plain file where the folder should be, a folder below a plain file, and an empty
    // --data-dir value each throw InOutError.
    WriteBytes(tmp.file("plain"), "x");
    EXPECT_THROW(ChooseDataDirectory("/usr/bin/", tmp.file("plain")), InOutError);
    EXPECT_THROW(ChooseDataDirectory("/usr/bin/", tmp.file("plain") + "/sub"), InOutError);
    EXPECT_THROW(ChooseDataDirectory("/usr/bin/", std::string()), InOutError);
}

// Each argument is put in double quotes, and --data-dir is left out when the folder is empty.
// Inside the quotes % is doubled and $, ` and " get a backslash, which is itself doubled again, so
// "$HOME" comes out as two backslashes then $HOME, and the one backslash in "/x/a\\b" becomes
// four.
TEST(Autostart, ExecQuotesEachArgument) {
    struct Case {
        const char* executable;
        const char* data_dir;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/kestrova", "", R"("/usr/bin/kestrova")"},
        {"/opt/My App/kestrova", "/home/u/mail data/", R"("/opt/My App/kestrova" --data-dir "/home/u/mail data/")"},
        {"/x/100%", "/d/$HOME`x`\"", R"("/x/100%%" --data-dir "/d/\\$HOME\\`x\\`\\"")"},
        // A backslash is escaped by the quoting, then again as a string value.
        {"/x/a\\b", "", R"("/x/a\\\\b")"},
    };
    for (const Case& c : cases) EXPECT_EQ(AutostartExec(c.executable, c.data_dir), c.exec) << c.executable;
}

// The entry lives under XDG_CONFIG_HOME/autostart. It is written with LF line ends only, rewritten
// whole on each enable, and counts as enabled only while it lacks Hidden=true.
TEST(Autostart, EntryIsWrittenAndRemoved) {
    TempDir tmp;
    const EnvScope config("XDG_CONFIG_HOME", tmp.file("config").c_str());
    const std::string entry = tmp.file("config") + "/autostart/kestrova.desktop";
    EXPECT_EQ(AutostartEntryPath(), entry);
    EXPECT_FALSE(IsAutostartEnabled());
    DisableAutostart();  // none there: no error

    EnableAutostart("/opt/k/kestrova", tmp.file("data") + "/");
    EXPECT_TRUE(IsAutostartEnabled());
    const std::string text = ReadBytes(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Kestrova\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/k/kestrova\" --data-dir \"" + tmp.file("data") + "/\"\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The entry is checked with desktop-file-validate only where that tool is installed.
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        EXPECT_EQ(std::system(("/usr/bin/desktop-file-validate '" + entry + "'").c_str()), 0);
    }
    // Rewritten whole, nothing left beside it.
    EnableAutostart("/opt/k/kestrova", "");
    EXPECT_EQ(ReadBytes(entry).find("--data-dir"), std::string::npos);
    // Exactly one file is in the autostart folder, so the rewrite leaves nothing beside the entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.file("config/autostart")), {}), 1);

    WriteBytes(entry, "[Desktop Entry]\nHidden=true\n");
    EXPECT_FALSE(IsAutostartEnabled());
    DisableAutostart();
    // Disabling deletes the file itself, even one that was already hidden.
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(IsAutostartEnabled());

    EXPECT_THROW(EnableAutostart("/opt/\xe9/kestrova", ""), InOutError);  // not UTF-8
    // The refused entry is not written at all.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

// A relative XDG_CONFIG_HOME is ignored and HOME/.config is used instead.
TEST(Autostart, OnlyAnAbsoluteXdgConfigHomeCounts) {
    TempDir tmp;
    const EnvScope home("HOME", tmp.file("home").c_str());
    const EnvScope config("XDG_CONFIG_HOME", "config");
    EXPECT_EQ(AutostartEntryPath(), tmp.file("home") + "/.config/autostart/kestrova.desktop");
}

}  // namespace
}  // namespace kestrova
