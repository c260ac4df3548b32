/*
 * End-to-end tests of the Eudora client's backup and restore on a prefix with a real data folder.
 * SetUp restarts the engine, sets the registry value a backup reads, and writes a data folder
 * whose file groups each stand for what one of the five items stores, next to files that no item
 * takes. Backup tests check the archive's entry names and the directory.ini and infobak.ini left
 * in the work folder. Restore tests copy the archive bytes into a new prefix through
 * freshPrefixWith, which sets the separate value a restore reads, and compare the files that come
 * back. The helpers return true when the operation failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Eudora.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

const char* const kArchive = "C:\\Backups\\eudora.qvx";
const char* const kData = "C:\\EudoraData";

// The data folder, relative paths with '/'. Each group is what one item stores.
const Files kAccounts = {{"Spool/out001.tmp", "queued mail"}, {"eudora.ini", "[Settings]\r\nRealName=Ann\r\n"}};
// The data folder's own mailboxes, tables and map file are archived under "Mail\" and go back to
// the folder's top level on a direct restore.
const Files kTopMail = {{"In.mbx", "From ann\r\nhello\r\n"},
                        {"In.toc", "toc-in"},
                        {"Out.mbx", "out"},
                        {"Out.toc", "toc-out"},
                        {"descmap.pce", "top map"}};
// Folders are found through their descmap.pce files; the nested folder uses the upper-case ".FOL"
// to test the case rule.
const Files kFolders = {{"Work.fol/descmap.pce", "work map"},
                        {"Work.fol/Projects.mbx", "projects"},
                        {"Work.fol/Projects.toc", "toc-projects"},
                        {"Work.fol/Old.FOL/descmap.pce", "old map"},
                        {"Work.fol/Old.FOL/Y.mbx", "old mail"}};
// Misc has a map file but no ".fol" name, so it is stored but never listed in directory.ini and
// never restored.
const Files kUnlisted = {{"Misc/descmap.pce", "misc map"}, {"Misc/Z.mbx", "misc mail"}};
const Files kStationery = {{"Stationery/Hello.sta", "stationery"}};
const Files kFilters = {{"Filters/f1.dat", "filter data"}, {"filters.pce", "filters"}};
const Files kSigs = {{"Sigs/Standard.txt", "-- Ann"}};
const Files kAddress = {{"nndbase.toc", "nn toc"}, {"nndbase.txt", "alias bob bob@example.org"}};
// No item stores these files; every expected set leaves them out.
const Files kNeverStored = {{"notes.txt", "loose"}, {"Work.fol/readme.txt", "loose too"}, {"Attach/a.bin", "att"}};

// std::map::insert keeps the first value for a key; the sets given here share no paths.
Files merged(std::initializer_list<const Files*> sets) {
    Files out;
    for (const Files* s : sets)
        out.insert(s->begin(), s->end());
    return out;
}

using ktest::entryName;

// Builds the archive names that ktest::entryName gives for each relative path, with folder
// prepended (as "Mail\\") when given.
std::set<std::string> entries(const Files& files, const std::string& folder = "") {
    std::set<std::string> out;
    for (const auto& [rel, content] : files)
        out.insert(folder + entryName(rel));
    return out;
}

class Eudora : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // The backup value holds the program, the data folder and the ini path, separated by
        // blanks; the middle part is the folder.
        setBackupValue(std::string("C:\\EUDORA\\Eudora.exe ") + kData + " " + kData + "\\eudora.ini");
        writeData(merged(
            {&kAccounts, &kTopMail, &kFolders, &kUnlisted, &kStationery, &kFilters, &kSigs, &kAddress, &kNeverStored}));
        env->prefix.makeDir("C:\\Backups");
    }
    void setBackupValue(const std::string& value) {
        // A backup reads the unnamed value of this key in the system hive; a restore reads
        // "Current" in the user hive (setRestoreValue).
        env->prefix.addSystemReg(ktest::hiveSection(
            "Software\\Classes\\SOFTWARE\\Qualcomm\\Eudora\\CommandLine\\Current", {ktest::hiveString("", value)}));
    }
    void setRestoreValue(const std::string& value) {
        env->prefix.addUserReg(
            ktest::hiveSection("Software\\Qualcomm\\Eudora\\CommandLine", {ktest::hiveString("Current", value)}));
    }
    void writeData(const Files& files) { ktest::writeFilesBelow(env->host(kData), files); }
    // A fresh prefix whose restore value names the data folder, holding the given archive.
    void freshPrefixWith(const std::string& archiveBytes) {
        // The restart drops the old prefix, data folder included, so only the archive bytes carry
        // data into the restore.
        ASSERT_TRUE(ktest::restartEngine(env));
        setRestoreValue(std::string("\"C:\\Program Files\\Eudora\\Eudora.exe\" \"") + kData + "\"");
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // The identity row may be left unticked; the item rows decide what is stored.
    bool backup(const TSelectedArray& items, bool identity = true) {
        return ktest::runBackup(kArchive, ClientEudora, ktest::rows({{"Default", identity}}), items);
    }
    bool restore(const TSelectedArray& items) {
        return ktest::runRestore(kArchive, ClientEudora, ktest::rows({{"Default", true}}), items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& items) {
        return ktest::runRestoreTo(kArchive, target, ClientEudora, ktest::rows({{"Default", true}}), items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // A multiset, because one folder can be listed more than once.
    std::multiset<std::string> directoryValues() {
        std::multiset<std::string> out;
        for (const auto& [key, value] :
             plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile)).sectionValues("Directory"))
            out.insert(value);
        return out;
    }

    // Held in std::optional so that restartEngine can replace it with an engine on a fresh prefix.
    std::optional<ktest::EngineOnPrefix> env;
};

}  // namespace

// With three blank-separated parts the backup rule takes the middle one; with one blank or none it
// returns the whole value. With four quotes or more the restore rule takes the text between the
// third and fourth quote; the unquoted three-part value gives the middle part there too.
TEST(EudoraFolderValues, BackupAndRestoreRules) {
    const std::pair<const char*, const char*> backupCases[] = {
        {"C:\\Eudora\\Eudora.exe C:\\Data C:\\Data\\eudora.ini", "C:\\Data"},
        {"C:\\Eudora\\Eudora.exe C:\\Data", "C:\\Eudora\\Eudora.exe C:\\Data"},  // one blank: the whole value
        {"C:\\Data", "C:\\Data"},
        {"", ""},
    };
    for (const auto& [value, folder] : backupCases)
        EXPECT_EQ(eudora::FolderFromBackupValue(value), folder) << value;
    const std::pair<const char*, const char*> restoreCases[] = {
        {"\"C:\\Program Files\\Eudora\\Eudora.exe\" \"C:\\My Data\"", "C:\\My Data"},
        {"\"C:\\Program Files\\Eudora\\Eudora.exe\" \"C:\\My Data\" \"x\"", "C:\\My Data"},
        {"\"C:\\Eudora.exe\" C:\\Data", "\"C:\\Eudora.exe\" C:\\Data"},  // fewer than four quotes
        {"C:\\Eudora.exe C:\\Data C:\\Data\\eudora.ini", "C:\\Data"},
        {"", ""},
    };
    for (const auto& [value, folder] : restoreCases)
        EXPECT_EQ(eudora::FolderFromRestoreValue(value), folder) << value;
}

TEST_F(Eudora, ListHasFiveItemsAndTheDefaultIdentity) {
    std::vector<std::string> ids, items;
    // The identity list is the single "Default" entry.
    EXPECT_TRUE(ListClientContents(ClientEudora, ids, items));
    EXPECT_EQ(items,
              (std::vector<std::string>{"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book"}));
    EXPECT_EQ(ids, std::vector<std::string>{"Default"});
}

TEST_F(Eudora, BackupHoldsTheEntriesOfTheLayout) {
    // The message prints LastErrorText in brackets, so a failure with empty text still shows.
    EXPECT_FALSE(backup(ktest::allItemRows(ClientEudora))) << "[" << Engine().LastErrorText << "]";
    std::set<std::string> expected = {"infobak.ini", "directory.ini"};
    for (const Files* s : {&kAccounts, &kFolders, &kUnlisted, &kStationery, &kFilters, &kSigs, &kAddress})
        expected.merge(entries(*s));
    // The data folder's own mailboxes, tables and .pce files go under "Mail".
    expected.merge(entries(kTopMail, "Mail\\"));
    // filters.pce and nndbase.toc are stored twice: at the top for their own item and under
    // "Mail\" for Mail Folders.
    expected.insert({"Mail\\filters.pce", "Mail\\nndbase.toc"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);

    // Only ".fol" folders are listed, in any letter case; Misc is stored but not listed.
    EXPECT_EQ(directoryValues(), (std::multiset<std::string>{"Work.fol", "Work.fol\\Old.FOL"}));
    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Eudora");
    EXPECT_EQ(info.readString("Identities", "Item1", ""), "Default");
    // The folder list lives in its own directory.ini; infobak.ini has no [Directory] section.
    EXPECT_FALSE(info.sectionExists("Directory"));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Items"), ClientItems(ClientEudora));
}

TEST_F(Eudora, EachItemStoresItsOwnFiles) {
    struct Case {
        int item;
        std::set<std::string> entries;
    };
    std::set<std::string> mail = entries(kFolders);
    mail.merge(entries(kUnlisted));
    mail.merge(entries(kStationery));
    mail.merge(entries(kTopMail, "Mail\\"));
    // Besides the ".fol" folders, Mail Folders stores the unlisted Misc folder, the Stationery
    // folder and directory.ini.
    mail.insert({"Mail\\filters.pce", "Mail\\nndbase.toc", "directory.ini"});
    const Case cases[] = {
        {0, entries(kAccounts)}, {1, mail}, {2, entries(kFilters)}, {3, entries(kSigs)}, {4, entries(kAddress)},
    };
    for (const Case& c : cases) {
        // The identity is unticked here, yet each single item still gives a successful backup of
        // exactly its entries plus infobak.ini.
        ASSERT_FALSE(backup(ktest::itemRows(ClientEudora, {c.item}), false)) << c.item;
        std::set<std::string> expected = c.entries;
        expected.insert("infobak.ini");
        EXPECT_EQ(ktest::archiveNameSet(kArchive), expected) << c.item;
        EXPECT_EQ(Queue().GroupCount, 1) << c.item;
    }
}

TEST_F(Eudora, AFolderWithTwoMapFilesIsTakenTwice) {
    writeData({{"Work.fol/second.pce", "another map"}});
    ASSERT_FALSE(backup(ktest::itemRows(ClientEudora, {1})));
    EXPECT_EQ(directoryValues(), (std::multiset<std::string>{"Work.fol", "Work.fol", "Work.fol\\Old.FOL"}));
    int queued = 0;
    // The queue is indexed from 1 to QueueCount, so index 0 is not read.
    for (int i = 1; i <= Queue().QueueCount; ++i)
        if (Queue().QueueFiles[static_cast<size_t>(i)] == std::string(kData) + "\\Work.fol\\Projects.mbx")
            ++queued;
    EXPECT_EQ(queued, 2);
}

// Without any map file no folder is found, yet directory.ini is still archived (empty) and the top
// mailboxes are still stored.
TEST_F(Eudora, WithoutMapFilesOnlyTheTopMailboxesAreStored) {
    for (const Files* s : {&kFolders, &kUnlisted})
        for (const auto& [rel, c] : *s)
            fs::remove(env->host(kData) / rel);
    fs::remove(env->host(kData) / "descmap.pce");
    fs::remove(env->host(kData) / "filters.pce");
    ASSERT_FALSE(backup(ktest::itemRows(ClientEudora, {1}))) << Engine().LastErrorText;
    EXPECT_TRUE(directoryValues().empty());
    const std::set<std::string> names = ktest::archiveNameSet(kArchive);
    EXPECT_TRUE(names.count("Mail\\In.mbx"));
    EXPECT_TRUE(names.count("Mail\\Out.toc"));
    EXPECT_TRUE(names.count("directory.ini"));
}

TEST_F(Eudora, DirectRestoreIntoAFreshPrefixGivesBackTheDataFolder) {
    ASSERT_FALSE(backup(ktest::allItemRows(ClientEudora)));
    freshPrefixWith(archiveBytes());
    // Everything but the loose files and the unlisted Misc folder comes back, and the "Mail\"
    // entries return to the data folder's top level.
    EXPECT_FALSE(restore(ktest::allItemRows(ClientEudora))) << Engine().LastErrorText;
    // Everything but the loose files and the unlisted folder, byte for byte, in its place.
    EXPECT_EQ(ktest::filesBelow(env->host(kData)),
              merged({&kAccounts, &kTopMail, &kFolders, &kStationery, &kFilters, &kSigs, &kAddress}));
}

TEST_F(Eudora, RestoreToAFolderPutsTheTopMailboxesIntoMail) {
    ASSERT_FALSE(backup(ktest::allItemRows(ClientEudora)));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::allItemRows(ClientEudora))) << Engine().LastErrorText;
    // Restoring to a folder keeps the "Mail/" layout of the archive, including the second copies
    // of filters.pce and nndbase.toc.
    Files expected = merged({&kAccounts, &kFolders, &kStationery, &kFilters, &kSigs, &kAddress});
    for (const auto& [rel, content] : kTopMail)
        expected["Mail/" + rel] = content;
    expected["Mail/filters.pce"] = "filters";
    expected["Mail/nndbase.toc"] = "nn toc";
    EXPECT_EQ(ktest::filesBelow(env->host("C:\\Out")), expected);
    // The data folder of the fresh prefix stays empty, since nothing is written there.
    EXPECT_TRUE(ktest::filesBelow(env->host(kData)).empty());
}

TEST_F(Eudora, RestoreTakesOnlyTheTickedItems) {
    ASSERT_FALSE(backup(ktest::allItemRows(ClientEudora)));
    freshPrefixWith(archiveBytes());
    // Items 3 and 4 are Signatures and Address Book, so only kSigs and kAddress come back.
    EXPECT_FALSE(restore(ktest::itemRows(ClientEudora, {3, 4})));
    EXPECT_EQ(ktest::filesBelow(env->host(kData)), merged({&kSigs, &kAddress}));
}

TEST_F(Eudora, EachOperationReadsItsOwnRegistryValue) {
    // Only the restore value: the backup has no data folder and keeps the previous archive.
    ktest::writeHostFile(env->host(kArchive), "previous backup");
    setBackupValue("");
    setRestoreValue(std::string("C:\\Eudora.exe ") + kData + " " + kData + "\\eudora.ini");
    // With an empty backup value the backup fails, the earlier archive keeps its bytes, and no
    // search is shown to the user.
    EXPECT_TRUE(backup(ktest::allItemRows(ClientEudora)));
    EXPECT_FALSE(Engine().LastErrorText.empty());
    EXPECT_EQ(archiveBytes(), "previous backup");
    EXPECT_TRUE(env->ui->searches.empty());

    // Only the backup value: the restore writes nothing.
    Engine().OperationFailed = false;
    setBackupValue(std::string("C:\\Eudora.exe ") + kData + " x");
    ASSERT_FALSE(backup(ktest::allItemRows(ClientEudora)));
    freshPrefixWith(archiveBytes());
    setRestoreValue("");
    // With no restore value the restore fails and does not even create the data folder.
    EXPECT_TRUE(restore(ktest::allItemRows(ClientEudora)));
    EXPECT_FALSE(Engine().LastErrorText.empty());
    EXPECT_FALSE(fs::exists(env->host(kData)));
}

// directory.ini names a parent-relative folder and an absolute one; only Good.fol is restored, and
// the run reports a failure.
TEST_F(Eudora, MailFolderNamesFromTheBackupStayBelowTheTarget) {
    fs::remove_all(env->host(kData));
    setRestoreValue(std::string("C:\\Eudora.exe ") + kData + " " + kData + "\\eudora.ini");
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n[Items]\r\nItem1=Mail Folders\r\n"},
                    {"directory.ini", "[Directory]\r\nDir1=..\\Up\r\nDir2=C:\\Evil\r\nDir3=Good.fol\r\n"},
                    {"Up/x.mbx", "1"},
                    {"Good.fol/ok.mbx", "ok"}});
    EXPECT_TRUE(restore(ktest::itemRows(ClientEudora, {1})));
    EXPECT_EQ(ktest::filesBelow(env->host(kData)), (Files{{"Good.fol/ok.mbx", "ok"}})) << Engine().LastErrorText;
    EXPECT_FALSE(fs::exists(env->host("C:\\Up")));
    EXPECT_FALSE(fs::exists(env->host("C:\\Evil")));
}

TEST_F(Eudora, AForeignBackupOrAMissingFolderListRestoresNothing) {
    fs::remove_all(env->host(kData));
    setRestoreValue(std::string("C:\\Eudora.exe ") + kData + " " + kData + "\\eudora.ini");
    // The archive is tagged PegasusMail, so both kinds of restore fail and neither the data folder
    // nor C:\Out receives a file.
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=PegasusMail\r\n"},
                                         {"eudora.ini", "foreign"},
                                         {"Sigs/s.txt", "foreign"}});
    for (bool toFolder : {false, true}) {
        // Cleared on each pass so that each restore's result is judged on its own.
        Engine().OperationFailed = false;
        EXPECT_TRUE(toFolder ? restoreTo("C:\\Out\\", ktest::allItemRows(ClientEudora))
                             : restore(ktest::allItemRows(ClientEudora)));
    }
    EXPECT_TRUE(ktest::filesBelow(env->host(kData)).empty());
    EXPECT_TRUE(ktest::filesBelow(env->host("C:\\Out")).empty());

    // A Eudora backup without directory.ini: a stale list in the work folder is never read.
    ktest::writeHostFile(env->host(WorkFile(DirectoryFile)), "[Directory]\r\nDir1=Stale.fol\r\n");
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Eudora\r\n"}, {"Stale.fol/x.mbx", "stale"}});
    Engine().OperationFailed = false;
    EXPECT_TRUE(restore(ktest::itemRows(ClientEudora, {1})));
    EXPECT_FALSE(fs::exists(env->host(kData) / "Stale.fol"));
}

TEST_F(Eudora, AMailFolderWhoseNameBeginsWithABlankComesBack) {
    // A leading blank survives the round trip through directory.ini, so the folder comes back
    // under its exact name.
    const Files blank = {{" Old.fol/descmap.pce", "blank map"}, {" Old.fol/Y.mbx", "blank mail"}};
    writeData(blank);
    ASSERT_FALSE(backup(ktest::itemRows(ClientEudora, {1}))) << Engine().LastErrorText;
    EXPECT_EQ(directoryValues(), (std::multiset<std::string>{" Old.fol", "Work.fol", "Work.fol\\Old.FOL"}));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::itemRows(ClientEudora, {1}))) << Engine().LastErrorText;
    const Files back = ktest::filesBelow(env->host(kData));
    for (const auto& [rel, content] : blank) {
        ASSERT_TRUE(back.count(rel)) << rel;
        EXPECT_EQ(back.at(rel), content);
    }
}
