/*
 * Tests the engine's handling of ClientTheBat against a throwaway prefix: listing users from the
 * Users Depot registry key, backing up their files and the shared address book into an archive,
 * and restoring either in place, which rewrites the depot, or into a chosen folder. The TheBat
 * fixture builds a prefix with a working directory, a two-user depot and files on disk. Its
 * helpers wrap the ktest run functions and read back the archive, host folders and depot values.
 * Several tests call freshPrefixWith to restore into a prefix holding none of the old state. The
 * [Identities] and [Directory] sections of infobak.ini are checked to stay paired line for line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ranges>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/TheBat.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// Every backup and restore in this file uses this archive path, and SetUp creates C:\Backups so
// that its folder exists.
const char* const kArchive = "C:\\Backups\\bat.qvx";
const char* const kWorking = "C:\\TheBat";
const char* const kBatKey = "Software\\RIT\\The Bat!";
// The depot is a subkey of kBatKey. The registry helpers below prepend a backslash because paths
// given to plat::Registry start from the root.
const char* const kDepotKey = "Software\\RIT\\The Bat!\\Users Depot";

// Each file's content is the owner followed by the file name, for example "ann account.cfg", so a
// restore that mixes users up shows wrong content. The tests expect item 0 to pick only
// account.cfg and account.vcf, and item 2 only account.srx.
Files accountFiles(const std::string& who) {
    Files f;
    for (const char* name : {"account.flx", "account.m_d", "account.m_r", "account.pfx", "account.qtn", "account.sce",
                             "account.cfg", "account.vcf", "account.srx"})
        f[name] = who + " " + name;
    return f;
}

// Ann lives in the working directory (empty "Dir #1"), Bob in a folder of his own whose "Dir #2"
// ends with a backslash.
Files annFiles() {
    // Ann's messages sit at three depths (root, Inbox, Inbox/Work), so her directory.ini must list
    // three folders: "", "Inbox\" and "Inbox\Work\".
    Files f = accountFiles("ann");
    f.insert({{"Messages.tbi", "ann root index"},
              {"Messages.tbb", "ann root base"},
              {"Inbox/Messages.tbi", "ann inbox index"},
              {"Inbox/Messages.tbb", "ann inbox base"},
              {"Inbox/Work/Messages.tbi", "ann work index"},
              {"Inbox/Work/Messages.tbb", "ann work base"}});
    return f;
}
Files bobFiles() {
    Files f = accountFiles("bob");
    f.insert({{"Inbox/Messages.tbi", "bob inbox index"}, {"Inbox/Messages.tbb", "bob inbox base"}});
    return f;
}
// These files lie in Ann's folder but no item selects them. Because restores are compared against
// annFiles, they must never reach the archive.
const Files kNeverStored = {{"notes.txt", "loose"}, {"Inbox/old.tmp", "loose"}};
const Files kAddressBook = {
    {"Main.abd", "main book"}, {"Friends.abd", "friends"}, {"Groups.cfg", "groups"}, {"Addrbook.ini", "[Books]\r\n"}};

// Numbering is 1-based and follows vector order. For example {{"Ann",""},{"Bob","C:\Mail\Bob\"}}
// gives Count=2, User #1=Ann, an empty Dir #1, User #2=Bob and Dir #2=C:\Mail\Bob\.
std::string depotHive(const std::vector<std::pair<std::string, std::string>>& users) {
    std::vector<std::string> lines = {ktest::hiveDword("Count", static_cast<unsigned>(users.size()))};
    for (size_t n = 1; n <= users.size(); ++n) {
        lines.push_back(ktest::hiveString("User #" + std::to_string(n), users[n - 1].first));
        lines.push_back(ktest::hiveString("Dir #" + std::to_string(n), users[n - 1].second));
    }
    return ktest::hiveSection(kDepotKey, lines);
}

class TheBat : public ::testing::Test {
protected:
    void SetUp() override {
        // restartEngine fills env with a new engine and prefix. If it fails, the test stops here
        // instead of running against no engine.
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        env->prefix.addUserReg(
            ktest::hiveSection(kBatKey, {ktest::hiveString("Working Directory", std::string(kWorking) + "\\")}) +
            depotHive({{"Ann", ""}, {"Bob", "C:\\Mail\\Bob\\"}}));
        write(std::string(kWorking) + "\\Ann", annFiles());
        write(std::string(kWorking) + "\\Ann", kNeverStored);
        write("C:\\Mail\\Bob", bobFiles());
        write(kWorking, kAddressBook);
        write(kWorking, {{"TheBat.exe.txt", "not the address book"}});
        env->prefix.makeDir("C:\\Backups");
    }
    // Maps the Windows folder to its host path and writes each relative path, with '/' separators,
    // beneath it.
    void write(const std::string& folder, const Files& files) { ktest::writeFilesBelow(env->host(folder), files); }
    // A fresh prefix that knows the working directory, with the given Users Depot and archive.
    void freshPrefixWith(const std::string& archiveBytes, const std::string& depot = "") {
        // Restarting drops all registry values and files of the earlier prefix. Only the working
        // directory key is re-added, so with the default empty depot a restore must create the
        // Users Depot itself.
        ASSERT_TRUE(ktest::restartEngine(env));
        env->prefix.addUserReg(
            ktest::hiveSection(kBatKey, {ktest::hiveString("Working Directory", std::string(kWorking) + "\\")}) +
            depot);
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // A true result means the run failed, which is why successful runs are wrapped in EXPECT_FALSE
    // or ASSERT_FALSE and LastErrorText is printed.
    bool backup(const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runBackup(kArchive, ClientTheBat, ids, items);
    }
    // Ticks both users and every item row.
    bool backupAll() { return backup(ktest::rows({{"Ann", true}, {"Bob", true}}), ktest::allItemRows(ClientTheBat)); }
    bool restore(const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runRestore(kArchive, ClientTheBat, ids, items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runRestoreTo(kArchive, target, ClientTheBat, ids, items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    Files folder(const std::string& win) { return ktest::filesBelow(env->host(win)); }
    // Returns the value's text. The tests rely on "<no value>" for a name the key lacks.
    std::string depot(const std::string& name) {
        return ktest::regText(plat::RegRoot::CurrentUser, std::string("\\") + kDepotKey, name);
    }
    // Gives -1 both when the key is missing and when Count is missing, so a -1 after a restore to
    // a folder shows that no depot key was written.
    int depotCount() {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        return reg.openKeyReadOnly(std::string("\\") + kDepotKey) ? reg.readInteger("Count").value_or(-1) : -1;
    }

    // Held in an optional so that restartEngine can replace the whole environment, including when
    // SetUp is called again inside a test.
    std::optional<ktest::EngineOnPrefix> env;
};

// Turns relative host paths into archive names with backslashes, headed by the user. For example,
// Ann's "Inbox/Work/Messages.tbi" becomes "Ann\Inbox\Work\Messages.tbi".
std::set<std::string> entriesOf(const std::string& user, const Files& files) {
    std::set<std::string> out;
    for (std::string rel : files | std::views::keys) {
        std::replace(rel.begin(), rel.end(), '/', '\\');
        out.insert(user + "\\" + rel);
    }
    return out;
}

// Used for restores into a folder, where each user lands beneath a folder of its name. For example
// "Bob/" + "Inbox/Messages.tbi" gives "Bob/Inbox/Messages.tbi".
Files withPrefix(const std::string& prefix, const Files& files) {
    Files out;
    for (const auto& [rel, content] : files)
        out[prefix + rel] = content;
    return out;
}

}  // namespace

// The item names come in a fixed order that other tests index into (0 to 3), and ids follow depot
// numbering.
TEST_F(TheBat, ListTakesTheUsersOfTheUsersDepot) {
    std::vector<std::string> ids, items;
    EXPECT_TRUE(ListClientContents(ClientTheBat, ids, items));
    EXPECT_EQ(items, (std::vector<std::string>{"Accounts Settings", "Mail Folders", "Filters", "Address Book"}));
    EXPECT_EQ(ids, (std::vector<std::string>{"Ann", "Bob"}));
    // A missing name still gives a row; no depot gives none.
    env->prefix.addUserReg(ktest::hiveSection(kDepotKey, {ktest::hiveDword("Count", 3)}));
    ids.clear();
    items.clear();
    ListClientContents(ClientTheBat, ids, items);
    // Raising Count to 3 keeps User #1 and #2 and adds a row for the absent User #3 with an empty
    // name.
    EXPECT_EQ(ids, (std::vector<std::string>{"Ann", "Bob", ""}));
}

// The archive holds each user's files under the user's name and the address book under "Address
// Book". It also holds one directory.ini per user and infobak.ini, but none of kNeverStored.
TEST_F(TheBat, BackupHoldsEachUsersFilesAndTheSharedAddressBook) {
    EXPECT_FALSE(backupAll()) << Engine().LastErrorText;
    std::set<std::string> expected = entriesOf("Ann", annFiles());
    expected.merge(entriesOf("Bob", bobFiles()));
    expected.merge(entriesOf("Address Book", kAddressBook));
    expected.insert({"Ann\\directory.ini", "Bob\\directory.ini", "infobak.ini"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);

    // Identities follow depot order. Ann's empty Dir is written as "default", while Bob's folder
    // is copied as it stands.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"),
              (std::vector<std::string>{"default", "C:\\Mail\\Bob\\"}));
    // Each user's own folder list, relative to the user folder with its backslash.
    std::multiset<std::string> annDirs;
    // Only the values are compared, since the key names in directory.ini are not part of the
    // contract. A multiset would also catch a folder listed twice.
    for (const auto& [k, v] :
         plat::IniFile::fromWindowsPath(env->workDir() + "\\Ann\\directory.ini").sectionValues("Directory"))
        annDirs.insert(v);
    EXPECT_EQ(annDirs, (std::multiset<std::string>{"", "Inbox\\", "Inbox\\Work\\"}));
    EXPECT_EQ(ReadSectionLineValues(env->workDir() + "\\Bob\\directory.ini", "Directory"),
              std::vector<std::string>{"Inbox\\"});
    // With 2 users × 3 items + 1 address book, there are 7 groups.
    EXPECT_EQ(Queue().GroupCount, 7);  // three items per user, then the address book
}

TEST_F(TheBat, OnlyTickedUsersAndItemsAreStored) {
    // items are indices into the list order checked above. directory holds the expected
    // [Directory] lines: one per ticked user, and none when only the address book is chosen.
    struct Case {
        std::vector<std::pair<std::string, bool>> users;
        std::initializer_list<int> items;
        std::set<std::string> entries;
        std::vector<std::string> directory;
    };
    const Case cases[] = {
        {{{"Ann", false}, {"Bob", true}}, {0}, {"Bob\\account.cfg", "Bob\\account.vcf"}, {"C:\\Mail\\Bob\\"}},
        {{{"Ann", true}, {"Bob", false}}, {2}, {"Ann\\account.srx"}, {"default"}},
        {{{"Ann", false}, {"Bob", false}}, {3}, entriesOf("Address Book", kAddressBook), {}},
    };
    for (const Case& c : cases) {
        // Each case overwrites the archive and infobak.ini of the one before.
        ASSERT_FALSE(backup(ktest::rows(c.users), ktest::itemRows(ClientTheBat, c.items))) << Engine().LastErrorText;
        std::set<std::string> expected = c.entries;
        expected.insert("infobak.ini");
        EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), c.directory);
    }
}

TEST_F(TheBat, DirectRestoreIntoAFreshPrefixGivesBackFilesAndTheUsersDepot) {
    ASSERT_FALSE(backupAll());
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Ann", true}, {"Bob", true}}), ktest::allItemRows(ClientTheBat)))
        << Engine().LastErrorText;
    EXPECT_EQ(folder(std::string(kWorking) + "\\Ann"), annFiles());
    EXPECT_EQ(folder("C:\\Mail\\Bob"), bobFiles());
    // Only the top-level files of the working directory are compared, because Ann's own folder
    // also lies below it. TheBat.exe.txt was never archived, so it must be absent.
    Files top;
    for (const auto& [rel, content] : folder(kWorking))
        if (rel.find('/') == std::string::npos)
            top[rel] = content;
    EXPECT_EQ(top, kAddressBook);

    // The depot is rebuilt from infobak.ini, and "default" turns back into an empty Dir.
    EXPECT_EQ(depotCount(), 2);
    EXPECT_EQ(depot("User #1"), "Ann");
    EXPECT_EQ(depot("Dir #1"), "");
    EXPECT_EQ(depot("User #2"), "Bob");
    EXPECT_EQ(depot("Dir #2"), "C:\\Mail\\Bob\\");
    // In the order the users were recorded, the count after the first.
    plat::Registry reg(plat::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly(std::string("\\") + kDepotKey));
    EXPECT_EQ(reg.valueNames(), (std::vector<std::string>{"Dir #1", "User #1", "Count", "Dir #2", "User #2"}));
}

// Eve is listed at rows 1 and 3 with different folders. Bob matches the existing entry #2, while
// Eve is new and is appended once as #3. The last row's "default" wins, so her Dir is empty, yet
// her files reach both folders.
TEST_F(TheBat, AUserNamedTwiceIsRecordedOnceWithItsLastFolder) {
    ktest::makeZip(
        env->host(kArchive),
        {{"infobak.ini", "[Backup]\r\nEmailClient=TheBat\r\n[Identities]\r\nItem1=Eve\r\nItem2=Bob\r\nItem3=Eve\r\n"
                         "[Directory]\r\nItem1=C:\\Mail\\Eve\r\nItem2=default\r\nItem3=default\r\n"},
         {"Eve/account.cfg", "eve"},
         {"Bob/account.cfg", "bob"}});
    env->prefix.makeDir("C:\\Mail\\Eve");
    // The result is not checked here, since only the depot and file outcome matter.
    restore(ktest::rows({{"Eve", true}, {"Bob", true}, {"Eve", true}}), ktest::itemRows(ClientTheBat, {0}));
    EXPECT_EQ(depotCount(), 3);
    EXPECT_EQ(depot("User #3"), "Eve");
    EXPECT_EQ(depot("Dir #3"), "");  // the second row's folder: the working directory
    EXPECT_EQ(depot("User #2"), "Bob");
    EXPECT_EQ(depot("Dir #2"), "");
    EXPECT_EQ(depot("User #4"), "<no value>");
    EXPECT_EQ(folder("C:\\Mail\\Eve"), (Files{{"account.cfg", "eve"}}));
    EXPECT_EQ(folder(std::string(kWorking) + "\\Eve"), (Files{{"account.cfg", "eve"}}));
}

// A twin with the same name, or one differing only by case, makes the backup fail. The error names
// each user it involves: only "Ann" for an exact twin, and both spellings for "ann". Only the
// first keeps files and identity lines.
TEST_F(TheBat, UsersABackupCannotTellApartFailItNamingThem) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {{"Ann", {"Ann"}}, {"ann", {"Ann", "ann"}}};
    for (const auto& [twin, named] : cases) {
        SCOPED_TRACE(twin);
        env->prefix.addUserReg(depotHive({{"Ann", ""}, {"Bob", "C:\\Mail\\Bob\\"}, {twin, "C:\\Mail\\Twin"}}));
        write("C:\\Mail\\Twin", accountFiles("twin"));
        EXPECT_TRUE(
            backup(ktest::rows({{"Ann", true}, {"Bob", true}, {twin, true}}), ktest::itemRows(ClientTheBat, {0})));
        for (const std::string& n : named)
            EXPECT_NE(Engine().LastErrorText.find(n), std::string::npos) << Engine().LastErrorText;
        // The first is stored once, under its name; the other leaves no line a restore could take.
        EXPECT_EQ(ktest::archiveEntries(kArchive), (std::map<std::string, int>{{"Ann\\account.cfg", 1},
                                                                               {"Ann\\account.vcf", 1},
                                                                               {"Bob\\account.cfg", 1},
                                                                               {"Bob\\account.vcf", 1},
                                                                               {"failed.ini", 1},
                                                                               {"infobak.ini", 1}}));
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), (std::vector<std::string>{"Ann", "Bob"}));
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"),
                  (std::vector<std::string>{"default", "C:\\Mail\\Bob\\"}));
        freshPrefixWith(archiveBytes());
        // The restore succeeds, and Ann's account.cfg is hers, not the twin's.
        EXPECT_FALSE(restore(ktest::rows({{"Ann", true}, {"Bob", true}}), ktest::itemRows(ClientTheBat, {0})));
        EXPECT_EQ(ktest::readHostFile(env->host(std::string(kWorking) + "\\Ann\\account.cfg")), "ann account.cfg");
        // Resets the prefix, depot and files before the next case.
        SetUp();
    }
}

// Rows are matched to depot entries by name, not position. A name missing from the depot fails the
// backup and is named in the error, while the other ticked users are still stored.
TEST_F(TheBat, ARowStandsForTheUserItNames) {
    // Rows made before the Users Depot changed: Bob is no longer the first user, Cid is gone.
    struct Case {
        std::vector<std::pair<std::string, bool>> users;
        std::set<std::string> entries;
        std::vector<std::string> directory;
        bool fails;
    };
    const Case cases[] = {
        {{{"Bob", true}}, {"Bob\\account.cfg", "Bob\\account.vcf", "infobak.ini"}, {"C:\\Mail\\Bob\\"}, false},
        {{{"Cid", true}, {"Ann", true}},
         {"Ann\\account.cfg", "Ann\\account.vcf", "failed.ini", "infobak.ini"},
         {"default"},
         true},
    };
    for (const Case& c : cases) {
        // Engine state persists across runs, so the error text and the failed flag are cleared by
        // hand between cases.
        Engine().LastErrorText.clear();
        fs::remove(env->host(kArchive));  // a failed backup replaces no older one
        EXPECT_EQ(backup(ktest::rows(c.users), ktest::itemRows(ClientTheBat, {0})), c.fails) << Engine().LastErrorText;
        EXPECT_EQ(ktest::archiveNameSet(kArchive), c.entries);
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), c.directory);
        EXPECT_EQ(Engine().LastErrorText.find("Cid") != std::string::npos, c.fails) << Engine().LastErrorText;
        Engine().OperationFailed = false;
    }
}

// The fresh depot holds "Bob" twice and "bob" once. The restore writes Bob's folder into both
// exact matches and appends nothing, so Count stays 3.
TEST_F(TheBat, RestoreWritesTheFolderIntoEveryEntryOfTheUser) {
    ASSERT_FALSE(backup(ktest::rows({{"Ann", false}, {"Bob", true}}), ktest::itemRows(ClientTheBat, {0})));
    freshPrefixWith(archiveBytes(), depotHive({{"Bob", "C:\\Old"}, {"bob", "C:\\Other"}, {"Bob", ""}}));
    // Restored by its own tick, though the backup's first row is not ticked.
    EXPECT_FALSE(restore(ktest::rows({{"Bob", true}}), ktest::itemRows(ClientTheBat, {0}))) << Engine().LastErrorText;
    EXPECT_EQ(depotCount(), 3);
    EXPECT_EQ(depot("Dir #1"), "C:\\Mail\\Bob\\");
    EXPECT_EQ(depot("Dir #2"), "C:\\Other");  // names compare with case
    EXPECT_EQ(depot("Dir #3"), "C:\\Mail\\Bob\\");
    EXPECT_EQ(folder("C:\\Mail\\Bob"), (Files{{"account.cfg", "bob account.cfg"}, {"account.vcf", "bob account.vcf"}}));
}

// Only Cid has files in this archive. Bob's row still succeeds and only updates his existing
// entry, while Cid, absent from the depot, is appended once.
TEST_F(TheBat, AUserListedTwiceByABackupIsRecordedOnce) {
    ktest::makeZip(
        env->host(kArchive),
        {{"infobak.ini", "[Backup]\r\nEmailClient=TheBat\r\n[Identities]\r\nItem1=Cid\r\nItem2=Cid\r\nItem3=Bob\r\n"
                         "[Directory]\r\nItem1=default\r\nItem2=C:\\Mail\\Cid\r\nItem3=default\r\n"},
         {"Cid/account.cfg", "cid"}});
    EXPECT_FALSE(
        restore(ktest::rows({{"Cid", true}, {"Cid", true}, {"Bob", true}}), ktest::itemRows(ClientTheBat, {0})))
        << Engine().LastErrorText;
    // Appended once and given the folder of its last row; Bob's own entry takes the working
    // directory.
    EXPECT_EQ(depotCount(), 3);
    EXPECT_EQ(depot("User #3"), "Cid");
    EXPECT_EQ(depot("Dir #3"), "C:\\Mail\\Cid");
    EXPECT_EQ(depot("User #4"), "<no value>");
    EXPECT_EQ(depot("Dir #2"), "");
}

// Each user lands in a folder of its name, and the address book in "Address Book".
TEST_F(TheBat, RestoreToAFolderPutsEachUserInAFolderOfItsName) {
    ASSERT_FALSE(backupAll());
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::rows({{"Ann", true}, {"Bob", true}}), ktest::allItemRows(ClientTheBat)))
        << Engine().LastErrorText;
    Files expected = withPrefix("Ann/", annFiles());
    expected.merge(withPrefix("Bob/", bobFiles()));
    expected.merge(withPrefix("Address Book/", kAddressBook));
    EXPECT_EQ(folder("C:\\Out"), expected);
    EXPECT_EQ(depotCount(), -1);  // no registry work
}

// With Bob's folder gone, the backup fails and names him, but Ann's files are still archived.
TEST_F(TheBat, AMissingUserFolderFailsButTheOthersAreStored) {
    fs::remove_all(env->host("C:\\Mail\\Bob"));
    EXPECT_TRUE(backupAll());
    EXPECT_NE(Engine().LastErrorText.find("Bob"), std::string::npos);
    const std::set<std::string> names = ktest::archiveNameSet(kArchive);
    EXPECT_TRUE(names.count("Ann\\Inbox\\Messages.tbi"));
    // Bob's [Directory] line is still there, so the lines pair with the identities.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"),
              (std::vector<std::string>{"default", "C:\\Mail\\Bob\\"}));
}

// C:\Mail is removed, so Bob's folder is gone and Ann's folder from the backup starts empty. The
// archive holds a parent-relative folder for Eve, ".." as a user name, and absolute and parent
// entries in Ann's directory.ini. None of these may write outside their place.
TEST_F(TheBat, NamesAndFoldersFromTheBackupStayInTheirPlace) {
    fs::remove_all(env->host("C:\\Mail"));
    ktest::makeZip(
        env->host(kArchive),
        {{"infobak.ini", "[Backup]\r\nEmailClient=TheBat\r\n[Identities]\r\nItem1=Eve\r\nItem2=Ann\r\nItem3=..\r\n"
                         "[Directory]\r\nItem1=..\\..\\Escaped\r\nItem2=C:\\Mail\\Ann\r\nItem3=default\r\n"},
         {"Ann/directory.ini", "[Directory]\r\nDir1=..\\..\\Up\\\r\nDir2=C:\\Evil\\\r\nDir3=Inbox\\\r\n"},
         {"Ann/Inbox/Messages.tbi", "ok"},
         {"Eve/directory.ini", "[Directory]\r\n"},
         {"Eve/account.cfg", "eve"}});
    // The restore reports failure because Ann's folder list holds unusable entries.
    EXPECT_TRUE(restore(ktest::rows({{"Eve", true}, {"Ann", true}, {"..", true}}), ktest::allItemRows(ClientTheBat)));
    // Only Ann's usable Inbox entry comes back. Nothing lands beside C:\Mail through ".." or
    // absolute paths, as the next lines check.
    EXPECT_EQ(folder("C:\\Mail"), (Files{{"Ann/Inbox/Messages.tbi", "ok"}}));
    EXPECT_FALSE(fs::exists(env->host("C:\\Escaped")));
    EXPECT_FALSE(fs::exists(env->host("C:\\Up")));
    EXPECT_FALSE(fs::exists(env->host("C:\\Evil")));
    // Eve's unusable folder gave way to the working directory, where she is recorded as a new
    // user. Ann's folder list failed the restore: her files that could come back did, but a
    // restore that has failed registers no one more, so her entry is as it was.
    EXPECT_EQ(depotCount(), 3);
    EXPECT_EQ(depot("Dir #1"), "");
    EXPECT_EQ(depot("Dir #2"), "C:\\Mail\\Bob\\");
    EXPECT_EQ(depot("User #3"), "Eve");
    EXPECT_EQ(depot("Dir #3"), "");
    EXPECT_EQ(folder(std::string(kWorking) + "\\Eve"), (Files{{"account.cfg", "eve"}}));
    EXPECT_NE(Engine().LastErrorText.find("Restored before the failure: the user Eve."), std::string::npos)
        << Engine().LastErrorText;

    // Restoring to a folder skips the ".." user and the bad entries in the same way, and again
    // reports failure.
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"..", true}, {"Ann", true}}), ktest::allItemRows(ClientTheBat)));
    EXPECT_EQ(folder("C:\\Out"), (Files{{"Ann/Inbox/Messages.tbi", "ok"}}));
}

// infobak.ini names another client, so the restore must fail and leave both the files and the
// depot exactly as they were.
TEST_F(TheBat, AnotherClientsBackupIsNotRestored) {
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n[Directory]\r\nItem1=C:\\Mail\\Bob\r\n"},
                    {"Bob/account.cfg", "foreign"}});
    const ktest::RegDump before = ktest::regDump(plat::RegRoot::CurrentUser, std::string("\\") + kDepotKey);
    EXPECT_TRUE(restore(ktest::rows({{"Bob", true}}), ktest::allItemRows(ClientTheBat)));
    EXPECT_EQ(folder("C:\\Mail\\Bob"), bobFiles());
    // Compares a full dump of the depot key, not just a few values.
    EXPECT_EQ(ktest::regDump(plat::RegRoot::CurrentUser, std::string("\\") + kDepotKey), before);
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"Bob", true}}), ktest::allItemRows(ClientTheBat)));
    // A restore to a folder writes nothing for the other client's archive.
    EXPECT_TRUE(folder("C:\\Out").empty());
}

// Bob's folder is removed only after the first archive is saved, so the second run fails. The
// archive must then match the earlier bytes exactly.
TEST_F(TheBat, AFailedBackupLeavesAnOlderBackupWhole) {
    ASSERT_FALSE(backupAll());
    const std::string older = archiveBytes();
    fs::remove_all(env->host("C:\\Mail\\Bob"));
    EXPECT_TRUE(backupAll());
    EXPECT_NE(Engine().LastErrorText.find("Bob"), std::string::npos);
    EXPECT_EQ(archiveBytes(), older);
}

// The folder name " Archive" starts with a space. It round-trips through the Mail Folders item
// (index 1) alone and must keep that leading space.
TEST_F(TheBat, AFolderWhoseNameBeginsWithABlankComesBack) {
    const Files blank = {{" Archive/Messages.tbi", "ann archive index"}, {" Archive/Messages.tbb", "ann archive base"}};
    write(std::string(kWorking) + "\\Ann", blank);
    ASSERT_FALSE(backup(ktest::rows({{"Ann", true}, {"Bob", false}}), ktest::itemRows(ClientTheBat, {1})))
        << Engine().LastErrorText;
    freshPrefixWith(archiveBytes(), depotHive({{"Ann", ""}}));
    EXPECT_FALSE(restore(ktest::rows({{"Ann", true}}), ktest::itemRows(ClientTheBat, {1}))) << Engine().LastErrorText;
    const Files back = folder(std::string(kWorking) + "\\Ann");
    for (const auto& [rel, content] : blank) {
        ASSERT_TRUE(back.count(rel)) << rel;
        EXPECT_EQ(back.at(rel), content);
    }
}
