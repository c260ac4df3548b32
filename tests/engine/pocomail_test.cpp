/*
 * Tests the PocoMail clients, versions 2, 3 and 2 PE, whose settings, mail and users' folders all
 * lie below one program folder. registerProgram writes the registry value each version reads for
 * that folder, and start writes kStored and kNotStored below it. A backup stores files under their
 * path relative to the program folder, plus infobak.ini and a directory.ini listing the nested
 * mail folders found. Restore reads them back into the program folder, or with restoreTo into a
 * target folder. The fixture's code field picks the client for every helper, and freshPrefixWith
 * registers that same version again. Many tests feed hand-made archives to check that names and
 * folder settings stay below the target and that stale work files are not read.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/PocoMail.h"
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

// The archive every backup writes and every restore reads; start makes its folder.
const char* const kArchive = "C:\\Backups\\poco.qvx";
// The program folder that registerProgram names for each version.
const char* const kProgram = "C:\\Program Files\\PocoMail";

// The program folder's poco.ini: each folder setting is relative and ends in a backslash, and
// UsersPath names the folder whose subfolders are users.
const char* const kPocoIni =
    "[Program]\r\nAddressPath=Address\\\r\nMailPath=Mail\\\r\nScriptPath=Scripts\\\r\nSigPath=Sigs\\\r\n"
    "TemplatePath=Templates\\\r\nUsersPath=users\\\r\n[Mail]\r\nAttachPath=Attach\\\r\n";
// Bob's own folder names; he has no templates or scripts folder.
const char* const kBobIni = "[Program]\r\nAddressPath=Contacts\\\r\nMailPath=Post\\\r\nSigPath=Sigs\\\r\n"
                            "[Mail]\r\nAttachPath=Files\\\r\n";

// What a backup of "Default User" and Bob with every item stores, relative to the program folder.
const Files kStored = {
    {"poco.ini", kPocoIni},
    {"accounts.ini", "[Accounts]\r\nCount=1\r\n"},
    {"Filters.ini", "[Filter1]\r\nName=spam\r\n"},
    {"Mail/Inbox.mbx", "inbox mails"},
    {"Mail/Inbox.itx", "inbox index"},
    {"Mail/folders.dat", "folder list"},
    {"Mail/Work/Jobs.mbx", "jobs mails"},
    {"Mail/Work/Jobs.itx", "jobs index"},
    {"Mail/Work/Old.mbx", "old mails"},
    {"Mail/Work/Work.dat", "work data"},
    {"Mail/Work/Deep/Far.mbx", "far mails"},
    {"Attach/photo.bin", "\x01\x02\x03"},
    {"Templates/reply.tpl", "template"},
    {"Sigs/short.sig", "-- me"},
    {"Address/book.adb", "address book"},
    {"Scripts/sort.pms", "script"},
    {"users/Bob/poco.ini", kBobIni},
    {"users/Bob/accounts.ini", "[Accounts]\r\nCount=2\r\n"},
    {"users/Bob/Filters.ini", "[Filter1]\r\n"},
    {"users/Bob/Post/in.mbx", "bob inbox"},
    {"users/Bob/Files/doc.bin", "bob file"},
    {"users/Bob/Sigs/bob.sig", "-- bob"},
    {"users/Bob/Contacts/bob.adb", "bob book"},
};
// Files of the installation that such a backup leaves out.
const Files kNotStored = {
    {"Mail/Work/readme.txt", "no mailbox"},           // the mail folders give mailbox files only
    {"Mail/Misc/only.dat", "no mailbox beside it"},   // a folder without a .mbx is not found
    {"users/Bob/Post/Sub/deep.mbx", "not searched"},  // a user's mail folders are not searched
    {"users/Ann/poco.ini", "[Program]\r\nMailPath=Mail\\\r\n"},
    {"users/Ann/Mail/ann.mbx", "ann"},
    {"users/notes.txt", "a file, no user"},
    {"users/.hidden/poco.ini", "[Program]\r\n"},  // a hidden folder, which the client does not list
};

using ktest::entryName;

// The stored entry name of a file of the program folder: its path below it.
std::string storedName(const std::string& rel) {
    // Turns a relative path such as users/Bob/poco.ini into the archive's entry name for it, which
    // other tests write as users\Bob\poco.ini.
    return entryName(rel);
}

using ktest::lowerNames;

// Version 2 reads the Path value under Software\Poco\Mail and version 3 under PocoMail 3, both in
// the user registry. Any other code, here version 2 PE, reads the App Path of an uninstall key in
// the system registry. A test may pass an empty or relative folder.
void registerProgram(ktest::FixturePrefix& prefix, TClientCode code, const std::string& folder) {
    switch (code) {
        case ClientPocoMail2:
            prefix.addUserReg(ktest::hiveSection("Software\\Poco\\Mail", {ktest::hiveString("Path", folder)}));
            break;
        case ClientPocoMail3:
            prefix.addUserReg(
                ktest::hiveSection("Software\\Poco Systems Inc\\PocoMail 3", {ktest::hiveString("Path", folder)}));
            break;
        default:
            prefix.addSystemReg(
                ktest::hiveSection("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pocomail2moe_is1",
                                   {ktest::hiveString("Inno Setup: App Path", folder)}));
    }
}

class PocoMail : public ::testing::Test {
protected:
    // Most tests run version 2.
    void SetUp() override { start(ClientPocoMail2); }

    void start(TClientCode c) {
        // Set first, since registerProgram and every helper below read code.
        code = c;
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        registerProgram(env->prefix, code, kProgram);
        // Both sets are written, so a backup's contents show what it leaves out as well as what it
        // takes.
        for (const Files* set : {&kStored, &kNotStored})
            ktest::writeFilesBelow(program(), *set);
        // Makes the folder that holds kArchive.
        env->prefix.makeDir("C:\\Backups");
    }
    // A fresh prefix where PocoMail is registered but holds nothing, with the archive bytes at kArchive.
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        registerProgram(env->prefix, code, kProgram);
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    fs::path program() const { return env->host(kProgram); }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // Resets the failure flag and text, so a loop pass checks only its own job.
    void clearStatus() {
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
    }

    // Row 0, "Default User", stands for the program folder itself; Ann and Bob are folders below
    // users. By default the program folder and Bob are ticked.
    TSelectedArray ids(bool program = true, bool bob = true, bool ann = false) {
        return ktest::rows({{"Default User", program}, {"Ann", ann}, {"Bob", bob}});
    }
    bool backup(const TSelectedArray& identities, const TSelectedArray& items) {
        return ktest::runBackup(kArchive, code, identities, items);
    }
    // Ticks the program folder, Bob and every item; the files it stores are kStored.
    bool backup() { return backup(ids(), ktest::allItemRows(code)); }
    bool restore(const TSelectedArray& identities, const TSelectedArray& items) {
        return ktest::runRestore(kArchive, code, identities, items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& identities, const TSelectedArray& items) {
        return ktest::runRestoreTo(kArchive, target, code, identities, items);
    }
    // The identity rows of a restore: the names the backup lists, all ticked.
    static TSelectedArray storedIds() { return ktest::rows({{"Default User", true}, {"Bob", true}}); }

    // The client every helper uses; a test that changes it changes what freshPrefixWith registers.
    TClientCode code = ClientPocoMail2;
    std::optional<ktest::EngineOnPrefix> env;
};

}  // namespace

TEST_F(PocoMail, ListingReadsTheProgramFolderOfEachVersion) {
    // The six items in the order itemRows counts them: 0 accounts, 1 mail folders, 2 filters, 3
    // signatures, 4 address book and 5 scripts.
    const Strings items = {"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book", "Scripts"};
    for (TClientCode c : {ClientPocoMail2, ClientPocoMail3, ClientPocoMail2PE}) {
        start(c);
        Strings identities, listed;
        // A good listing returns true here.
        EXPECT_TRUE(ListClientContents(c, identities, listed)) << c;
        EXPECT_EQ(listed, items) << c;
        // Every folder below "users" is a user; a plain file there is not.
        EXPECT_EQ(identities, (Strings{"Default User", "Ann", "Bob"})) << c;
        // The other versions' keys are not set in this prefix.
        for (TClientCode other : {ClientPocoMail2, ClientPocoMail3, ClientPocoMail2PE}) {
            // Only the version under test has a registry value, so another version finds no
            // program folder and lists only "Default User".
            if (other == c)
                continue;
            identities.clear();
            listed.clear();
            ListClientContents(other, identities, listed);
            EXPECT_EQ(identities, Strings{"Default User"}) << c << " " << other;
        }
    }
}

TEST_F(PocoMail, BackupStoresTheProgramFolderAndTickedUsersEntryByEntry) {
    // archiveEntries maps each name to how many times it occurs, so a 1 for every name shows no
    // entry is stored twice.
    EXPECT_FALSE(backup()) << Engine().LastErrorText;
    std::map<std::string, int> expected = {{"infobak.ini", 1}, {"directory.ini", 1}};
    for (const auto& [rel, content] : kStored)
        expected[storedName(rel)] = 1;
    // A folder holding two mailboxes is stored once.
    EXPECT_EQ(ktest::archiveEntries(kArchive), expected);

    // directory.ini lists the nested mail folders, relative to Mail. Mail\Misc holds no .mbx, so
    // it is not listed.
    const plat::IniFile dir = plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile));
    std::multiset<std::string> listed;
    for (const auto& [key, value] : dir.sectionValues("Directory"))
        listed.insert(value);
    EXPECT_EQ(listed, (std::multiset<std::string>{"Work", "Work\\Deep"}));

    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    // The version's tag in infobak.ini, which a restore checks against its own.
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "PocoMail2");
    EXPECT_EQ(info.sectionValues("Identities"),
              (std::vector<std::pair<std::string, std::string>>{{"Item1", "Default User"}, {"Item2", "Bob"}}));
    EXPECT_EQ(info.sectionValues("Items").size(), 6u);
    // Where each row's files lie, so that a restore tells the program folder from a user.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{"", "users\\Bob"}));
    EXPECT_EQ(Queue().GroupCount, 12);  // six items for each of the two rows
}

TEST_F(PocoMail, EachVersionWritesItsOwnTag) {
    const std::pair<TClientCode, const char*> cases[] = {
        {ClientPocoMail2, "PocoMail2"}, {ClientPocoMail3, "PocoMail3"}, {ClientPocoMail2PE, "PocoMail20"}};
    for (const auto& [c, tag] : cases) {
        start(c);
        // Program folder only, filters only: the smallest backup that still writes infobak.ini.
        EXPECT_FALSE(backup(ids(true, false), ktest::itemRows(c, {2}))) << Engine().LastErrorText;
        // Version 2 PE writes the tag PocoMail20, not its client name.
        EXPECT_EQ(plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile)).readString("Backup", "EmailClient", ""), tag);
        // Reading the tag back gives the same client code.
        EXPECT_EQ(ReadBackupClientCode(kArchive), c);
    }
}

TEST_F(PocoMail, ItemAndRowTicksChooseWhatIsStored) {
    struct Case {
        const char* what;
        TSelectedArray identities;
        std::initializer_list<int> items;
        std::set<std::string> entries;
    };
    // poco.ini comes with any item of a ticked row, since its settings name the item folders. Bob
    // has no ScriptPath, so item 5 gives him nothing.
    const Case cases[] = {
        {"filters only",
         ids(),
         {2},
         {"infobak.ini", "poco.ini", "Filters.ini", "users\\Bob\\poco.ini", "users\\Bob\\Filters.ini"}},
        {"signatures and scripts; Bob has no scripts folder",
         ids(),
         {3, 5},
         {"infobak.ini", "poco.ini", "Sigs\\short.sig", "Scripts\\sort.pms", "users\\Bob\\poco.ini",
          "users\\Bob\\Sigs\\bob.sig"}},
        {"program folder not ticked: nothing of it, not even poco.ini",
         ids(false, true),
         {0, 4},
         {"infobak.ini", "users\\Bob\\poco.ini", "users\\Bob\\accounts.ini", "users\\Bob\\Contacts\\bob.adb"}},
        {"no row ticked", ids(false, false), {0, 1, 2, 3, 4, 5}, {"infobak.ini"}},
        {"Ann only",
         ids(false, false, true),
         {1},
         {"infobak.ini", "users\\Ann\\poco.ini", "users\\Ann\\Mail\\ann.mbx"}},
    };
    for (const Case& c : cases) {
        // Each case reuses the same fixture, so the previous case's failure state is cleared.
        clearStatus();
        EXPECT_FALSE(backup(c.identities, ktest::itemRows(code, c.items))) << c.what << ": " << Engine().LastErrorText;
        EXPECT_EQ(ktest::archiveNameSet(kArchive), c.entries) << c.what;
    }
}

TEST_F(PocoMail, DirectRestoreIntoAFreshPrefixGivesBackTheStoredFiles) {
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(storedIds(), ktest::allItemRows(code))) << Engine().LastErrorText;
    // The fresh prefix held nothing, so equality with kStored shows nothing of kNotStored came
    // back and nothing was lost.
    EXPECT_EQ(ktest::filesBelow(program()), kStored);
}

TEST_F(PocoMail, RestoreToAFolderKeepsTheProgramFolderLayout) {
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Restored\\", storedIds(), ktest::allItemRows(code))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::filesBelow(env->host("C:\\Restored")), kStored);
    // Restore-to-folder leaves the program folder unmade.
    EXPECT_FALSE(fs::exists(program()));
}

TEST_F(PocoMail, RestoreFollowsTheItemAndRowTicks) {
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    // Program folder unticked and items 0 and 2 only: Bob's poco.ini, accounts.ini and Filters.ini
    // come back, and nothing else.
    EXPECT_FALSE(restore(ktest::rows({{"Default User", false}, {"Bob", true}}), ktest::itemRows(code, {0, 2})))
        << Engine().LastErrorText;
    EXPECT_EQ(ktest::filesBelow(program()), (Files{{"users/Bob/poco.ini", kBobIni},
                                                   {"users/Bob/accounts.ini", kStored.at("users/Bob/accounts.ini")},
                                                   {"users/Bob/Filters.ini", kStored.at("users/Bob/Filters.ini")}}));
}

TEST_F(PocoMail, ABackupWithoutTheProgramFolderRestoresItsFirstUser) {
    // Bob alone with mail folders: the archive's first row is Bob.
    ASSERT_FALSE(backup(ids(false, true), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    // The backup lists Bob first: he stands in row 0 and is still a user.
    EXPECT_FALSE(restore(ktest::rows({{"Bob", true}}), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    // Item 1 brings Bob's Post mailbox and his Files attachments, both named by his poco.ini.
    EXPECT_EQ(ktest::filesBelow(program()), (Files{{"users/Bob/poco.ini", kBobIni},
                                                   {"users/Bob/Post/in.mbx", "bob inbox"},
                                                   {"users/Bob/Files/doc.bin", "bob file"}}));
}

TEST_F(PocoMail, AUserFolderNamedDefaultUserComesBackAsThatUser) {
    // A user whose folder below users is named "Default User", the same name as the program
    // folder's row.
    const Files user = {{"users/Default User/poco.ini", "[Program]\r\nMailPath=Mail\\\r\n"},
                        {"users/Default User/Mail/d.mbx", "the user's mails"}};
    ktest::writeFilesBelow(program(), user);
    Strings listed, items;
    ListClientContents(code, listed, items);
    // The name is listed twice: first for the program folder, last for the user.
    ASSERT_EQ(listed, (Strings{"Default User", "Ann", "Bob", "Default User"}));
    // What item 1 stores of the program folder: poco.ini, the attachment and template folders, the
    // top Mail folder and the nested mail folders.
    const Files programFiles = {{"poco.ini", kPocoIni},
                                {"Attach/photo.bin", kStored.at("Attach/photo.bin")},
                                {"Templates/reply.tpl", kStored.at("Templates/reply.tpl")},
                                {"Mail/Inbox.mbx", kStored.at("Mail/Inbox.mbx")},
                                {"Mail/Inbox.itx", kStored.at("Mail/Inbox.itx")},
                                {"Mail/folders.dat", kStored.at("Mail/folders.dat")},
                                {"Mail/Work/Jobs.mbx", kStored.at("Mail/Work/Jobs.mbx")},
                                {"Mail/Work/Jobs.itx", kStored.at("Mail/Work/Jobs.itx")},
                                {"Mail/Work/Old.mbx", kStored.at("Mail/Work/Old.mbx")},
                                {"Mail/Work/Work.dat", kStored.at("Mail/Work/Work.dat")},
                                {"Mail/Work/Deep/Far.mbx", kStored.at("Mail/Work/Deep/Far.mbx")}};
    // The user row alone, then together with the program folder's row of the same name.
    for (bool withProgram : {false, true}) {
        SCOPED_TRACE(withProgram ? "with the program folder" : "the user alone");
        start(ClientPocoMail2);
        // start restarted the engine, so the user's files are written again.
        ktest::writeFilesBelow(program(), user);
        const TSelectedArray rows =
            ktest::rows({{"Default User", withProgram}, {"Ann", false}, {"Bob", false}, {"Default User", true}});
        ASSERT_FALSE(backup(rows, ktest::itemRows(code, {1}))) << Engine().LastErrorText;
        Files expected = user;
        if (withProgram)
            expected.insert(programFiles.begin(), programFiles.end());
        freshPrefixWith(archiveBytes());
        // The rows of the backup, as a restore lists them.
        std::vector<bool> available;
        uint8_t count = 0;
        Strings stored, storedItems;
        bool wrong = true;
        // Only the names are used; the other outputs are filled but not checked.
        ASSERT_TRUE(ListBackupContents(code, kArchive, available, count, stored, storedItems, wrong));
        TSelectedArray storedRows;
        for (const std::string& n : stored)
            storedRows.push_back({true, n});
        EXPECT_FALSE(restore(storedRows, ktest::itemRows(code, {1}))) << Engine().LastErrorText;
        // The user's files come back below users/Default User, and the program folder gets files
        // only when its row was stored.
        EXPECT_EQ(ktest::filesBelow(program()), expected);
        EXPECT_FALSE(restoreTo("C:\\Out\\", storedRows, ktest::itemRows(code, {1}))) << Engine().LastErrorText;
        EXPECT_EQ(ktest::filesBelow(env->host("C:\\Out")).count("users/Default User/Mail/d.mbx"), 1u);
    }
}

TEST_F(PocoMail, NestedMailFoldersGoBelowTheMailFolderSetting) {
    // The search always starts at "Mail"; a restore puts what it found below MailPath, a restore
    // to a folder below "mail".
    const std::string ini = "[Program]\r\nMailPath=Letters\\\r\n";
    ktest::writeHostFile(program() / "poco.ini", ini);
    ktest::writeHostFile(program() / "Letters" / "top.mbx", "top");
    // The top mailbox is stored under Letters, while the nested folders are found below Mail.
    // Attach and Templates drop out because this poco.ini no longer names them.
    ASSERT_FALSE(backup(ids(true, false), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::archiveNameSet(kArchive),
              (std::set<std::string>{"infobak.ini", "poco.ini", "directory.ini", "Letters\\top.mbx",
                                     "Mail\\Work\\Jobs.mbx", "Mail\\Work\\Jobs.itx", "Mail\\Work\\Old.mbx",
                                     "Mail\\Work\\Work.dat", "Mail\\Work\\Deep\\Far.mbx"}));
    freshPrefixWith(archiveBytes());
    const TSelectedArray rows = ktest::rows({{"Default User", true}});
    EXPECT_FALSE(restore(rows, ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    // The nested folders come back below Letters, the MailPath of the restored poco.ini.
    EXPECT_EQ(ktest::filesBelow(program()), (Files{{"poco.ini", ini},
                                                   {"Letters/top.mbx", "top"},
                                                   {"Letters/Work/Jobs.mbx", "jobs mails"},
                                                   {"Letters/Work/Jobs.itx", "jobs index"},
                                                   {"Letters/Work/Old.mbx", "old mails"},
                                                   {"Letters/Work/Work.dat", "work data"},
                                                   {"Letters/Work/Deep/Far.mbx", "far mails"}}));
    EXPECT_FALSE(restoreTo("C:\\Out\\", rows, ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    const Files out = ktest::filesBelow(env->host("C:\\Out"));
    EXPECT_EQ(out.count("Letters/top.mbx"), 1u);
    EXPECT_EQ(out.count("mail/Work/Deep/Far.mbx"), 1u);
    // poco.ini, Letters/top.mbx and the five nested files: 1 + 1 + 5 = 7, with no directory.ini.
    EXPECT_EQ(out.size(), 7u);
}

TEST_F(PocoMail, AMissingProgramFolderFailsAndKeepsThePreviousBackup) {
    // Marker bytes show whether a failing job writes the archive.
    ktest::writeHostFile(env->host(kArchive), "previous backup");
    const std::pair<const char*, std::string> cases[] = {
        {"unset", ""}, {"missing", "C:\\Program Files\\Gone"}, {"relative", "PocoMail"}};
    for (const auto& [what, value] : cases) {
        // An empty value, a folder that does not exist, and a relative name.
        registerProgram(env->prefix, code, value);
        clearStatus();
        EXPECT_TRUE(backup()) << what;
        EXPECT_FALSE(Engine().LastErrorText.empty()) << what;
        EXPECT_EQ(archiveBytes(), "previous backup") << what;
        // The UI recorded no search, so the job did not turn to looking for the folder.
        EXPECT_TRUE(env->ui->searches.empty()) << what;
    }
}

TEST_F(PocoMail, AMissingSettingsFileIsNoErrorAndTheRestComesBack) {
    // Bob's poco.ini is removed, so his folder settings are gone.
    fs::remove(program() / "users" / "Bob" / "poco.ini");
    EXPECT_FALSE(backup()) << Engine().LastErrorText;
    const std::set<std::string> stored = ktest::archiveNameSet(kArchive);
    EXPECT_EQ(stored.count("users\\Bob\\accounts.ini"), 1u);
    EXPECT_EQ(stored.count("users\\Bob\\poco.ini"), 0u);
    // Items that need a folder setting give nothing, while accounts.ini, found without one, is
    // still stored.
    EXPECT_EQ(stored.count("users\\Bob\\Post\\in.mbx"), 0u);  // no folder settings, no folders

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Default User", false}, {"Bob", true}}), ktest::allItemRows(code)))
        << Engine().LastErrorText;
    EXPECT_EQ(ktest::filesBelow(program()), (Files{{"users/Bob/accounts.ini", kStored.at("users/Bob/accounts.ini")},
                                                   {"users/Bob/Filters.ini", kStored.at("users/Bob/Filters.ini")}}));
}

TEST_F(PocoMail, AMissingUserFolderFailsTheBackupNamingIt) {
    clearStatus();
    // Gone has no folder below users: the job fails, yet Bob's files are stored.
    EXPECT_TRUE(backup(ktest::rows({{"Default User", true}, {"Gone", true}, {"Bob", true}}), ktest::allItemRows(code)));
    EXPECT_NE(Engine().LastErrorText.find("Gone"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(ktest::archiveNameSet(kArchive).count("users\\Bob\\accounts.ini"), 1u);
}

TEST_F(PocoMail, AMailFolderNamedLikeAnItemFolderKeepsItsOwnFiles) {
    // Mail\Sigs is a mail folder; Sigs is the signatures folder.
    ktest::writeHostFile(program() / "Mail" / "Sigs" / "Sigs.mbx", "mails about signatures");
    ktest::writeHostFile(program() / "Mail" / "Sigs" / "Sigs.itx", "their index");
    ASSERT_FALSE(backup(ids(true, false), ktest::allItemRows(code))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Default User", true}}), ktest::allItemRows(code))) << Engine().LastErrorText;
    Files expected;
    // Every stored file of the program folder, leaving out the users' folders.
    for (const auto& [rel, content] : kStored)
        if (rel.rfind("users/", 0) != 0)
            expected[rel] = content;
    expected["Mail/Sigs/Sigs.mbx"] = "mails about signatures";
    expected["Mail/Sigs/Sigs.itx"] = "their index";
    EXPECT_EQ(ktest::filesBelow(program()), expected);

    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::rows({{"Default User", true}}), ktest::allItemRows(code)))
        << Engine().LastErrorText;
    const Files out = ktest::filesBelow(env->host("C:\\Out"));
    EXPECT_EQ(out.at("Sigs/short.sig"), "-- me");
    EXPECT_EQ(out.count("Sigs/Sigs.mbx"), 0u);
    EXPECT_EQ(out.at("Mail/Sigs/Sigs.mbx"), "mails about signatures");  // "mail" met the folder "Mail"
}

// An archive in the older layout: the nested folders listed in directory.ini lie at the archive
// root, not below Mail.
TEST_F(PocoMail, AnOlderBackupWithMailFoldersAtTheArchiveRootStillRestores) {
    fs::remove_all(program());
    const std::string ini = "[Program]\r\nMailPath=Mail\\\r\nSigPath=Sigs\\\r\n";
    ktest::makeRawZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=PocoMail2\r\n"},
                                            {"poco.ini", ini},
                                            {"directory.ini", "[Directory]\r\nDir1=Work\r\nDir2=Work\\Deep\r\n"},
                                            {"Mail\\Inbox.mbx", "inbox"},
                                            {"Work\\Jobs.mbx", "jobs"},
                                            {"Work\\Deep\\Far.mbx", "far"},
                                            {"Sigs\\short.sig", "-- me"}});
    EXPECT_FALSE(restore(ktest::rows({{"Default User", true}}), ktest::allItemRows(code))) << Engine().LastErrorText;
    // The listed folders Work and Work\Deep come back below Mail.
    EXPECT_EQ(ktest::filesBelow(program()), (Files{{"poco.ini", ini},
                                                   {"Mail/Inbox.mbx", "inbox"},
                                                   {"Mail/Work/Jobs.mbx", "jobs"},
                                                   {"Mail/Work/Deep/Far.mbx", "far"},
                                                   {"Sigs/short.sig", "-- me"}}));
}

TEST_F(PocoMail, NamesAndFoldersFromABackupStayBelowTheirTarget) {
    // The program folder is removed, so only what the restore writes is found.
    fs::remove_all(program());
    const std::string info = "[Backup]\r\nEmailClient=PocoMail2\r\n";
    struct Case {
        const char* what;
        ktest::RawZipFiles files;
        TSelectedArray rows;
        Files kept;  // what lands in the program folder
        // What a direct restore keeps, when it differs: its settings file holds no setting that
        // leads out.
        std::optional<Files> keptDirect = std::nullopt;
    };
    // Hand-made archives whose folder settings, listed mail folders or user name lead out of the
    // target; every such case fails with an error text. Only the first case has a keptDirect: its
    // direct restore writes poco.ini without the setting that climbs out.
    const Case cases[] = {
        {"a folder setting that climbs out",
         {{"infobak.ini", info},
          {"poco.ini", "[Program]\r\nAddressPath=..\\..\\Escaped\\\r\n"},
          {"..\\..\\Escaped\\x.adb", "evil"}},
         ktest::rows({{"Default User", true}}),
         {{"poco.ini", "[Program]\r\nAddressPath=..\\..\\Escaped\\\r\n"}},
         Files{{"poco.ini", "[Program]\r\n"}}},
        {"an absolute folder setting",
         {{"infobak.ini", info},
          {"poco.ini", "[Program]\r\nSigPath=C:\\Escaped\\\r\n"},
          {"C:\\Escaped\\x.sig", "evil"}},
         ktest::rows({{"Default User", true}}),
         {{"poco.ini", "[Program]\r\nSigPath=C:\\Escaped\\\r\n"}}},
        {"a listed mail folder that climbs out",
         {{"infobak.ini", info},
          {"poco.ini", "[Program]\r\nMailPath=Mail\\\r\n"},
          {"directory.ini", "[Directory]\r\nDir1=..\\..\\Escaped\r\nDir2=Good\r\n"},
          {"..\\..\\Escaped\\x.mbx", "evil"},
          {"Good\\ok.mbx", "ok"}},
         ktest::rows({{"Default User", true}}),
         {{"poco.ini", "[Program]\r\nMailPath=Mail\\\r\n"}, {"Mail/Good/ok.mbx", "ok"}}},
        {"a user name that climbs out",
         {{"infobak.ini", info}, {"users\\..\\..\\..\\poco.ini", "[Program]\r\n"}},
         ktest::rows({{"Default User", false}, {"..\\..\\..", true}}),
         {}},
    };
    for (const Case& c : cases) {
        // makeRawZip keeps the entry names as written, backslashes and ".." included.
        ktest::makeRawZip(env->host(kArchive), c.files);
        for (bool toFolder : {false, true}) {
            clearStatus();
            // A direct restore writes into the program folder and restoreTo into C:\Out; each is
            // emptied first.
            const fs::path root = env->host(toFolder ? "C:\\Out" : kProgram);
            fs::remove_all(root);
            EXPECT_TRUE(toFolder ? restoreTo("C:\\Out\\", c.rows, ktest::allItemRows(code))
                                 : restore(c.rows, ktest::allItemRows(code)))
                << c.what;
            EXPECT_FALSE(Engine().LastErrorText.empty()) << c.what;
            // A restore to a folder spells the mail folder "mail".
            EXPECT_EQ(lowerNames(ktest::filesBelow(root)),
                      lowerNames(toFolder || !c.keptDirect ? c.kept : *c.keptDirect))
                << c.what << " " << toFolder;
        }
        // Nothing is written at any place the archive's names or settings would reach outside a
        // target.
        for (const char* outside : {"C:\\Escaped", "C:\\Program Files\\Escaped", "C:\\users\\Escaped", "C:\\poco.ini"})
            EXPECT_FALSE(fs::exists(env->host(outside))) << c.what << " " << outside;
    }
}

TEST_F(PocoMail, AForeignOrIncompleteBackupRestoresNothingStale) {
    // Removing the program folder leaves any restored file as the only file there.
    fs::remove_all(program());
    // Control files of an earlier run are never read in place of missing ones.
    ktest::writeHostFile(env->host(WorkFile("poco.ini")), "[Program]\r\nMailPath=Stale\\\r\n");
    ktest::writeHostFile(env->host(WorkFile(DirectoryFile)), "[Directory]\r\nDir1=Stale\r\n");
    const std::string mbx = "stale mails";
    struct Case {
        const char* what;
        TClientCode restoreAs;
        ktest::RawZipFiles files;
        Files kept;
    };
    // Each case lacks a matching tag, poco.ini or directory.ini. In "no poco.ini" the archive
    // holds a mailbox under Stale that only the stale settings would place, and in "no
    // directory.ini" only the archive's own poco.ini comes back.
    const Case cases[] = {
        {"another client",
         ClientPocoMail2,
         {{"infobak.ini", "[Backup]\r\nEmailClient=Opera\r\n"}, {"poco.ini", "[Program]\r\n"}},
         {}},
        {"another PocoMail version",
         ClientPocoMail2,
         {{"infobak.ini", "[Backup]\r\nEmailClient=PocoMail3\r\n"}, {"poco.ini", "[Program]\r\n"}},
         {}},
        {"no infobak.ini", ClientPocoMail2, {{"poco.ini", "[Program]\r\n"}}, {}},
        {"no poco.ini",
         ClientPocoMail2,
         {{"infobak.ini", "[Backup]\r\nEmailClient=PocoMail2\r\n"}, {"Stale\\x.mbx", mbx}},
         {}},
        {"no directory.ini",
         ClientPocoMail2,
         {{"infobak.ini", "[Backup]\r\nEmailClient=PocoMail2\r\n"},
          {"poco.ini", "[Program]\r\n"},
          {"Stale\\x.mbx", mbx}},
         {{"poco.ini", "[Program]\r\n"}}},
    };
    for (const Case& c : cases) {
        ktest::makeRawZip(env->host(kArchive), c.files);
        // Every case restores as version 2; the tag in infobak.ini is what differs.
        code = c.restoreAs;
        for (bool toFolder : {false, true}) {
            clearStatus();
            const fs::path root = env->host(toFolder ? "C:\\Out" : kProgram);
            fs::remove_all(root);
            const TSelectedArray rows = ktest::rows({{"Default User", true}});
            EXPECT_TRUE(toFolder ? restoreTo("C:\\Out\\", rows, ktest::allItemRows(code))
                                 : restore(rows, ktest::allItemRows(code)))
                << c.what;
            EXPECT_FALSE(Engine().LastErrorText.empty()) << c.what;
            EXPECT_EQ(ktest::filesBelow(root), c.kept) << c.what << " " << toFolder;
        }
    }
}

TEST_F(PocoMail, AStopHoldsForTheRestOfTheRestore) {
    // Bob has no filters: the last step of the restore finds nothing to extract.
    fs::remove(program() / "users/Bob/Filters.ini");
    ASSERT_FALSE(backup()) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    // The UI asks to stop once extraction reaches a name containing Mail\, which happens before
    // Bob's accounts are restored.
    ktest::stopWhenExtracting(*env->ui, "Mail\\");
    restore(storedIds(), ktest::allItemRows(code));
    // A stop counts as aborted, not failed.
    EXPECT_TRUE(Engine().OperationAborted);
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    // The stop still holds for steps after it, so Bob's accounts.ini is never written.
    EXPECT_FALSE(fs::exists(program() / "users/Bob/accounts.ini"));  // a later step
}

TEST_F(PocoMail, FolderSettingsInTheCodePageOfThePrefixFindTheirFolders) {
    // poco.ini is 8-bit text of the prefix's ANSI code page; the folders on the host are UTF-8.
    struct Case {
        const char* acp;     // the prefix's code page (nullptr: not set, Windows-1252)
        std::string inFile;  // the signature folder's name as poco.ini holds it
        std::string onHost;  // and as the host names it
    };
    const Case cases[] = {
        {nullptr, "Signaturen f\xFCr", "Signaturen f\xC3\xBCr"},
        {"1251", "\xCF\xEE\xE4\xEF\xE8\xF1\xE8", "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBF\xD0\xB8\xD1\x81\xD0\xB8"},
        // Windows-932, whose second byte of a character may be a backslash: the folder is one name.
        {"932", "\x95\x5C\x8E\xA6", "\xE8\xA1\xA8\xE7\xA4\xBA"},
    };
    for (const Case& c : cases) {
        // The same registry values are needed before the backup and after the restart for the
        // restore, so both runs read poco.ini in the same code page.
        auto setUp = [&] {
            registerProgram(env->prefix, code, kProgram);
            if (c.acp)
                env->prefix.addSystemReg(ktest::hiveSection("System\\CurrentControlSet\\Control\\Nls\\CodePage",
                                                            {ktest::hiveString("ACP", c.acp)}));
        };
        ASSERT_TRUE(ktest::restartEngine(env));
        setUp();
        env->prefix.makeDir("C:\\Backups");
        const std::string ini = "[Program]\r\nSigPath=" + c.inFile + "\\\r\n";
        // The signature file's name itself is UTF-8 on the host; only the folder name comes from
        // poco.ini.
        const Files files = {{"poco.ini", ini},
                             {c.onHost + "/Gr\xC3\xBC\xC3\x9F"
                                         "e.sig",
                              "-- J\xC3\xBCrgen"}};
        ktest::writeFilesBelow(program(), files);
        clearStatus();
        EXPECT_FALSE(backup(ktest::rows({{"Default User", true}}), ktest::itemRows(code, {3})))
            << c.onHost << ": " << Engine().LastErrorText;
        // The archive stores the host's UTF-8 name, not the bytes of poco.ini.
        EXPECT_EQ(ktest::archiveNameSet(kArchive), (std::set<std::string>{"infobak.ini", "poco.ini",
                                                                          c.onHost + "\\Gr\xC3\xBC\xC3\x9F"
                                                                                     "e.sig"}));

        const std::string bytes = archiveBytes();
        ASSERT_TRUE(ktest::restartEngine(env));
        setUp();
        ktest::writeHostFile(env->host(kArchive), bytes);
        EXPECT_FALSE(restore(ktest::rows({{"Default User", true}}), ktest::itemRows(code, {3})))
            << c.onHost << ": " << Engine().LastErrorText;
        // The restore finds the same UTF-8 folder again from poco.ini's 8-bit name.
        EXPECT_EQ(ktest::filesBelow(program()), files) << c.onHost;
    }
}

TEST_F(PocoMail, MailFoldersWhoseNamesDifferOnlyInLetterCaseAreBothStored) {
    // On the host, Mail\work lies beside Mail\Work as a separate folder.
    ktest::writeHostFile(program() / "Mail" / "work" / "b.mbx", "b mails");
    ktest::writeHostFile(program() / "Mail" / "work" / "b.itx", "b index");
    ASSERT_FALSE(backup(ids(true, false), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    const std::set<std::string> stored = ktest::archiveNameSet(kArchive);
    for (const char* name : {"Mail\\Work\\Jobs.mbx", "Mail\\Work\\Old.mbx", "Mail\\work\\b.mbx", "Mail\\work\\b.itx"})
        EXPECT_EQ(stored.count(name), 1u) << name;
    std::multiset<std::string> listed;
    for (const auto& [key, value] : plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile)).sectionValues("Directory"))
        listed.insert(value);
    // Both spellings are listed, each with its own name.
    EXPECT_EQ(listed, (std::multiset<std::string>{"Work", "Work\\Deep", "work"}));

    // Wine shows the client one of the two folders: every mailbox comes back into it.
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Default User", true}}), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    // lowerNames folds letter case, so the check holds whichever spelling the restored folder has.
    const Files back = lowerNames(ktest::filesBelow(program()));
    EXPECT_EQ(back.at("mail/work/b.mbx"), "b mails");
    EXPECT_EQ(back.at("mail/work/jobs.mbx"), "jobs mails");
}

TEST_F(PocoMail, AMailFolderWhoseNameBeginsWithABlankComesBack) {
    // A mail folder whose name starts with a blank, which must come back unchanged.
    ktest::writeHostFile(program() / "Mail" / " Old" / "old.mbx", "blank mails");
    ASSERT_FALSE(backup(ids(true, false), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Default User", true}}), ktest::itemRows(code, {1}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(program() / "Mail" / " Old" / "old.mbx"), "blank mails");
}

// The archive matches names without regard to case: of two users it cannot tell apart only the
// first is stored, and the job says so, so that a restore never gives one the other's files.
TEST_F(PocoMail, UsersTheBackupCannotTellApartFailNamingThem) {
    // A second user folder, bob, beside Bob with accounts of its own.
    ktest::writeFilesBelow(program() / "users" / "bob", {{"accounts.ini", "the other bob's accounts"}});
    Strings listed, items;
    ListClientContents(code, listed, items);
    ASSERT_EQ(listed, (Strings{"Default User", "Ann", "Bob", "bob"}));
    // Accounts only for Bob and bob: the job fails and names both.
    EXPECT_TRUE(backup(ktest::rows({{"Default User", false}, {"Ann", false}, {"Bob", true}, {"bob", true}}),
                       ktest::itemRows(code, {0})));
    EXPECT_NE(Engine().LastErrorText.find("Bob and bob"), std::string::npos) << Engine().LastErrorText;
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), Strings{"Bob"});
    // Only Bob is listed, with his folder users\Bob.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), Strings{"users\\Bob"});

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"Bob", true}}), ktest::itemRows(code, {0}))) << Engine().LastErrorText;
    // The restore gives Bob his own poco.ini and accounts, never bob's.
    EXPECT_EQ(ktest::filesBelow(program()), (Files{{"users/Bob/poco.ini", kBobIni},
                                                   {"users/Bob/accounts.ini", kStored.at("users/Bob/accounts.ini")}}));
}
