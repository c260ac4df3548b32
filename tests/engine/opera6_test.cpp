/*
 * Exercises the ClientOpera6 listing, backup and restore paths of the engine against a simulated
 * prefix. The fixture restarts the engine, writes a command line into the user registry and builds
 * a mail tree below the program folder. Tests then list the tree, back it up into kArchive, and
 * restore it, often into a fresh prefix seeded with the archive bytes. Two free tests check the
 * parsers opera6::AccountNames and opera6::ProgramFolderOf on their own. The run helpers are
 * treated as returning true on failure, so EXPECT_FALSE marks a successful job. Hand-built raw
 * zips probe restores whose names or folders lead outside the target.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Opera6.h"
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

// Windows path of the archive that every backup writes and every restore reads; freshPrefixWith
// copies its bytes into the new prefix.
const char* const kArchive = "C:\\Backups\\opera.qvx";
// Program folder; the registered command line points at Opera.exe inside it, and the whole mail
// tree is written below it.
const char* const kProgram = "C:\\Program Files\\Opera";
// Keeps its trailing backslash, because the backup is expected to record exactly this string as
// the Dir value of mail1's signatures.ini.
const char* const kSigFolder = "C:\\Program Files\\Opera\\Sigs\\";

// Only mail1's settings name a signature file, so only mail1 gets a stored signature; work's
// signatures.ini ends up with an empty File value.
const std::string kMail1Account = "[OUTGOING]\r\nSignatureFile=C:\\Program Files\\Opera\\Sigs\\mail1.sig\r\n";
// The lines between [Accounts] and the next bracketed line give mail1 and work; the blank line
// names no account and x under [Other] is ignored.
const std::string kAccountList = "[Settings]\r\nVersion=1\r\n[Accounts]\r\nmail1\r\nwork\r\n\r\n[Other]\r\nx\r\n";

// Files below the program folder that a backup of both accounts with every item stores and a
// restore brings back.
const Files kRestored = {
    {"Contacts.adr", "address book"},
    {"Sigs/mail1.sig", "-- mail1"},
    {"Mail/Accounts.ini", kAccountList},
    {"Mail/mail1/Account.ini", kMail1Account},
    {"Mail/mail1/Inbox.MBS", "inbox"},
    {"Mail/mail1/Inbox.IDX", "inbox index"},
    {"Mail/mail1/Sent.MBS", "sent"},
    {"Mail/mail1/Sent.IDX", "sent index"},
    {"Mail/mail1/Folder.ini", "[Folder]\r\n"},
    {"Mail/mail1/filters.dat", "filters"},
    {"Mail/mail1/Sub/Sub.mbs", "sub mails"},
    {"Mail/mail1/Sub/Sub.idx", "sub index"},
    {"Mail/mail1/Sub/folder.ini", "[Sub]\r\n"},
    {"Mail/mail1/Sub/Deeper/Deeper.mbs", "deeper mails"},
    {"Mail/mail1/Sub/Deeper/Deeper.idx", "deeper index"},
    {"Mail/work/Account.ini", "[OUTGOING]\r\nName=work\r\n"},
    {"Mail/work/Inbox.MBS", "work inbox"},
    {"Mail/work/Inbox.IDX", "work index"},
    {"Mail/work/filters.dat", "work filters"},
    // Mailboxes named after neither their folder nor the fixed list.
    {"Mail/mail1/Extra.mbs", "extra"},
    {"Mail/mail1/Extra.idx", "extra index"},
    {"Mail/mail1/Sub/Other.mbs", "other"},
};
// Never stored.
const Files kOthers = {
    {"Mail/mail1/notes.txt", "notes"},
    {"Mail/mail1/Sub/readme.txt", "readme"},
    {"Mail/Loose/loose.mbs", "not an account"},
    {"Opera.exe", "program"},
};

using ktest::lowerNames;

// Rewrites Last CommandLine in the user hive; tests call it again to change which program folder
// the engine derives.
void registerOpera(ktest::FixturePrefix& prefix, const std::string& commandLine) {
    prefix.addUserReg(
        ktest::hiveSection("Software\\Opera Software", {ktest::hiveString("Last CommandLine", commandLine)}));
}

class Opera6 : public ::testing::Test {
protected:
    // The ASSERT ends the test at once if the engine library cannot be loaded, since every later
    // step needs it. C:\Backups is created so the archive has an existing folder to land in.
    void SetUp() override {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        registerOpera(env->prefix, std::string(kProgram) + "\\Opera.exe");
        // Both sets are written, so backups can be checked for what they store (kRestored) and for
        // what they leave out (kOthers).
        for (const Files* set : {&kRestored, &kOthers})
            ktest::writeFilesBelow(program(), *set);
        env->prefix.makeDir("C:\\Backups");
    }
    // Restarts on a prefix that holds only the registration and the archive, so a restore cannot
    // reuse files left behind by the backup.
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        registerOpera(env->prefix, std::string(kProgram) + "\\Opera.exe");
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    fs::path program() const { return env->host(kProgram); }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // Cases within one test reuse the engine, so a previous case's failure flag and error text
    // would otherwise leak into the next case's checks.
    void clearStatus() {
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
    }
    // Builds account rows with tick states; both accounts are ticked by default.
    static TSelectedArray accounts(bool mail1 = true, bool work = true) {
        return ktest::rows({{"mail1", mail1}, {"work", work}});
    }
    // Picks items by index; the meaning of each index is stated in the case texts of the tests
    // that use it.
    static TSelectedArray items(std::initializer_list<int> ticked) { return ktest::itemRows(ClientOpera6, ticked); }
    static TSelectedArray allItems() { return ktest::allItemRows(ClientOpera6); }
    bool backup(const TSelectedArray& ids, const TSelectedArray& its) {
        return ktest::runBackup(kArchive, ClientOpera6, ids, its);
    }
    bool restore(const TSelectedArray& ids, const TSelectedArray& its) {
        return ktest::runRestore(kArchive, ClientOpera6, ids, its);
    }
    // t is the target folder. A restore to a folder puts each account below t, not below the
    // program's Mail folder.
    bool restoreTo(const std::string& t, const TSelectedArray& ids, const TSelectedArray& its) {
        return ktest::runRestoreTo(kArchive, t, ClientOpera6, ids, its);
    }

    // Held in an optional so restartEngine can replace the whole engine and prefix; each helper
    // dereferences it, so SetUp must have succeeded.
    std::optional<ktest::EngineOnPrefix> env;
};

}  // namespace

TEST(Opera6AccountNames, TakesTheLinesOfTheAccountsSection) {
    struct Case {
        const char* what;
        Strings lines, names;
    };
    const Case cases[] = {
        {"the section in any case, up to the next bracket", {"[Accounts]", "a", "b", "[x]", "c"}, {"a", "b"}},
        {"section name in other case", {"[ACCOUNTS]", "a"}, {"a"}},
        {"nothing before the section", {"a", "[Other]", "b", "[accounts]", "c"}, {"c"}},
        {"blank lines name no account", {"[accounts]", "", "a", "  ", "[y]"}, {"a"}},
        {"a question mark cuts before it and the last two characters", {"[accounts]", "x?mail2\r1"}, {"mail2"}},
        {"the last question mark before the last two characters", {"[accounts]", "a?b?c??"}, {"c"}},
        {"a question mark only in the last two characters", {"[accounts]", "abc?d"}, {"abc"}},
        {"a bracket inside the list ends it", {"[accounts]", "a", "b[1]", "c"}, {"a"}},
        {"no section", {"a", "b"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opera6::AccountNames(c.lines), c.names) << c.what;
}

TEST(Opera6ProgramFolder, IsCutAtTheLastBackslashOfTheProgramPath) {
    // The folder ends at the last backslash of the program path, not of the whole line.
    // Backslashes in arguments such as C:\Docs\page.htm or D:\x are ignored, and a leading quote
    // is dropped. A line with no backslash, or an empty line, yields an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Opera\\Opera.exe", "C:\\Opera\\"},
        {"C:\\Opera\\Opera.exe -url:http://example.org/", "C:\\Opera\\"},
        {"C:\\Program Files\\Opera\\Opera.EXE C:\\Docs\\page.htm", "C:\\Program Files\\Opera\\"},
        {"\"C:\\Program Files\\Opera\\Opera.exe\" -newwindow D:\\x", "C:\\Program Files\\Opera\\"},
        {"C:\\Opera\\opera", "C:\\Opera\\"},
        {"Opera.exe", ""},
        {"", ""},
    };
    for (const auto& [line, folder] : cases)
        EXPECT_EQ(opera6::ProgramFolderOf(line), folder) << line;
}

TEST_F(Opera6, ACommandLineWithArgumentsStillFindsTheAccounts) {
    // The argument after the executable must not shift the program folder away from kProgram.
    registerOpera(env->prefix, std::string(kProgram) + "\\Opera.exe -url:http://example.org/");
    Strings ids, its;
    ListClientContents(ClientOpera6, ids, its);
    EXPECT_EQ(ids, (Strings{"mail1", "work"}));
    // Item 2 for both accounts must still reach work's filters file through the derived folder.
    EXPECT_FALSE(backup(accounts(), items({2}))) << Engine().LastErrorText;
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("work\\filters.dat"));
}

TEST_F(Opera6, ListingGivesTheItemsAndTheAccounts) {
    Strings ids, its;
    EXPECT_TRUE(ListClientContents(ClientOpera6, ids, its));
    EXPECT_EQ(its, (Strings{"Accounts Settings", "Mail Folders", "Filters", "Signatures", "Address Book"}));
    EXPECT_EQ(ids, (Strings{"mail1", "work"}));

    // Without Accounts.ini the listing names no account, even though the account folders are still
    // on disk.
    fs::remove(program() / "Mail" / "Accounts.ini");
    ids.clear();
    its.clear();
    ListClientContents(ClientOpera6, ids, its);
    EXPECT_TRUE(ids.empty());
}

TEST_F(Opera6, BackupStoresEachTickedAccountEntryByEntry) {
    EXPECT_FALSE(backup(accounts(), allItems())) << Engine().LastErrorText;
    // Beyond copied files, the backup adds infobak.ini plus a directory.ini and a signatures.ini
    // for each account. mail1's signature is stored below mail1\Signatures, not at its Sigs path.
    std::map<std::string, int> expected = {{"infobak.ini", 1},           {"mail1\\directory.ini", 1},
                                           {"mail1\\signatures.ini", 1}, {"work\\directory.ini", 1},
                                           {"work\\signatures.ini", 1},  {"mail1\\Signatures\\mail1.sig", 1}};
    for (const Files* set : {&kRestored})
        for (const auto& [rel, content] : *set) {
            // Already in the map under its account-relative name.
            if (rel == "Sigs/mail1.sig")
                continue;
            // Paths below Mail lose that prefix, so each account becomes a top-level folder of the
            // archive and Accounts.ini sits at the top. Contacts.adr keeps its name.
            std::string name = rel.rfind("Mail/", 0) == 0 ? rel.substr(5) : rel;
            std::replace(name.begin(), name.end(), '/', '\\');
            expected[name] = 1;
        }
    // A folder with two mailboxes is stored once.
    EXPECT_EQ(ktest::archiveEntries(kArchive), expected);

    // Only mail1's nested folders are expected as values. The account folder itself is not listed,
    // and work, which has no subfolders, lists none.
    const plat::IniFile dir = plat::IniFile::fromWindowsPath(env->workDir() + "\\mail1\\directory.ini");
    std::multiset<std::string> listed;
    for (const auto& [key, value] : dir.sectionValues("Directory"))
        listed.insert(value);
    EXPECT_EQ(listed, (std::multiset<std::string>{"mail1\\Sub", "mail1\\Sub\\Deeper"}));
    EXPECT_TRUE(
        plat::IniFile::fromWindowsPath(env->workDir() + "\\work\\directory.ini").sectionValues("Directory").empty());

    const plat::IniFile sig = plat::IniFile::fromWindowsPath(env->workDir() + "\\mail1\\signatures.ini");
    EXPECT_EQ(sig.readString("Directory", "Dir", ""), kSigFolder);
    EXPECT_EQ(sig.readString("Files", "File", ""), "mail1.sig");
    // Although work's settings name no signature file, its signatures.ini still holds a Files
    // section, and its File value reads as empty rather than missing.
    const plat::IniFile noSig = plat::IniFile::fromWindowsPath(env->workDir() + "\\work\\signatures.ini");
    EXPECT_TRUE(noSig.sectionExists("Files"));
    EXPECT_EQ(noSig.readString("Files", "File", "<none>"), "");

    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Opera");
    EXPECT_EQ(info.readString("Identities", "Item2", ""), "work");
    EXPECT_EQ(info.sectionValues("Items").size(), 5u);
    EXPECT_EQ(Queue().GroupCount, 9);  // four per account and the address book
}

TEST_F(Opera6, SignaturesAndAddressBookItemsCarryEachOther) {
    struct Case {
        const char* what;
        TSelectedArray ids;
        std::initializer_list<int> items;
        std::set<std::string> entries;
    };
    const Case cases[] = {
        {"item 3 holds the address book", accounts(), {3}, {"infobak.ini", "Contacts.adr"}},
        {"item 4 holds the signatures",
         accounts(),
         {4},
         {"infobak.ini", "mail1\\signatures.ini", "mail1\\Signatures\\mail1.sig", "work\\signatures.ini"}},
        {"account list and address book without any account",
         accounts(false, false),
         {0, 3},
         {"infobak.ini", "Accounts.ini", "Contacts.adr"}},
        {"filters of one account", accounts(false, true), {2}, {"infobak.ini", "work\\filters.dat"}},
    };
    // Each run replaces kArchive, so the name set holds only that case's entries.
    for (const Case& c : cases) {
        clearStatus();
        EXPECT_FALSE(backup(c.ids, items(c.items))) << c.what << ": " << Engine().LastErrorText;
        EXPECT_EQ(ktest::archiveNameSet(kArchive), c.entries) << c.what;
    }
}

TEST_F(Opera6, DirectRestoreIntoAFreshPrefixGivesBackWhatItKnows) {
    // Restoring every item of both accounts into a fresh prefix must recreate exactly kRestored
    // and none of kOthers. lowerNames makes the comparison ignore letter case.
    ASSERT_FALSE(backup(accounts(), allItems())) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(accounts(), allItems())) << Engine().LastErrorText;
    EXPECT_EQ(lowerNames(ktest::filesBelow(program())), lowerNames(kRestored));
}

TEST_F(Opera6, RestoreToAFolderPutsEachAccountBelowTheTarget) {
    ASSERT_FALSE(backup(accounts(), allItems())) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Restored\\", accounts(), allItems())) << Engine().LastErrorText;
    Files expected;
    for (const auto& [rel, content] : kRestored) {
        // The signature moves from Sigs into its account's folder below the target.
        if (rel == "Sigs/mail1.sig")
            expected["mail1/mail1.sig"] = content;
        else
            expected[rel.rfind("Mail/", 0) == 0 ? rel.substr(5) : rel] = content;
    }
    EXPECT_EQ(lowerNames(ktest::filesBelow(env->host("C:\\Restored"))), lowerNames(expected));
    // The fresh prefix never had the program folder, and a restore to a folder must not create it.
    EXPECT_FALSE(fs::exists(program()));
}

TEST_F(Opera6, RestoreFollowsTheTicks) {
    ASSERT_FALSE(backup(accounts(), allItems())) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    struct Case {
        const char* what;
        TSelectedArray ids;
        std::initializer_list<int> items;
        Files files;
    };
    const Case cases[] = {
        {"item 3 brings the address book only", accounts(), {3}, {{"Contacts.adr", "address book"}}},
        {"item 4 brings the signature only", accounts(), {4}, {{"Sigs/mail1.sig", "-- mail1"}}},
        {"no account ticked: the account list and address book still come",
         accounts(false, false),
         {0, 3},
         {{"Contacts.adr", "address book"}, {"Mail/Accounts.ini", kAccountList}}},
        {"filters of one account", accounts(false, true), {2}, {{"Mail/work/filters.dat", "work filters"}}},
    };
    for (const Case& c : cases) {
        // One restored prefix is reused, so the program folder is emptied before each case and
        // only that case's files are compared.
        fs::remove_all(program());
        clearStatus();
        EXPECT_FALSE(restore(c.ids, items(c.items))) << c.what << ": " << Engine().LastErrorText;
        EXPECT_EQ(ktest::filesBelow(program()), c.files) << c.what;
    }
}

TEST_F(Opera6, AnAccountWithoutItsFolderListStillGetsItsOwnMailboxesBack) {
    fs::remove_all(program());
    // The archive has no a\directory.ini. The restore is expected to fail and name that file, yet
    // still bring back the account's top-level files, including a mailbox outside the fixed list.
    // a\Sub is not restored because no list places it.
    const Files own = {{"Inbox.MBS", "inbox"},
                       {"Inbox.IDX", "inbox index"},
                       {"Trash.MBS", "trash"},
                       {"folder.ini", "[Folder]\r\n"},
                       {"Extra.mbs", "extra"}};
    ktest::RawZipFiles files = {{"infobak.ini", "[Backup]\r\nEmailClient=Opera\r\n[Identities]\r\nItem1=a\r\n"},
                                {"a\\Sub\\Sub.mbs", "below, with no list to place it"}};
    for (const auto& [name, content] : own)
        files.push_back({"a\\" + name, content});
    ktest::makeRawZip(env->host(kArchive), files);
    for (bool toFolder : {false, true}) {
        SCOPED_TRACE(toFolder ? "to a folder" : "direct");
        clearStatus();
        const TSelectedArray ids = ktest::rows({{"a", true}});
        EXPECT_TRUE(toFolder ? restoreTo("C:\\Restored\\", ids, items({1})) : restore(ids, items({1})));
        EXPECT_NE(Engine().LastErrorText.find("a\\directory.ini"), std::string::npos) << Engine().LastErrorText;
        EXPECT_EQ(ktest::filesBelow(toFolder ? env->host("C:\\Restored\\a") : program() / "Mail" / "a"), own);
    }
}

TEST_F(Opera6, AnUnregisteredProgramFailsAndKeepsThePreviousBackup) {
    ktest::writeHostFile(env->host(kArchive), "previous backup");
    // An empty line, a folder that does not exist, and a line without a backslash must each fail
    // the backup. The archive written beforehand must keep its bytes, so a failed backup never
    // replaces it.
    for (const std::string& commandLine :
         {std::string(), std::string("C:\\Gone\\Opera.exe"), std::string("Opera.exe")}) {
        registerOpera(env->prefix, commandLine);
        clearStatus();
        EXPECT_TRUE(backup(accounts(), allItems())) << commandLine;
        EXPECT_FALSE(Engine().LastErrorText.empty()) << commandLine;
        EXPECT_EQ(archiveBytes(), "previous backup") << commandLine;
    }
}

TEST_F(Opera6, AMissingAccountFolderFailsTheBackupWithAText) {
    // The missing account fails the job and is named in the error text. The remaining account is
    // still stored, together with a failed.ini entry.
    EXPECT_TRUE(backup(ktest::rows({{"gone", true}, {"work", true}}), items({2})));
    EXPECT_NE(Engine().LastErrorText.find("gone"), std::string::npos) << Engine().LastErrorText;
    // The other account is still saved.
    EXPECT_EQ(ktest::archiveNameSet(kArchive),
              (std::set<std::string>{"failed.ini", "infobak.ini", "work\\filters.dat"}));
}

TEST_F(Opera6, NamesAndFoldersFromABackupStayInTheirPlace) {
    fs::remove_all(program());
    const std::string info = "[Backup]\r\nEmailClient=Opera\r\n";
    auto sigIni = [](const std::string& dir, const std::string& file) {
        return "[Directory]\r\nDir=" + dir + "\r\n[Files]\r\nFile=" + file + "\r\n";
    };
    struct Case {
        const char* what;
        ktest::RawZipFiles files;
        TSelectedArray ids;
        std::initializer_list<int> items;
        std::vector<std::string> outside;  // Windows paths that must not appear
        bool folderUsed = true;            // false: a restore to a folder never reads it
    };
    // Each case builds an archive whose signature folder, signature file name, listed mail folder
    // or account name leads outside the program folder or the target. Every case is run both as a
    // direct restore and as a restore to C:\Restored.
    const Case cases[] = {
        {"a signature folder that climbs out",
         {{"infobak.ini", info},
          {"a\\signatures.ini", sigIni("C:\\Program Files\\Opera\\..\\..\\Escaped\\", "x.sig")},
          {"a\\Signatures\\x.sig", "evil"}},
         ktest::rows({{"a", true}}),
         {4},
         {"C:\\Escaped\\x.sig"},
         false},
        {"a signature folder on another drive",
         {{"infobak.ini", info}, {"a\\signatures.ini", sigIni("Z:\\tmp\\", "x.sig")}, {"a\\Signatures\\x.sig", "evil"}},
         ktest::rows({{"a", true}}),
         {4},
         {},
         false},
        {"a signature file name that climbs out",
         {{"infobak.ini", info},
          {"a\\signatures.ini", sigIni(kSigFolder, "..\\..\\x.sig")},
          {"a\\Signatures\\..\\..\\x.sig", "evil"}},
         ktest::rows({{"a", true}}),
         {4},
         {"C:\\Program Files\\x.sig", "C:\\x.sig"}},
        {"a listed mail folder that climbs out",
         {{"infobak.ini", info},
          {"a\\directory.ini", "[Directory]\r\nDir1=..\\..\\Escaped\r\n"},
          {"..\\..\\Escaped\\folder.ini", "evil"},
          {"..\\..\\Escaped\\Escaped.mbs", "evil"}},
         ktest::rows({{"a", true}}),
         {1},
         {"C:\\Program Files\\Escaped", "C:\\Escaped", "C:\\Restored\\..\\Escaped"}},
        {"an account name that climbs out",
         {{"infobak.ini", info}, {"..\\..\\Account.ini", "evil"}},
         ktest::rows({{"..\\..", true}}),
         {0},
         {"C:\\Account.ini", "C:\\Program Files\\Account.ini"}},
    };
    for (const Case& c : cases) {
        ktest::makeRawZip(env->host(kArchive), c.files);
        for (bool toFolder : {false, true}) {
            clearStatus();
            fs::remove_all(env->host("C:\\Restored"));
            // C:\Restored is removed first so leftovers from the other mode cannot satisfy or
            // break the checks.
            const bool failed =
                toFolder ? restoreTo("C:\\Restored\\", c.ids, items(c.items)) : restore(c.ids, items(c.items));
            if (toFolder && !c.folderUsed) {
                // The signature goes into the account's folder below the target.
                EXPECT_FALSE(failed) << c.what << ": " << Engine().LastErrorText;
                EXPECT_EQ(ktest::filesBelow(env->host("C:\\Restored")), (Files{{"a/x.sig", "evil"}})) << c.what;
                continue;
            }
            if (!c.folderUsed) {
                // A folder outside this setup gives way to the account's own folder.
                EXPECT_FALSE(failed) << c.what << ": " << Engine().LastErrorText;
                EXPECT_EQ(ktest::filesBelow(program()), (Files{{"Mail/a/x.sig", "evil"}})) << c.what;
                for (const std::string& p : c.outside)
                    EXPECT_FALSE(plat::fileExists(p)) << c.what << " " << p;
                fs::remove_all(program());
                continue;
            }
            // Every remaining case must fail with a text and create none of the outside paths,
            // whether as a file or as a folder. A direct restore must also leave the program
            // folder uncreated.
            EXPECT_TRUE(failed) << c.what << " " << toFolder;
            EXPECT_FALSE(Engine().LastErrorText.empty()) << c.what;
            for (const std::string& p : c.outside)
                EXPECT_FALSE(plat::fileExists(p) || plat::directoryExists(p)) << c.what << " " << p;
            if (!toFolder) {
                EXPECT_FALSE(fs::exists(program())) << c.what;
            }
        }
    }
    // Checked once more after all cases, since several of the climbing paths resolve to this
    // folder.
    EXPECT_FALSE(fs::exists(env->host("C:\\Escaped")));
}

TEST_F(Opera6, AForeignOrIncompleteBackupRestoresNothingStale) {
    fs::remove_all(program());
    // Control files left in the work folder by an earlier run name a folder and a signature that
    // the archive also holds. A restore must not use them when the archive's own infobak.ini or
    // control files are wrong or missing.
    ktest::writeHostFile(env->host(env->workDir() + "\\a\\directory.ini"), "[Directory]\r\nDir1=a\\Stale\r\n");
    ktest::writeHostFile(env->host(env->workDir() + "\\a\\signatures.ini"),
                         std::string("[Directory]\r\nDir=") + kSigFolder + "\r\n[Files]\r\nFile=stale.sig\r\n");
    const ktest::RawZipFiles stale = {
        {"a\\Stale\\folder.ini", "stale"}, {"a\\Stale\\Stale.mbs", "stale"}, {"a\\Signatures\\stale.sig", "stale"}};
    struct Case {
        const char* what;
        std::string info;
    };
    const Case cases[] = {
        {"another client", "[Backup]\r\nEmailClient=Opera7\r\n"},
        {"no infobak.ini", ""},
        {"no control files of the account", "[Backup]\r\nEmailClient=Opera\r\n"},
    };
    // The three cases are: infobak.ini names another client, it is absent, or it names this client
    // but the account's control files are missing. Each must fail with a text and write nothing in
    // either restore mode.
    for (const Case& c : cases) {
        ktest::RawZipFiles files = stale;
        if (!c.info.empty())
            files.push_back({"infobak.ini", c.info});
        ktest::makeRawZip(env->host(kArchive), files);
        for (bool toFolder : {false, true}) {
            clearStatus();
            fs::remove_all(env->host("C:\\Restored"));
            const TSelectedArray ids = ktest::rows({{"a", true}});
            EXPECT_TRUE(toFolder ? restoreTo("C:\\Restored\\", ids, items({1, 4})) : restore(ids, items({1, 4})))
                << c.what;
            EXPECT_FALSE(Engine().LastErrorText.empty()) << c.what;
            EXPECT_TRUE(ktest::filesBelow(program()).empty()) << c.what;
            EXPECT_TRUE(ktest::filesBelow(env->host("C:\\Restored")).empty()) << c.what;
        }
    }
    // An account the backup holds nothing of leaves nothing in the work folder either.
    clearStatus();
    // An account the archive holds nothing of fails with its missing directory.ini named, and the
    // work folder gets no folder for it.
    EXPECT_TRUE(restoreTo("C:\\Restored\\", ktest::rows({{"Not Stored", true}}), items({1, 4})));
    EXPECT_NE(Engine().LastErrorText.find("Not Stored\\directory.ini"), std::string::npos) << Engine().LastErrorText;
    EXPECT_FALSE(fs::exists(env->host(env->workDir() + "\\Not Stored")));
}

TEST_F(Opera6, AStopHoldsForTheRestOfTheRestore) {
    // No address book: the last step of the restore finds nothing to extract.
    fs::remove(program() / "Contacts.adr");
    ASSERT_FALSE(backup(accounts(), allItems())) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    // The stop comes while mail1's settings are extracted. The job is then marked as aborted, not
    // as failed, and later steps such as work's files are skipped.
    ktest::stopWhenExtracting(*env->ui, "mail1\\Account.ini");
    restore(accounts(), allItems());
    EXPECT_TRUE(Engine().OperationAborted);
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    EXPECT_FALSE(fs::exists(program() / "Mail/work/Account.ini"));  // a later step
}

TEST_F(Opera6, AccountsAndSignaturesInTheCodePageOfThePrefixAreFoundAndWrittenBackInIt) {
    // Opera writes its account list and settings in the ANSI code page (Windows-1252 here); the
    // host names its folders in UTF-8.
    const std::string account = "J\xC3\xBCrgen";
    const std::string sigFolder = "C:\\Program Files\\Opera\\Signaturen f\xC3\xBCr\\";
    const std::string sigFile = "Gr\xC3\xBC\xC3\x9F"
                                "e.txt";
    const std::string accountIni = "[OUTGOING]\r\nName=J\xFCrgen M\xFCller\r\n"
                                   "SignatureFile=C:\\Program Files\\Opera\\Signaturen f\xFCr\\Gr\xFC\xDF"
                                   "e.txt\r\n";
    // The account list and settings are written as single-byte text, while the host folder uses
    // the UTF-8 name. The listing must return the UTF-8 form.
    ktest::writeHostFile(program() / "Mail" / "Accounts.ini", "[Accounts]\r\nmail1\r\nJ\xFCrgen\r\n");
    ktest::writeHostFile(program() / "Mail" / account / "Account.ini", accountIni);
    ktest::writeHostFile(env->host(sigFolder + sigFile), "-- J\xC3\xBCrgen");

    Strings ids, its;
    ListClientContents(ClientOpera6, ids, its);
    EXPECT_EQ(ids, (Strings{"mail1", account}));
    // Items 0 and 4 store the account list, the account's settings, its signatures.ini and the
    // signature file under its host name.
    EXPECT_FALSE(backup(ktest::rows({{account, true}}), items({0, 4}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::archiveNameSet(kArchive),
              (std::set<std::string>{"infobak.ini", "Accounts.ini", account + "\\Account.ini",
                                     account + "\\signatures.ini", account + "\\Signatures\\" + sigFile}));

    // Back where the account names it; the settings file keeps its bytes.
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{account, true}}), items({0, 4}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(env->host(sigFolder + sigFile)), "-- J\xC3\xBCrgen");
    // The settings file must come back byte for byte, with its single-byte text unchanged.
    EXPECT_EQ(ktest::readHostFile(program() / "Mail" / account / "Account.ini"), accountIni);

    // A signature folder outside this setup gives way to the account's folder, which its
    // settings file then names in its code page.
    const std::string outside = "[OUTGOING]\r\nName=J\xFCrgen\r\nSignatureFile=Z:\\nowhere\\f\xFCr\\Gr\xFC\xDF"
                                "e.txt\r\n";
    // A hand-built archive whose signatures.ini names a folder on another drive.
    ktest::makeRawZip(env->host(kArchive),
                      {{"infobak.ini", "[Backup]\r\nEmailClient=Opera\r\n"},
                       {account + "\\Account.ini", outside},
                       {account + "\\signatures.ini",
                        "[Directory]\r\nDir=Z:\\nowhere\\f\xC3\xBCr\\\r\n[Files]\r\nFile=" + sigFile + "\r\n"},
                       {account + "\\Signatures\\" + sigFile, "-- far"}});
    fs::remove_all(program());
    EXPECT_FALSE(restore(ktest::rows({{account, true}}), items({0, 4}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::readHostFile(program() / "Mail" / account / sigFile), "-- far");
    // SignatureFile is rewritten to point into the account's folder below Mail, still in
    // single-byte form.
    EXPECT_EQ(ktest::readHostFile(program() / "Mail" / account / "Account.ini"),
              "[OUTGOING]\r\nName=J\xFCrgen\r\nSignatureFile=C:\\Program Files\\Opera\\Mail\\J\xFCrgen\\Gr\xFC\xDF"
              "e.txt\r\n");
}

TEST_F(Opera6, MailFoldersWhoseNamesDifferOnlyInLetterCaseAreBothStored) {
    // Adds a lowercase sub beside Sub, so two folders differ only in letter case.
    ktest::writeHostFile(program() / "Mail" / "mail1" / "sub" / "sub.mbs", "lower sub mails");
    ktest::writeHostFile(program() / "Mail" / "mail1" / "sub" / "sub.idx", "lower sub index");
    // Both folders must be stored with their own case, and directory.ini must list each of them.
    ASSERT_FALSE(backup(accounts(true, false), items({1}))) << Engine().LastErrorText;
    const std::set<std::string> stored = ktest::archiveNameSet(kArchive);
    for (const char* name : {"mail1\\Sub\\Sub.mbs", "mail1\\sub\\sub.mbs", "mail1\\sub\\sub.idx"})
        EXPECT_EQ(stored.count(name), 1u) << name;
    std::multiset<std::string> listed;
    for (const auto& [key, value] :
         plat::IniFile::fromWindowsPath(env->workDir() + "\\mail1\\directory.ini").sectionValues("Directory"))
        listed.insert(value);
    EXPECT_EQ(listed, (std::multiset<std::string>{"mail1\\Sub", "mail1\\Sub\\Deeper", "mail1\\sub"}));
}

// The archive matches names without regard to case: of two accounts it cannot tell apart only
// the first is stored, and the job says so, so that a restore never gives one the other's mail.
TEST_F(Opera6, AccountsTheBackupCannotTellApartFailNamingThem) {
    // Adds a second account, Work, that differs from work only in letter case and has its own
    // inbox.
    ktest::writeFilesBelow(program(), {{"Mail/Accounts.ini", "[Accounts]\r\nwork\r\nWork\r\n"},
                                       {"Mail/Work/Inbox.MBS", "the other work's inbox"}});
    Strings listed, itemNames;
    ListClientContents(ClientOpera6, listed, itemNames);
    ASSERT_EQ(listed, (Strings{"work", "Work"}));
    // The job fails, and its text names both accounts together.
    EXPECT_TRUE(backup(ktest::rows({{"work", true}, {"Work", true}}), items({1})));
    EXPECT_NE(Engine().LastErrorText.find("work and Work"), std::string::npos) << Engine().LastErrorText;
    // Only the first account is recorded in infobak.ini's Identities.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), Strings{"work"});

    freshPrefixWith(archiveBytes());
    // Restoring work brings back only its own inbox files, and no Work folder appears.
    EXPECT_FALSE(restore(ktest::rows({{"work", true}}), items({1}))) << Engine().LastErrorText;
    EXPECT_EQ(ktest::filesBelow(program() / "Mail" / "work"),
              (Files{{"Inbox.MBS", "work inbox"}, {"Inbox.IDX", "work index"}}));
    EXPECT_FALSE(fs::exists(program() / "Mail" / "Work"));
}
