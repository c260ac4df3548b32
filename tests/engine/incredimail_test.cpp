/*
 * Tests listing, backup and restore for ClientIncrediMail. A fixture builds a per-user or machine
 * install on a new prefix, with identity keys in the registry, their data folders and stationery.
 * Helpers run a backup, a direct restore or a restore to a folder against one archive path, and
 * return true when the job fails. Tests check the listed rows, the archive entry names, the
 * infobak.ini sections and the .reg exports. They then restore into a new, empty per-user install
 * and compare registry snapshots and file contents. Hand-built archives check that foreign,
 * malformed or path-climbing backups fail and write only to allowed places. One suite tests
 * RewriteRootLines on its own.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/IncrediMail.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/support/file_client_test.h"
#include "tests/support/incredimail_fixture.h"
#include "tests/support/oe_engine.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The single archive path for every job in this file; each backup replaces it.
const char* const kArchive = "C:\\Backups\\im.qvx";
// Key path without a root, so snapshots can read it below the current user or the machine.
const std::string kIdentities = "Software\\IncrediMail\\Identities";
// The log-on key that the bad-archive cases must never get a value written in, under either root.
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Identity ids of the fixture. The listing and Directory checks pair kA with Main, kC with
// [Identity2] and kD with Work.
const std::string kA = "{A1000000-0000-0000-0000-000000000001}";
const std::string kC = "{C3000000-0000-0000-0000-000000000003}";  // the identity without a name
const std::string kD = "{D4000000-0000-0000-0000-000000000004}";

using ktest::rows;

// Ticks the item rows by their index in the client's item list: 0 is Accounts Settings, 1 Mail
// Folders, 2 Message Rules, 3 Address Book and 4 Stationery.
TSelectedArray itemRows(std::initializer_list<int> ticked) {
    return ktest::itemRows(ClientIncrediMail, ticked);
}

TSelectedArray allItems() {
    return itemRows({0, 1, 2, 3, 4});
}

// Archive entry names only, with backslash separators, so tests compare what was stored and not
// the contents.
std::set<std::string> archiveNames() {
    return ktest::archiveNameSet(kArchive);
}

// The identity keys and the content key of the current user, without what a backup never takes.
ktest::RegSnapshot imRegistry(bool localMachine = false) {
    // Erasing with the iterator that erase returns keeps the loop from skipping the entry after
    // each removed one.
    ktest::RegSnapshot s = ktest::snapshotKeys(localMachine, {kIdentities, "Software\\IncrediMail\\content"});
    for (auto it = s.begin(); it != s.end();) {
        if (it->first.find("\\Settings") != std::string::npos)
            it = s.erase(it);
        else
            ++it;
    }
    return s;
}

using ktest::hasValue;

using ktest::regFile;

// Builds a minimal infobak.ini: a client tag, one identity name, two item names and one Directory
// id. Hand-built archives use it, for example infoBak("IncrediMail", "Main", kA).
std::string infoBak(const std::string& tag, const std::string& name, const std::string& id) {
    return "[Backup]\r\nEmailClient=" + tag + "\r\n[Identities]\r\nItem1=" + name +
           "\r\n[Items]\r\nItem1=Accounts Settings\r\nItem2=Mail Folders\r\n[Directory]\r\nItem1=" + id + "\r\n";
}

// install describes the data that was built for backup, and target describes the empty install
// that a new prefix gets for restore.
class IncrediMail : public ::testing::Test {
protected:
    void SetUp() override { start(true); }

    // Tests call this again to switch between a per-user and a machine install, or to start each
    // case clean. It replaces the engine, the prefix and install.
    void start(bool perUser) {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        install = ktest::defaultImInstall(perUser);
        ktest::buildIncrediMail(env->prefix, install);
        env->prefix.makeDir("C:\\Backups");
    }
    // A fresh prefix with an empty per-user install, holding the archive bytes at kArchive.
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        target = ktest::defaultImInstall(true);
        ktest::buildEmptyIncrediMail(env->prefix, target);
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // Returns true when the job failed, like the restore helpers.
    bool backup(const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runBackup(kArchive, ClientIncrediMail, ids, items);
    }
    bool restore(const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runRestore(kArchive, ClientIncrediMail, ids, items);
    }
    bool restoreTo(const std::string& t, const TSelectedArray& ids, const TSelectedArray& items) {
        return ktest::runRestoreTo(kArchive, t, ClientIncrediMail, ids, items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // Engine status survives from job to job in one test. It is reset before a step whose own
    // error text is then checked.
    void clearStatus() {
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
    }
    // The identity rows a restore of this backup lists.
    TSelectedArray backupRows() {
        std::vector<bool> available;
        uint8_t count = 0;
        Strings ids, items;
        bool wrong = true;
        EXPECT_TRUE(ListBackupContents(ClientIncrediMail, kArchive, available, count, ids, items, wrong));
        EXPECT_FALSE(wrong);
        TSelectedArray out;
        for (const std::string& n : ids)
            out.push_back({true, n});
        return out;
    }
    // Every file of the given identities and of the stationery, by Windows path, at the install's place.
    std::map<std::string, std::string> installFiles(const ktest::ImInstall& at, const Strings& ids) {
        std::map<std::string, std::string> files;
        for (const ktest::ImIdentity& id : install.identities)
            if (std::find(ids.begin(), ids.end(), id.id) != ids.end())
                for (const auto& [path, content] : id.files)
                    files[at.identitiesFolder() + "\\" + id.id + "\\" + path] = content;
        for (const auto& [path, content] : install.stationery)
            files[at.stationeryFolder + "\\" + path] = content;
        return files;
    }

    std::optional<ktest::EngineOnPrefix> env;
    ktest::ImInstall install;
    ktest::ImInstall target;
};

}  // namespace

// Each case pairs input lines with expected output. Only section headers whose root is the local
// machine change to the current user. The letter case of the root does not matter, and a
// deletion's leading '-' is kept. A Wow6432Node right after SOFTWARE in such a header is dropped.
// Value lines, continuation lines and current-user headers stay as they were.
TEST(IncrediMailRootRewrite, MovesMachineLinesToTheCurrentUser) {
    const std::pair<Strings, Strings> cases[] = {
        {{"REGEDIT4", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\incredimail\\identities\\x]",
          "\"a\"=\"hkey_local_machine and HKEY_LOCAL_MACHINE\""},
         {"REGEDIT4", "[HKEY_CURRENT_USER\\SOFTWARE\\incredimail\\identities\\x]",
          "\"a\"=\"hkey_local_machine and HKEY_LOCAL_MACHINE\""}},
        // Value data and names keep the root's name; a key named like it below the root too.
        {{"[hkey_local_machine\\SOFTWARE\\incredimail\\HKEY_LOCAL_MACHINE-in-key]",
          "\"v\"=\"HKEY_LOCAL_MACHINE-in-data\"", "\"HKEY_LOCAL_MACHINE\"=dword:00000001", "\"b\"=hex:01,\\",
          "  HKEY_LOCAL_MACHINE"},
         {"[HKEY_CURRENT_USER\\SOFTWARE\\incredimail\\HKEY_LOCAL_MACHINE-in-key]",
          "\"v\"=\"HKEY_LOCAL_MACHINE-in-data\"", "\"HKEY_LOCAL_MACHINE\"=dword:00000001", "\"b\"=hex:01,\\",
          "  HKEY_LOCAL_MACHINE"}},
        {{"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\incredimail\\old]"}, {"[-HKEY_CURRENT_USER\\SOFTWARE\\incredimail\\old]"}},
        {{"[HKEY_CURRENT_USER\\SOFTWARE\\incredimail\\content]"},
         {"[HKEY_CURRENT_USER\\SOFTWARE\\incredimail\\content]"}},
        {{"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\incredimail\\content]", "\"p\"=\"SOFTWARE\\Wow6432Node\\x\""},
         {"[HKEY_CURRENT_USER\\SOFTWARE\\incredimail\\content]", "\"p\"=\"SOFTWARE\\Wow6432Node\\x\""}},
    };
    for (const auto& [in, out] : cases) {
        Strings lines = in;
        incredimail::RewriteRootLines(lines);
        EXPECT_EQ(lines, out);
    }
}

// The item row is a fixed list of five. An identity without a name is shown as [IdentityN], where
// N is its position in the list: second here, first when it is alone.
TEST_F(IncrediMail, ListShowsValidIdentitiesNumberingUnnamedOnesForAUserInstall) {
    Strings ids, items;
    EXPECT_TRUE(ListClientContents(ClientIncrediMail, ids, items));
    EXPECT_EQ(items, (Strings{"Accounts Settings", "Mail Folders", "Message Rules", "Address Book", "Stationery"}));
    EXPECT_EQ(ids, (Strings{"Main", "[Identity2]", "Work"}));

    // A machine install must list the same identities as the per-user install.
    start(false);
    ids.clear();
    items.clear();
    EXPECT_TRUE(ListClientContents(ClientIncrediMail, ids, items));
    EXPECT_EQ(ids, (Strings{"Main", "[Identity2]", "Work"}));
}

// All three identities with all five items are backed up.
TEST_F(IncrediMail, BackupHoldsTheEntriesOfTheLayout) {
    EXPECT_FALSE(backup(rows({{"Main", true}, {"[Identity2]", true}, {"Work", true}}), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    // One group per ticked item of each identity found, then the stationery (read before the
    // next job starts new groups).
    EXPECT_EQ(Strings(Queue().GroupNames.begin(), Queue().GroupNames.begin() + Queue().GroupCount + 1),
              (Strings{"", "Accounts Settings", "Mail Folders", "Message Rules", "Address Book", "Accounts Settings",
                       "Mail Folders", "Message Rules", "Address Book", "Accounts Settings", "Mail Folders",
                       "Message Rules", "Address Book", "Stationery"}));
    // Registry exports are stored under the identity's name, and data files under its id. The
    // Stationery folder and stationery.reg are stored once, not once per identity.
    const std::set<std::string> expected = {
        "Main\\identity.reg", "Main\\account.reg", kA + "\\Message Store\\Inbox.imm", kA + "\\Message Store\\Inbox.imh",
        kA + "\\Attachments\\pic.jpg", "Main\\rules.reg", "Main\\RuleOrder.dat", kA + "\\AddressBook\\Contacts.db",
        "Work\\identity.reg", "Work\\account.reg", kD + "\\Message Store\\Inbox.imm", "Work\\rules.reg",
        kD + "\\AddressBook\\wab.db",
        // The row shown for the identity without a name stores that identity.
        "[Identity2]\\identity.reg", "[Identity2]\\account.reg", kC + "\\Message Store\\Inbox.imm",
        "[Identity2]\\rules.reg", kC + "\\AddressBook\\x.db", "Stationery\\Animation\\a.gif",
        "Stationery\\Letter\\l.htm", "Stationery\\Image\\i.png", "stationery.reg", "infobak.ini"};
    EXPECT_EQ(archiveNames(), expected);
    // unzip -p prints the entry with forward slashes, and its output shows that the large mail
    // file was stored whole.
    EXPECT_EQ(ktest::runCapture("unzip -p '" + env->host(kArchive).string() + "' '" + kD + "/Message Store/Inbox.imm'"),
              std::string(4000, 'w'));

    const std::string info = WorkFile(InfoBakFile);
    EXPECT_EQ(ReadSectionLineValues(info, "Identities"), (Strings{"Main", "[Identity2]", "Work"}));
    // Directory lines follow the same order as the Identities lines, so line N gives the id for
    // row N.
    EXPECT_EQ(ReadSectionLineValues(info, "Directory"), (Strings{kA, kC, kD}));
    EXPECT_EQ(ReadSectionLineValues(info, "Items"), ClientItems(ClientIncrediMail));
    EXPECT_EQ(ReadBackupClientCode(kArchive), ClientIncrediMail);

    // The identity key alone, without its subkeys.
    const std::string identity = ktest::readHostFile(env->host(env->workDir() + "\\Main\\identity.reg"));
    EXPECT_NE(identity.find("[HKEY_CURRENT_USER\\Software\\IncrediMail\\Identities\\" + kA + "]"), std::string::npos);
    // No "accounts" text means the export holds the identity key without its subkeys.
    EXPECT_EQ(identity.find("accounts"), std::string::npos) << identity;
}

// Main is ticked with only Stationery, and Work is unticked. Main still gets its identity.reg, but
// none of its data, and nothing of Work is stored.
TEST_F(IncrediMail, OnlyStationeryTickedStoresTheIdentityKeysAndTheStationery) {
    EXPECT_FALSE(backup(rows({{"Main", true}, {"Work", false}}), itemRows({4})));
    EXPECT_EQ(archiveNames(),
              (std::set<std::string>{"Main\\identity.reg", "Stationery\\Animation\\a.gif", "Stationery\\Letter\\l.htm",
                                     "Stationery\\Image\\i.png", "stationery.reg", "infobak.ini"}));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Items"), Strings{"Stationery"});
}

TEST_F(IncrediMail, DirectRestoreIntoAFreshInstallGivesBackKeysAndFiles) {
    ASSERT_FALSE(backup(rows({{"Main", true}, {"[Identity2]", true}, {"Work", true}}), allItems()));
    // The snapshot is taken before the restart, then cut down to the keys this backup holds: the
    // three identities, the content key and the Identities key itself.
    ktest::RegSnapshot before = imRegistry();
    // Only the backed-up identities come back.
    for (auto it = before.begin(); it != before.end();) {
        const bool backedUp = it->first.find(kA) != std::string::npos || it->first.find(kC) != std::string::npos ||
                              it->first.find(kD) != std::string::npos || it->first.find("content") != std::string::npos;
        if (backedUp || it->first == "\\" + kIdentities)
            ++it;
        else
            it = before.erase(it);
    }
    freshPrefixWith(archiveBytes());

    // The restore must recreate exactly those keys under the current user, and put every identity
    // and stationery file at the target install's folders.
    EXPECT_FALSE(restore(backupRows(), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    EXPECT_EQ(imRegistry(), before);
    for (const auto& [path, content] : installFiles(target, {kA, kC, kD}))
        EXPECT_EQ(ktest::readHostFile(env->host(path)), content) << path;
}

TEST_F(IncrediMail, AMachineInstallIsBackedUpFromTheMachineAndRestoredForTheUser) {
    start(false);
    // Data that names the machine's root comes back as it was.
    env->prefix.addSystemReg(ktest::hiveSection("SOFTWARE\\incredimail\\identities\\" + kA + "\\accounts",
                                                {ktest::hiveString("Note", "HKEY_LOCAL_MACHINE-in-data")}));
    ASSERT_FALSE(backup(rows({{"Main", true}}), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    const std::string account = ktest::readHostFile(env->host(env->workDir() + "\\Main\\account.reg"));
    // Written as the registry spells the key.
    EXPECT_NE(account.find("[HKEY_LOCAL_MACHINE\\Software\\IncrediMail\\Identities\\" + kA + "\\accounts]"),
              std::string::npos)
        << account;
    EXPECT_TRUE(archiveNames().count("Stationery\\Letter\\l.htm"));
    ktest::RegSnapshot machine = imRegistry(true);

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(rows({{"Main", true}}), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    // The same values, now under the current user; the files in the per-user folders.
    ktest::RegSnapshot user = imRegistry();
    // The machine snapshot is cut down to kA, the content key and the Identities key. Snapshots
    // hold paths without the root, so it can be compared directly with the user's snapshot.
    for (auto it = machine.begin(); it != machine.end();) {
        const bool backedUp = it->first.find(kA) != std::string::npos || it->first.find("content") != std::string::npos;
        if (backedUp || it->first == "\\" + kIdentities)
            ++it;
        else
            it = machine.erase(it);
    }
    EXPECT_EQ(user, machine);
    // The restore must write nothing under the machine root.
    EXPECT_TRUE(ktest::snapshotKeys(true, {kIdentities}).empty());
    for (const auto& [path, content] : installFiles(target, {kA}))
        EXPECT_EQ(ktest::readHostFile(env->host(path)), content) << path;
}

// Restoring to a folder on the same prefix lays out the archive as files. The registry exports sit
// under each identity name, and the data under each id.
TEST_F(IncrediMail, RestoreToAFolderGivesTheFolderLayout) {
    ASSERT_FALSE(backup(rows({{"Main", true}, {"Work", true}}), allItems()));
    const std::string t = "C:\\Restored\\";
    EXPECT_FALSE(restoreTo(t, rows({{"Main", true}, {"Work", true}}), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    std::set<std::string> got;
    for (const auto& [name, content] : ktest::hostFilesBelow(env->host(t)))
        got.insert(name);
    EXPECT_EQ(got, (std::set<std::string>{"Main/identity.reg", "Main/account.reg", "Main/rules.reg",
                                          "Main/RuleOrder.dat", kA + "/Message Store/Inbox.imm",
                                          kA + "/Message Store/Inbox.imh", kA + "/Message Store/Attachments/pic.jpg",
                                          kA + "/AddressBook/Contacts.db", "Work/identity.reg", "Work/account.reg",
                                          "Work/rules.reg", kD + "/Message Store/Inbox.imm", kD + "/AddressBook/wab.db",
                                          "Stationery/Animation/a.gif", "Stationery/Letter/l.htm",
                                          "Stationery/Image/i.png", "stationery.reg"}));
}

// The first row names no identity, so its Directory line is empty and kD becomes the second line.
// The restore pairs the rows with the lines by position and writes only Work's mail file.
TEST_F(IncrediMail, TheSecondRowTakesTheSecondDirectoryLine) {
    ASSERT_FALSE(backup(rows({{"Nobody", true}, {"Work", true}}), itemRows({1})));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{"", kD}));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(rows({{"Nobody", true}, {"Work", true}}), itemRows({1})));
    EXPECT_EQ(ktest::readHostFile(env->host(target.identitiesFolder() + "\\" + kD + "\\Message Store\\Inbox.imm")),
              std::string(4000, 'w'));
    EXPECT_EQ(ktest::hostFilesBelow(env->host(target.identitiesFolder())).size(), 1u);
}

TEST_F(IncrediMail, MissingFoldersFailTheJob) {
    // Backup: the mail folder of a ticked identity is gone; the rest is still stored.
    fs::remove_all(env->host(install.identitiesFolder() + "\\" + kD + "\\Message Store"));
    EXPECT_TRUE(backup(rows({{"Work", true}}), itemRows({0, 1})));
    EXPECT_NE(Engine().LastErrorText.find("Message Store"), std::string::npos) << Engine().LastErrorText;
    EXPECT_TRUE(archiveNames().count("Work\\account.reg"));

    // Backup: no data folder at all.
    clearStatus();
    {
        // The registry object is scoped so that the key is closed before the backup runs. Without
        // ApplicationPath the data folder cannot be found, and the error names the value.
        plat::Registry reg(plat::RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey("\\Software\\IncrediMail", false));
        ASSERT_TRUE(reg.deleteValue("ApplicationPath"));
    }
    EXPECT_TRUE(backup(rows({{"Work", true}}), itemRows({0})));
    EXPECT_NE(Engine().LastErrorText.find("ApplicationPath"), std::string::npos) << Engine().LastErrorText;

    // Restore: no per-user folder to put the identities in; nothing is written at a drive root.
    start(true);
    ASSERT_FALSE(backup(rows({{"Main", true}}), allItems()));
    freshPrefixWith(archiveBytes());
    {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey("\\Software\\IncrediMail", false));
        ASSERT_TRUE(reg.deleteValue("ApplicationPath"));
    }
    const auto rootBefore = ktest::hostFilesBelow(env->host("C:\\Identities"));
    // The restore must fail naming the value, write no identity keys, and create no Identities
    // folder at the drive root.
    EXPECT_TRUE(restore(rows({{"Main", true}}), allItems()));
    EXPECT_NE(Engine().LastErrorText.find("ApplicationPath"), std::string::npos);
    EXPECT_TRUE(imRegistry().empty());
    EXPECT_FALSE(fs::exists(env->host("C:\\Identities")));
}

// Each case is a hand-built archive. A direct restore must fail, and a restore to a folder must
// give the case's expected result. No Run value may appear, and new or changed files may only be
// in the user's Temp folder, in C:\\Out or below kA's data folder.
TEST_F(IncrediMail, BadBackupFilesWriteNothingOutsideTheirPlace) {
    struct Case {
        const char* what;
        ktest::FileList files;
        std::string row;
        bool toFolderFails;
    };
    // A current-user Run section that a bad export might try to slip in beside a proper identity
    // section.
    const std::string runSection = "[HKEY_CURRENT_USER\\" + kRun + "]\r\n\"Evil\"=\"C:\\evil.exe\"";
    const Case cases[] = {
        {"identity key climbing out",
         {{"infobak.ini", infoBak("IncrediMail", "Main", "..")}, {"Main/identity.reg", regFile({})}, {"../x.imm", ""}},
         "Main",
         true},
        {"identity key with a path",
         {{"infobak.ini", infoBak("IncrediMail", "Main", "..\\..\\Evil")}, {"Main/identity.reg", regFile({})}},
         "Main",
         true},
        // A name is written as a folder name of its own: nothing is stored under it here.
        {"identity name climbing out",
         {{"infobak.ini", infoBak("IncrediMail", "..", kA)}, {"Main/identity.reg", regFile({})}},
         "..",
         false},
        {"identity file with the log-on key",
         {{"infobak.ini", infoBak("IncrediMail", "Main", kA)},
          {"Main/identity.reg",
           regFile({"[HKEY_LOCAL_MACHINE\\Software\\IncrediMail\\Identities\\" + kA + "]\r\n\"Identity\"=\"Main\"",
                    runSection})}},
         "Main",
         false},
        {"machine log-on key moved to the user",
         {{"infobak.ini", infoBak("IncrediMail", "Main", kA)},
          {"Main/account.reg", regFile({"[HKEY_LOCAL_MACHINE\\" + kRun + "]\r\n\"Evil\"=\"C:\\evil.exe\""})}},
         "Main",
         false},
        {"identity file writing another identity",
         {{"infobak.ini", infoBak("IncrediMail", "Main", kA)},
          {"Main/identity.reg",
           regFile({"[HKEY_CURRENT_USER\\Software\\IncrediMail\\Identities\\" + kD + "]\r\n\"Identity\"=\"Evil\""})}},
         "Main",
         false},
        {"account file climbing out of its key",
         {{"infobak.ini", infoBak("IncrediMail", "Main", kA)},
          {"Main/account.reg",
           regFile({"[HKEY_CURRENT_USER\\Software\\IncrediMail\\Identities\\" + kA +
                    "\\accounts\\..\\..\\..\\..\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"Evil\"=\"x\""})}},
         "Main",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive is written by makeZip after the new prefix is made, so the empty bytes given
        // here are replaced.
        freshPrefixWith("");
        ktest::makeZip(env->host(kArchive), c.files);
        const auto driveBefore = ktest::hostFilesBelow(env->host("C:\\"));
        clearStatus();
        EXPECT_TRUE(restore(rows({{c.row, true}}), itemRows({0, 1})));
        EXPECT_FALSE(Engine().LastErrorText.empty());
        // None of the cases may create kD's identity key, even the one whose export names it.
        EXPECT_TRUE(ktest::snapshotKeys(false, {kIdentities + "\\" + kD}).empty());
        clearStatus();
        // Returns true on failure, so toFolderFails says whether restoring this case to a folder
        // must fail.
        EXPECT_EQ(restoreTo("C:\\Out\\", rows({{c.row, true}}), itemRows({0, 1})), c.toFolderFails);
        EXPECT_FALSE(hasValue(plat::RegRoot::CurrentUser, kRun, "Evil"));
        EXPECT_FALSE(hasValue(plat::RegRoot::LocalMachine, kRun, "Evil"));
        const std::string user = "users/" + plat::prefixUserName() + "/";
        for (const auto& [path, content] : ktest::hostFilesBelow(env->host("C:\\"))) {
            // Files that were already there with the same content are skipped, so only what this
            // case wrote is checked.
            if (driveBefore.count(path) && driveBefore.at(path) == content)
                continue;
            const bool allowed = path.rfind(user + "Temp/", 0) == 0 || path.rfind("Out/", 0) == 0 ||
                                 path.rfind("IM/User/Identities/" + kA + "/", 0) == 0;
            EXPECT_TRUE(allowed) << path;
        }
    }
}

// infobak.ini carries another client's tag, so both restore modes must fail and change nothing.
TEST_F(IncrediMail, AnotherClientsBackupIsNotRestored) {
    ktest::makeZip(
        env->host(kArchive),
        {{"infobak.ini", infoBak("Outlook", "Main", kA)},
         {"Main/identity.reg",
          regFile({"[HKEY_CURRENT_USER\\Software\\IncrediMail\\Identities\\{NEW}]\r\n\"Identity\"=\"Main\""})},
         {kA + "/Message Store/Inbox.imm", "foreign"}});
    const ktest::RegSnapshot before = imRegistry();
    EXPECT_TRUE(restore(rows({{"Main", true}}), itemRows({0, 1})));
    EXPECT_EQ(imRegistry(), before);
    EXPECT_EQ(ktest::readHostFile(env->host(install.identitiesFolder() + "\\" + kA + "\\Message Store\\Inbox.imm")),
              install.identities[0].files[0].second);
    clearStatus();
    EXPECT_TRUE(restoreTo("C:\\Out\\", rows({{"Main", true}}), itemRows({0, 1})));
    EXPECT_TRUE(ktest::hostFilesBelow(env->host("C:\\Out")).empty());
}

TEST_F(IncrediMail, AMachineInstallOfThe32BitViewIsRestoredOutsideIt) {
    // The environment is rebuilt by hand instead of through start, so that wow64 can be set before
    // the install is built.
    env.reset();
    env.emplace();
    install = ktest::defaultImInstall(false);
    install.wow64 = true;
    ktest::buildIncrediMail(env->prefix, install);
    env->prefix.makeDir("C:\\Backups");
    Strings ids, items;
    EXPECT_TRUE(ListClientContents(ClientIncrediMail, ids, items));
    EXPECT_EQ(ids, (Strings{"Main", "[Identity2]", "Work"}));
    ASSERT_FALSE(backup(rows({{"Main", true}}), allItems())) << Engine().LastErrorText;
    EXPECT_TRUE(archiveNames().count(kA + "\\Message Store\\Inbox.imm"));
    // The exports read the keys where they are; nothing new appears in the 64-bit view.
    plat::Registry machine(plat::RegRoot::LocalMachine);
    // The keys were built in the 32-bit view, so the 64-bit machine path must still be absent
    // after listing and backup.
    EXPECT_FALSE(machine.keyExists("\\Software\\IncrediMail"));

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(rows({{"Main", true}}), allItems()));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    plat::Registry user(plat::RegRoot::CurrentUser);
    EXPECT_TRUE(user.keyExists("\\" + kIdentities + "\\" + kA + "\\accounts\\0001"));
    EXPECT_TRUE(user.keyExists("\\Software\\IncrediMail\\content\\Letters"));
    // The restored keys must sit directly under the user's Software key, with no Wow6432Node below
    // it.
    EXPECT_FALSE(user.keyExists("\\Software\\Wow6432Node"));
}

// A second identity is added whose name equals Main, or differs from it only in letter case. Every
// case must fail the backup, and the error text must name each of the clashing names.
TEST_F(IncrediMail, IdentitiesABackupCannotTellApartFailItNamingThem) {
    struct Case {
        const char* what;
        std::string twinName;
        TSelectedArray rows;
        Strings named;  // in the failure text
    };
    const Case cases[] = {
        {"one name twice", "Main", rows({{"Main", true}}), {"Main"}},
        {"one name twice, both rows ticked", "Main", rows({{"Main", true}, {"Main", true}}), {"Main"}},
        {"names that differ in case", "main", rows({{"Main", true}, {"main", true}}), {"Main", "main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true);
        // The twin has its own id and mail file; that file must not appear among the stored
        // entries below.
        const ktest::ImIdentity twin{
            "{E5000000-0000-0000-0000-000000000005}", c.twinName, 1, {{"Message Store\\Twin.imm", "twin"}}};
        env->prefix.addUserReg(ktest::imIdentityHive(twin));
        env->prefix.writeFile(install.identitiesFolder() + "\\" + twin.id + "\\Message Store\\Twin.imm", "twin");
        EXPECT_TRUE(backup(c.rows, itemRows({1})));
        for (const std::string& n : c.named)
            EXPECT_NE(Engine().LastErrorText.find(n), std::string::npos) << Engine().LastErrorText;
        // The first is stored whole under its name; nothing of the other meets its entries.
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), Strings{"Main"});
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), Strings{kA});
        // failed.ini is stored beside the first identity's entries. Mail Folders is the only
        // ticked item, so there are no account or rules exports.
        EXPECT_EQ(archiveNames(), (std::set<std::string>{"Main\\identity.reg", kA + "\\Message Store\\Inbox.imm",
                                                         kA + "\\Message Store\\Inbox.imh",
                                                         kA + "\\Attachments\\pic.jpg", "failed.ini", "infobak.ini"}));
        const std::string identity = ktest::readHostFile(env->host(env->workDir() + "\\Main\\identity.reg"));
        EXPECT_NE(identity.find(kA), std::string::npos) << identity;
    }
}

TEST_F(IncrediMail, AMachineInstallsIdentityWithoutANameIsSavedUnderItsNumberedRow) {
    start(false);
    // A machine install's identity without a name is picked by its numbered row, and Accounts
    // Settings, Mail Folders and Address Book are ticked.
    ASSERT_FALSE(backup(rows({{"[Identity2]", true}}), itemRows({0, 1, 3}))) << Engine().LastErrorText;
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), Strings{kC});
    EXPECT_EQ(archiveNames(),
              (std::set<std::string>{"[Identity2]\\identity.reg", "[Identity2]\\account.reg",
                                     kC + "\\Message Store\\Inbox.imm", kC + "\\AddressBook\\x.db", "infobak.ini"}));
    freshPrefixWith(archiveBytes());
    // install.identities[2] is the unnamed identity, kC, whose files must come back at the target
    // install's folders.
    EXPECT_FALSE(restore(backupRows(), itemRows({0, 1, 3}))) << Engine().LastErrorText;
    for (const auto& [path, content] : install.identities[2].files)
        EXPECT_EQ(ktest::readHostFile(env->host(target.identitiesFolder() + "\\" + kC + "\\" + path)), content) << path;
    // For the user it is again the identity without a name.
    Strings ids, items;
    ListClientContents(ClientIncrediMail, ids, items);
    // It is now the only identity, so it is numbered as the first row.
    EXPECT_EQ(ids, Strings{"[Identity1]"});
}

// The second backup fails on the missing mail folder, and the archive must still hold the first
// backup byte for byte.
TEST_F(IncrediMail, AFailedBackupLeavesAnOlderBackupWhole) {
    ASSERT_FALSE(backup(rows({{"Work", true}}), itemRows({0, 1})));
    const std::string older = archiveBytes();
    fs::remove_all(env->host(install.identitiesFolder() + "\\" + kD + "\\Message Store"));
    EXPECT_TRUE(backup(rows({{"Work", true}}), itemRows({0, 1})));
    EXPECT_NE(Engine().LastErrorText.find("Message Store"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(archiveBytes(), older);
}

TEST_F(IncrediMail, KeysComeBackWithTheirOwnSpellingAfterAWipe) {
    // The client's own spelling of its keys, which the routines name in other letter case.
    plat::Registry reg(plat::RegRoot::CurrentUser);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"accounts\\0001", "Accounts\\0001"}, {"rules\\r1", "Rules\\r1"}}) {
        // split takes the first part of each name, "accounts" or "rules", so the whole subkey is
        // removed before the capitalised one is created.
        ASSERT_TRUE(reg.deleteKey("\\" + kIdentities + "\\" + kA + "\\" + plat::split(from, '\\')[0]));
        ASSERT_TRUE(reg.openKey("\\" + kIdentities + "\\" + kA + "\\" + to, true));
        ASSERT_TRUE(reg.writeString("Name", to));
    }
    // The content key is recreated with a capital first letter, with one value below it so that it
    // is exported.
    ASSERT_TRUE(reg.deleteKey("\\Software\\IncrediMail\\content"));
    ASSERT_TRUE(reg.openKey("\\Software\\IncrediMail\\Content\\Letters", true));
    ASSERT_TRUE(reg.writeString("Default", "Letter\\l.htm"));
    ASSERT_FALSE(backup(rows({{"Main", true}}), allItems())) << Engine().LastErrorText;

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(backupRows(), allItems())) << Engine().LastErrorText;
    const std::pair<std::string, std::string> keys[] = {
        {"Software\\IncrediMail", "Identities"},
        {kIdentities + "\\" + kA, "Accounts"},
        {kIdentities + "\\" + kA, "Rules"},
        {"Software\\IncrediMail", "Content"},
    };
    // keyNames lists the exact spellings below each parent, so each capitalised child must be
    // found as written.
    for (const auto& [parent, child] : keys) {
        plat::Registry r(plat::RegRoot::CurrentUser);
        ASSERT_TRUE(r.openKeyReadOnly("\\" + parent)) << parent;
        const Strings names = r.keyNames();
        EXPECT_NE(std::find(names.begin(), names.end(), child), names.end()) << parent << ": " << child;
    }
}

// An identity's name is free text: whatever it holds, the identity is saved under it and comes
// back with it, instead of every backup failing on it.
TEST_F(IncrediMail, AnIdentityNamedWithAnyTextIsSavedAndComesBack) {
    // The names cover a slash, a colon, "..", a trailing dot, a leading blank, a drive path and a
    // percent sign. Each round starts a new install, renames Main, backs it up, restores it into a
    // new prefix and checks the listing, the files and an account value.
    for (const std::string name : {"Home/Work", "Ann: home", "..", "Main.", " Main", "C:\\x", "50%"}) {
        SCOPED_TRACE(name);
        start(true);
        ktest::ImIdentity main = install.identities[0];
        main.name = name;
        env->prefix.addUserReg(ktest::imIdentityHive(main));
        Strings listed, items;
        ListClientContents(ClientIncrediMail, listed, items);
        // The renamed identity must be listed first and unchanged before the backup is tried.
        ASSERT_EQ(listed.front(), name);
        EXPECT_FALSE(backup(rows({{name, true}}), allItems())) << Engine().LastErrorText;
        freshPrefixWith(archiveBytes());
        EXPECT_FALSE(restore(backupRows(), allItems())) << Engine().LastErrorText;
        listed.clear();
        ListClientContents(ClientIncrediMail, listed, items);
        EXPECT_EQ(listed, Strings{name});
        for (const auto& [path, content] : main.files)
            EXPECT_EQ(ktest::readHostFile(env->host(target.identitiesFolder() + "\\" + main.id + "\\" + path)), content)
                << path;
        EXPECT_TRUE(hasValue(plat::RegRoot::CurrentUser,
                             "Software\\IncrediMail\\Identities\\" + main.id + "\\accounts\\0001", "Email"));
    }
    // An older backup stored a name with a dot at its end as it was.
    freshPrefixWith("");
    // A hand-built archive whose export folder is named "Main." as written must restore, and list
    // the identity under that name.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", infoBak("IncrediMail", "Main.", kA)},
                    {"Main./identity.reg", regFile({"[HKEY_CURRENT_USER\\Software\\IncrediMail\\Identities\\" + kA +
                                                    "]\r\n\"Identity\"=\"Main.\""})}});
    EXPECT_FALSE(restore(rows({{"Main.", true}}), itemRows({0, 1}))) << Engine().LastErrorText;
    Strings listed, items;
    ListClientContents(ClientIncrediMail, listed, items);
    EXPECT_EQ(listed, Strings{"Main."});
}
