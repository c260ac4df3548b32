#include <gtest/gtest.h>

#include <optional>

#include "engine/BackupContents.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Netscape6.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using Names = std::set<std::string>;
using Strings = std::vector<std::string>;

namespace {

const char* const kArchive = "C:\\Backups\\mozilla.qvx";

const Files kDefault = {
    {"prefs.js", "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"},
    {"abook.mab", "// <!-- <mdb:mork:z v=\"1.4\"/> -->"},
    {"history.mab", "history book"},
    {"panacea.dat", std::string("pan\0acea", 8)},
    {"xul.mfl", "xul cache"},
    {"localstore.rdf", "<RDF/>"},
    {"panels.rdf", "<RDF panels/>"},
    {"cookies.txt", "not part of a backup"},
    {"Mail/accounts.ini", "[Accounts]\r\n"},
    {"Mail/Local Folders/Inbox", "From a\n"},
    {"Mail/Local Folders/Inbox.msf", "inbox index"},
    {"Mail/Local Folders/Sent", "From s\n"},
    {"Mail/Local Folders/Trash", "From t\n"},
    {"Mail/Local Folders/Unsent Messages", "From u\n"},
    {"Mail/Local Folders/Inbox.sbd/Work", "From w\n"},
    {"Mail/pop.example.org/Inbox", "From pop\n"},
};
const Files kWork = {
    {"prefs.js", "work prefs"},
    {"abook.mab", "work book"},
    {"Mail/Local Folders/Inbox", "From work\n"},
};

// A profile list: each folder text after the word "directory", one byte and before a zero byte,
// among other records.
std::string profileList(const Strings& dirs) {
    static constexpr char kHead[] = "\x76\x00\x01\x00Profiles\x00" "current\x00";
    std::string s(kHead, sizeof kHead - 1);
    for (const std::string& d : dirs) s += std::string("\x00name\x00\x05", 7) + "directory" + '\x08' + d + '\0' + "NCHistory";
    return s + std::string("\x00\x00", 2);
}

class Mozilla : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    void start() {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        a = env->appData();
        f1 = a + "\\Mozilla\\Profiles\\default\\p1.slt";
        f2 = a + "\\Mozilla\\Profiles\\work\\k2.slt";
        writeFiles(f1, kDefault);
        writeFiles(f2, kWork);
        setProfiles({f1, f2});
        env->prefix.makeDir("C:\\Backups");
    }
    void setProfiles(const Strings& dirs) {
        listText = profileList(dirs);
        ktest::writeHostFile(env->host(a + "\\Mozilla\\registry.dat"), listText);
    }
    void freshPrefixWith(const std::string& archiveBytes) {
        ASSERT_TRUE(ktest::restartEngine(env));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    void writeFiles(const std::string& folder, const Files& files) {
        ktest::writeFilesBelow(env->host(folder), files);
    }
    Strings list() {
        Strings ids, items;
        EXPECT_FALSE(ListClientContents(ClientMozilla, ids, items));
        EXPECT_EQ(items, ClientItems(ClientMozilla));
        return ids;
    }
    bool backup(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientMozilla);
        return ktest::runBackup(kArchive, ClientMozilla, ids, items);
    }
    bool restore(const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientMozilla);
        return ktest::runRestore(kArchive, ClientMozilla, ids, items);
    }
    bool restoreTo(const std::string& target, const TSelectedArray& ids) {
        const TSelectedArray items = ktest::allItemRows(ClientMozilla);
        return ktest::runRestoreTo(kArchive, target, ClientMozilla, ids, items);
    }
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    Files folderFiles(const std::string& winFolder) { return ktest::filesBelow(env->host(winFolder)); }

    std::optional<ktest::EngineOnPrefix> env;
    std::string a, f1, f2, listText;
};

// The stored names of a profile's mail ("default\p1.slt\Mail\...") and profile files.
Names entriesOf(const std::string& name, const std::string& rel, const Files& files) {
    Names out;
    for (const auto& [path, content] : files) {
        std::string p = path;
        for (char& c : p)
            if (c == '/') c = '\\';
        if (p.rfind("Mail\\", 0) == 0) out.insert(rel + "\\" + p);
        else if (p != "cookies.txt") out.insert(name + "\\" + p);
    }
    out.insert(name + "\\directory.ini");
    return out;
}

Files withoutCookies(Files f) {
    f.erase("cookies.txt");
    return f;
}

} // namespace

TEST(MozillaProfileList, ScanFindsTheTextAfterEachDirectoryWord) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        Strings dirs;
    };
    const Case cases[] = {
        {"directory\x01" "C:\\A\\p\0"s, {"C:\\A\\p"}},
        {"..directory\x01one\0..directory\x02two\0"s, {"one", "two"}},
        {"directory\x01" "at the end"s, {"at the end"}},           // no zero byte: up to the end
        {"directory\x01"s, {""}},
        {"directory"s, {""}},
        {"ddirectory\x01x\0"s, {}},        // the byte that breaks a match is not a new start
        {"dirdirectory\x01x\0"s, {}},
        {"d directory\x01x\0"s, {"x"}},
        {"Directory\x01x\0DIRECTORY\x01y\0"s, {}},   // exact lower-case letters only
        {"directory\x01\0directory\x01z\0"s, {"", "z"}},
        {"directorydirectory\x01x\0"s, {"irectory\x01x"}},   // the byte after the word is skipped
    };
    for (const Case& c : cases) EXPECT_EQ(mozilla::ScanProfileList(c.bytes), c.dirs) << c.bytes;
}

TEST(MozillaProfileList, DisplayNameIsTheFolderHoldingTheProfile) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Data\\Mozilla\\Profiles\\default\\p1", "default"},
        {"C:\\Data\\Mozilla\\Profiles\\default\\p1\\", "p1"},
        {"C:\\p1", ""},
        {"\\p1", ""},
        {"p1", ""},
        {"", ""},
    };
    for (const auto& [dir, name] : cases) EXPECT_EQ(mozilla::ProfileDisplayName(dir), name) << dir;
}

TEST_F(Mozilla, ListShowsEachProfileOfTheProfileListInFileOrder) {
    EXPECT_EQ(list(), (Strings{"default", "work"}));
    EXPECT_EQ(mozilla::MozillaProfileDirs(), (Strings{f1, f2}));

    // A profile text without a backslash still has its row.
    setProfiles({"nowhere", f2});
    EXPECT_EQ(list(), (Strings{"", "work"}));

    // Without the profile list: no identities, and the table of the earlier listing is gone.
    fs::remove(env->host(a + "\\Mozilla\\registry.dat"));
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(mozilla::MozillaProfileDirs().empty());
}

TEST_F(Mozilla, BackupHoldsEachTickedProfileOnceWithItsFolderList) {
    ASSERT_EQ(list(), (Strings{"default", "work"}));
    EXPECT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;

    Names expected = entriesOf("default", "default\\p1.slt", kDefault);
    const Names work = entriesOf("work", "work\\k2.slt", kWork);
    expected.insert(work.begin(), work.end());
    expected.insert({"accounts.ini", "registry.dat", "infobak.ini"});
    Names got;
    for (const auto& [name, count] : ktest::archiveEntries(kArchive)) {
        got.insert(name);
        EXPECT_EQ(count, 1) << name;   // a folder reported once per file is stored once
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Queue().GroupCount, 2);

    const plat::IniFile info = plat::IniFile::fromWindowsPath(WorkFile(InfoBakFile));
    EXPECT_EQ(info.readString("Backup", "EmailClient", ""), "Netscape");
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), (Strings{"default", "work"}));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{f1, f2}));

    ExtractControlFiles(kArchive, {"default\\directory.ini"});
    const Strings folders = ReadSectionLineValues(WorkFile(DirectoryFile), "Directory");
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], "default\\p1.slt\\Mail");   // the search reports Mail's own entries first
    EXPECT_EQ(Names(folders.begin(), folders.end()),
              (Names{"default\\p1.slt\\Mail", "default\\p1.slt\\Mail\\Local Folders",
                     "default\\p1.slt\\Mail\\Local Folders\\Inbox.sbd", "default\\p1.slt\\Mail\\pop.example.org"}));
    EXPECT_EQ(plat::IniFile::fromWindowsPath(WorkFile(DirectoryFile)).readString("Directory", "Dir1", ""), folders[0]);
}

TEST_F(Mozilla, OnlyTheTickedRowsAreStoredAndNumbered) {
    ASSERT_EQ(list().size(), 2u);
    EXPECT_FALSE(backup(ktest::rows({{"default", false}, {"work", true}}))) << Engine().LastErrorText;
    Names expected = entriesOf("work", "work\\k2.slt", kWork);
    expected.insert({"registry.dat", "infobak.ini"});
    EXPECT_EQ(ktest::archiveNameSet(kArchive), expected);
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory"), (Strings{f2}));
}

TEST_F(Mozilla, DirectRestoreIntoAFreshPrefixGivesBackTheProfiles) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;
    freshPrefixWith(archiveBytes());

    EXPECT_FALSE(restore(ktest::rows({{"default", true}, {"work", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(f1), withoutCookies(kDefault));
    EXPECT_EQ(folderFiles(f2), kWork);
    EXPECT_EQ(ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat")), listText);
}

TEST_F(Mozilla, DirectRestoreOfOneProfileStillBringsBackTheProfileList) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"default", false}, {"work", true}}))) << Engine().LastErrorText;
    EXPECT_FALSE(fs::exists(env->host(f1)));
    EXPECT_EQ(folderFiles(f2), kWork);
    EXPECT_EQ(ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat")), listText);
}

TEST_F(Mozilla, AProfileKeptElsewhereComesBackToItsOwnFolder) {
    const std::string custom = "C:\\Mail Profiles\\ann\\q9.slt";
    writeFiles(custom, kWork);
    setProfiles({custom});
    ASSERT_EQ(list(), (Strings{"ann"}));
    EXPECT_FALSE(backup(ktest::rows({{"ann", true}}))) << Engine().LastErrorText;
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("ann\\q9.slt\\Mail\\Local Folders\\Inbox"));

    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore(ktest::rows({{"ann", true}}))) << Engine().LastErrorText;
    EXPECT_EQ(folderFiles(custom), kWork);
}

TEST_F(Mozilla, RestoreToAFolderPutsTheProfilesBelowProfiles) {
    ASSERT_EQ(list().size(), 2u);
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restoreTo("C:\\Out\\", ktest::rows({{"default", true}, {"work", false}}))) << Engine().LastErrorText;
    Files expected;
    for (const auto& [name, content] : withoutCookies(kDefault)) expected["Profiles/default/p1.slt/" + name] = content;
    expected["registry.dat"] = listText;
    EXPECT_EQ(folderFiles("C:\\Out"), expected);
    EXPECT_FALSE(fs::exists(env->host(f1)));
    EXPECT_FALSE(fs::exists(env->host(a + "\\Mozilla\\registry.dat")));

    // No identity rows: nothing at all.
    fs::remove_all(env->host("C:\\Out"));
    EXPECT_FALSE(restoreTo("C:\\Out\\", {}));
    EXPECT_TRUE(folderFiles("C:\\Out").empty());
}

TEST_F(Mozilla, AProfileThatCannotBeStoredFailsTheBackupWithAText) {
    struct Case {
        const char* what;
        Strings dirs;
        TSelectedArray rows;
    };
    const std::string gone = a + "\\Mozilla\\Profiles\\gone\\g1.slt";
    const std::string twin = a + "\\Mozilla\\Profiles\\other\\default\\t1";   // also shown as "default"
    writeFiles(twin, kWork);
    const Case cases[] = {
        {"missing folder", {gone, f2}, ktest::rows({{"gone", true}, {"work", true}})},
        {"no backslash", {"p1", f2}, ktest::rows({{"", true}, {"work", true}})},
        {"row beyond the list", {f2}, ktest::rows({{"work", true}, {"extra", true}})},
        {"same name twice", {f2, f1, twin}, ktest::rows({{"work", true}, {"default", true}, {"default", true}})},
    };
    for (const Case& c : cases) {
        setProfiles(c.dirs);
        list();
        fs::remove(env->host(kArchive));   // a failed backup replaces no older one
        EXPECT_TRUE(backup(c.rows)) << c.what;
        EXPECT_NE(Engine().LastErrorText, "") << c.what;
        const Names got = ktest::archiveNameSet(kArchive);
        EXPECT_TRUE(got.count("work\\k2.slt\\Mail\\Local Folders\\Inbox")) << c.what;
        EXPECT_TRUE(got.count("registry.dat")) << c.what;
        EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Directory").size(), c.rows.size()) << c.what;
    }
    // The first of the two "default" profiles is the one stored.
    EXPECT_TRUE(ktest::archiveNameSet(kArchive).count("default\\p1.slt\\Mail\\Local Folders\\Inbox"));
    EXPECT_FALSE(ktest::archiveNameSet(kArchive).count("other\\default\\t1\\Mail\\Local Folders\\Inbox"));
}

TEST_F(Mozilla, BadNamesAndFoldersFromABackupWriteNothingOutside) {
    const std::string info = "[Backup]\r\nEmailClient=Netscape\r\n[Identities]\r\nItem1=..\r\nItem2=eve\r\nItem3=default\r\n"
                             "[Directory]\r\nDir1=" + f1 + "\r\nDir2=C:\\..\\Evil\\e1\r\nDir3=" + f1 + "\r\n";
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", info},
                    {"eve/prefs.js", "evil"},
                    {"eve/directory.ini", "[Directory]\r\nDir1=..\\..\\..\r\n"},
                    {"default/directory.ini", "[Directory]\r\nDir1=..\\..\\Evil\r\nDir2=default\\p1.slt\\Mail\r\n"},
                    {"default/prefs.js", "new prefs"},
                    {"default/p1.slt/Mail/Local Folders/Inbox", "new inbox"}});
    EXPECT_TRUE(restore(ktest::rows({{"..", true}, {"eve", true}, {"default", true}})));
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), "new prefs");
    EXPECT_EQ(folderFiles(f1).at("Mail/Local Folders/Inbox"), "new inbox");
    EXPECT_FALSE(fs::exists(env->host("C:\\Evil")));
    EXPECT_FALSE(fs::exists(env->host(a + "\\Mozilla\\Evil")));

    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"..", true}, {"eve", true}, {"default", true}})));
    const Files out = folderFiles("C:\\Out");
    EXPECT_EQ(out.at("Profiles/default/p1.slt/Mail/Local Folders/Inbox"), "new inbox");
    EXPECT_EQ(out.at("Profiles/default/p1.slt/prefs.js"), "new prefs");
    EXPECT_EQ(out.at("Profiles/eve/prefs.js"), "evil");   // an unusable folder: below the profile's name
    EXPECT_FALSE(fs::exists(env->host("C:\\prefs.js")));
}

TEST_F(Mozilla, AnotherClientsBackupOrAMissingFolderListFailsTheRestore) {
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape4\r\n[Directory]\r\nDir1=" + f1 + "\r\n"},
                                         {"default/prefs.js", "foreign"}, {"registry.dat", "foreign"}});
    EXPECT_TRUE(restore(ktest::rows({{"default", true}})));
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), kDefault.at("prefs.js"));
    EXPECT_EQ(ktest::readHostFile(env->host(a + "\\Mozilla\\registry.dat")), listText);
    EXPECT_TRUE(restoreTo("C:\\Out\\", ktest::rows({{"default", true}})));
    EXPECT_TRUE(folderFiles("C:\\Out").empty());

    // No folder list: the profile files still come back, and the job fails.
    ktest::makeZip(env->host(kArchive), {{"infobak.ini", "[Backup]\r\nEmailClient=Netscape\r\n[Directory]\r\nDir1=" + f1 + "\r\n"},
                                         {"default/prefs.js", "new prefs"},
                                         {"default/p1.slt/Mail/Local Folders/Inbox", "new inbox"}});
    EXPECT_TRUE(restore(ktest::rows({{"default", true}})));
    EXPECT_NE(Engine().LastErrorText, "");
    EXPECT_EQ(folderFiles(f1).at("prefs.js"), "new prefs");
    EXPECT_EQ(folderFiles(f1).at("Mail/Local Folders/Inbox"), kDefault.at("Mail/Local Folders/Inbox"));
}

TEST_F(Mozilla, AFailedBackupLeavesAnOlderBackupWhole) {
    list();
    ASSERT_FALSE(backup(ktest::rows({{"default", true}, {"work", true}})));
    const std::string older = archiveBytes();
    fs::remove_all(env->host(f2));
    list();
    EXPECT_TRUE(backup(ktest::rows({{"default", true}, {"work", true}})));
    EXPECT_NE(Engine().LastErrorText, "");
    EXPECT_EQ(archiveBytes(), older);
}
