/*
 * Exercises the engine's favourites client end to end. A fixture restarts the engine on a new
 * prefix, points the user's Shell Folders value at a Favorites folder and fills it with shortcuts
 * and non-shortcut files. Helpers then run a backup, a direct restore or a restore to a folder
 * against one archive path. Tests check the archive entries, the Dir numbering in directory.ini
 * and the infobak.ini control file, and that restores rebuild exactly the shortcut tree.
 * Hand-built archives and broken Favorites settings check that failures leave the targets and an
 * earlier archive as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// Every backup and restore in this file uses this one archive path, so each step overwrites what
// an earlier step stored there.
const char* const kArchive = "C:\\Backups\\fav.qvx";
// Key below the current user whose Favorites value tells the engine where the folder is. The
// fixture sets it, and the failure test rewrites it for each case.
const char* const kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The favourites of the tests, relative to the Favorites folder.
const Files kShortcuts = {
    {"Kestrel News.url", "[InternetShortcut]\r\nURL=http://news.example/\r\n"},
    {"Weather.url", "[InternetShortcut]\r\nURL=http://weather.example/\r\n"},
    {"Travel/Trains.url", "[InternetShortcut]\r\nURL=http://trains.example/\r\n"},
    {"Travel/Maps/City.url", "[InternetShortcut]\r\nURL=http://maps.example/city\r\n"},
    // A dot-named folder is hidden, and still the user's.
    {".Dotted/InDot.url", "[InternetShortcut]\r\nURL=http://dot.example/\r\n"},
};
// Files that are no shortcuts: never stored.
const Files kOthers = {
    {"desktop.ini", "[.ShellClassInfo]\r\n"},
    {"Travel/notes.txt", "not a shortcut"},
    {"Empty/readme.txt", "a folder without shortcuts"},
};

// Each test gets a new engine on a new prefix. The helpers return the runner's result, which is
// true when the job failed, so success is checked with EXPECT_FALSE or ASSERT_FALSE.
class Favorites : public ::testing::Test {
protected:
    // The steps run in this order because the folder's host path only exists once the engine has a
    // prefix. C:\\Backups is created so that the archive has a folder to be written in.
    void SetUp() override {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // fav is the Windows-style path the engine sees; env->host maps it to the host path that
        // the test writes to directly.
        fav = "C:\\users\\" + plat::prefixUserName() + "\\Favorites";
        env->prefix.addUserReg(ktest::hiveSection(kShellFolders, {ktest::hiveString("Favorites", fav)}));
        // Shortcuts and non-shortcuts both go in, so the tests can show that only the .url files
        // are stored and restored.
        for (const Files* set : {&kShortcuts, &kOthers})
            ktest::writeFilesBelow(env->host(fav), *set);
        // This file is in neither kShortcuts nor kOthers. The backup test expects four archive
        // entries of this name.
        ktest::writeHostFile(env->host(fav) / "accounts.ini", "[Accounts]\r\n");
        env->prefix.makeDir("C:\\Backups");
    }
    // Ticks or unticks the single identity row and the single item row together, so backup(false)
    // runs a job with nothing selected.
    bool backup(bool ticked = true) {
        const TSelectedArray ids = ktest::rows({{"Default", ticked}});
        const TSelectedArray items = ktest::rows({{"Favorites", ticked}});
        return ktest::runBackup(kArchive, ClientFavorites, ids, items);
    }
    // Always ticks both rows. Like backup, it returns true on failure.
    bool restore() {
        return ktest::runRestore(kArchive, ClientFavorites, ktest::rows({{"Default", true}}),
                                 ktest::rows({{"Favorites", true}}));
    }
    // target is a Windows folder path; the tests pass it with a trailing backslash.
    bool restoreTo(const std::string& target) {
        return ktest::runRestoreTo(kArchive, target, ClientFavorites, ktest::rows({{"Default", true}}),
                                   ktest::rows({{"Favorites", true}}));
    }
    // A fresh prefix (its own Favorites folder, still empty) holding the given archive.
    void freshPrefixWith(const std::string& archiveBytes) {
        // The restart drops the old prefix, so the caller must read the archive bytes before
        // calling this. Passing archiveBytes() as the argument does that because it is evaluated
        // first.
        ASSERT_TRUE(ktest::restartEngine(env));
        env->prefix.addUserReg(ktest::hiveSection(kShellFolders, {ktest::hiveString("Favorites", fav)}));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // Reads the whole archive so that a test can hand it to a new prefix, or compare it with an
    // earlier backup byte for byte.
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }

    // Optional so that restartEngine can replace the whole environment with a new engine on a new
    // prefix.
    std::optional<ktest::EngineOnPrefix> env;
    std::string fav;
};

}  // namespace

TEST_F(Favorites, ListHasOneItemAndTheDefaultIdentity) {
    std::vector<std::string> ids, items;
    EXPECT_TRUE(ListClientContents(ClientFavorites, ids, items));
    EXPECT_EQ(items, std::vector<std::string>{"Favorites"});
    EXPECT_EQ(ids, std::vector<std::string>{"Default"});
}

// The Directory section maps Dir1..DirN to folder paths relative to Favorites. The paths use
// backslashes, and the Favorites folder itself is the empty string. The expected archive map is
// built from whatever numbering the engine chose.
TEST_F(Favorites, BackupStoresEachShortcutFolderOnceUnderItsNumber) {
    EXPECT_FALSE(backup());
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;

    const plat::IniFile dir = plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile));
    const auto lines = dir.sectionValues("Directory");
    ASSERT_EQ(lines.size(), 4u);  // the Favorites folder itself, .Dotted, Travel, Travel\Maps; not Empty

    // Each "Dir" + j holds exactly the shortcuts of the folder directory.ini names for j.
    std::map<std::string, int> expected = {{"infobak.ini", 1}, {"directory.ini", 1}, {"accounts.ini", 4}};
    std::set<std::string> folders;
    // Each line must be named by its position, Dir1 for the first, Dir2 for the second, and so on,
    // with no gaps.
    for (size_t j = 1; j <= lines.size(); ++j) {
        EXPECT_EQ(lines[j - 1].first, "Dir" + std::to_string(j));
        const std::string rel = lines[j - 1].second;
        folders.insert(rel);
        for (const auto& [path, content] : kShortcuts) {
            const fs::path p(path);
            std::string parent = p.parent_path().generic_string();
            std::replace(parent.begin(), parent.end(), '/', '\\');
            if (parent == rel)
                expected["Dir" + std::to_string(j) + "\\" + p.filename().string()] = 1;
        }
    }
    // Comparing a set checks which folders were stored without depending on the order in which
    // they were numbered.
    EXPECT_EQ(folders, (std::set<std::string>{"", ".Dotted", "Travel", "Travel\\Maps"}));
    // The map counts the archive entries by name. A stored desktop.ini, notes.txt or readme.txt
    // would add a key and fail the comparison.
    EXPECT_EQ(ktest::archiveEntries(kArchive), expected);

    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Favorites");
    EXPECT_EQ(info.readString("Identities", "Item1", ""), "Default");
    EXPECT_EQ(info.readString("Items", "Item1", ""), "Favorites");
    // One progress group is expected per folder, so the count matches the four Directory lines.
    EXPECT_EQ(Queue().GroupCount, 4);  // one progress group per folder
}

// With both rows unticked the backup still reports success.
TEST_F(Favorites, UntickedRowsOnlyLeaveTheControlFileWithoutNames) {
    EXPECT_FALSE(backup(false));
    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    // Either outcome passes: the section may be missing, or present with no values.
    EXPECT_FALSE(info.sectionExists("Identities") && !info.sectionValues("Identities").empty());
    EXPECT_FALSE(info.sectionExists("Items") && !info.sectionValues("Items").empty());
    // Eight distinct names, the same as in a ticked backup: infobak.ini, directory.ini,
    // accounts.ini and the five shortcuts.
    EXPECT_EQ(ktest::archiveEntries(kArchive).size(), 3u + 5u);
}

// Two folders whose names differ only in letter case must each get their own Dir line rather than
// being merged under one number.
TEST_F(Favorites, FoldersThatDifferInLetterCaseAreStoredApart) {
    ktest::writeHostFile(env->host(fav) / "Links" / "a.url", "A");
    ktest::writeHostFile(env->host(fav) / "links" / "b.url", "B");
    EXPECT_FALSE(backup());
    std::set<std::string> rels;
    for (const auto& [key, value] : plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile)).sectionValues("Directory"))
        rels.insert(value);
    EXPECT_TRUE(rels.count("Links"));
    EXPECT_TRUE(rels.count("links"));
}

TEST_F(Favorites, DirectRestoreIntoAFreshPrefixGivesBackTheShortcutsOnly) {
    ASSERT_FALSE(backup());
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    // kOthers and accounts.ini are not restored, so the tree equals kShortcuts exactly, including
    // the hidden .Dotted folder.
    EXPECT_EQ(ktest::filesBelow(env->host(fav)), kShortcuts);
}

// The shortcuts land below the chosen folder with their relative paths, and the Favorites folder
// of the new prefix gets nothing.
TEST_F(Favorites, RestoreToAFolderRebuildsTheTree) {
    ASSERT_FALSE(backup());
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Restored\\")) << Engine().LastErrorText;
    EXPECT_EQ(ktest::filesBelow(env->host("C:\\Restored")), kShortcuts);
    EXPECT_TRUE(ktest::filesBelow(env->host(fav)).empty());
}

TEST_F(Favorites, AMissingOrEmptyFavoritesFolderFailsAndKeepsThePreviousBackup) {
    // This marker text must still be the whole archive after every failing case below.
    ktest::writeHostFile(env->host(kArchive), "previous backup");
    // The cases are: an empty value, a folder that does not exist, a relative path, and an
    // existing folder whose only file is not a shortcut.
    const std::pair<const char*, std::string> cases[] = {
        {"unset", ""},
        {"missing", "C:\\users\\nobody\\Favorites"},
        {"relative", "Favorites"},
        {"no shortcuts", "C:\\users\\Empty"},
    };
    // Creates the folder for the last case, with a sub-folder that holds only a .txt file.
    ktest::writeHostFile(env->host("C:\\users\\Empty\\Sub\\notes.txt"), "no shortcut here");
    for (const auto& [what, value] : cases) {
        // The value is overwritten each round, so each case sees only its own setting.
        env->prefix.addUserReg(ktest::hiveSection(kShellFolders, {ktest::hiveString("Favorites", value)}));
        // All four cases run on one engine, so the status is reset before each one; otherwise the
        // earlier failure would hide a missing error text.
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
        EXPECT_TRUE(backup()) << what;
        EXPECT_FALSE(Engine().LastErrorText.empty()) << what;
        EXPECT_EQ(archiveBytes(), "previous backup") << what;
        // Only an existing folder is searched: never a search from a drive root.
        EXPECT_EQ(env->ui->searches.size(), std::string(what) == "no shortcuts" ? 1u : 0u) << what;
    }
}

// directory.ini names four folders: one climbs up two levels, one is an absolute drive path, one
// is rooted, and only Dir4 is a plain relative name.
TEST_F(Favorites, FolderNamesFromTheBackupStayBelowTheTarget) {
    // The Favorites folder is removed so that anything found below it afterwards came from this
    // restore.
    fs::remove_all(env->host(fav));
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n"},
                                         {"directory.ini", "[Directory]\r\nDir1=..\\..\\Escaped\r\nDir2=C:\\Evil\r\n"
                                                           "Dir3=\\Rooted\r\nDir4=Good\r\n"},
                                         {"Dir1/x.url", "1"},
                                         {"Dir2/y.url", "2"},
                                         {"Dir3/z.url", "3"},
                                         {"Dir4/ok.url", "4"}});
    // The same archive is restored both ways. Each run reports a failure, yet still writes the one
    // good folder.
    for (bool toFolder : {false, true}) {
        Engine().OperationFailed = false;
        const fs::path root = env->host(toFolder ? "C:\\Out" : fav);
        EXPECT_TRUE(toFolder ? restoreTo("C:\\Out\\") : restore());
        EXPECT_EQ(ktest::filesBelow(root), (Files{{"Good/ok.url", "4"}})) << toFolder;
    }
    // None of the places the bad names point at may have been created, whether on the drive, below
    // users or next to the target.
    EXPECT_FALSE(fs::exists(env->host("C:\\Evil")));
    EXPECT_FALSE(fs::exists(env->host("C:\\Rooted")));
    EXPECT_FALSE(fs::exists(env->host("C:\\users\\Escaped")));
    EXPECT_FALSE(fs::exists(env->host("C:\\Escaped")));
}

// Each archive either names another client, lacks infobak.ini, or lacks directory.ini.
TEST_F(Favorites, AForeignOrIncompleteBackupRestoresNothing) {
    fs::remove_all(env->host(fav));
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"another client",
         {{"infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n"},
          {"directory.ini", "[Directory]\r\nDir1=\r\n"},
          {"Dir1/x.url", "x"}}},
        {"no infobak.ini", {{"directory.ini", "[Directory]\r\nDir1=\r\n"}, {"Dir1/x.url", "x"}}},
        {"no directory.ini", {{"infobak.ini", "[Backup]\r\nEmailClient=Favorites\r\n"}, {"Dir1/x.url", "x"}}},
    };
    for (const auto& [what, files] : cases) {
        ktest::makeZip(env->host(kArchive), files);
        for (bool toFolder : {false, true}) {
            Engine().OperationFailed = false;
            Engine().LastErrorText.clear();
            // Each case must fail in both modes with an error text, and leave both the Favorites
            // folder and C:\\Out empty.
            EXPECT_TRUE(toFolder ? restoreTo("C:\\Out\\") : restore()) << what;
            EXPECT_FALSE(Engine().LastErrorText.empty()) << what;
            EXPECT_TRUE(ktest::filesBelow(env->host(fav)).empty()) << what;
            EXPECT_TRUE(ktest::filesBelow(env->host("C:\\Out")).empty()) << what;
        }
    }
}

// Names with a leading blank or enclosing single quotes must come back unchanged, even though they
// pass through the ini-file reader of directory.ini.
TEST_F(Favorites, FolderNamesTheIniReaderWouldChangeComeBackAsTheyWere) {
    // A leading blank, and single quotes at both ends, which the reader would take off.
    const Files odd = {{" Lead/b.url", "[InternetShortcut]\r\nURL=http://lead.example/\r\n"},
                       {"'Quoted'/q.url", "[InternetShortcut]\r\nURL=http://quoted.example/\r\n"}};
    ktest::writeFilesBelow(env->host(fav), odd);
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    Files expected = kShortcuts;
    expected.insert(odd.begin(), odd.end());
    // The expected tree is kShortcuts plus the two odd folders, spelled exactly as they were
    // written.
    EXPECT_EQ(ktest::filesBelow(env->host(fav)), expected);
}
