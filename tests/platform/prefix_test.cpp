/*
 * Tests how the prefix folder is chosen from WINEPREFIX, ~/.wine and an own default under the XDG
 * data folder. It also checks what ensurePrefixSkeleton lays down in a new or partly filled
 * prefix, and how the test fixture sets up, changes and removes its prefix. ScopedEnv changes
 * environment variables for one case and puts them back, since the choice follows the process
 * environment. The last test checks the fixture's hive-text merge, which the fixture uses to add
 * drive entries to system.reg.
 */
#include "platform/prefix.h"

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace plat;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // Saves the current value before changing it; a nullopt value unsets the variable.
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        // Every call is saved, repeats included, so the reverse restore ends with the oldest
        // value. Example: setting A twice saves (A, original) and then (A, first value); restoring
        // in reverse sets the first value and then the original.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores in reverse order of the set calls.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    // The name, and its old value or nullopt if it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Gives each test a fresh home folder and removes it afterwards.
class PrefixChoice : public testing::Test {
protected:
    void SetUp() override { home_ = ktest::makeTempDir("home"); }
    void TearDown() override { fs::remove_all(home_); }
    fs::path home_;
};

TEST_F(PrefixChoice, FollowsWineprefixThenWineThenOwnDefault) {
    struct {
        const char* name;
        std::optional<std::string> wineprefix;
        bool dotWine;
        // nullopt unsets the variable, "" sets it empty, and any other value names a folder under
        // home.
        std::optional<std::string> xdg;  // relative to home
        std::string expected;            // relative to home
    } cases[] = {
        {"WINEPREFIX wins", "/opt/prefixes/mail", true, "data", "/opt/prefixes/mail"},
        {"empty WINEPREFIX, ~/.wine", "", true, "data", ".wine"},
        {"unset WINEPREFIX, ~/.wine", std::nullopt, true, std::nullopt, ".wine"},
        {"own default under XDG_DATA_HOME", std::nullopt, false, "data", "data/kestrune/prefix"},
        {"own default under ~/.local/share", "", false, std::nullopt, ".local/share/kestrune/prefix"},
        {"empty XDG_DATA_HOME", "", false, "", ".local/share/kestrune/prefix"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in every round so that each case starts without ~/.wine unless it asks for one.
        fs::remove_all(home_ / ".wine");
        if (c.dotWine)
            fs::create_directories(home_ / ".wine");
        ScopedEnv env;
        env.set("HOME", home_.string());
        env.set("WINEPREFIX", c.wineprefix);
        env.set("XDG_DATA_HOME",
                c.xdg ? std::optional<std::string>(c.xdg->empty() ? "" : (home_ / *c.xdg).string()) : std::nullopt);
        // WINEPREFIX cases give an absolute path; the others are taken relative to home.
        const fs::path expected = c.expected[0] == '/' ? fs::path(c.expected) : home_ / c.expected;
        EXPECT_EQ(prefixDir(), expected);
        EXPECT_EQ(ownHivePath(), expected / "kestrune.reg");
        if (c.dotWine) {
            // Choosing an existing ~/.wine must not create anything inside it.
            EXPECT_TRUE(fs::is_empty(home_ / ".wine"));  // an existing prefix is never filled in
        }
    }
    // The own default is created on first use; ~/.wine and WINEPREFIX are never touched.
    EXPECT_TRUE(fs::exists(home_ / "data/kestrune/prefix/system.reg"));
    // The c: link in dosdevices must already lead to a windows folder.
    EXPECT_TRUE(fs::exists(home_ / ".local/share/kestrune/prefix/dosdevices/c:/windows"));
    EXPECT_FALSE(fs::exists("/opt/prefixes/mail"));
}

// ScopedEnv restores WINEPREFIX when the test ends.
TEST_F(PrefixChoice, ARelativeWineprefixIsTakenFromTheCurrentFolder) {
    ScopedEnv env;
    env.set("WINEPREFIX", "rel/pfx");
    EXPECT_EQ(prefixDir(), (fs::current_path() / "rel/pfx").lexically_normal());
}

TEST(PrefixSkeleton, HasHivesDrivesAndUserFolders) {
    const fs::path dir = ktest::makeTempDir("skeleton");
    std::string error;
    // On failure the error string carries the reason, which the assertion prints.
    ASSERT_TRUE(ensurePrefixSkeleton(dir / "p", &error)) << error;
    const fs::path p = dir / "p";
    // The user folders and registry values below are named after this user.
    const std::string user = prefixUserName();
    ASSERT_FALSE(user.empty());

    // The link is relative, so it stays valid if the prefix folder is moved.
    EXPECT_EQ(fs::read_symlink(p / "dosdevices/c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(p / "dosdevices/z:"), "/");
    for (const char* rel : {"windows", "windows/system32", "windows/temp", "ProgramData"})
        EXPECT_TRUE(fs::is_directory(p / "drive_c" / rel)) << rel;
    for (const char* rel : {"Temp", "Documents", "Desktop", "Favorites", "AppData/Roaming", "AppData/Local"})
        EXPECT_TRUE(fs::is_directory(p / "drive_c/users" / user / rel)) << rel;

    const std::string userReg = ktest::readHostFile(p / "user.reg");
    // Backslashes are doubled, as the hive text escapes them.
    const std::string esc = "C:\\\\users\\\\" + user;
    // rfind with a start position of 0 only matches at the very start, so this checks the file's
    // header line.
    EXPECT_EQ(userReg.rfind("WINE REGISTRY Version 2\n", 0), 0u);
    // Section headers are matched up to the space that follows them, so whatever comes after that
    // space on the line does not matter.
    for (const std::string& line : {
             std::string("[Environment] "),
             "\"TEMP\"=\"" + esc + "\\\\Temp\"\n",
             std::string("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] "),
             "\"AppData\"=\"" + esc + "\\\\AppData\\\\Roaming\"\n",
             "\"Personal\"=\"" + esc + "\\\\Documents\"\n",
             "\"Favorites\"=\"" + esc + "\\\\Favorites\"\n",
             "\"Local AppData\"=\"" + esc + "\\\\AppData\\\\Local\"\n",
             std::string("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell Folders] "),
             std::string("\"AppData\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Roaming\"\n"),
         })
        EXPECT_NE(userReg.find(line), std::string::npos) << line;
    EXPECT_EQ(ktest::readHostFile(p / "system.reg")
                  .rfind("WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n", 0),
              0u);
    EXPECT_EQ(ktest::readHostFile(p / "userdef.reg").rfind("WINE REGISTRY Version 2\n", 0), 0u);
    fs::remove_all(dir);
}

// The existing c: link and user.reg must be left as they are, while the missing system.reg and z:
// link are added.
TEST(PrefixSkeleton, CompletesAPrefixWithoutTouchingWhatIsThere) {
    const fs::path dir = ktest::makeTempDir("skeleton");
    fs::create_directories(dir / "dosdevices");
    fs::create_directory_symlink("/srv", dir / "dosdevices/c:");
    std::ofstream(dir / "user.reg") << "WINE REGISTRY Version 2\n[Mine] 1\n";
    ASSERT_TRUE(ensurePrefixSkeleton(dir));
    EXPECT_EQ(fs::read_symlink(dir / "dosdevices/c:"), "/srv");
    EXPECT_EQ(ktest::readHostFile(dir / "user.reg"), "WINE REGISTRY Version 2\n[Mine] 1\n");
    EXPECT_TRUE(fs::exists(dir / "system.reg"));
    EXPECT_TRUE(fs::is_symlink(dir / "dosdevices/z:"));
    fs::remove_all(dir);
}

// A plain file where a folder must go makes creation fail, with "cannot create" in the error.
TEST(PrefixSkeleton, ReportsAFolderThatCannotBeMade) {
    const fs::path dir = ktest::makeTempDir("skeleton");
    std::ofstream(dir / "file") << "x";
    std::string error;
    EXPECT_FALSE(ensurePrefixSkeleton(dir / "file" / "p", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    fs::remove_all(dir);
}

// WINEPREFIX is "/before" on entry; inside the block the fixture points it at its own folder, and
// it is restored when the fixture ends.
TEST(FixturePrefix, PointsWineprefixAtItselfAndCleansUp) {
    ScopedEnv env;
    env.set("WINEPREFIX", "/before");
    fs::path dir;
    {
        ktest::FixturePrefix fx;
        dir = fx.dir();
        EXPECT_EQ(prefixDir(), dir);
        EXPECT_TRUE(fs::exists(dir / "user.reg"));
        // writeFile creates the missing folders on the way.
        fx.writeFile("C:\\Mail\\Inbox.dbx", "x");
        // host() resolves the path in any spelling to the real one.
        EXPECT_EQ(fx.host("c:\\MAIL\\inbox.dbx"), dir / "drive_c/Mail/Inbox.dbx");
        EXPECT_EQ(ktest::readHostFile(dir / "drive_c/Mail/Inbox.dbx"), "x");
        fx.makeDir("C:\\Deep\\Er");
        EXPECT_TRUE(fs::is_directory(dir / "drive_c/Deep/Er"));
        // The third argument is written to system.reg as the drive's entry under the Drives key.
        fx.addDrive('D', "/mnt", "cdrom");
        EXPECT_EQ(fs::read_symlink(dir / "dosdevices/d:"), "/mnt");
        EXPECT_NE(ktest::readHostFile(dir / "system.reg").find("[Software\\\\Wine\\\\Drives] "), std::string::npos);
        EXPECT_NE(ktest::readHostFile(dir / "system.reg").find("\"d:\"=\"cdrom\"\n"), std::string::npos);
        // Deep is left without write permission, so the check below shows that cleanup still
        // removes the whole prefix.
        fs::permissions(dir / "drive_c/Deep", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_STREQ(std::getenv("WINEPREFIX"), "/before");
}

TEST(FixturePrefix, MergesHiveSections) {
    // The input has a header with a blank line, a stamped section with a "#time" line, a hex value
    // continued over two lines, and a final section with no trailing blank line.
    const std::string hive =
        "WINE REGISTRY Version 2\n\n"
        "[Environment] 5\n#time=1\n\"TEMP\"=\"C:\\\\t\"\n\"Bin\"=hex:01,02,\\\n  03,04\n\"Last\"=\"x\"\n\n"
        "[Other] 5\n\"A\"=\"1\"\n";
    struct {
        const char* name;
        std::string add;
        std::string expected;
    } cases[] = {
        {"new key appended, stamp added", "[Software\\\\New]\n\"V\"=dword:00000001\n",
         hive + "\n[Software\\\\New] 0\n\"V\"=dword:00000001\n\n"},
        {"value replaced without regard to case, new value at the section end",
         "[ENVIRONMENT] 0\n\"temp\"=\"C:\\\\new\"\n\"Added\"=\"y\"\n",
         "WINE REGISTRY Version 2\n\n"
         "[Environment] 5\n#time=1\n\"temp\"=\"C:\\\\new\"\n\"Bin\"=hex:01,02,\\\n  03,04\n\"Last\"=\"x\"\n"
         "\"Added\"=\"y\"\n\n[Other] 5\n\"A\"=\"1\"\n"},
        {"continuation lines replaced with their value", "[Environment] 0\n\"Bin\"=hex:ff\n",
         "WINE REGISTRY Version 2\n\n"
         "[Environment] 5\n#time=1\n\"TEMP\"=\"C:\\\\t\"\n\"Bin\"=hex:ff\n\"Last\"=\"x\"\n\n"
         "[Other] 5\n\"A\"=\"1\"\n"},
        {"default value and the last section", "[Other] 0\n@=\"d\"\n",
         "WINE REGISTRY Version 2\n\n"
         "[Environment] 5\n#time=1\n\"TEMP\"=\"C:\\\\t\"\n\"Bin\"=hex:01,02,\\\n  03,04\n\"Last\"=\"x\"\n\n"
         "[Other] 5\n\"A\"=\"1\"\n@=\"d\"\n"},
    };
    // Expected: a new section is appended with a 0 stamp; an existing value is replaced in place,
    // matched without regard to case and taking its continuation lines with it; a new value goes
    // at the end of its section.
    for (const auto& c : cases)
        EXPECT_EQ(ktest::mergeHiveText(hive, c.add), c.expected) << c.name;
}

}  // namespace
