/*
 * Drives the PegasusMail client of the engine through listing, backup, restore and
 * restore-to-folder, then checks archive entry names, infobak.ini sections, restored files and the
 * Username registry key. The fixture's start restarts the engine on a new prefix and writes the
 * MailBox and Username registry values. It also writes the mailboxes of Ann, Bob and the
 * single-user folder Mail below kHome and, when asked, a Pmail.usr; SetUp calls it for multi-user
 * mode with a list. A test backs up into kArchive, then freshPrefixWith restarts the engine with
 * only those archive bytes, so whatever a restore writes is all there is to see. env is empty
 * until start or freshPrefixWith has run, so one of them must come before any other helper.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/PegasusMail.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

// The archive every backup writes and every restore reads; its folder C:\Backups is made by start.
const char* const kArchive = "C:\\Backups\\pmail.qvx";
// The home folder H: the users' mailboxes Ann, Bob and the single-user Mail lie directly below it.
const char* const kHome = "C:\\PMAIL\\Users";
// The registry key, below LocalMachine, whose values the backup stores as user.reg; tests dump it
// to see whether a restore imported it.
const char* const kUserKey = "\\SOFTWARE\\Classes\\software\\pegasus mail\\Username";

// Each mailbox maps file name to content, so a whole folder can be compared with folderFiles in
// one step.
const Files kAnn = {{"INBOX.PMM", "ann inbox"}, {"FOLDER1.PMI", "ann index"}, {"PMAIL.CFG", "ann settings"}};
const Files kBob = {{"INBOX.PMM", "bob inbox"}, {"SIGS.PML", "bob signature"}};
// The single-user mailbox H\Mail, which is stored under the row "Default User" when no user list
// exists.
const Files kSingle = {{"NEWMAIL.CNM", "single new mail"}, {"COPYSELF.PMM", "single copies"}};

// Builds the system registry text: the MailBox default value names a mailbox, and the home folder
// is the folder above it, so kHome\Ann gives kHome. The Username default value holds the user
// mode, compared without regard to case, and carries one more DWORD value.
std::string pegasusHive(const std::string& mailbox, const std::string& userMode) {
    return ktest::hiveSection("Software\\Classes\\software\\pegasus mail\\MailBox", {ktest::hiveString("", mailbox)}) +
           ktest::hiveSection("Software\\Classes\\software\\pegasus mail\\Username",
                              {ktest::hiveString("", userMode), ktest::hiveDword("Flags", 7)});
}

// Maps the Windows path to its host path in the prefix and writes each file below it.
void writeFiles(ktest::EngineOnPrefix& env, const std::string& folder, const Files& files) {
    ktest::writeFilesBelow(env.host(folder), files);
}

class PegasusMail : public ::testing::Test {
protected:
    // Most tests start from multi-user mode with a Pmail.usr naming Ann and Bob.
    void SetUp() override { start("Multi-user mode", true); }

    // A home folder with Ann's and Bob's mailboxes, the single-user mailbox H\Mail and, when
    // `userList`, a Pmail.usr naming Ann and Bob.
    void start(const std::string& userMode, bool userList) {
        // restartEngine fills env with a new engine and prefix, so files and keys of an earlier
        // start are gone.
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // The mailbox value is Ann's folder; the users are then found beside it, below kHome.
        env->prefix.addSystemReg(pegasusHive(std::string(kHome) + "\\Ann", userMode));
        writeFiles(*env, std::string(kHome) + "\\Ann", kAnn);
        writeFiles(*env, std::string(kHome) + "\\Bob", kBob);
        writeFiles(*env, std::string(kHome) + "\\Mail", kSingle);
        // Whether Pmail.usr exists decides the listing: in multi-user mode without it no user is
        // listed.
        if (userList)
            ktest::writeHostFile(env->host(kHome) / "Pmail.usr", userListText);
        // Makes the folder that holds kArchive.
        env->prefix.makeDir("C:\\Backups");
    }
    // A fresh prefix that knows the home folder but holds no mail, with the given archive.
    void freshPrefixWith(const std::string& archiveBytes, bool withMailBoxKey = true) {
        ASSERT_TRUE(ktest::restartEngine(env));
        if (withMailBoxKey)
            env->prefix.addSystemReg(ktest::hiveSection("Software\\Classes\\software\\pegasus mail\\MailBox",
                                                        {ktest::hiveString("", std::string(kHome) + "\\Ann")}));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // Every item row is ticked; only the identity rows vary. The result is true when the job
    // failed, so a good backup is checked with EXPECT_FALSE.
    bool backup(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientPegasusMail);
        return ktest::runBackup(kArchive, ClientPegasusMail, ids, items);
    }
    bool restore(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientPegasusMail);
        return ktest::runRestore(kArchive, ClientPegasusMail, ids, items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientPegasusMail);
        return ktest::runRestoreTo(kArchive, target, ClientPegasusMail, ids, items);
    }
    // Reads the archive from the current prefix; it must be read before freshPrefixWith restarts
    // the engine.
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // Lists files below the folder as relative names with '/' separators, mapped to their content.
    Files folderFiles(const std::string& winFolder) { return ktest::filesBelow(env->host(winFolder)); }

    // Ann is marked Y and Bob N, yet both are listed: the flag does not decide whether a user is
    // taken.
    const std::string userListText = "Y;Ann;\r\nN;Bob;\r\n";
    // Empty until start or freshPrefixWith; each restart replaces the engine and prefix it holds.
    std::optional<ktest::EngineOnPrefix> env;
};

// The archive names of one user's files, "folder\name", as archiveNameSet returns them; for
// example ("Ann", kAnn) gives Ann\INBOX.PMM, Ann\FOLDER1.PMI and Ann\PMAIL.CFG.
std::set<std::string> entriesOf(const std::string& folder, const Files& files) {
    std::set<std::string> out;
    for (const auto& [name, content] : files)
        out.insert(folder + "\\" + name);
    return out;
}

}  // namespace

// The name skips the first two characters and ends at the last ';'. "XYZ;" drops "XY" and stops at
// the ';' to give "Z"; "N;Bob;x;" gives "Bob;x", and lines of one or two characters such as ";"
// and "Y;" give "".
TEST(PegasusUserList, NameOfALine) {
    const std::pair<const char*, const char*> cases[] = {
        {"Y;Ann;", "Ann"},  {"N;Bob;x;", "Bob;x"},  // between the second character and the last ';'
        {"Carol", "Carol"},                         // no ';': the whole line
        {"Y;", ""},         {";", ""},
        {"XYZ;", "Z"},
    };
    for (const auto& [line, name] : cases)
        EXPECT_EQ(pegasus::UserNameOfLine(line), name) << line;
}

// Multi-user mode lists the names of the user list; single-user mode, spelled in any case, lists
// only "Default User", with or without a list.
TEST_F(PegasusMail, ListTakesTheUsersOfTheUserListOrTheDefaultUser) {
    struct Case {
        const char* mode;
        bool userList;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"Multi-user mode", true, {"Ann", "Bob"}},
        {"Multi-user mode", false, {}},
        {"SINGLE-USER MODE", true, {"Default User"}},
        {"single-user mode", false, {"Default User"}},
    };
    for (const Case& c : cases) {
        // Each case restarts the engine with its own mode and list, so no case sees another's
        // files.
        start(c.mode, c.userList);
        std::vector<std::string> ids, items;
        // A good listing returns false here, and its items are the client's fixed item list.
        EXPECT_FALSE(ListClientContents(ClientPegasusMail, ids, items));
        EXPECT_EQ(items, ClientItems(ClientPegasusMail));
        EXPECT_EQ(ids, c.ids) << c.mode << " " << c.userList;
    }
}

TEST_F(PegasusMail, BackupHoldsTheTickedUsersTheUserListAndTheUserSetting) {
    EXPECT_FALSE(backup(ktest::rows({{"Ann", true}, {"Bob", false}}))) << Engine().LastErrorText;
    std::set<std::string> expected = entriesOf("Ann", kAnn);
    expected.insert({"user.reg", "Pmail.usr", "infobak.ini"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);

    // WorkFile(InfoBakFile) is the infobak.ini the backup left in the work folder, read after the
    // job ends.
    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "PegasusMail");
    // Identities holds only the ticked users, while Items holds every item of the client.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), std::vector<std::string>{"Ann"});
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Items"), ClientItems(ClientPegasusMail));

    // No user ticked: the user list and setting all the same.
    EXPECT_FALSE(backup(ktest::rows({{"Ann", false}, {"Bob", false}})));
    EXPECT_EQ(ktest::archiveNameSet(kArchive), (std::set<std::string>{"user.reg", "Pmail.usr", "infobak.ini"}));
}

TEST_F(PegasusMail, DirectRestoreIntoAFreshPrefixGivesBackMailboxesAndSetting) {
    ASSERT_FALSE(backup(ktest::rows({{"Ann", true}, {"Bob", true}})));
    // The key is dumped before the restart, so that after the restore it can be compared with what
    // the backup read.
    const ktest::RegDump setting = ktest::regDump(plat::RegRoot::LocalMachine, kUserKey);
    freshPrefixWith(archiveBytes());
    // The fresh prefix must lack the key, or the check after the restore would prove nothing.
    ASSERT_TRUE(ktest::regDump(plat::RegRoot::LocalMachine, kUserKey).empty());

    EXPECT_FALSE(restore(ktest::rows({{"Ann", true}, {"Bob", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(std::string(kHome) + "\\Ann"), kAnn);
    EXPECT_EQ(folderFiles(std::string(kHome) + "\\Bob"), kBob);
    EXPECT_EQ(ktest::readHostFile(env->host(kHome) / "Pmail.usr"), userListText);
    // The restore imported user.reg and gave back the same key values.
    EXPECT_EQ(ktest::regDump(plat::RegRoot::LocalMachine, kUserKey), setting);
}

TEST_F(PegasusMail, OnlyTheTickedUsersAreRestored) {
    ASSERT_FALSE(backup(ktest::rows({{"Ann", true}, {"Bob", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Ann", false}, {"Bob", true}})));
    // An unticked user's folder is not even made.
    EXPECT_FALSE(fs::exists(env->host(std::string(kHome) + "\\Ann")));
    EXPECT_EQ(folderFiles(std::string(kHome) + "\\Bob"), kBob);
    // Without a mailbox value the home folder is the work folder's PegasusMail.
    freshPrefixWith(archiveBytes(), false);
    EXPECT_FALSE(restore(ktest::rows({{"Ann", true}, {"Bob", false}})));
    // With no MailBox value the home folder is the work folder's PegasusMail, and Ann's files land
    // below it.
    EXPECT_EQ(folderFiles(env->workDir() + "\\PegasusMail\\Ann"), kAnn);
}

TEST_F(PegasusMail, SingleUserModeTakesTheMailFolderUnlessAUserListExists) {
    // No user list: H\Mail is stored as "Default User" and comes back into H\Mail.
    start("Single-user mode", false);
    ASSERT_FALSE(backup(ktest::rows({{"Default User", true}}))) << Engine().LastErrorText;
    std::set<std::string> expected = entriesOf("Default User", kSingle);
    expected.insert({"user.reg", "infobak.ini"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Default User", true}}))) << Engine().LastErrorText;
    // The restore puts "Default User" back into H\Mail, since the backup held no user list.
    EXPECT_EQ(folderFiles(std::string(kHome) + "\\Mail"), kSingle);
}

// With a user list the backup takes each row from the folder of its name, "Default User" too,
// and the restore puts it back there: never into H\Mail, whose files are another mailbox's.
TEST_F(PegasusMail, AUserNamedDefaultUserComesBackToItsOwnFolder) {
    const Files own = {{"INBOX.PMM", "default user's own folder"}};
    struct Case {
        const char* mode;
        const char* list;
        std::vector<std::pair<std::string, bool>> rows;
    };
    // The first case runs single-user mode with a list that does not name Default User; the second
    // is multi-user with a list that does. Both take the row from H\Default User.
    const Case cases[] = {
        {"Single-user mode", "Y;Ann;\r\nN;Bob;\r\n", {{"Default User", true}}},
        {"Multi-user mode", "Y;Default User;\r\nN;Bob;\r\n", {{"Default User", true}, {"Bob", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        start(c.mode, true);
        // Replaces the list that start wrote with this case's list.
        ktest::writeHostFile(env->host(kHome) / "Pmail.usr", c.list);
        writeFiles(*env, std::string(kHome) + "\\Default User", own);
        ASSERT_FALSE(backup(ktest::rows(c.rows))) << Engine().LastErrorText;
        freshPrefixWith(archiveBytes());
        EXPECT_FALSE(restore(ktest::rows(c.rows))) << Engine().LastErrorText;
        EXPECT_EQ(folderFiles(std::string(kHome) + "\\Default User"), own);
        // Bob's folder fills only in the multi-user case, the one with a Bob row.
        EXPECT_EQ(folderFiles(std::string(kHome) + "\\Bob"), c.rows.size() > 1 ? kBob : Files{});
        // H\Mail of the fresh prefix stays empty, so nothing of "Default User" went there.
        EXPECT_EQ(folderFiles(std::string(kHome) + "\\Mail"), Files{});
    }
}

TEST_F(PegasusMail, RestoreToAFolderPutsEachUserInAFolderOfItsName) {
    ASSERT_FALSE(backup(ktest::rows({{"Ann", true}, {"Bob", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::rows({{"Ann", true}, {"Bob", true}}))) << Engine().LastErrorText;
    Files expected;
    for (const auto& [name, content] : kAnn)
        expected["Ann/" + name] = content;
    for (const auto& [name, content] : kBob)
        expected["Bob/" + name] = content;
    expected["Pmail.usr"] = userListText;
    Files got = folderFiles("C:\\Out");
    ASSERT_TRUE(got.count("user.reg"));
    // user.reg holds the Username key as text; its exact bytes are not checked, only the key's
    // name.
    EXPECT_NE(got["user.reg"].find("pegasus mail\\Username]"), std::string::npos);
    got.erase("user.reg");
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(ktest::regDump(plat::RegRoot::LocalMachine, kUserKey).empty());  // no import
}

TEST_F(PegasusMail, AMissingHomeOrMailboxFailsTheBackup) {
    // A ticked user without a folder: the others are stored, the job fails with a text.
    EXPECT_TRUE(backup(ktest::rows({{"Ann", true}, {"Zed", true}})));
    EXPECT_NE(Engine().LastErrorText.find("Zed"), std::string::npos);
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("Ann\\INBOX.PMM"));

    // No home folder: nothing is written and the previous backup stays.
    ktest::writeHostFile(env->host(kArchive), "previous backup");
    // The first pass has an empty mailbox value; the second names a mailbox whose home folder does
    // not exist.
    for (const std::string mailbox : {"", "C:\\Nowhere\\Ann"}) {
        env->prefix.addSystemReg(pegasusHive(mailbox, "Multi-user mode"));
        // Cleared before each pass, so each result belongs to that pass's own job.
        Engine().OperationFailed = false;
        EXPECT_TRUE(backup(ktest::rows({{"Ann", true}}))) << mailbox;
        EXPECT_EQ(archiveBytes(), "previous backup") << mailbox;
    }
}

// A hand-made archive whose user.reg holds the Username key and a key outside it, with rows naming
// ".." and "C:". The restore fails, and the SOFTWARE tree is unchanged, Username value included,
// so nothing of that user.reg is imported. Ann's valid row is still restored.
TEST_F(PegasusMail, BadNamesAndForeignKeysFromABackupWriteNothing) {
    const std::string foreignReg =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\software\\pegasus mail\\Username]\r\n@=\"x\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"evil\"=\"C:\\\\evil.exe\"\r\n";
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=PegasusMail\r\n"},
                                         {"user.reg", foreignReg},
                                         {"Ann/INBOX.PMM", "new"}});
    const ktest::RegDump before = ktest::regDump(plat::RegRoot::LocalMachine, "\\SOFTWARE");
    // The rows "..", "..\..\x" and "C:" write nothing outside the home folder; only Ann's row is
    // written.
    EXPECT_TRUE(restore(ktest::rows({{"..", true}, {"..\\..\\x", true}, {"C:", true}, {"Ann", true}})));
    EXPECT_EQ(ktest::regDump(plat::RegRoot::LocalMachine, "\\SOFTWARE"), before);
    EXPECT_EQ(folderFiles(std::string(kHome) + "\\Ann")["INBOX.PMM"], "new");
    EXPECT_FALSE(fs::exists(env->host("C:\\x")));

    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"..", true}, {"Ann", true}})));
    EXPECT_EQ(folderFiles("C:\\Out")["Ann/INBOX.PMM"], "new");
    // The ".." row in restore-to-folder leaves nothing above C:\Out.
    EXPECT_FALSE(fs::exists(env->host("C:\\INBOX.PMM")));
}

// An archive tagged for another client: the restore fails, and the files already on the prefix
// stay as they were.
TEST_F(PegasusMail, AnotherClientsBackupIsNotRestored) {
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=TheBat\r\n"},
                                         {"Ann/INBOX.PMM", "foreign"},
                                         {"Pmail.usr", "foreign"}});
    EXPECT_TRUE(restore(ktest::rows({{"Ann", true}})));
    EXPECT_EQ(folderFiles(std::string(kHome) + "\\Ann"), kAnn);
    EXPECT_EQ(ktest::readHostFile(env->host(kHome) / "Pmail.usr"), userListText);
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"Ann", true}})));
    // Restore-to-folder of that archive writes nothing at all.
    EXPECT_TRUE(folderFiles("C:\\Out").empty());
}

TEST_F(PegasusMail, AFailedBackupLeavesAnOlderBackupWhole) {
    ASSERT_FALSE(backup(ktest::rows({{"Ann", true}, {"Bob", true}})));
    const std::string older = archiveBytes();
    // Moving Bob's folder leaves his ticked mailbox missing.
    fs::rename(env->host(std::string(kHome) + "\\Bob"), env->host("C:\\Moved"));
    EXPECT_TRUE(backup(ktest::rows({{"Ann", true}, {"Bob", true}})));
    EXPECT_NE(Engine().LastErrorText.find("Bob"), std::string::npos) << Engine().LastErrorText;
    // The failed job leaves the older archive's bytes exactly as they were.
    EXPECT_EQ(archiveBytes(), older);
}

TEST_F(PegasusMail, FilesWhoseNamesBeginWithADotAreBackedUpAndRestored) {
    // A file name starting with '.' is added to Ann's mailbox.
    writeFiles(*env, std::string(kHome) + "\\Ann", {{".HIDDEN.PMM", "a hidden folder's mail"}});
    ASSERT_FALSE(backup(ktest::rows({{"Ann", true}}))) << Engine().LastErrorText;
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("Ann\\.HIDDEN.PMM"));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Ann", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(env->host(std::string(kHome) + "\\Ann\\.HIDDEN.PMM")), "a hidden folder's mail");
}

TEST_F(PegasusMail, TheUserListInTheCodePageOfThePrefixNamesTheUsersFolders) {
    // Pegasus writes Pmail.usr in the ANSI code page (Windows-1252 here); the host names the
    // user's folder in UTF-8.
    ktest::writeHostFile(env->host(kHome) / "Pmail.usr", "Y;Ann;\r\nN;J\xFCrgen;\r\n");
    writeFiles(*env, std::string(kHome) + "\\J\xC3\xBCrgen", kBob);
    std::vector<std::string> ids, items;
    ListClientContents(ClientPegasusMail, ids, items);
    // The listed name is the UTF-8 form, the one the host folder has.
    EXPECT_EQ(ids, (std::vector<std::string>{"Ann", "J\xC3\xBCrgen"}));
    EXPECT_FALSE(backup(ktest::rows({{"Ann", false}, {"J\xC3\xBCrgen", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::archiveNameSet(kArchive).count("J\xC3\xBCrgen\\INBOX.PMM"), 1u);
}

// The archive matches names without regard to case: of two users it cannot tell apart only the
// first is stored, and the job says so; the same folder listed twice is simply stored once.
TEST_F(PegasusMail, UsersTheBackupCannotTellApartFailNamingThem) {
    // The content of a second, lower-case bob's own folder.
    const Files lower = {{"INBOX.PMM", "the other bob's inbox"}};
    // With two folders the names cannot be told apart and the job fails. With one folder both
    // names find Bob's folder, and it is stored once.
    for (bool ownFolder : {true, false}) {
        SCOPED_TRACE(ownFolder ? "two folders" : "one folder");
        // Runs the fixture's start again, so each pass begins on a new prefix.
        SetUp();
        ktest::writeHostFile(env->host(kHome) / "Pmail.usr", "Y;Bob;\r\nN;bob;\r\n");
        if (ownFolder)
            ktest::writeFilesBelow(env->host(kHome) / "bob", lower);
        const bool failed = backup(ktest::rows({{"Bob", true}, {"bob", true}}));
        // The job fails exactly when the second name has a folder of its own.
        EXPECT_EQ(failed, ownFolder);
        EXPECT_EQ(!Engine().LastErrorText.empty() && Engine().LastErrorText.find("Bob and bob") != std::string::npos,
                  ownFolder)
            << Engine().LastErrorText;
        std::set<std::string> expected = entriesOf("Bob", kBob);
        expected.insert({"user.reg", "Pmail.usr", "infobak.ini"});
        if (ownFolder)
            expected.insert("failed.ini");  // what a failed job gathered is marked as such
        EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);
        // Only the first of the two names is listed as stored.
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), std::vector<std::string>{"Bob"});

        freshPrefixWith(archiveBytes());
        EXPECT_FALSE(restore(ktest::rows({{"Bob", true}}))) << Engine().LastErrorText;
        // The restore gives Bob his own files, never the lower-case bob's.
        EXPECT_EQ(folderFiles(std::string(kHome) + "\\Bob"), kBob);
    }
}
