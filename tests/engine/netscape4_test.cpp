/*
 * Tests the Netscape 4 client's backup and restore through the engine. The Netscape4 fixture
 * builds a prefix with two users. Each user's registry key names a POP server whose popstatePath
 * lies inside that user's profile folder. The fixture also writes the profile files and a profile
 * registry in the Windows folder. Each test drives the engine through the run helpers, then checks
 * the archive's entry names, the control files in the work folder, the restored host files and
 * registry dumps. Restore tests back up first, then call freshPrefixWith so the restore runs on a
 * restarted engine holding just the archive. The run helpers return true when a job fails, so
 * success is asserted with EXPECT_FALSE.
 */
#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/MozillaRegistry.h"
#include "engine/clients/Netscape4.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Names = std::set<std::string>;

namespace {

// Every backup here writes this archive and every restore reads it. kUsersKey holds one subkey per
// Netscape user, and kUsers is the folder below which profileOf places a user's profile.
const char* const kArchive = "C:\\Backups\\ns4.qvx";
const char* const kUsersKey = "Software\\Netscape\\Netscape Navigator\\biff\\users";
const char* const kUsers = "C:\\Netscape\\Users";

// A profile folder's files, relative paths with '/'.
const Files kAnn = {
    {"abook.na2", "ann address book"},
    {"pab.NA2", "ann personal book"},
    {"prefs.js", "user_pref(\"mail.identity.useremail\", \"ann@example.org\");\n"},
    {"liprefs.js", "// ann lock prefs\n"},
    {"cookies.txt", "not part of a backup"},
    {"Mail/Inbox", "From ann inbox\n"},
    {"Mail/Inbox.snm", "inbox summary"},
    {"Mail/Sent", "From ann sent\n"},
    {"Mail/Inbox.sbd/Work", "From work\n"},
    {"Mail/Inbox.sbd/Work.snm", "work summary"},
    {"Mail/Inbox.sbd/Family", "From family\n"},
    {"Mail/Inbox.sbd/Work.sbd/Old", "From old work\n"},
    {"Mail/Other/note.txt", "a folder that is not a mail folder"},
};
// Bob's profile adds an address book named other than abook or pab, and a nested folder below
// Trash rather than Inbox. The expected archive names therefore cover a second ".na2" name and a
// second nested root.
const Files kBob = {
    {"bob.na2", "bob book"},
    {"prefs.js", "user_pref(\"mail.identity.useremail\", \"bob@example.org\");\n"},
    {"Mail/Inbox", "From bob\n"},
    {"Mail/Trash.sbd/Deleted", "From deleted\n"},
};

// Builds registry text for one user below kUsersKey. defaultServer names the POP server, whose
// popstatePath points into the profile, while a second server's popstatePath points elsewhere. The
// tests expect files only from the folder reached through the default server's path.
std::string userHive(const std::string& u, const std::string& popstate) {
    const std::string key = std::string(kUsersKey) + "\\" + u;
    return ktest::hiveSection(key,
                              {ktest::hiveString("defaultServer", "pop.example.org"), ktest::hiveDword("Flags", 3)}) +
           ktest::hiveSection(key + "\\servers\\pop.example.org",
                              {ktest::hiveString("popstatePath", popstate), ktest::hiveString("userName", u)}) +
           ktest::hiveSection(key + "\\servers\\smtp.example.org",
                              {ktest::hiveString("popstatePath", "C:\\Elsewhere\\x\\y")});
}

std::string profileOf(const std::string& u) {
    return std::string(kUsers) + "\\" + u;
}

class Netscape4 : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Ann and Bob with their profiles, and nsreg.dat in the Windows folder.
    void start() {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        // Ann's popstatePath spells the folder "mail" and Bob's "Mail", and both must still lead
        // the backup to their profiles.
        env->prefix.addUserReg(userHive("ann", profileOf("ann") + "\\mail\\popstate.dat") +
                               userHive("bob", profileOf("bob") + "\\Mail\\popstate.dat"));
        writeFiles(profileOf("ann"), kAnn);
        writeFiles(profileOf("bob"), kBob);
        // An ".sbd" folder with no files in it, so the folder lists a backup writes can be checked
        // to leave it out.
        env->prefix.makeDir(profileOf("ann") + "\\Mail\\Empty.sbd");
        // A backup stores a copy of this file with each user (ann\nsreg.dat, bob\nsreg.dat), and a
        // direct restore must bring it back byte for byte.
        ktest::writeHostFile(env->host("C:\\windows\\nsreg.dat"), kNsReg);
        env->prefix.makeDir("C:\\Backups");
    }
    // Restarts the engine and writes the captured archive bytes into it. Tests such as
    // AnUntickedUserIsNotRestored can then show that a profile, key or file is absent after the
    // restore.
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    void writeFiles(const std::string& folder, const Files& files) { ktest::writeFilesBelow(env->host(folder), files); }
    // Items default to every item row ticked.
    bool backup(const TSelectedArray& ids, const TSelectedArray& items = ktest::allItemRows(ClientNetscape4)) {
        return ktest::runBackup(kArchive, ClientNetscape4, ids, items);
    }
    bool restore(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientNetscape4);
        return ktest::runRestore(kArchive, ClientNetscape4, ids, items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientNetscape4);
        return ktest::runRestoreTo(kArchive, target, ClientNetscape4, ids, items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    Files folderFiles(const std::string& winFolder) { return ktest::filesBelow(env->host(winFolder)); }
    // A backup leaves its control files in the engine's work folder, and ExtractControlFiles puts
    // them there too.
    plat::IniFile workIni(const std::string& name) { return plat::IniFile::fromWindowsPath(WorkFile(name)); }

    // Netscape's own registry naming each user's profile folder.
    static std::string nsReg() {
        // A root key "/" holds a Users key with one key per user, each carrying a ProfileLocation
        // text that names the user's folder. WriteProfileRegistry turns this tree into the file's
        // bytes.
        mozilla::RegNode root{"/", 1, {}, {}, {}};
        mozilla::RegNode users{"Users", 1, {}, {}, {}};
        for (const char* u : {"ann", "bob"}) {
            mozilla::RegNode k{u, 1, {}, {}, {}};
            k.setText("ProfileLocation", profileOf(u));
            users.keys.push_back(std::move(k));
        }
        root.keys.push_back(std::move(users));
        return mozilla::WriteProfileRegistry(root);
    }
    // Built once per fixture from nsReg, and compared byte for byte with the Windows-folder file
    // after a restore.
    const std::string kNsReg = nsReg();
    // Optional, so restartEngine can replace the engine in place and a test can reset it and
    // construct an empty one.
    std::optional<ktest::EngineOnPrefix> env;
};

// Ann's archive names: address books go below Address, files directly in Mail go below Mailbox,
// and files in Mail's subfolders keep their Mail path. cookies.txt is absent, and her folder also
// gets nsreg.dat, identity.reg and the two folder lists.
Names annEntries() {
    return {"ann\\Address\\abook.na2",
            "ann\\Address\\pab.NA2",
            "ann\\nsreg.dat",
            "ann\\prefs.js",
            "ann\\liprefs.js",
            "ann\\Mailbox\\Inbox",
            "ann\\Mailbox\\Inbox.snm",
            "ann\\Mailbox\\Sent",
            "ann\\Mail\\Inbox.sbd\\Work",
            "ann\\Mail\\Inbox.sbd\\Work.snm",
            "ann\\Mail\\Inbox.sbd\\Family",
            "ann\\Mail\\Inbox.sbd\\Work.sbd\\Old",
            "ann\\Mail\\Other\\note.txt",
            "ann\\directorydat.ini",
            "ann\\identity.reg",
            "ann\\directory.ini"};
}

// The files a direct restore brings back: the profile without the file that is not part of a
// backup; every subfolder of Mail comes back, whether its name ends in ".sbd" or not.
Files restoredAnn() {
    Files f = kAnn;
    f.erase("cookies.txt");
    return f;
}

}  // namespace

TEST(Netscape4Paths, ProfileAndUsersFolderFromThePopstatePath) {
    struct Case {
        const char* popstate;
        const char* profile;
        const char* users;
    };
    const Case cases[] = {
        {"C:\\Netscape\\Users\\user1\\mail\\popstate.dat", "C:\\Netscape\\Users\\user1\\", "C:\\Netscape\\Users\\"},
        {"C:\\user1\\mail\\popstate.dat", "C:\\user1\\", "C:\\"},
        {"C:\\mail\\popstate.dat", "", ""},  // no folder above the profile
        {"popstate.dat", "", ""},
        {"\\", "", ""},
        {"", "", ""},
        {"Users\\user1\\mail\\popstate.dat", "", ""},  // not on a drive
        {"C:\\Users\\..\\mail\\popstate.dat", "", ""},
    };
    for (const Case& c : cases) {
        const netscape4::ProfilePaths p = netscape4::ProfilePathsOf(c.popstate);
        EXPECT_EQ(p.profile, c.profile) << c.popstate;
        EXPECT_EQ(p.users, c.users) << c.popstate;
    }
    // A folder counts as nested mail when its last component ends in ".sbd", in any case, with or
    // without a trailing backslash. "sbd" alone and ".sbdx" do not count.
    for (const char* yes : {"C:\\P\\Mail\\Inbox.sbd\\", "C:\\P\\Mail\\Inbox.SBD", "x.sbd"})
        EXPECT_TRUE(netscape4::IsNestedMailFolder(yes)) << yes;
    for (const char* no : {"C:\\P\\Mail\\", "C:\\P\\Mail\\sbd\\", "C:\\P\\Mail\\a.sbdx\\"})
        EXPECT_FALSE(netscape4::IsNestedMailFolder(no)) << no;
}

// Listing returns false on success and replaces the identities passed in with the users found
// below kUsersKey; the stale name is dropped.
TEST_F(Netscape4, ListReplacesTheIdentitiesWithTheUsers) {
    std::vector<std::string> ids = {"stale"}, items;
    EXPECT_FALSE(ListClientContents(ClientNetscape4, ids, items));
    EXPECT_EQ(items, ClientItems(ClientNetscape4));
    EXPECT_EQ(ids, (std::vector<std::string>{"ann", "bob"}));

    // A newly constructed engine without start's registry text still clears the stale identity and
    // returns no users, while the item list stays the client's own.
    env.reset();
    env.emplace();
    ids = {"stale"};
    items.clear();
    ListClientContents(ClientNetscape4, ids, items);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(items, ClientItems(ClientNetscape4));
}

TEST_F(Netscape4, BackupHoldsEachTickedUserWithItsOwnFolderLists) {
    EXPECT_FALSE(backup(ktest::rows({{"ann", true}, {"bob", true}}))) << Engine().LastErrorText;
    // Maps each stored name to the number of times it occurs in the archive.
    const std::map<std::string, int> entries = ktest::archiveEntries(kArchive);
    Names expected = annEntries();
    expected.insert({"bob\\Address\\bob.na2", "bob\\nsreg.dat", "bob\\prefs.js", "bob\\Mailbox\\Inbox",
                     "bob\\Mail\\Trash.sbd\\Deleted", "bob\\directorydat.ini", "bob\\identity.reg",
                     "bob\\directory.ini", "infobak.ini"});
    Names got;
    for (const auto& [name, count] : entries) {
        got.insert(name);
        EXPECT_EQ(count, 1) << name;  // a folder reported once per file is still stored once
    }
    EXPECT_EQ(got, expected);

    // One group per user.
    EXPECT_EQ(Queue().GroupCount, 2);

    // Ann's control files, as stored.
    EXPECT_TRUE(ExtractControlFiles(kArchive, {"ann\\directory.ini", "ann\\directorydat.ini"}).ok());
    const plat::IniFile dir = workIni(DirectoryFile);
    // Dir and Dir2 are the two folders ProfilePathsOf derives from Ann's popstatePath: her
    // profile, and the folder above it.
    EXPECT_EQ(dir.readString("Directory", "Dir", ""), "C:\\Netscape\\Users\\ann\\");
    EXPECT_EQ(dir.readString("Directory", "Dir2", ""), "C:\\Netscape\\Users\\");
    // Each nested mail folder once; "Other" and the empty folder are not listed.
    const std::vector<std::string> dat = ReadSectionLineValues(WorkFile(DirectoryDatFile), "Directory");
    // Names are relative to the profile folder. Inbox.sbd holds three files yet is listed once,
    // and Work.sbd below it is listed on its own line.
    EXPECT_EQ(Names(dat.begin(), dat.end()), (Names{"Mail\\Inbox.sbd", "Mail\\Inbox.sbd\\Work.sbd"}));
    EXPECT_EQ(dat.size(), 2u);

    const plat::IniFile info = workIni(InfoBakFile);
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Netscape4");
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), (std::vector<std::string>{"ann", "bob"}));
    // The folder lists live in each user's directory files, so infobak.ini carries no Directory
    // section for this client.
    EXPECT_FALSE(info.sectionExists("Directory"));
}

TEST_F(Netscape4, ItemTicksOnlyChangeTheItemListAndUntickedUsersAreLeftOut) {
    // Ann is unticked and Bob ticked, and only item rows 1 and 3 are ticked.
    EXPECT_FALSE(backup(ktest::rows({{"ann", false}, {"bob", true}}), ktest::itemRows(ClientNetscape4, {1, 3})));
    const Names got = ktest::archiveNameSet(kArchive);
    EXPECT_TRUE(got.count("bob\\Mailbox\\Inbox"));
    EXPECT_TRUE(got.count("bob\\Address\\bob.na2"));  // an unticked item is still stored
    for (const std::string& name : got)
        EXPECT_NE(name.rfind("ann\\", 0), 0u) << name;
    // The Items section records only the names of the ticked item rows, in row order.
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Items"),
              (std::vector<std::string>{"Mail Folders", "Address Book"}));
}

TEST_F(Netscape4, DirectRestoreIntoAFreshPrefixGivesBackFilesAndSettings) {
    ASSERT_FALSE(backup(ktest::rows({{"ann", true}, {"bob", true}}))) << Engine().LastErrorText;
    // The registry dump is taken before the prefix is replaced, so the restore must recreate every
    // value below kUsersKey as it was.
    const ktest::RegDump settings = ktest::regDump(plat::RegRoot::CurrentUser, std::string("\\") + kUsersKey);
    freshPrefixWith(archiveBytes());

    EXPECT_FALSE(restore(ktest::rows({{"ann", true}, {"bob", true}}))) << Engine().LastErrorText;
    // Ann's profile comes back with her Mailbox files in Mail and her address books at the profile
    // root; cookies.txt stays out.
    EXPECT_EQ(folderFiles(profileOf("ann")), restoredAnn());
    EXPECT_EQ(folderFiles(profileOf("bob")), kBob);
    EXPECT_EQ(ktest::readHostFile(env->host("C:\\windows\\nsreg.dat")), kNsReg);
    EXPECT_EQ(ktest::regDump(plat::RegRoot::CurrentUser, std::string("\\") + kUsersKey), settings);
}

TEST_F(Netscape4, AProfileFolderNotNamedLikeItsUserGetsBackItsNestedMailFolders) {
    // John's profile folder is named jsmith, so a restore has to take the folder from the backup
    // rather than build it from the user's name.
    const std::string profile = std::string(kUsers) + "\\jsmith";
    env->prefix.addUserReg(userHive("john", profile + "\\Mail\\popstate.dat"));
    writeFiles(profile, kAnn);
    ASSERT_FALSE(backup(ktest::rows({{"john", true}}))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());

    EXPECT_FALSE(restore(ktest::rows({{"john", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(profile), restoredAnn());
    // Nothing lands in a folder named after the user, where the client never looks.
    EXPECT_FALSE(fs::exists(env->host(profileOf("john"))));
}

TEST_F(Netscape4, AnUntickedUserIsNotRestored) {
    ASSERT_FALSE(backup(ktest::rows({{"ann", true}, {"bob", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"ann", false}, {"bob", true}}))) << Engine().LastErrorText;
    // Ann's profile folder is never created, and her registry key is not recreated below, while
    // Bob's keys come back.
    EXPECT_FALSE(fs::exists(env->host(profileOf("ann"))));
    EXPECT_EQ(folderFiles(profileOf("bob")), kBob);
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser, std::string("\\") + kUsersKey + "\\ann", "defaultServer"),
              "<no key>");
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser, std::string("\\") + kUsersKey + "\\bob", "defaultServer"),
              "pop.example.org");
}

// Only Ann is backed up. A restore to a folder writes below C:\Out and must touch neither the
// Windows folder nor the registry.
TEST_F(Netscape4, RestoreToAFolderKeepsTheMailFolderLayout) {
    ASSERT_FALSE(backup(ktest::rows({{"ann", true}, {"bob", false}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::rows({{"ann", true}}))) << Engine().LastErrorText;
    Files got = folderFiles("C:\\Out");
    // identity.reg and directory.ini are written to the target as well and are checked apart;
    // identity.reg still holds Ann's key.
    ASSERT_TRUE(got.count("ann/identity.reg"));
    EXPECT_NE(got["ann/identity.reg"].find("biff\\users\\ann]"), std::string::npos);
    got.erase("ann/identity.reg");
    ASSERT_TRUE(got.count("ann/directory.ini"));
    got.erase("ann/directory.ini");

    Files expected;
    for (const auto& [name, content] : kAnn) {
        if (name == "cookies.txt")
            continue;
        // Worked example: "pab.NA2" ends in ".NA2", which matches ".na2" ignoring case, so it is
        // expected at "ann/Address/pab.NA2". "Mail/Inbox" is expected at "ann/Mail/Inbox", so
        // Mailbox files go back into Mail here too.
        const bool book = name.size() > 4 && plat::equalsNoCase(name.substr(name.size() - 4), ".na2");
        expected["ann/" + (book ? "Address/" + name : name)] = content;
    }
    // Comparing the whole map also shows that neither directorydat.ini nor nsreg.dat is written to
    // the target.
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(fs::exists(env->host("C:\\windows\\nsreg.dat")));
    EXPECT_EQ(ktest::regText(plat::RegRoot::CurrentUser, std::string("\\") + kUsersKey + "\\ann", "defaultServer"),
              "<no key>");
}

TEST_F(Netscape4, AUserWithoutAUsableProfileFailsTheBackupWithAText) {
    struct Case {
        const char* what;
        std::string hive;
    };
    // Each case gives carl a hive that leads to no usable profile. The cases are: no server key, a
    // server without a popstatePath, a popstatePath with no folder two levels up, and a
    // well-formed path whose folder was never created.
    const std::string key = std::string(kUsersKey) + "\\carl";
    const Case cases[] = {
        {"no server", ktest::hiveSection(key, {ktest::hiveString("defaultServer", "x")})},
        {"no popstatePath", ktest::hiveSection(key + "\\servers\\a", {ktest::hiveString("userName", "carl")})},
        {"short popstatePath",
         ktest::hiveSection(key + "\\servers\\a", {ktest::hiveString("popstatePath", "C:\\p.dat")})},
        {"missing profile", userHive("carl", "C:\\Netscape\\Users\\carl\\mail\\popstate.dat")},
    };
    for (const Case& c : cases) {
        // start rebuilds the whole prefix, so each case adds its hive to Ann's and Bob's alone.
        start();
        env->prefix.addUserReg(c.hive);
        EXPECT_TRUE(backup(ktest::rows({{"carl", true}, {"bob", true}}))) << c.what;
        EXPECT_NE(Engine().LastErrorText, "") << c.what;
        const Names got = ktest::archiveNameSet(kArchive);
        EXPECT_TRUE(got.count("bob\\Mailbox\\Inbox")) << c.what;
        for (const std::string& name : got)
            EXPECT_NE(name.rfind("carl\\", 0), 0u) << c.what << " " << name;
        EXPECT_FALSE(fs::exists(env->host("C:\\Address"))) << c.what;
    }
}

TEST_F(Netscape4, BadNamesFoldersAndForeignKeysFromABackupWriteNothingOutside) {
    // One section rewrites Ann's defaultServer, and the other names Bob's key although the file
    // sits in Ann's folder.
    const std::string foreignReg =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Netscape\\Netscape Navigator\\biff\\users\\ann]\r\n"
        "\"defaultServer\"=\"changed\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Netscape\\Netscape "
        "Navigator\\biff\\users\\bob]\r\n\"defaultServer\"=\"evil\"\r\n";
    // Ann's real profile and users folder, so her listed files can still be restored.
    const std::string goodDir = "[Directory]\r\nDir=C:\\Netscape\\Users\\ann\\\r\nDir2=C:\\Netscape\\Users\\\r\n";
    // Besides sound entries for Ann, the archive holds a folder list with a ".." line and a user
    // "eve" whose directory.ini climbs above the drive. The restore is run with identity rows ".."
    // and "C:" and must fail while writing nothing outside Ann's profile.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape4\r\n"},
                    {"ann/identity.reg", foreignReg},
                    {"ann/directory.ini", goodDir},
                    {"ann/directorydat.ini", "[Directory]\r\nDir1=..\\..\\..\r\nDir2=Mail\\Inbox.sbd\r\n"},
                    {"ann/Mail/Inbox.sbd/Work", "new work"},
                    {"ann/Mailbox/Inbox", "new inbox"},
                    {"eve/directory.ini", "[Directory]\r\nDir=C:\\..\\Evil\\\r\nDir2=C:\\\r\n"},
                    {"eve/prefs.js", "evil"}});
    const ktest::RegDump before = ktest::regDump(plat::RegRoot::CurrentUser, "\\Software");
    EXPECT_TRUE(restore(ktest::rows({{"..", true}, {"C:", true}, {"eve", true}, {"ann", true}})));
    EXPECT_EQ(ktest::regDump(plat::RegRoot::CurrentUser, "\\Software"), before);  // no key of the file imported
    const Files ann = folderFiles(profileOf("ann"));
    // Only the sound entries land: Work is listed in Dir2, and the Mailbox inbox returns to Mail.
    EXPECT_EQ(ann.at("Mail/Inbox.sbd/Work"), "new work");
    EXPECT_EQ(ann.at("Mail/Inbox"), "new inbox");
    EXPECT_FALSE(fs::exists(env->host("C:\\Evil")));
    EXPECT_FALSE(fs::exists(env->host("C:\\prefs.js")));

    // A folder restore with a ".." row writes Ann's files below C:\Out and puts no identity.reg at
    // the drive root.
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"..", true}, {"ann", true}})));
    EXPECT_EQ(folderFiles("C:\\Out")["ann/Mail/Inbox"], "new inbox");
    EXPECT_FALSE(fs::exists(env->host("C:\\identity.reg")));
}

TEST_F(Netscape4, MissingControlFilesAndAnotherClientsBackupFailTheRestore) {
    // No directory.ini for the user: nothing of it is restored (one left in the work folder by an
    // earlier run is not read).
    ktest::writeHostFile(env->host(env->workDir() + "\\ann\\directory.ini"),
                         "[Directory]\r\nDir=" + profileOf("ann") + "\\\r\n");
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape4\r\n"}, {"ann/Mailbox/Inbox", "orphan"}});
    // Without directory.ini the restore fails, and Ann's inbox keeps the content start wrote.
    EXPECT_TRUE(restore(ktest::rows({{"ann", true}})));
    EXPECT_EQ(folderFiles(profileOf("ann")).at("Mail/Inbox"), kAnn.at("Mail/Inbox"));

    // EmailClient names the other client, so the restore is refused even though the archive holds
    // a sound directory.ini.
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape\r\n"},
                                         {"ann/directory.ini", "[Directory]\r\nDir=C:\\Netscape\\Users\\ann\\\r\n"
                                                               "Dir2=C:\\Netscape\\Users\\\r\n"},
                                         {"ann/Mailbox/Inbox", "foreign"}});
    EXPECT_TRUE(restore(ktest::rows({{"ann", true}})));
    EXPECT_EQ(folderFiles(profileOf("ann")).at("Mail/Inbox"), kAnn.at("Mail/Inbox"));
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"ann", true}})));
    // The folder restore fails too and writes nothing at all.
    EXPECT_TRUE(folderFiles("C:\\Out").empty());
}

TEST_F(Netscape4, AFailedBackupLeavesAnOlderBackupWhole) {
    ASSERT_FALSE(backup(ktest::rows({{"ann", true}, {"bob", true}})));
    // Bytes of the successful backup, kept for comparison after the failing one.
    const std::string older = archiveBytes();
    // A user without a mail server joins.
    env->prefix.addUserReg(
        ktest::hiveSection(std::string(kUsersKey) + "\\carl", {ktest::hiveString("defaultServer", "x")}));
    // carl has no server key, so this backup fails and must leave the archive untouched.
    EXPECT_TRUE(backup(ktest::rows({{"ann", true}, {"bob", true}, {"carl", true}})));
    EXPECT_NE(Engine().LastErrorText, "");
    EXPECT_EQ(archiveBytes(), older);
}

TEST_F(Netscape4, AStopHoldsForTheRestOfTheRestore) {
    // A backup without nsreg.dat: the last step finds nothing to extract.
    fs::remove(env->host("C:\\windows\\nsreg.dat"));
    ASSERT_FALSE(backup(ktest::rows({{"ann", true}, {"bob", true}}))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());
    ktest::stopWhenExtracting(*env->ui, "ann\\Mailbox\\");
    restore(ktest::rows({{"ann", true}}));
    // A stop is reported as aborted rather than failed, and the steps after it do not run.
    EXPECT_TRUE(Engine().OperationAborted);
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    EXPECT_FALSE(fs::exists(env->host(profileOf("ann") + "\\prefs.js")));  // a later step
}
