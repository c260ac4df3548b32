/*
 * Exercises the Opera7 client's backup and restore through the engine against a simulated Windows
 * prefix whose Shell Folders AppData value leads to the Opera 7 folder. SetUp restarts the engine,
 * registers AppData and writes both the files a backup should store and ones it should skip. Most
 * tests back up, call freshPrefixWith to rebuild the prefix holding only the archive, then restore
 * directly or to a chosen folder. The run helpers return true when the operation failed, so
 * success is asserted with EXPECT_FALSE and the engine's error text.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Opera7.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/raw_zip.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

namespace {

// Windows-side archive path; the tests reach its host copy through env->host.
const char* const kArchive = "C:\\Backups\\opera7.qvx";
// Registry key whose AppData value the fixture sets so the client can locate the Opera 7 folder.
const char* const kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Files below the Opera 7 folder that a backup stores, with their entry names.
const std::vector<std::tuple<std::string, std::string, std::string>> kStored = {
    {"Mail/accounts.ini", "Mail\\accounts.ini", "[Accounts]\r\n"},
    {"Mail/Cache/c1.bin", "Cache\\c1.bin", "cache"},
    {"Mail/index/1.idx", "index\\1.idx", "index one"},
    {"Mail/storage/s.mbs", "storage\\s.mbs", "storage"},
    {"profile/contacts.adr", "contacts.adr", "contacts"},
};
// Never stored: other subfolders of the mail folder, nothing recursive below the three.
const Files kOthers = {
    {"Mail/Other/o.txt", "other"},
    {"Mail/Cache/deep/d.bin", "deep"},
    {"Mail/index/sub/x.idx", "sub"},
    {"profile/opera6.ini", "settings"},
};

using ktest::lowerNames;

// Each test gets a freshly restarted engine held in env, with the Opera 7 folder populated on the
// host.
class Opera7 : public ::testing::Test {
protected:
    void SetUp() override {
        // restartEngine fails when the engine library is absent, which stops the test before env
        // is used.
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // folder() is derived from env->appData(), so this value and the folder written below must
        // agree.
        env->prefix.addUserReg(ktest::hiveSection(kShellFolders, {ktest::hiveString("AppData", env->appData())}));
        for (const auto& [rel, entry, content] : kStored)
            ktest::writeHostFile(folder() / rel, content);
        // These files let tests prove that other subfolders and deeper levels are never archived.
        ktest::writeFilesBelow(folder(), kOthers);
        env->prefix.makeDir("C:\\Backups");
    }
    // The caller evaluates archiveBytes() before this runs, so bytes read from the old prefix
    // survive the restart; afterwards the Opera folder does not exist until a restore creates it.
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        env->prefix.addUserReg(ktest::hiveSection(kShellFolders, {ktest::hiveString("AppData", env->appData())}));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    fs::path folder() const { return env->host(env->appData() + "\\Opera\\Opera7"); }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // A single identity row, "Default User", ticked or not.
    static TSelectedArray user(bool ticked) { return ktest::rows({{"Default User", ticked}}); }
    static TSelectedArray items(std::initializer_list<int> ticked) { return ktest::itemRows(ClientOpera7, ticked); }
    // Defaults to a ticked user and no ticked items, which the tests show still stores everything.
    bool backup(bool ticked = true, const TSelectedArray& its = items({})) {
        return ktest::runBackup(kArchive, ClientOpera7, user(ticked), its);
    }
    bool restore(bool ticked = true) { return ktest::runRestore(kArchive, ClientOpera7, user(ticked), items({})); }
    bool restoreTo(const std::string& t, bool ticked = true) {
        return ktest::runRestoreTo(kArchive, t, ClientOpera7, user(ticked), items({}));
    }
    // Expected host layout after a direct restore, keyed by path relative to folder().
    Files storedFiles() const {
        Files out;
        for (const auto& [rel, entry, content] : kStored)
            out[rel] = content;
        return out;
    }

    // Optional so restartEngine can rebuild the whole environment.
    std::optional<ktest::EngineOnPrefix> env;
};

}  // namespace

TEST_F(Opera7, ListingGivesTheFiveItemsAndOneIdentity) {
    Strings ids, its;
    EXPECT_FALSE(ListClientContents(ClientOpera7, ids, its));  // items cannot be chosen one by one
    EXPECT_EQ(its, (Strings{"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book"}));
    EXPECT_EQ(ids, Strings{"Default User"});
}

TEST_F(Opera7, BackupStoresTheMailFolderWholeWhateverTheItemTicks) {
    // No ticks, all five, and only index 2 ("Filters") must all give the same archive.
    for (const TSelectedArray& its : {items({}), items({0, 1, 2, 3, 4}), items({2})}) {
        EXPECT_FALSE(backup(true, its)) << Engine().LastErrorText;
        // infobak.ini plus each entry name once; no kOthers file may appear.
        std::map<std::string, int> expected = {{"infobak.ini", 1}};
        for (const auto& [rel, entry, content] : kStored)
            expected[entry] = 1;
        EXPECT_EQ(ktest::archiveEntries(kArchive), expected);
        // One group per stored part, named after the item rows at those places.
        const ArchiveQueueState& q = Queue();
        ASSERT_EQ(q.GroupCount, 5);
        // Index 0 is skipped; names 1 to 5 are checked.
        EXPECT_EQ(Strings(q.GroupNames.begin() + 1, q.GroupNames.begin() + 6),
                  (Strings{"Mail Folders", "Mail Folders", "Mail Folders", "Signatures", "Address Book"}));
    }
    // Reflects the last loop pass, items({2}), so [Items] lists just Filters.
    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Opera7");
    EXPECT_EQ(info.readString("Identities", "Item1", ""), "Default User");
    EXPECT_EQ(info.sectionValues("Items"), (std::vector<std::pair<std::string, std::string>>{{"Item1", "Filters"}}));
}

TEST_F(Opera7, AnUntickedRowStoresAndRestoresNothingButTheControlFile) {
    EXPECT_FALSE(backup(false, items({1}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::archiveNameSet(kArchive), std::set<std::string>{"infobak.ini"});
    EXPECT_TRUE(plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).sectionValues("Identities").empty());

    // A real ticked backup, so the unticked restores below have something they must ignore.
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(false)) << Engine().LastErrorText;
    EXPECT_FALSE(restoreTo("C:\\Restored\\", false)) << Engine().LastErrorText;
    EXPECT_TRUE(ktest::filesBelow(folder()).empty());
    EXPECT_TRUE(ktest::filesBelow(env->host("C:\\Restored")).empty());
}

TEST_F(Opera7, DirectRestorePutsTheSubfoldersBackBelowTheMailFolder) {
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    // lowerNames makes the comparison ignore letter case.
    EXPECT_EQ(lowerNames(ktest::filesBelow(folder())), lowerNames(storedFiles()));
}

TEST_F(Opera7, RestoreToAFolderPutsTheAddressBookAtItsTop) {
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Restored\\")) << Engine().LastErrorText;
    Files expected = storedFiles();
    // Restoring to a folder drops the profile level for the address book only.
    expected.erase("profile/contacts.adr");
    expected["contacts.adr"] = "contacts";
    EXPECT_EQ(lowerNames(ktest::filesBelow(env->host("C:\\Restored"))), lowerNames(expected));
    // The original location stays untouched.
    EXPECT_TRUE(ktest::filesBelow(folder()).empty());
}

TEST_F(Opera7, AMissingFolderFailsAndKeepsThePreviousBackup) {
    ktest::writeHostFile(env->host(kArchive), "previous backup");
    const std::pair<const char*, std::string> cases[] = {
        {"AppData unset", ""}, {"no Opera 7 folder", "C:\\users\\nobody\\AppData"}, {"relative", "AppData"}};
    for (const auto& [what, value] : cases) {
        env->prefix.addUserReg(ktest::hiveSection(kShellFolders, {ktest::hiveString("AppData", value)}));
        // Reset per case so each case's error text is its own.
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
        EXPECT_TRUE(backup()) << what;
        EXPECT_FALSE(Engine().LastErrorText.empty()) << what;
        // A failed backup must leave the old archive byte for byte.
        EXPECT_EQ(archiveBytes(), "previous backup") << what;
    }
}

TEST_F(Opera7, AForeignBackupRestoresNothing) {
    // Removed so the emptiness checks below mean nothing was restored.
    fs::remove_all(folder());
    const ktest::RawZipFiles payload = {{"Mail\\x.ini", "x"}, {"Cache\\c.bin", "c"}, {"Contacts.adr", "a"}};
    // Another client's tag, a second other tag, and "" for an archive with no control file at all.
    for (const char* tag : {"Opera", "PocoMail2", ""}) {
        ktest::RawZipFiles files = payload;
        if (*tag)
            files.push_back({"infobak.ini", std::string("[Backup]\r\nEmailClient=") + tag + "\r\n"});
        ktest::makeRawZip(env->host(kArchive), files);
        for (bool toFolder : {false, true}) {
            Engine().OperationFailed = false;
            Engine().LastErrorText.clear();
            EXPECT_TRUE(toFolder ? restoreTo("C:\\Restored\\") : restore()) << tag;
            EXPECT_FALSE(Engine().LastErrorText.empty()) << tag;
        }
        EXPECT_TRUE(ktest::filesBelow(folder()).empty()) << tag;
        EXPECT_TRUE(ktest::filesBelow(env->host("C:\\Restored")).empty()) << tag;
    }
}

TEST_F(Opera7, AStopHoldsForTheRestOfTheRestore) {
    // A backup without the address book: the last step finds nothing to extract.
    fs::remove(folder() / "profile/contacts.adr");
    ASSERT_FALSE(backup());
    freshPrefixWith(archiveBytes());
    ktest::stopWhenExtracting(*env->ui, "Cache\\");
    restore();
    EXPECT_TRUE(Engine().OperationAborted);
    // A stop counts as aborted, not failed.
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    // No step after the stop ran.
    EXPECT_FALSE(fs::exists(folder() / "Mail/index/1.idx"));
    EXPECT_FALSE(fs::exists(folder() / "Mail/storage/s.mbs"));
}
