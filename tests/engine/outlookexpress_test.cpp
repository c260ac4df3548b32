/*
 * Runs the mail client's backup and restore engine against a simulated Windows prefix and checks
 * registry values, files and archive entries before and after. The fixture restarts the engine,
 * installs a default setup with two identities, "Main Identity" under kG1 and "Work" under kG2,
 * and creates the backups folder. Each test then drives a backup, a restore or a restore-to-folder
 * through the ktest helpers, whose bool result is true when the operation failed. Registry
 * snapshots and file trees taken before an operation are compared with those taken after it. The
 * later tests build or damage archives by hand to treat backups as outside input, and they expect
 * a failed or stopped operation to leave the registry, the prefix and any older archive unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/OutlookExpress.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "platform/write_fault.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_engine.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The keys the default install gives Main Identity (kG1) and Work (kG2). The Directory section
// lists them in that order when both identities are ticked.
const std::string kG1 = "{1C2D3E4F-0000-4000-8000-00000000A001}";
const std::string kG2 = "{1C2D3E4F-0000-4000-8000-00000000B002}";
// A path inside the prefix. env->host maps it to the host file that the tests read and rewrite
// directly.
const char* const kArchive = "C:\\Backups\\oe.qvx";

constexpr auto& identityRows = ktest::rows;

// Ticks the listed item indexes. As the tests below use them, 0 is accounts settings, 1 the mail
// folders, 4 the address book and 5 the stationery.
TSelectedArray itemRows(std::initializer_list<int> ticked) {
    return ktest::itemRows(ClientOutlookExpress, ticked);
}

// Ticks all six items the client offers.
TSelectedArray allItems() {
    return itemRows({0, 1, 2, 3, 4, 5});
}

// Every key and value below the keys of the current user a backup covers, as comparable text.
using RegSnapshot = ktest::RegDump;

// Dumps the three current-user subtrees a backup covers into one map. Its keys have the form "key
// path|value name", which is how the tests below look up and erase single values such as Store
// Root.
RegSnapshot oeRegistry() {
    RegSnapshot s;
    for (const char* key :
         {"\\identities", "\\Software\\Microsoft\\Internet Account Manager", "\\Software\\Microsoft\\WAB"})
        ktest::dumpRegKey(plat::RegRoot::CurrentUser, key, s);
    return s;
}

constexpr auto& regString = ktest::regText;
constexpr auto& hasValue = ktest::regValueExists;

// Opens a new current-user registry handle on each call, so the answer reflects writes made by the
// engine in between.
bool keyExists(const std::string& key) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    return reg.keyExists(key);
}

using ktest::filesBelow;
constexpr auto& archiveNames = ktest::listedNames;

// Holds the engine on a prefix plus a record of what was installed. The restore tests use that
// record as the expected result even after freshPrefixWith has wiped the prefix.
class OutlookExpress : public ::testing::Test {
protected:
    // Tests that loop over cases call start() again, so each case begins from a freshly built
    // install.
    void SetUp() override { start(); }

    void start() {
        // A failed ASSERT here returns only from start(). SetUp still ends, and gtest records the
        // test as failed.
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // Records the paths and contents of the default install so the expectations below can be
        // built from them rather than repeated.
        install = ktest::defaultOeInstall(env->appData());
        ktest::buildOutlookExpress(env->prefix, install);
        // The archive path kArchive lives in this folder, so it must exist before any backup
        // writes there.
        env->prefix.makeDir("C:\\Backups");
    }
    // A fresh prefix without Outlook Express data, holding the given archive bytes at kArchive.
    void freshPrefixWith(const std::string& archiveBytes) {
        // Restarting drops the installed registry and files. `install` keeps describing them, so
        // restores can be checked against the old layout.
        ASSERT_TRUE(ktest::restartEngine(env));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // Returns true when the operation failed. That is why successful runs use ASSERT_FALSE or
    // EXPECT_FALSE, and failing runs then inspect Engine().LastErrorText.
    bool backup(const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runBackup(kArchive, ClientOutlookExpress, ids, items);
    }
    // Backs up both default identities with every item ticked.
    bool backupAll() { return backup(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()); }
    bool restore(const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runRestore(kArchive, ClientOutlookExpress, ids, items);
    }
    // Writes the backup's contents into `target` as a folder layout instead of back into the
    // registry and the original folders.
    bool restoreTo(const std::string& target, const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runRestoreTo(kArchive, target, ClientOutlookExpress, ids, items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // Puts the backup `good` back in place with `from` changed to `to` in its entry `entry`.
    void damageEntry(const std::string& good, const std::string& entry, const std::string& from,
                     const std::string& to) {
        // Restores the good bytes first, so damage from one loop case never carries into the next.
        // Then it reads the entry's text with unzip -p, swaps `from` for `to` and writes only that
        // entry back.
        ktest::writeHostFile(env->host(kArchive), good);
        const std::string text = ktest::runCapture("unzip -p '" + env->host(kArchive).string() + "' '" + entry + "'");
        ktest::rewriteZipEntries(env->host(kArchive), {{entry, ktest::withChange(text, from, to)}});
    }
    // Reads a file from the engine's work folder, where the control and .reg files of the last
    // operation remain after it ends.
    std::string work(const std::string& name) { return ktest::readHostFile(env->host(WorkFile(name))); }

    // Optional, so restartEngine can replace the whole engine-and-prefix pair in place.
    std::optional<ktest::EngineOnPrefix> env;
    ktest::OeInstall install;
};

}  // namespace

// Each case maps a stored value to its expansion. Matching of the placeholder name ignores case,
// and only a placeholder that opens the value expands. A mid-path placeholder, an unterminated one
// or an empty value comes back unchanged.
TEST(OutlookExpressPlaceholders, ExpandOnlyAtTheStartInAnyCase) {
    oe::Folders f;
    f.userProfile = "C:\\users\\ann";
    f.systemDrive = "C:";
    f.programFiles = "C:\\Program Files";
    f.systemRoot = "C:\\WINDOWS";
    const std::pair<const char*, const char*> cases[] = {
        {"%userprofile%\\Mail", "C:\\users\\ann\\Mail"},
        {"%UserProfile%\\Mail\\", "C:\\users\\ann\\Mail\\"},
        {"%SYSTEMDRIVE%\\Mail", "C:\\Mail"},
        {"%ProgramFiles%\\Common Files", "C:\\Program Files\\Common Files"},
        {"%systemroot%\\x", "C:\\WINDOWS\\x"},
        {"C:\\a\\%userprofile%\\b", "C:\\a\\%userprofile%\\b"},  // not at the start: left alone
        {"D:\\Mail\\Store", "D:\\Mail\\Store"},
        {"%userprofile", "%userprofile"},
        {"", ""},
    };
    // The raw value is streamed on failure so the failing case can be identified.
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(oe::ExpandPlaceholder(value, f), expected) << value;
}

TEST_F(OutlookExpress, ListShowsItemsThenIdentitiesByUserName) {
    Strings ids, items;
    // Listing reports success as true, unlike backup and restore, which return true on failure.
    EXPECT_TRUE(ListClientContents(ClientOutlookExpress, ids, items));
    EXPECT_EQ(items, ClientItems(ClientOutlookExpress));
    EXPECT_EQ(ids, (Strings{"Main Identity", "Work"}));
    // A second call appends again: the caller clears the lists.
    EXPECT_TRUE(ListClientContents(ClientOutlookExpress, ids, items));
    // The lists were not cleared: 2 identities listed twice give 4, and the 6 items listed twice
    // give 12.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(items.size(), 12u);
}

TEST_F(OutlookExpress, BackupHoldsTheEntriesOfTheLayout) {
    // False means the backup succeeded. OperationFailed is also checked so any error text is
    // printed.
    EXPECT_FALSE(backupAll());
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;

    // The shared entries sit at the archive root: the three control files, the address-book export
    // and file, and the stationery files.
    std::set<std::string> expected = {
        "infobak.ini",         "others.ini",         "stationery.ini", "address.reg", "Address Book\\main.wab",
        "Stationery\\Ivy.htm", "Stationery\\Ivy.gif"};
    // Each identity's nine registry exports are stored under a folder named after the identity.
    for (const std::string n : {"Main Identity", "Work"})
        for (const char* f : {"identity.reg", "identity2.reg", "settings.reg", "settings2.reg", "accounts.reg",
                              "accounts2.reg", "signatures.reg", "rules.reg", "blockedsender.reg"})
            expected.insert(n + "\\" + f);
    // Message-store files are stored under the identity's key name, not under its user name.
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& file : id.storeFiles)
            expected.insert(id.guid + "\\" + file.first);

    // The library stores the doubled separator of the shared folders as one.
    EXPECT_TRUE(ListArchive(kArchive).ok());
    std::set<std::string> listed = archiveNames();
    EXPECT_EQ(listed, expected);

    // Any ZIP tool sees the same entries.
    std::set<std::string> unzipped;
    for (const std::string& line :
         plat::split(ktest::runCapture("unzip -Z1 '" + env->host(kArchive).string() + "'"), '\n'))
        if (!line.empty())
            unzipped.insert(line);
    std::set<std::string> expectedSlashes;
    for (std::string n : expected) {
        std::replace(n.begin(), n.end(), '\\', '/');
        expectedSlashes.insert(n);
    }
    // unzip reports the same names with '/' as the separator, so the expected set is converted
    // before comparing.
    EXPECT_EQ(unzipped, expectedSlashes);
    // The first store file of Main Identity is stored byte for byte.
    EXPECT_EQ(ktest::runCapture("unzip -p '" + env->host(kArchive).string() + "' '" + kG1 + "/Inbox.dbx'"),
              install.identities[0].storeFiles[0].second);

    // One progress group per ticked item and identity, in order.
    ASSERT_GE(Queue().GroupNames.size(), 11u);
    const Strings groups(Queue().GroupNames.begin() + 1, Queue().GroupNames.begin() + 11);
    EXPECT_EQ(groups, (Strings{"Accounts Settings", "Mail Folders", "Signatures", "Message Rules", "Accounts Settings",
                               "Mail Folders", "Signatures", "Message Rules", "Address Book", "Stationery"}));

    // The control files.
    const std::string info = WorkFile(InfoBakFile);
    // infobak.ini lists the identity names, the ticked items and the identities' keys, in the same
    // row order.
    EXPECT_EQ(ReadSectionLineValues(info, "Identities"), (Strings{"Main Identity", "Work"}));
    EXPECT_EQ(ReadSectionLineValues(info, "Items"), ClientItems(ClientOutlookExpress));
    EXPECT_EQ(ReadSectionLineValues(info, "Directory"), (Strings{kG1, kG2}));
    // others.ini keeps a store folder under the user profile with its %UserProfile% placeholder.
    // The second store, outside the profile, stays an absolute path.
    EXPECT_EQ(
        ReadSectionLineValues(WorkFile(OthersFile), "Directory"),
        (Strings{"%UserProfile%\\Local Settings\\Application Data\\Identities\\" + kG1 + "\\Microsoft\\Outlook Express",
                 "C:\\Mail\\Work Store"}));
    EXPECT_EQ(plat::IniFile::fromWindowsPath(WorkFile(StationeryFile)).readString("Directory", "Stationery", ""),
              install.stationeryFolder);
    // The identity export holds a section for the identity's own key under the current user.
    EXPECT_NE(work("Main Identity\\identity.reg").find("[HKEY_CURRENT_USER\\identities\\" + kG1 + "]"),
              std::string::npos);
}

TEST_F(OutlookExpress, DirectRestoreIntoAFreshPrefixGivesBackValuesAndFiles) {
    ASSERT_FALSE(backupAll());
    // The snapshot taken before the wipe is the reference the restored registry must match.
    RegSnapshot before = oeRegistry();
    std::map<std::string, std::map<std::string, std::string>> filesBefore;
    // Covers the folders a full restore writes into: each identity's store, the address book's
    // folder and the stationery folder.
    auto folders = [&] {
        std::vector<std::string> dirs;
        for (const ktest::OeIdentity& id : install.identities)
            dirs.push_back(id.storeFolder);
        dirs.push_back(plat::extractFilePath(install.wabFile));
        dirs.push_back(install.stationeryFolder);
        return dirs;
    };
    for (const std::string& d : folders())
        filesBefore[d] = filesBelow(env->host(d));
    // Writes the archive into a prefix that has none of the install, so every value and file found
    // afterwards came from the restore.
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(keyExists("\\identities\\" + kG1));

    EXPECT_FALSE(restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;

    RegSnapshot after = oeRegistry();
    // "Store Root" comes back as the folder the files went to.
    for (const ktest::OeIdentity& id : install.identities) {
        // Store Root is only checked to contain the store folder. It is then erased from both
        // snapshots so that every other value must match exactly.
        const std::string key = "\\identities\\" + id.guid + "\\Software\\Microsoft\\Outlook Express\\5.0|Store Root";
        EXPECT_NE(after[key].find(":" + id.storeFolder + ":"), std::string::npos) << after[key];
        before.erase(key);
        after.erase(key);
    }
    EXPECT_EQ(after, before);
    for (const std::string& d : folders())
        EXPECT_EQ(filesBelow(env->host(d)), filesBefore[d]) << d;
    // Without a stationery folder in the registry, the one the backup recorded is written there.
    EXPECT_EQ(
        regString(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery", "Stationery Folder"),
        install.stationeryFolder);
}

TEST_F(OutlookExpress, RestoreToAFolderGivesTheFolderLayout) {
    ASSERT_FALSE(backupAll());
    // The trailing backslash marks the target as a folder. filesBelow reports paths relative to it
    // with '/' separators.
    const std::string t = "C:\\Restored\\";
    EXPECT_FALSE(restoreTo(t, identityRows({{"Main Identity", true}, {"Work", true}}), allItems()));
    std::set<std::string> expected = {"address.reg", "Address Book/main.wab", "Stationery/Ivy.htm",
                                      "Stationery/Ivy.gif"};
    for (const std::string n : {"Main Identity", "Work"})
        for (const char* f : {"identity.reg", "identity2.reg", "settings.reg", "settings2.reg", "accounts.reg",
                              "accounts2.reg", "signatures.reg", "rules.reg", "blockedsender.reg"})
            expected.insert(n + "/" + f);
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& file : id.storeFiles)
            expected.insert(id.guid + "/" + file.first);
    std::set<std::string> got;
    const auto files = filesBelow(env->host(t));
    for (const auto& [name, content] : files)
        got.insert(name);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(files.at("Address Book/main.wab"), install.wabContent);
    EXPECT_TRUE(plat::fileExists(WorkFile(OthersFile)));
}

TEST_F(OutlookExpress, OnlyTheTickedIdentityIsRecordedAndRestoredToItsStore) {
    // Main Identity is unticked and only the mail folders item is chosen.
    ASSERT_FALSE(backup(identityRows({{"Main Identity", false}, {"Work", true}}), itemRows({1})));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), Strings{"Work"});
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), Strings{kG2});
    // Only Work's store folder is recorded, and it is stored as an absolute path.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(OthersFile), "Directory"), Strings{"C:\\Mail\\Work Store"});
    EXPECT_TRUE(ListArchive(kArchive).ok());
    // No archive entry may carry the unticked identity's name.
    for (const std::string& name : archiveNames())
        EXPECT_EQ(name.find("Main Identity"), std::string::npos) << name;

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(identityRows({{"Work", true}}), itemRows({1})));
    EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\identities\\" + kG2, "Username"), "Work");
    EXPECT_EQ(regString(plat::RegRoot::CurrentUser,
                        "\\identities\\" + kG2 + "\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root"),
              "C:\\Mail\\Work Store");
    EXPECT_EQ(ktest::readHostFile(env->host("C:\\Mail\\Work Store\\Inbox.dbx")), "inbox of work");
    // Only the ticked identity's key is created.
    EXPECT_FALSE(keyExists("\\identities\\" + kG1));
}

TEST_F(OutlookExpress, AnIdentityMissingAtBackupTimeLeavesEmptyLines) {
    // "Ghost" has no identity in the registry.
    ASSERT_FALSE(backup(identityRows({{"Ghost", true}, {"Work", true}}), itemRows({0})));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), (Strings{"Ghost", "Work"}));
    // The missing identity keeps its row with an empty key and an empty folder, so row n of every
    // section still describes the same identity.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{"", kG2}));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(OthersFile), "Directory"), (Strings{"", "C:\\Mail\\Work Store"}));
    EXPECT_TRUE(ListArchive(kArchive).ok());
    for (const std::string& name : archiveNames())
        EXPECT_NE(name.rfind("Ghost", 0), 0u) << name;
}

TEST_F(OutlookExpress, AMissingFolderOfATickedItemFailsTheBackupButKeepsTheRest) {
    struct Case {
        const char* what;
        std::function<std::string(const ktest::OeInstall&)> folder;  // removed before the backup
        int item;
    };
    // Each case deletes one folder that a ticked item needs. Index 1 of identities is Work, the
    // only identity ticked below.
    const Case cases[] = {
        {"message store", [](const ktest::OeInstall& in) { return in.identities[1].storeFolder; }, 1},
        {"address book", [](const ktest::OeInstall& in) { return plat::extractFilePath(in.wabFile); }, 4},
        {"stationery", [](const ktest::OeInstall& in) { return in.stationeryFolder; }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the whole install, so the folder deleted by the previous case is back.
        start();
        // The trailing backslash is dropped so the folder text can be found inside the error
        // message.
        const std::string folder = plat::excludeTrailingBackslash(c.folder(install));
        fs::remove_all(env->host(folder));
        // Accounts settings (item 0) are ticked too. The failure must not stop them from reaching
        // the archive.
        EXPECT_TRUE(backup(identityRows({{"Work", true}}), itemRows({0, c.item})));
        EXPECT_NE(Engine().LastErrorText.find(folder), std::string::npos) << Engine().LastErrorText;
        EXPECT_TRUE(ListArchive(kArchive).ok());
        EXPECT_TRUE(archiveNames().count("Work\\accounts.reg"));
    }
}

TEST_F(OutlookExpress, RestoringReplacesAnIdentityOfTheSameNameUnderAnotherKey) {
    // No item is ticked, so only the identity's own key is involved.
    ASSERT_FALSE(backup(identityRows({{"Main Identity", true}}), itemRows({})));
    ktest::OeIdentity twin;
    twin.guid = "{99999999-0000-4000-8000-000000000009}";
    twin.name = "Main Identity";
    twin.storeRoot = "C:\\Twin";
    // A second identity with the same user name under another key, complete with a Mail subkey.
    env->prefix.addUserReg(ktest::oeIdentityHive(twin));
    ASSERT_TRUE(keyExists("\\identities\\" + twin.guid + "\\Software\\Microsoft\\Outlook Express\\5.0\\Mail"));

    EXPECT_FALSE(restore(identityRows({{"Main Identity", true}}), itemRows({})));
    // The same-named identity under the other key is removed, Main Identity's key holds the name
    // again, and Work is left alone.
    EXPECT_FALSE(keyExists("\\identities\\" + twin.guid));
    EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\identities\\" + kG1, "Username"), "Main Identity");
    EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\identities\\" + kG2, "Username"), "Work");
}

TEST_F(OutlookExpress, AFailedStationeryFolderWriteIsShownAndTheRestoreGoesOn) {
    // Only stationery is backed up, with no identity ticked.
    ASSERT_FALSE(backup(identityRows({}), itemRows({5})));
    {
        plat::Registry lm(plat::RegRoot::LocalMachine);
        // Deleting the setting forces the restore to write it into the machine hive, the write
        // this test makes fail.
        ASSERT_TRUE(lm.openKey("\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery", false));
        ASSERT_TRUE(lm.deleteValue("Stationery Folder"));
    }
    fs::remove_all(env->host(install.stationeryFolder));
    // A read-only machine hive: the registry write fails.
    const fs::path system = env->prefix.dir() / "system.reg";
    // Removing write permission from the machine hive file makes the registry write fail. The
    // result of restore is not checked; only the message and the files are.
    fs::permissions(system, fs::perms::owner_read | fs::perms::group_read);
    restore(identityRows({}), itemRows({5}));
    // Write permission comes back right after the restore, so later restarts of the prefix can
    // write the hive again.
    fs::permissions(system, fs::perms::owner_read | fs::perms::owner_write);
    // The failure is shown in exactly one error box with this exact text.
    ASSERT_EQ(env->ui->boxes.size(), 1u);
    EXPECT_EQ(env->ui->boxes[0].text, "Eroare la scriere in registry");
    EXPECT_EQ(env->ui->boxes[0].icon, plat::MsgIcon::Error);
    // The stationery files are still extracted after the failed setting write.
    EXPECT_EQ(ktest::readHostFile(env->host(install.stationeryFolder + "\\Ivy.htm")), "<html>ivy</html>");
}

TEST_F(OutlookExpress, EmptyAppDataFailsWithItsTextAndWritesNothingAtDriveRoots) {
    {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false));
        // Without AppData, the folders derived from it cannot be found.
        ASSERT_TRUE(reg.deleteValue("AppData"));
    }
    const std::string said =
        "The registry names no application-data folder (Shell Folders, AppData) for the user: Outlook Express's "
        "folders cannot be found. Error code: 3120";
    // The backup fails with this exact text.
    EXPECT_TRUE(backupAll());
    EXPECT_EQ(Engine().LastErrorText, said);
    // The archive is still written, because the address book does not depend on AppData.
    EXPECT_TRUE(plat::fileExists(kArchive));  // built all the same: it holds the address book

    const RegSnapshot before = oeRegistry();
    const auto rootBefore = filesBelow(env->host("C:\\"));
    // Both the flag and the text are reset, so the restore's own failure and message can be
    // checked.
    Engine().OperationFailed = false;
    Engine().LastErrorText.clear();
    EXPECT_TRUE(restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()));
    EXPECT_EQ(Engine().LastErrorText, said);
    EXPECT_EQ(oeRegistry(), before);
    // Nothing may appear anywhere on the drive, which includes its root.
    EXPECT_EQ(filesBelow(env->host("C:\\")), rootBefore);
}

// ---- backup files as outside input ----

namespace {

std::string infoBakFor(const std::string& name, const std::string& guid) {
    // Builds a minimal infobak.ini for one identity with the first two items ticked, using CRLF
    // line ends. Name and key are inserted verbatim so the cases can carry any text.
    return "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=" + name +
           "\r\n[Items]\r\nItem1=Accounts Settings\r\nItem2=Mail Folders\r\n[Directory]\r\nItem1=" + guid + "\r\n";
}

std::string regFile(const std::vector<std::string>& sections) {
    // Builds a registry file: the REGEDIT4 header, then each given section set off by a blank
    // line.
    std::string s = "REGEDIT4\r\n";
    for (const std::string& sec : sections)
        s += "\r\n" + sec + "\r\n";
    return s;
}

}  // namespace

TEST_F(OutlookExpress, UnsafeIdentityNamesWriteNothingOutsideTheTarget) {
    // Each case puts "..", backslashes or slashes into the identity name or into its key. The
    // archive's entries sit only under "Ann" and "{G}".
    const std::pair<std::string, std::string> cases[] = {
        {"..", "{G}"}, {"Ann", ".."}, {"..\\..\\Evil", "{G}"}, {"Ann", "..\\..\\Evil"}, {"a/../../b", "{G}"},
    };
    for (const auto& [name, guid] : cases) {
        SCOPED_TRACE(name + " / " + guid);
        ktest::makeZip(env->host(kArchive), {{"infobak.ini", infoBakFor(name, guid)},
                                             {"others.ini", "[Directory]\r\nItem1=C:\\Mail\\X\r\n"},
                                             {"Ann/identity.reg", regFile({"[HKEY_CURRENT_USER\\identities\\{G}]"})},
                                             {"Ann/accounts.reg", regFile({})},
                                             {"{G}/Inbox.dbx", "mail"}});
        // The whole drive is captured so any file written outside the allowed places shows up.
        const auto driveBefore = filesBelow(env->host("C:\\"));
        const RegSnapshot regBefore = oeRegistry();
        Engine().OperationFailed = false;
        // A name that is no plain folder name is looked for under its stored folder name, which
        // holds nothing here: nothing is written, failed or not.
        restoreTo("C:\\Out\\Deep\\", identityRows({{name, true}}), itemRows({0, 1}));
        Engine().OperationFailed = false;
        // Restoring into the registry must fail for each of these cases.
        EXPECT_TRUE(restore(identityRows({{name, true}}), itemRows({0, 1})));
        // Only the work folder and the chosen target may have changed.
        for (const auto& [path, content] : filesBelow(env->host("C:\\"))) {
            if (driveBefore.count(path))
                continue;
            const bool allowed =
                path.rfind("users/" + plat::prefixUserName() + "/Temp/", 0) == 0 || path.rfind("Out/Deep/", 0) == 0;
            EXPECT_TRUE(allowed) << path;
        }
        // The registry must be unchanged.
        EXPECT_EQ(oeRegistry(), regBefore);
    }
}

TEST_F(OutlookExpress, RegistryFilesCannotReachOtherKeys) {
    // The per-user and the machine log-on keys both use this path. The cases try to write a value
    // into it.
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    struct Case {
        const char* what;
        std::string file;
        std::string section;
        // Only the identity-file cases check that Main Identity's name survives. For the accounts
        // cases it is not checked.
        bool identityKept;  // the existing identity of that name survives
    };
    const Case cases[] = {
        {"identity file with the log-on key", "Main Identity/identity.reg",
         "[HKEY_CURRENT_USER\\" + run + "]\r\n\"Evil\"=\"C:\\\\evil.exe\"", true},
        {"identity file with the machine's log-on key", "Main Identity/identity2.reg",
         "[HKEY_LOCAL_MACHINE\\" + run + "]\r\n\"Evil\"=\"C:\\\\evil.exe\"", true},
        {"identity file climbing out", "Main Identity/settings.reg",
         "[HKEY_CURRENT_USER\\identities\\" + kG1 + "\\..\\..\\" + run + "]\r\n\"Evil\"=\"x\"", true},
        {"accounts file with the log-on key", "Main Identity/accounts.reg",
         "[HKEY_CURRENT_USER\\" + run + "]\r\n\"Evil\"=\"C:\\\\evil.exe\"", false},
        {"accounts file with another identity", "Main Identity/accounts.reg",
         "[HKEY_CURRENT_USER\\identities\\" + kG2 + "]\r\n\"Username\"=\"Evil\"", false},
    };
    ASSERT_FALSE(backup(identityRows({{"Main Identity", true}}), itemRows({0})));
    const std::string good = archiveBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unpack the good backup, plant the section in one .reg file, pack it again.
        const fs::path dir = ktest::makeTempDir("evil");
        ktest::writeHostFile(dir / "good.zip", good);
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && unzip -q good.zip -d x").c_str()), 0);
        std::string reg = ktest::readHostFile(dir / "x" / c.file);
        reg += "\r\n" + c.section + "\r\n";
        ktest::writeHostFile(dir / "x" / c.file, reg);
        // The old archive is deleted first, so zip builds a new one instead of updating the
        // existing archive.
        fs::remove(env->host(kArchive));
        // Zipping from inside "x" keeps the entry names relative, matching the original layout.
        ASSERT_EQ(
            std::system(("cd '" + dir.string() + "/x' && zip -q -r '" + env->host(kArchive).string() + "' .").c_str()),
            0);
        fs::remove_all(dir);

        Engine().OperationFailed = false;
        // Each planted section must fail the restore. The log-on keys stay free of the value, and
        // the other identity keeps its name.
        EXPECT_TRUE(restore(identityRows({{"Main Identity", true}}), itemRows({0})));
        EXPECT_FALSE(hasValue(plat::RegRoot::CurrentUser, "\\" + run, "Evil"));
        EXPECT_FALSE(hasValue(plat::RegRoot::LocalMachine, "\\" + run, "Evil"));
        EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\identities\\" + kG2, "Username"), "Work");
        if (c.identityKept) {
            EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\identities\\" + kG1, "Username"), "Main Identity");
        }
    }
}

TEST_F(OutlookExpress, AnotherClientsBackupIsNotRestored) {
    // The control file names another client, and it carries an identity file for a new key.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Outlook\r\n[Identities]\r\nItem1=Main Identity\r\n"
                                    "[Directory]\r\nItem1={EVIL}\r\n"},
                    {"Main Identity/identity.reg",
                     regFile({"[HKEY_CURRENT_USER\\identities\\{EVIL}]\r\n\"Username\"=\"Main Identity\""})}});
    // The backup's client is read from infobak.ini as the other client.
    EXPECT_EQ(ReadBackupClientCode(kArchive), ClientOutlook);
    const RegSnapshot before = oeRegistry();
    EXPECT_TRUE(restore(identityRows({{"Main Identity", true}}), itemRows({0})));
    EXPECT_EQ(oeRegistry(), before);
    // Confirms the target does not exist yet, so an empty result below means nothing at all was
    // written.
    EXPECT_FALSE(plat::directoryExists("C:\\Out2"));
    EXPECT_TRUE(restoreTo("C:\\Out2\\", identityRows({{"Main Identity", true}}), itemRows({0})));
    EXPECT_TRUE(filesBelow(env->host("C:\\Out2")).empty());
}

TEST_F(OutlookExpress, AStoppedBackupKeepsTheOlderOne) {
    ASSERT_FALSE(backupAll());
    const std::string older = archiveBytes();
    // A new file means a completed second backup would differ from `older`.
    env->prefix.writeFile(install.identities[0].storeFolder + "\\New.dbx", "new mail");
    // onPump gets a running count. From the fourth pump on, the backup is asked to stop.
    env->ui->onPump = [](int n) {
        if (n > 3)
            Engine().AbortRequested = 1;
    };
    backupAll();
    EXPECT_TRUE(Engine().OperationAborted);
    // The stopped backup leaves the previous archive byte for byte.
    EXPECT_EQ(archiveBytes(), older);
}

TEST_F(OutlookExpress, AnAbortedOrFailedRestoreKeepsTheExistingIdentity) {
    ASSERT_FALSE(backupAll());
    const RegSnapshot before = oeRegistry();

    // Stop as soon as the identity's settings are being extracted.
    env->ui->onPump = [](int) {
        // Stops once queued file index 1 is an identity.reg entry, that is, while the settings are
        // being extracted and before they are imported.
        if (Queue().QueueCount > 0 && Queue().QueueFiles[1].find("identity.reg") != std::string::npos)
            Engine().AbortRequested = 1;
    };
    restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems());
    EXPECT_TRUE(Engine().OperationAborted);
    // The registry is unchanged after the stop.
    EXPECT_EQ(oeRegistry(), before);
    // The hook is cleared so the second restore below runs to its end.
    env->ui->onPump = nullptr;

    // A backup that lacks the identity's settings: the existing one stays.
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", infoBakFor("Main Identity", "{NEW}")},
                                         {"others.ini", "[Directory]\r\nItem1=\r\n"}});
    Engine().OperationFailed = false;
    EXPECT_TRUE(restore(identityRows({{"Main Identity", true}}), itemRows({0})));
    EXPECT_EQ(oeRegistry(), before);
}

// ---- where the data comes back ----

TEST_F(OutlookExpress, ProgramFilesComeFromProgramFilesDir) {
    // AppData in the same key is set to a wrong folder. Only ProgramFilesDir may feed the
    // program-files placeholder.
    env->prefix.addSystemReg(ktest::hiveSection(
        "Software\\Microsoft\\Windows\\CurrentVersion",
        {ktest::hiveString("ProgramFilesDir", "D:\\Apps"), ktest::hiveString("AppData", "C:\\Wrong")}));
    EXPECT_EQ(oe::ReadFolders().programFiles, "D:\\Apps");
    // The placeholder expands to the folder read from ProgramFilesDir, matched without regard to
    // case.
    EXPECT_EQ(oe::ExpandPlaceholder("%programfiles%\\Shared", oe::ReadFolders()), "D:\\Apps\\Shared");
}

TEST_F(OutlookExpress, AStationeryFolderSettingWithAnEnvironmentReferenceIsKept) {
    const std::string setting = "%CommonProgramFiles%\\Microsoft Shared\\Stationery";
    const std::string folder = "C:\\Program Files\\Common Files\\Microsoft Shared\\Stationery";
    // The setting is an expandable string that still contains its placeholder.
    env->prefix.addSystemReg(ktest::hiveSection("Software\\Microsoft\\Shared Tools\\Stationery",
                                                {ktest::hiveExpandString("Stationery Folder", setting)}));
    ASSERT_FALSE(backup(identityRows({}), itemRows({5})));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    EXPECT_TRUE(ListArchive(kArchive).ok());
    // The backup found the files in the expanded folder.
    EXPECT_TRUE(archiveNames().count("Stationery\\Ivy.htm"));

    // Deleting the folder makes the restore recreate it from the expanded setting.
    fs::remove_all(env->host(folder));
    EXPECT_FALSE(restore(identityRows({}), itemRows({5})));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    // The setting is written back unexpanded, and the files land in the folder it expands to.
    EXPECT_EQ(
        regString(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery", "Stationery Folder"),
        setting);
    EXPECT_EQ(ktest::readHostFile(env->host(folder + "\\Ivy.htm")), "<html>ivy</html>");
}

TEST_F(OutlookExpress, AnEmptyStationeryFolderSettingGetsTheProfileDefault) {
    ASSERT_FALSE(backup(identityRows({}), itemRows({5})));
    // The setting exists but is empty.
    env->prefix.addSystemReg(ktest::hiveSection("Software\\Microsoft\\Shared Tools\\Stationery",
                                                {ktest::hiveString("Stationery Folder", "")}));
    EXPECT_FALSE(restore(identityRows({}), itemRows({5})));
    // An empty setting is replaced by the default under the user profile. Both the registry and
    // the extracted files use it.
    const std::string def = install.userProfile + "\\OExpress\\Stationery";
    EXPECT_EQ(
        regString(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery", "Stationery Folder"),
        def);
    EXPECT_EQ(ktest::readHostFile(env->host(def + "\\Ivy.htm")), "<html>ivy</html>");
}

TEST_F(OutlookExpress, TwoIdentitiesOfOneNameFailTheBackupNamingIt) {
    ktest::OeIdentity twin;
    twin.guid = "{99999999-0000-4000-8000-000000000009}";
    twin.name = "Work";
    twin.storeRoot = "C:\\Twin";
    // A second identity also named Work, with its own store and one mail file.
    env->prefix.addUserReg(ktest::oeIdentityHive(twin));
    env->prefix.writeFile("C:\\Twin\\Inbox.dbx", "twin mail");

    // Work is ticked twice. The backup fails and names it.
    EXPECT_TRUE(backup(identityRows({{"Main Identity", true}, {"Work", true}, {"Work", true}}), itemRows({1})));
    EXPECT_NE(Engine().LastErrorText.find("Work"), std::string::npos) << Engine().LastErrorText;
    // Each identity's files are stored once; the second row of the name saves nothing again.
    EXPECT_TRUE(ListArchive(kArchive).ok());
    const std::set<std::string> names = archiveNames();
    EXPECT_TRUE(names.count(kG2 + "\\Inbox.dbx"));
    // The second Work row records an empty key, so its store is not saved a second time.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{kG1, kG2, ""}));

    // Names that differ only in case would share their entries: the second is not saved.
    ktest::OeIdentity lower = twin;
    lower.guid = "{99999999-0000-4000-8000-00000000000A}";
    lower.name = "main identity";
    env->prefix.addUserReg(ktest::oeIdentityHive(lower));
    Engine().OperationFailed = false;
    // Names that differ only in case would share one stored folder, so the backup fails and names
    // the second one.
    EXPECT_TRUE(backup(identityRows({{"Main Identity", true}, {"main identity", true}}), itemRows({0})));
    EXPECT_NE(Engine().LastErrorText.find("main identity"), std::string::npos) << Engine().LastErrorText;
    // Only the first of the two rows gets a key.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{kG1, ""}));
    EXPECT_NE(work("Main Identity\\identity.reg").find(kG1), std::string::npos);
    // The shared folder's export still belongs to the first identity and holds nothing of the
    // second.
    EXPECT_EQ(work("Main Identity\\identity.reg").find(lower.guid), std::string::npos);
}

TEST_F(OutlookExpress, AStopHoldsForTheRestOfTheRestore) {
    // The stationery item of this backup is empty: its step finds nothing to extract.
    fs::remove_all(env->host(install.stationeryFolder));
    // An empty folder still exists, so the backup succeeds and stores no stationery file.
    env->prefix.makeDir(install.stationeryFolder);
    ASSERT_FALSE(backupAll()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    // Stops the restore when extraction reaches entries under kG1.
    ktest::stopWhenExtracting(*env->ui, kG1);  // Main Identity's message store
    restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems());
    EXPECT_TRUE(Engine().OperationAborted);
    // Work, the address book and the stationery folder setting were never touched.
    EXPECT_FALSE(keyExists("\\identities\\" + install.identities[1].guid));
    EXPECT_FALSE(fs::exists(env->host(install.wabFile)));
    EXPECT_EQ(
        regString(plat::RegRoot::LocalMachine, "\\SOFTWARE\\Microsoft\\Shared Tools\\Stationery", "Stationery Folder"),
        "<no key>");
}

TEST_F(OutlookExpress, AFailedBackupLeavesAnOlderBackupWhole) {
    ASSERT_FALSE(backupAll());
    const std::string older = archiveBytes();
    // Work's store is deleted, so the second backup fails.
    fs::remove_all(env->host(install.identities[1].storeFolder));
    EXPECT_TRUE(backupAll());
    EXPECT_NE(Engine().LastErrorText.find(install.identities[1].storeFolder), std::string::npos)
        << Engine().LastErrorText;
    // The archive from the first backup is untouched.
    EXPECT_EQ(archiveBytes(), older);
}

// An export of the settings that cannot be written fails the backup with the key it could not
// export, and the older backup stays.
TEST_F(OutlookExpress, ARegistryExportThatCannotBeWrittenFailsTheBackup) {
    ASSERT_FALSE(backupAll());
    const std::string older = archiveBytes();
    // Every write to a file ending in .reg fails until the hook is cleared.
    plat::setWriteFault([](const fs::path& file) { return file.extension() == ".reg"; });
    const bool failed = backupAll();
    // The hook is cleared straight after the backup, so later writes in this test and in other
    // tests behave normally.
    plat::setWriteFault(nullptr);
    EXPECT_TRUE(failed);
    // The error text names the key whose export failed.
    EXPECT_NE(Engine().LastErrorText.find("Cannot export the registry key"), std::string::npos)
        << Engine().LastErrorText;
    EXPECT_EQ(archiveBytes(), older);
}

TEST_F(OutlookExpress, ARestoreWithADamagedRegistryFileChangesNothing) {
    ASSERT_FALSE(backupAll());
    // Which file of the backup is damaged, and how: a bad hex digit, a bad number, a line the
    // importer would skip.
    struct Case {
        const char* entry;  // stored name with '/'
        const char* from;
        const char* to;
    };
    const std::string main = "Main Identity/";
    // Each case damages one entry with a bad hex digit, a bad number, a stray line or a value
    // before any key. The cases are spread over both identities and the address book.
    const Case cases[] = {
        {"Main Identity/signatures.reg", "\"Default Signature\"=\"00000000\"", "\"x\"=hex:0g"},
        {"Work/rules.reg", "\"Order\"=\"000\"", "\"Order\"=dword:zz"},
        {"Work/identity2.reg", "\"Store Root\"",
         "\"Store Root\"=hex:1,2\r\n\"bad line without delimiter\"\r\n\"Store Root\""},
        {"address.reg", "REGEDIT4\r\n", "REGEDIT4\r\n\"before any key\"=\"x\"\r\n"},
    };
    const std::string good = archiveBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        damageEntry(good, c.entry, c.from, c.to);
        // The registry has moved on since the backup: nothing of it may be lost or half replaced.
        env->prefix.addUserReg(
            ktest::hiveSection("identities\\" + kG1 + "\\Software\\Microsoft\\Outlook Express\\5.0\\Spelling",
                               {ktest::hiveString("Language", "en")}));
        const RegSnapshot before = oeRegistry();
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
        // Every case must fail the whole restore with "nothing was restored" and leave the
        // registry unchanged, even when the damaged file belongs to the second identity or the
        // address book.
        EXPECT_TRUE(restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()));
        EXPECT_NE(Engine().LastErrorText.find("nothing was restored"), std::string::npos) << Engine().LastErrorText;
        EXPECT_EQ(oeRegistry(), before);
    }
}

TEST_F(OutlookExpress, ARestoreThatFailsItsChecksMakesNoFolder) {
    ASSERT_FALSE(backupAll());
    const std::string good = archiveBytes();
    // The message folders are gone since the backup (their parents stay). One damaged file of the
    // second identity, or of the address book: not even the first identity's folder is made.
    for (const ktest::OeIdentity& id : install.identities)
        fs::remove_all(env->host(id.storeFolder));
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"Work/rules.reg", {"\"Order\"=\"000\"", "\"Order\"=dword:zz"}},
        {"address.reg", {"REGEDIT4\r\n", "REGEDIT4\r\n\"before any key\"=\"x\"\r\n"}},
    };
    // The locks on Wine's hives that a restore takes first are no change of the prefix.
    const std::vector<fs::path> skip = {env->host(env->workDir()), env->prefix.dir() / "user.reg.lock",
                                        env->prefix.dir() / "system.reg.lock"};
    for (const auto& [entry, change] : cases) {
        SCOPED_TRACE(entry);
        damageEntry(good, entry, change.first, change.second);
        const auto filesBefore = ktest::treeBelow(env->prefix.dir(), skip);
        const RegSnapshot before = oeRegistry();
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
        EXPECT_TRUE(restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()));
        EXPECT_NE(Engine().LastErrorText.find("nothing was restored"), std::string::npos) << Engine().LastErrorText;
        EXPECT_EQ(oeRegistry(), before);
        // treeChanges returns an empty text when the prefix tree is unchanged.
        EXPECT_EQ(ktest::treeChanges(filesBefore, ktest::treeBelow(env->prefix.dir(), skip)), "");
    }
    // The same backup undamaged makes them and fills them.
    ktest::writeHostFile(env->host(kArchive), good);
    Engine().OperationFailed = false;
    EXPECT_FALSE(restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()))
        << Engine().LastErrorText;
    for (const ktest::OeIdentity& id : install.identities)
        EXPECT_FALSE(ktest::filesBelow(env->host(id.storeFolder)).empty()) << id.storeFolder;
}

TEST_F(OutlookExpress, ARestoreReplacesOnlyTheKeysOfTheTickedItems) {
    // Only Main Identity's mail folders are backed up.
    ASSERT_FALSE(backup(identityRows({{"Main Identity", true}}), itemRows({1})));
    // Since the backup: settings of items not ticked, a key no backup covers, a changed value of
    // a key the backup holds.
    const std::string o5 = "identities\\" + kG1 + "\\Software\\Microsoft\\Outlook Express\\5.0";
    // Added after the backup: a key in no item's files, a signature that the unticked signatures
    // item covers, and a new value in the Mail key the backup holds.
    env->prefix.addUserReg(ktest::hiveSection(o5 + "\\Spelling", {ktest::hiveString("Language", "en")}) +
                           ktest::hiveSection(o5 + "\\Signatures\\00000001", {ktest::hiveString("name", "new one")}) +
                           ktest::hiveSection(o5 + "\\Mail", {ktest::hiveString("Added", "since")}));
    RegSnapshot before = oeRegistry();
    EXPECT_FALSE(restore(identityRows({{"Main Identity", true}}), itemRows({1})));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    RegSnapshot after = oeRegistry();
    // Only what the identity's own files hold came back: the value added to a key they hold is
    // gone, the Store Root is written; everything else stays as it was.
    const std::string mailAdded = "\\" + o5 + "\\Mail|Added";
    // The value added to the Mail key disappears, so a key held by the restored files is replaced
    // as a whole rather than merged.
    EXPECT_TRUE(before.count(mailAdded));
    EXPECT_FALSE(after.count(mailAdded));
    before.erase(mailAdded);
    const std::string storeRoot = "\\" + o5 + "|Store Root";
    // Store Root is rewritten by the restore, so it is left out of the comparison.
    before.erase(storeRoot);
    after.erase(storeRoot);
    EXPECT_EQ(after, before);
    EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\" + o5 + "\\Spelling", "Language"), "en");
    EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\" + o5 + "\\Signatures\\00000001", "name"), "new one");
    // Rules, blocked senders and accounts come from the default install. With their items unticked
    // they survive.
    EXPECT_TRUE(keyExists("\\" + o5 + "\\Rules\\Mail\\000"));
    EXPECT_TRUE(keyExists("\\" + o5 + "\\Block Senders\\Mail\\Criteria\\0"));
    EXPECT_TRUE(
        keyExists("\\identities\\" + kG1 + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001"));
}

TEST_F(OutlookExpress, IdentitiesWithAnyNameBackUpAndRestore) {
    // Names that are no plain folder name, or that a control file would not give back as written.
    const std::vector<std::string> names = {"Work: Ann", "Ann/Work", "Who?", " Lead", "Trail.", "\"Quoted\"", "50%"};
    ktest::OeInstall in = ktest::defaultOeInstall(env->appData());
    // Only the first default identity is kept. The seven named ones get keys ending C000 to C006
    // and their own stores.
    in.identities.resize(1);
    for (size_t i = 0; i < names.size(); ++i) {
        ktest::OeIdentity id;
        id.guid = "{1C2D3E4F-0000-4000-8000-00000000C00" + std::to_string(i) + "}";
        id.name = names[i];
        id.storeRoot = id.storeFolder = "C:\\Mail\\Store" + std::to_string(i);
        id.storeFiles = {{"Inbox.dbx", "inbox of " + names[i]}};
        in.identities.push_back(id);
    }
    // The default install was already built in SetUp, so the engine is restarted before building
    // this one.
    ASSERT_TRUE(ktest::restartEngine(env));
    install = in;
    ktest::buildOutlookExpress(env->prefix, install);
    env->prefix.makeDir("C:\\Backups");

    TSelectedArray rows;
    for (const ktest::OeIdentity& id : install.identities)
        rows.push_back({true, id.name});
    EXPECT_FALSE(backup(rows, allItems())) << Engine().LastErrorText;
    const RegSnapshot before = oeRegistry();

    // The backup lists every name as it was, and a restore into a fresh prefix brings each back.
    freshPrefixWith(archiveBytes());
    std::vector<bool> available;
    uint8_t count = 0;
    Strings listed, items;
    bool wrong = true;
    // Reads the names back from the archive. They must come back in the same order and spelling as
    // the rows.
    ListBackupContents(ClientOutlookExpress, kArchive, available, count, listed, items, wrong);
    Strings expected;
    for (const TSelectedArray::value_type& row : rows)
        expected.push_back(row.Name);
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(restore(rows, allItems())) << Engine().LastErrorText;
    RegSnapshot after = oeRegistry();
    // Each identity's user name and store files come back unchanged.
    for (const ktest::OeIdentity& id : install.identities) {
        EXPECT_EQ(regString(plat::RegRoot::CurrentUser, "\\identities\\" + id.guid, "Username"), id.name);
        EXPECT_EQ(filesBelow(env->host(id.storeFolder)),
                  (std::map<std::string, std::string>(id.storeFiles.begin(), id.storeFiles.end())))
            << id.name;
    }
    // Store Root comes back as the folder the files went to.
    for (RegSnapshot* snap : {&after, const_cast<RegSnapshot*>(&before)})
        for (auto it = snap->begin(); it != snap->end();)
            it = it->first.find("|Store Root") != std::string::npos ? snap->erase(it) : std::next(it);
    EXPECT_EQ(after, before);

    // Restored to a folder, each identity's settings land in a folder of its own.
    EXPECT_FALSE(restoreTo("C:\\Out\\", rows, allItems())) << Engine().LastErrorText;
    std::set<std::string> folders;
    for (const auto& [path, content] : filesBelow(env->host("C:\\Out")))
        if (path.ends_with("/identity.reg"))
            folders.insert(path);
    EXPECT_EQ(folders.size(), rows.size());
}

TEST_F(OutlookExpress, TwoNamesOfOneStoredFolderFailTheBackupNamingThem) {
    // Each pair is taken by the test to share one stored folder: one pair differs by how a
    // character is written, the other only in case.
    for (const auto& [first, second] : {std::pair<std::string, std::string>{"Who?", "Who%3F"}, {"Ann", "ANN"}}) {
        SCOPED_TRACE(first + " " + second);
        start();
        for (const std::string& name : {first, second}) {
            ktest::OeIdentity id;
            // The two identities get distinct keys and stores, starting "A" or "B" after the
            // opening brace.
            id.guid = "{" + std::string(name == first ? "A" : "B") + "0000000-0000-4000-8000-000000000001}";
            id.name = name;
            id.storeRoot = id.storeFolder = "C:\\Mail\\" + std::string(name == first ? "A" : "B");
            id.storeFiles = {{"Inbox.dbx", name}};
            env->prefix.addUserReg(ktest::oeIdentityHive(id));
            env->prefix.writeFile(id.storeFolder + "\\Inbox.dbx", name);
        }
        EXPECT_TRUE(backup(identityRows({{first, true}, {second, true}}), itemRows({1})));
        // The backup fails and the error names the second identity of the pair.
        EXPECT_NE(Engine().LastErrorText.find(second), std::string::npos) << Engine().LastErrorText;
    }
}

TEST_F(OutlookExpress, AStationerySettingOfThe32BitViewNamesThe32BitFolders) {
    // A 32-bit install in a 64-bit prefix: its setting sits in the 32-bit view, and its
    // ProgramFiles and CommonProgramFiles are the "(x86)" folders.
    const std::string folder32 = "C:\\Program Files (x86)\\Common Files\\Microsoft Shared\\Stationery";
    const std::string settings[] = {
        "%CommonProgramFiles%\\Microsoft Shared\\Stationery",
        "%ProgramFiles%\\Common Files\\Microsoft Shared\\Stationery",
        "%PROGRAMFILES%\\Common Files\\Microsoft Shared\\Stationery",
    };
    for (const std::string& setting : settings) {
        start();
        // Without the native setting, only the setting in the 32-bit view can name the stationery
        // folder.
        ASSERT_TRUE(
            plat::Registry(plat::RegRoot::LocalMachine).deleteKey("\\Software\\Microsoft\\Shared Tools\\Stationery"));
        env->prefix.addSystemReg(ktest::hiveSection("Software\\Wow6432Node\\Microsoft\\Shared Tools\\Stationery",
                                                    {ktest::hiveExpandString("Stationery Folder", setting)}));
        ktest::writeFilesBelow(env->host(folder32), {{"Ivy.htm", "<html>32-bit ivy</html>"}});
        // The native folder holds the 64-bit program's stationery, which this setting does not name.
        ASSERT_FALSE(backup(identityRows({}), itemRows({5}))) << setting << ": " << Engine().LastErrorText;
        EXPECT_TRUE(ListArchive(kArchive).ok());
        // Only the file from the "(x86)" folder is stored. The native stationery folder, holding
        // Ivy.gif too, is not read.
        EXPECT_EQ(archiveNames(),
                  (std::set<std::string>{"infobak.ini", "others.ini", "stationery.ini", "Stationery\\Ivy.htm"}))
            << setting;

        fs::remove_all(env->host(folder32));
        fs::remove_all(env->host(install.stationeryFolder));
        // Each spelling of the placeholder, in either case, sends the files back to the "(x86)"
        // folder. The native folder stays absent.
        EXPECT_FALSE(restore(identityRows({}), itemRows({5}))) << setting << ": " << Engine().LastErrorText;
        EXPECT_EQ(ktest::readHostFile(env->host(folder32 + "\\Ivy.htm")), "<html>32-bit ivy</html>") << setting;
        EXPECT_FALSE(fs::exists(env->host(install.stationeryFolder))) << setting;
    }
}

TEST_F(OutlookExpress, TheIdentitiesKeyComesBackWithItsOwnSpelling) {
    // Windows spells the key "Identities"; the routines name it "identities".
    const fs::path userReg = env->prefix.dir() / "user.reg";
    std::string hive = ktest::readHostFile(userReg);
    // Turns each "[identities\\" section header in the hive file into "[Identities\\". Index at+2
    // skips the newline and the bracket. Searching on from `at` terminates, because the rewritten
    // header no longer matches.
    for (size_t at = hive.find("\n[identities\\\\"); at != std::string::npos; at = hive.find("\n[identities\\\\", at))
        hive.replace(at + 2, 1, "I");
    ktest::writeHostFile(userReg, hive);
    ASSERT_FALSE(backupAll()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(identityRows({{"Main Identity", true}, {"Work", true}}), allItems()))
        << Engine().LastErrorText;
    plat::Registry reg(plat::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly("\\"));
    const Strings names = reg.keyNames();
    // After the backup and the restore into a fresh prefix, the root holds the key with its
    // capital spelling and no lower-case twin.
    EXPECT_NE(std::find(names.begin(), names.end(), "Identities"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "identities"), names.end());
}
