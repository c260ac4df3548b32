/*
 * Tests the Outlook client of the backup engine on a Windows-style prefix, with an Outlook layout
 * built into it by the fixture. Each run goes through ktest helpers that back up, restore in place
 * or restore to a folder, using the one identity row and all item rows unticked. The checks
 * compare archive entry names, the ini files written in the work folder, registry snapshots of the
 * Office keys and of both profile key forms, and host files before and after a run. Some tests
 * write archives by hand with makeZip to feed foreign, damaged or out-of-place contents. Restore
 * tests first need a backup, or a hand-made archive, at kArchive; freshPrefixWith restarts the
 * engine and carries only the archive bytes over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/Catalogue.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "engine/clients/Outlook.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/support/file_client_test.h"
#include "tests/support/oe_engine.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/outlook_fixture.h"

using namespace engine;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// Every helper backs up to, and restores from, this one Windows path; env->host maps it onto the
// host file system for direct reads and zip tools.
const char* const kArchive = "C:\\Backups\\outlook.qvx";
// The profiles key in its NT form and in its 9x form, written without a leading backslash: tests
// add "\\" for registry calls and "[HKEY_CURRENT_USER\\" for .reg text.
const std::string kNT = ktest::outlookProfilesKey(true);
const std::string k9x = ktest::outlookProfilesKey(false);
// Log-on Run key, used by the hostile-archive cases to prove that no value named Evil lands under
// it in either root.
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Office setting keys that a direct restore must bring back unchanged; outlookRegistry adds both
// profile forms to these.
const Strings kOfficeKeys = {"Software\\Microsoft\\Office\\11.0\\Outlook", "Program\\Microsoft\\Office\\Outlook",
                             "Software\\Microsoft\\Office\\Outlook"};

// The single identity row; when it is unticked, the tests expect backup and restore to leave out
// all identity data.
TSelectedArray defaultUser(bool ticked) {
    return {{ticked, outlook::DefaultUser}};
}

// One row per Outlook item. The helpers always pass these unticked, yet a ticked identity still
// saves every item, as the layout test shows.
TSelectedArray itemRows(bool ticked) {
    TSelectedArray out;
    for (const std::string& name : ClientItems(ClientOutlook))
        out.push_back({ticked, name});
    return out;
}

// Entry names as ktest reports them, with backslash separators, as in the expected sets below.
std::set<std::string> archiveNames(const std::string& archive = kArchive) {
    return ktest::archiveNameSet(archive);
}

// The snapshot of one profiles key with its key names moved to the other form.
ktest::RegSnapshot asForm(const ktest::RegSnapshot& s, const std::string& from, const std::string& to) {
    // Snapshot keys start with "\\" and the from form, so substr drops both and keeps the rest.
    // For example, from "A" and key "\\A\\P|x" give substr(2) = "\\P|x", which becomes "\\" + to +
    // "\\P|x".
    ktest::RegSnapshot out;
    for (const auto& [key, value] : s)
        out["\\" + to + key.substr(from.size() + 1)] = value;
    return out;
}

// Values of keys named without their leading backslash.
std::string regString(const std::string& key, const std::string& name) {
    // Adds the leading backslash that the registry read expects, so callers can pass kNT-based
    // names as they stand.
    return ktest::regText(plat::RegRoot::CurrentUser, "\\" + key, name);
}

using ktest::hasValue;

using ktest::regFile;

// Builds a minimal infobak.ini with CRLF line ends: a client tag, the default identity, one item,
// and the old AppData and local AppData folders as Dir1 and Dir2, in the order a backup records
// them.
std::string infoBak(const std::string& tag, const std::string& dir1, const std::string& dir2) {
    return "[Backup]\r\nEmailClient=" + tag +
           "\r\n[Identities]\r\nItem1=Default user\r\n[Items]\r\n"
           "Item1=Accounts Settings\r\n[Directory]\r\nDir1=" +
           dir1 + "\r\nDir2=" + dir2 + "\r\n";
}

// Fixture that gives each test a running engine on a prefix with a built Outlook install and a
// C:\Backups folder for the archive.
class Outlook : public ::testing::Test {
protected:
    // Per-test setup. Looping tests call start() again so that each case begins from the built
    // layout.
    void SetUp() override { start(); }

    // Restarts the engine, derives the install paths from this prefix's AppData folders, writes
    // the Outlook layout and makes the archive folder. Without C:\Backups the archive at kArchive
    // could not be written.
    void start() {
        ASSERT_TRUE(ktest::restartEngine(env)) << "libsqx.so not built";
        install = ktest::defaultOutlookInstall(env->appData(), localAppData());
        ktest::buildOutlook(env->prefix, install);
        env->prefix.makeDir("C:\\Backups");
    }
    // A fresh prefix where Outlook is set up but holds no data, with the archive bytes at kArchive.
    void freshPrefixWith(const std::string& archiveBytes) {
        // Unlike start(), this builds no Outlook layout; the only registry data it adds is the
        // Office 10.0 Signatures folder name.
        ASSERT_TRUE(ktest::restartEngine(env));
        env->prefix.addUserReg(ktest::hiveSection("Software\\Microsoft\\Office\\10.0\\Common\\General",
                                                  {ktest::hiveString("Signatures", "Signatures")}));
        ktest::writeHostFile(env->host(kArchive), archiveBytes);
    }
    // Parent of AppData plus "Local". If AppData ends in "\\AppData\\Roaming", this yields
    // "\\AppData\\Local", the folder the out-of-place check below allows.
    std::string localAppData() const { return plat::extractFilePath(env->appData()) + "Local"; }
    // Like the other run helpers, returns true when the run reports failure, so the tests check
    // success with EXPECT_FALSE.
    bool backup(bool ticked = true) {
        return ktest::runBackup(kArchive, ClientOutlook, defaultUser(ticked), itemRows(false));
    }
    bool restore(bool ticked = true) {
        return ktest::runRestore(kArchive, ClientOutlook, defaultUser(ticked), itemRows(false));
    }
    bool restoreTo(const std::string& target, bool ticked = true) {
        return ktest::runRestoreTo(kArchive, target, ClientOutlook, defaultUser(ticked), itemRows(false));
    }
    // Used to carry an archive into a fresh prefix, to restore it between cases, or to compare it
    // after a failed backup.
    std::string archiveBytes() { return ktest::readHostFile(env->host(kArchive)); }
    // Several tests run more than once in one body; the flag and the text persist in the engine,
    // so they are reset before each checked run.
    void clearStatus() {
        Engine().OperationFailed = false;
        Engine().LastErrorText.clear();
    }
    // One snapshot of every key a restore may touch, compared before and after to prove a run
    // changed no registry.
    ktest::RegSnapshot outlookRegistry() {
        Strings keys = kOfficeKeys;
        keys.push_back(kNT);
        keys.push_back(k9x);
        return ktest::snapshotKeys(false, keys);
    }

    // Filled by ktest::restartEngine; install records the paths and file contents of the built
    // layout that restores are checked against.
    std::optional<ktest::EngineOnPrefix> env;
    ktest::OutlookInstall install;
};

}  // namespace

// SwitchProfileForm rewrites a list of .reg lines in place between the NT and 9x profile key
// forms.
TEST(OutlookProfileForm, SwitchesEveryLineBetweenTheForms) {
    struct Case {
        const char* what;
        Strings in, out;
    };
    // The cases show that matching ignores case, that NT output is written in lower case, that a
    // value line mentioning windows messaging is left alone, and that each line changes at most
    // once.
    const Case cases[] = {
        {"NT form to 9x form, any case",
         {"REGEDIT4",
          "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
          "Subsystem\\Profiles\\P]",
          "\"x\"=\"1\"",
          "[HKEY_CURRENT_USER\\Software\\Microsoft\\WINDOWS NT\\currentversion\\Windows Messaging "
          "Subsystem\\Profiles\\P\\a]"},
         {"REGEDIT4", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles\\P]",
          "\"x\"=\"1\"", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles\\P\\a]"}},
        {"9x form to NT form",
         {"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows Messaging Subsystem\\Profiles\\P]",
          "\"x\"=\"windows messaging\""},
         {"[HKEY_CURRENT_USER\\Software\\Microsoft\\windows nt\\currentversion\\Windows Messaging "
          "Subsystem\\Profiles\\P]",
          "\"x\"=\"windows messaging\""}},
        {"only the first occurrence of a line moves",
         {"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows NT\\CurrentVersion\\x]"},
         {"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\x]"}},
        {"nothing of either form", {"REGEDIT4", "", "\"a\"=\"b\""}, {"REGEDIT4", "", "\"a\"=\"b\""}},
    };
    // Copies each input first, because the switch works on the vector in place.
    for (const Case& c : cases) {
        Strings lines = c.in;
        outlook::SwitchProfileForm(lines);
        EXPECT_EQ(lines, c.out) << c.what;
    }
}

// ListClientContents returns false on success. It lists all six items and just the default user.
TEST_F(Outlook, ListShowsAllItemsAndTheDefaultUserAndItemsAreNotChosenOneByOne) {
    Strings ids, items;
    EXPECT_FALSE(ListClientContents(ClientOutlook, ids, items));
    EXPECT_EQ(items, (Strings{"Accounts Settings", "Mail Folders", "Personal Store", "Message Rules", "Address Book",
                              "Signatures"}));
    EXPECT_EQ(ids, Strings{"Default user"});
}

TEST_F(Outlook, BackupHoldsTheEntriesOfTheLayout) {
    EXPECT_FALSE(backup());
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    // Groups: the folders, the four exports, one per profile subkey, others.ini, signatures
    // (read before the next job starts new groups).
    Strings expectedGroups = {
        "", "Mail Folders", "Personal Store", "Personal Store", "Personal Store", "Personal Store"};
    // One Message Rules group per profile subkey of the install.
    for (size_t i = 0; i < install.stores.size(); ++i)
        expectedGroups.push_back("Message Rules");
    expectedGroups.push_back("Address Book");
    expectedGroups.push_back("Signatures");
    // GroupNames is compared from slot 0, the empty name, through GroupCount, so GroupCount + 1
    // names are taken.
    EXPECT_EQ(Strings(Queue().GroupNames.begin(), Queue().GroupNames.begin() + Queue().GroupCount + 1), expectedGroups);
    // Stores in the two AppData Outlook folders go under app and local. Stores elsewhere go under
    // Others\DirN, with others.ini naming each folder.
    const std::set<std::string> expected = {"app\\Outlook.NK2",
                                            "app\\extend.dat",
                                            "local\\Outlook.pst",
                                            "local\\Outlook.ost",
                                            "setting.reg",
                                            "setting2.reg",
                                            "accounts1.reg",
                                            "accounts2.reg",
                                            "Others\\Dir1\\archive.pst",
                                            "Others\\Dir1\\old.pst",
                                            "Others\\Dir1\\third.pst",
                                            "Others\\Dir2\\work.pst",
                                            "others.ini",
                                            "Signatures\\Work.htm",
                                            "Signatures\\Work.txt",
                                            "infobak.ini"};
    EXPECT_EQ(archiveNames(), expected);
    // Inside the zip the entry is named with a forward slash. The 5000-byte content checks that a
    // larger store is stored whole.
    EXPECT_EQ(ktest::runCapture("unzip -p '" + env->host(kArchive).string() + "' 'Others/Dir1/third.pst'"),
              std::string(5000, 't'));

    // Folders are numbered in the order met, each with its trailing backslash.
    const plat::IniFile others = plat::IniFile::fromWindowsPath(WorkFile(OthersFile));
    EXPECT_EQ(others.sectionValues("Directory"),
              (std::vector<std::pair<std::string, std::string>>{{"Dir1", "C:\\Mail\\A\\"}, {"Dir2", "C:\\Mail\\B\\"}}));
    // Every row is recorded, ticked or not, with this machine's AppData folders.
    const std::string info = WorkFile(InfoBakFile);
    EXPECT_EQ(ReadSectionLineValues(info, "Identities"), Strings{"Default user"});
    EXPECT_EQ(ReadSectionLineValues(info, "Items"), ClientItems(ClientOutlook));
    EXPECT_EQ(ReadSectionLineValues(info, "Directory"), (Strings{install.appData, install.localAppData}));
    // The archive records the Outlook client code, which restores check before importing anything.
    EXPECT_EQ(ReadBackupClientCode(kArchive), ClientOutlook);

    // The profile export is in .reg form with CRLF lines, and each profile subkey of the install,
    // here s3, gets its own section.
    const std::string setting = ktest::readHostFile(env->host(WorkFile("setting.reg")));
    EXPECT_NE(setting.find("[HKEY_CURRENT_USER\\" + kNT + "\\Outlook\\s3]\r\n"), std::string::npos) << setting;
}

// With the identity unticked only the signatures and infobak.ini are archived; the identity is
// still listed in infobak.ini.
TEST_F(Outlook, WithoutTheIdentityTheBackupHoldsOnlySignaturesAndInfo) {
    EXPECT_FALSE(backup(false));
    EXPECT_EQ(archiveNames(), (std::set<std::string>{"Signatures\\Work.htm", "Signatures\\Work.txt", "infobak.ini"}));
    EXPECT_EQ(ReadSectionLineValues(WorkFile(InfoBakFile), "Identities"), Strings{"Default user"});
}

TEST_F(Outlook, SignaturesComeFromTheFirstOfficeVersionThatHasThem) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;  // Office version, "Signatures"
        std::set<std::string> entries;
    };
    // Both candidate folders, Sig11 and Sig9, are written in every case, so the archived entry
    // shows which Office version's name was taken.
    const Case cases[] = {
        {"11.0 when there is no 10.0 key", {{"11.0", "Sig11"}}, {"Signatures\\a11.txt"}},
        {"9.0 when the 10.0 folder is missing", {{"10.0", "Missing"}, {"9.0", "Sig9"}}, {"Signatures\\a9.txt"}},
        // An empty name must not take the whole of AppData\Microsoft.
        {"none when every name is empty", {{"10.0", ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        {
            plat::Registry reg(plat::RegRoot::CurrentUser);
            // start() builds a 10.0 key; it is removed so that only the case's values decide which
            // name is used.
            reg.deleteKey("\\Software\\Microsoft\\Office\\10.0");
        }
        for (const auto& [version, name] : c.values)
            env->prefix.addUserReg(ktest::hiveSection("Software\\Microsoft\\Office\\" + version + "\\Common\\General",
                                                      {ktest::hiveString("Signatures", name)}));
        env->prefix.writeFile(install.appData + "\\Microsoft\\Sig11\\a11.txt", "11");
        env->prefix.writeFile(install.appData + "\\Microsoft\\Sig9\\a9.txt", "9");
        // Identity unticked, so the archive holds only signatures besides infobak.ini, which is
        // dropped before comparing.
        EXPECT_FALSE(backup(false)) << Engine().LastErrorText;
        std::set<std::string> names = archiveNames();
        names.erase("infobak.ini");
        EXPECT_EQ(names, c.entries);
    }
}

TEST_F(Outlook, DirectRestoreIntoAFreshPrefixGivesBackTheProfileInBothFormsAndTheFiles) {
    ASSERT_FALSE(backup());
    // Taken after the backup, so the fresh prefix must end with exactly these keys, rebuilt from
    // the archive.
    const ktest::RegSnapshot office = ktest::snapshotKeys(false, kOfficeKeys);
    const ktest::RegSnapshot nt = ktest::snapshotKeys(false, {kNT});
    ASSERT_FALSE(nt.empty());
    freshPrefixWith(archiveBytes());
    env->prefix.writeFile(install.outlookFolder() + "\\outlook.FAV", "favourites");
    // A profile the backup does not hold stays; the backed-up one replaces the one of its name.
    env->prefix.addUserReg(ktest::hiveSection(k9x + "\\Stale", {ktest::hiveString("x", "y")}) +
                           ktest::hiveSection(k9x + "\\Outlook\\old", {ktest::hiveString("x", "y")}));

    EXPECT_FALSE(restore());
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    EXPECT_EQ(ktest::snapshotKeys(false, kOfficeKeys), office);
    EXPECT_EQ(ktest::snapshotKeys(false, {kNT}), nt);
    // The 9x form must equal the NT form moved over, plus the Stale profile the backup lacks.
    // Outlook\old is not in the expectation, so the backed-up Outlook profile replaced the old one
    // whole.
    ktest::RegSnapshot nine = asForm(nt, kNT, k9x);
    // Snapshot entries are "\\key" for a key and "\\key|name" for a value; "<key>" is the text a
    // key entry carries.
    nine["\\" + k9x + "\\Stale"] = "<key>";
    nine["\\" + k9x + "\\Stale|x"] = ktest::snapshotKeys(false, {k9x})["\\" + k9x + "\\Stale|x"];
    EXPECT_EQ(ktest::snapshotKeys(false, {k9x}), nine);
    EXPECT_EQ(regString(k9x + "\\Stale", "x"), "y");
    for (const auto& [path, content] : install.files)
        EXPECT_EQ(ktest::readHostFile(env->host(path)), content) << path;
    // A direct restore removes the Outlook favourites file, even though the archive holds none.
    EXPECT_FALSE(plat::fileExists(install.outlookFolder() + "\\outlook.FAV"));
}

// Restore to a folder writes the archive's files below the target instead of the registry and the
// Outlook folders.
TEST_F(Outlook, RestoreToAFolderGivesTheFolderLayout) {
    ASSERT_FALSE(backup());
    const std::string t = "C:\\Restored\\";
    EXPECT_FALSE(restoreTo(t));
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    std::set<std::string> got;
    const auto files = ktest::hostFilesBelow(env->host(t));
    for (const auto& [name, content] : files)
        got.insert(name);
    // Host paths are relative to the target, with forward slashes. The set omits setting2.reg,
    // others.ini and infobak.ini, which the archive also holds.
    EXPECT_EQ(got, (std::set<std::string>{"setting.reg", "accounts1.reg", "accounts2.reg", "local/Outlook.pst",
                                          "local/Outlook.ost", "app/Outlook.NK2", "app/extend.dat",
                                          "Signatures/Work.htm", "Signatures/Work.txt", "Others/Dir1/archive.pst",
                                          "Others/Dir1/old.pst", "Others/Dir1/third.pst", "Others/Dir2/work.pst"}));
    EXPECT_EQ(files.at("Others/Dir2/work.pst"), "work mail");
}

TEST_F(Outlook, WithoutTheIdentityTheRestoresTouchOnlyTheFavouritesFile) {
    ASSERT_FALSE(backup());
    env->prefix.writeFile(install.outlookFolder() + "\\outlook.FAV", "favourites");
    // A store changed after the backup; an unticked restore must leave it alone.
    env->prefix.writeFile("C:\\Mail\\A\\archive.pst", "changed since");
    const ktest::RegSnapshot before = outlookRegistry();
    EXPECT_FALSE(restore(false));
    EXPECT_EQ(outlookRegistry(), before);
    EXPECT_EQ(ktest::readHostFile(env->host("C:\\Mail\\A\\archive.pst")), "changed since");
    // The favourites file is removed even with the identity unticked.
    EXPECT_FALSE(plat::fileExists(install.outlookFolder() + "\\outlook.FAV"));

    EXPECT_FALSE(restoreTo("C:\\Restored\\", false));
    EXPECT_TRUE(ktest::hostFilesBelow(env->host("C:\\Restored")).empty());
    // The folder restore writes nothing to the target, yet it still unpacks others.ini into the
    // work folder.
    EXPECT_TRUE(plat::fileExists(WorkFile(OthersFile)));
}

// Hand-made archive from a machine whose AppData lived elsewhere. Each store path in the profile
// names either the old local folder, the old roaming folder, another drive, or another folder
// under the old AppData.
TEST_F(Outlook, AProfileFromAnotherMachineIsMovedToThisMachinesFolders) {
    const std::string oldApp = "C:\\Documents and Settings\\Ann\\Application Data";
    const std::string oldLocal = "C:\\Documents and Settings\\Ann\\Local Settings\\Application Data";
    const std::string key = "[HKEY_CURRENT_USER\\" + k9x + "\\Ann";
    ktest::makeZip(
        env->host(kArchive),
        {{"infobak.ini", infoBak("Outlook", oldApp, oldLocal)},
         {"setting.reg", regFile({key + "]\r\n\"Default\"=\"yes\"",
                                  key + "\\s1]\r\n\"001e6700\"=\"" + oldLocal + "\\Microsoft\\Outlook\\Outlook.pst\"",
                                  key + "\\s2]\r\n\"001e6700\"=\"" + oldApp + "\\Microsoft\\Outlook\\Archive.pst\"",
                                  key + "\\s3]\r\n\"001e6700\"=\"E:\\Elsewhere\\x.pst\"",
                                  key + "\\s4]\r\n\"001e6700\"=\"" + oldApp + "\\Other\\Other.pst\""})},
         {"others.ini", "[Directory]\r\nDir1=" + oldApp + "\\Microsoft\\Outlook\\\r\nDir2=" + oldApp + "\\Other\\\r\n"},
         {"Others/Dir1/Archive.pst", "archive store"},
         {"Others/Dir2/Other.pst", "other store"},
         {"local/Outlook.pst", "local store"},
         {"app/Archive.pst", "archive store"}});
    // The install's own NT Outlook profile, which this archive does not hold; it must survive the
    // restore unchanged.
    const ktest::RegSnapshot otherProfile = ktest::snapshotKeys(false, {kNT + "\\Outlook"});
    ASSERT_FALSE(otherProfile.empty());
    EXPECT_FALSE(restore());
    EXPECT_FALSE(Engine().OperationFailed) << Engine().LastErrorText;
    EXPECT_EQ(ktest::snapshotKeys(false, {kNT + "\\Outlook"}), otherProfile);  // a profile the backup lacks stays
    // The restored profile is written in both key forms, with every old-folder store path
    // rewritten to this machine's folders.
    for (const std::string& form : {kNT, k9x}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(regString(form + "\\Ann", "Default"), "yes");
        EXPECT_EQ(regString(form + "\\Ann\\s1", "001e6700"), install.localOutlookFolder() + "\\Outlook.pst");
        EXPECT_EQ(regString(form + "\\Ann\\s2", "001e6700"), install.outlookFolder() + "\\Archive.pst");
        // A store on a drive this setup lacks is pointed into the local Outlook folder: a drive
        // added later must not make it a folder that opens the next restore.
        EXPECT_EQ(regString(form + "\\Ann\\s3", "001e6700"), install.localOutlookFolder() + "\\x.pst");
    }
    EXPECT_EQ(ktest::readHostFile(env->host(install.localOutlookFolder() + "\\Outlook.pst")), "local store");
    EXPECT_EQ(ktest::readHostFile(env->host(install.outlookFolder() + "\\Archive.pst")), "archive store");
    // A store elsewhere in the old AppData comes back where its profile entry now points.
    EXPECT_EQ(regString(kNT + "\\Ann\\s4", "001e6700"), install.outlookFolder() + "\\Other.pst");
    EXPECT_EQ(ktest::readHostFile(env->host(install.outlookFolder() + "\\Other.pst")), "other store");
    // Each file once: nothing of the old machine's tree is built in the prefix.
    EXPECT_FALSE(fs::exists(env->host("C:\\Documents and Settings")));
}

// The store fix-up after the import works on the profiles setting.reg holds, whatever the others
// are called: a profile that sorts before them keeps its paths. Every store value of a restored
// entry follows, in its ANSI and its Unicode form.
TEST_F(Outlook, TheStoreFixUpTouchesOnlyTheProfilesTheBackupHolds) {
    const std::string oldApp = "C:\\Documents and Settings\\Ann\\Application Data";
    const std::string oldLocal = "C:\\Documents and Settings\\Ann\\Local Settings\\Application Data";
    const std::string key = "[HKEY_CURRENT_USER\\" + kNT + "\\Outlook";
    // Builds the REG_BINARY text of the old path in UTF-16LE: each byte is followed by 00, and
    // 00,00 ends it. For example, 'C' gives "43,00,".
    std::string wide = "hex:";
    for (unsigned char c : oldLocal + "\\Microsoft\\Outlook\\Outlook.pst") {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x,00,", c);
        wide += buf;
    }
    wide += "00,00";
    // Starts from a prefix with no profiles; the empty archive written here is replaced by makeZip
    // just below.
    freshPrefixWith("");
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", infoBak("Outlook", oldApp, oldLocal)},
                    {"setting.reg",
                     regFile({key + "]",
                              key + "\\s1]\r\n\"001e6700\"=\"" + oldLocal +
                                  "\\Microsoft\\Outlook\\Outlook.pst\"\r\n\"001f6700\"=" + wide,
                              key + "\\s2]\r\n\"001e6610\"=\"" + oldLocal + "\\Microsoft\\Outlook\\Outlook.ost\""})},
                    {"others.ini", "[Directory]\r\n"},
                    {"local/Outlook.pst", "local store"}});
    // Profiles this prefix has that the backup lacks, one sorting before the restored one; the
    // first names a store in a folder of the same name as the backup's old one.
    env->prefix.addUserReg(
        ktest::hiveSection(kNT + "\\Aaa\\s1", {ktest::hiveString("001e6700", oldLocal + "\\a.pst")}) +
        ktest::hiveSection(kNT + "\\Other\\s1", {ktest::hiveString("001e6700", "C:\\Mail\\o.pst")}));
    // Snapshot of the two profiles the backup lacks. Aaa sorts before Outlook and names a store
    // under the same old local folder, so a fix-up that went by path alone would rewrite it.
    const ktest::RegSnapshot others = ktest::snapshotKeys(false, {kNT + "\\Aaa", kNT + "\\Other"});

    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    EXPECT_EQ(ktest::snapshotKeys(false, {kNT + "\\Aaa", kNT + "\\Other"}), others);
    const std::string pst = install.localOutlookFolder() + "\\Outlook.pst";
    for (const std::string& form : {kNT, k9x}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(regString(form + "\\Outlook\\s1", "001e6700"), pst);
        plat::Registry reg(plat::RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKeyReadOnly("\\" + form + "\\Outlook\\s1"));
        const std::vector<uint8_t> unicode = reg.readBinary("001f6700").value_or(std::vector<uint8_t>{});
        std::string text;
        // Takes the low byte of each UTF-16LE unit up to the first zero unit; this is enough
        // because the paths are ASCII.
        for (size_t i = 0; i + 1 < unicode.size() && unicode[i] != 0; i += 2)
            text += static_cast<char>(unicode[i]);
        EXPECT_EQ(text, pst);
        EXPECT_EQ(regString(form + "\\Outlook\\s2", "001e6610"), install.localOutlookFolder() + "\\Outlook.ost");
    }
    EXPECT_EQ(ktest::readHostFile(env->host(pst)), "local store");
}

TEST_F(Outlook, MissingDataFailsTheBackupWhichIsStillBuilt) {
    struct Case {
        const char* what;
        std::string removed;  // Windows path of a file or folder
        std::string text;     // part of LastErrorText
    };
    // Each case removes one store, one Outlook folder, or, when removed is empty, the whole NT
    // profiles key; the error text must name what was missing.
    const Case cases[] = {
        {"store file outside the local folder", "C:\\Mail\\B\\work.pst", "C:\\Mail\\B\\work.pst"},
        {"Outlook folder", install.outlookFolder(), install.outlookFolder()},
        {"local Outlook folder", install.localOutlookFolder(), install.localOutlookFolder()},
        {"every profile", "", "profile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        if (c.removed.empty()) {
            plat::Registry reg(plat::RegRoot::CurrentUser);
            ASSERT_TRUE(reg.deleteKey("\\" + kNT));
        } else {
            fs::remove_all(env->host(c.removed));
        }
        EXPECT_TRUE(backup());
        EXPECT_NE(Engine().LastErrorText.find(c.text), std::string::npos) << Engine().LastErrorText;
        // The archive is written even though the backup reports failure.
        EXPECT_TRUE(archiveNames().count("accounts1.reg"));
    }
}

TEST_F(Outlook, BadBackupFilesWriteNothingOutsideTheirPlace) {
    const std::string info = infoBak("Outlook", env->appData(), localAppData());
    struct Case {
        const char* what;
        ktest::FileList files;  // stored name, content
        bool restoreFails;      // the direct restore reports the bad input
        bool toFolderFails;     // so does the restore to a folder
    };
    // The flags give the expected outcome of each run; every case is also checked for files
    // written out of place and for Run values.
    const Case cases[] = {
        {"store folder climbing out",
         {{"infobak.ini", info},
          {"others.ini", "[Directory]\r\nDir1=C:\\Mail\\..\\..\\Evil\\\r\n"},
          {"Others/Dir1/x.pst", "x"}},
         false,
         false},  // the store goes to this machine's Outlook folder instead
        {"store folder without a drive",
         {{"infobak.ini", info}, {"others.ini", "[Directory]\r\nDir1=\\Evil\\\r\n"}, {"Others/Dir1/x.pst", "x"}},
         false,
         false},
        {"folder key climbing out",
         {{"infobak.ini", info}, {"others.ini", "[Directory]\r\n..=C:\\Mail\\C\\\r\n"}, {"Others/Dir1/x.pst", "x"}},
         false,
         true},
        {"old AppData folder climbing out",
         {{"infobak.ini", infoBak("Outlook", "C:\\a\\..\\..\\Evil", "..\\Evil")},
          {"setting.reg", regFile({"[HKEY_CURRENT_USER\\" + kNT + "\\P]\r\n\"a\"=\"b\""})},
          {"app/x.dat", "x"}},
         false,
         false},  // the old folders only name stores to relocate; nothing is written there
        {"profile file with the log-on key",
         {{"infobak.ini", info},
          {"setting.reg", regFile({"[HKEY_CURRENT_USER\\" + kNT + "\\P]\r\n\"a\"=\"b\"",
                                   "[HKEY_CURRENT_USER\\" + kRun + "]\r\n\"Evil\"=\"C:\\evil.exe\""})}},
         true,
         false},
        {"profile file climbing out of the profiles",
         {{"infobak.ini", info},
          {"setting.reg",
           regFile({"[HKEY_CURRENT_USER\\" + kNT + "\\..\\..\\..\\..\\..\\CurrentVersion\\Run]\r\n\"Evil\"=\"x\""})}},
         true,
         false},
        {"account file with the machine's log-on key",
         {{"infobak.ini", info},
          {"accounts1.reg", regFile({"[HKEY_LOCAL_MACHINE\\" + kRun + "]\r\n\"Evil\"=\"C:\\evil.exe\""})}},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        ktest::makeZip(env->host(kArchive), c.files);
        const auto driveBefore = ktest::hostFilesBelow(env->host("C:\\"));
        const ktest::RegSnapshot regBefore = outlookRegistry();
        clearStatus();
        EXPECT_EQ(restore(), c.restoreFails);
        // The error text must be set exactly when the run reports failure.
        EXPECT_EQ(Engine().LastErrorText.empty(), !c.restoreFails) << Engine().LastErrorText;
        // A profile file that reaches beyond the profiles is not imported and the profiles stay.
        if (std::string(c.what).find("profile file") != std::string::npos) {
            EXPECT_EQ(outlookRegistry(), regBefore);
        }
        clearStatus();
        EXPECT_EQ(restoreTo("C:\\Out\\"), c.toFolderFails);
        EXPECT_FALSE(hasValue(plat::RegRoot::CurrentUser, kRun, "Evil"));
        EXPECT_FALSE(hasValue(plat::RegRoot::LocalMachine, kRun, "Evil"));
        // Only the work folder, the Outlook folders and the chosen target may have changed.
        const std::string user = "users/" + plat::prefixUserName() + "/";
        for (const auto& [path, content] : ktest::hostFilesBelow(env->host("C:\\"))) {
            if (driveBefore.count(path) && driveBefore.at(path) == content)
                continue;
            // rfind(prefix, 0) == 0 is a starts-with test. Temp holds the work folder, Out/ is the
            // restore target, and the rest are the two Outlook folders.
            const bool allowed = path.rfind(user + "Temp/", 0) == 0 || path.rfind("Out/", 0) == 0 ||
                                 path.rfind(user + "AppData/Roaming/Microsoft/Outlook/", 0) == 0 ||
                                 path.rfind(user + "AppData/Local/Microsoft/Outlook/", 0) == 0;
            EXPECT_TRUE(allowed) << path;
        }
    }
}

TEST_F(Outlook, AnotherClientsBackupIsNotRestored) {
    // Archive tagged as another client: both restores must refuse it and change nothing.
    ktest::makeZip(env->host(kArchive),
                   {{"infobak.ini", infoBak("IncrediMail", env->appData(), localAppData())},
                    {"setting.reg", regFile({"[HKEY_CURRENT_USER\\" + kNT + "\\Other]\r\n\"a\"=\"b\""})},
                    {"app/Outlook.NK2", "other"}});
    env->prefix.writeFile(install.outlookFolder() + "\\outlook.FAV", "favourites");
    const ktest::RegSnapshot before = outlookRegistry();
    EXPECT_TRUE(restore());
    EXPECT_EQ(outlookRegistry(), before);
    EXPECT_TRUE(plat::fileExists(install.outlookFolder() + "\\outlook.FAV"));
    // Outlook.NK2 keeps the contents the built install gave it, not the "other" content from the
    // archive.
    EXPECT_EQ(ktest::readHostFile(env->host(install.outlookFolder() + "\\Outlook.NK2")),
              std::string("\x0d\xf0\xad\xba", 4));
    clearStatus();
    EXPECT_TRUE(restoreTo("C:\\Out\\"));
    EXPECT_TRUE(ktest::hostFilesBelow(env->host("C:\\Out")).empty());
}

TEST_F(Outlook, AStoppedRestoreKeepsTheProfilesAndNeverImportsAStaleFile) {
    ASSERT_FALSE(backup());
    // The backup left its own setting.reg in the work folder; change the registry since.
    env->prefix.addUserReg(
        ktest::hiveSection(kNT + "\\Outlook\\s1", {ktest::hiveString("001e6700", "C:\\Mail\\A\\new.pst")}));
    const ktest::RegSnapshot before = outlookRegistry();
    // Stops the run at the first UI pump after setting.reg has been queued (slot 0 is not
    // searched). The registry check then shows that the old setting.reg in the work folder was not
    // imported.
    env->ui->onPump = [](int) {
        const auto& files = Queue().QueueFiles;
        if (Queue().QueueCount > 0 && std::find(files.begin() + 1, files.end(), "setting.reg") != files.end())
            Engine().AbortRequested = 1;
    };
    restore();
    EXPECT_TRUE(Engine().OperationAborted);
    EXPECT_EQ(outlookRegistry(), before);
    // The value changed after the backup survives the aborted restore.
    EXPECT_EQ(regString(kNT + "\\Outlook\\s1", "001e6700"), "C:\\Mail\\A\\new.pst");
}

TEST_F(Outlook, AFailedBackupLeavesAnOlderBackupWhole) {
    ASSERT_FALSE(backup());
    const std::string older = archiveBytes();
    // Each removal makes the new backup fail; the failed run must leave the earlier archive
    // byte-for-byte intact.
    for (const std::string& removed : {std::string("C:\\Mail\\B\\work.pst"), install.localOutlookFolder()}) {
        fs::remove_all(env->host(removed));
        EXPECT_TRUE(backup()) << removed;
        EXPECT_NE(Engine().LastErrorText.find(removed), std::string::npos) << Engine().LastErrorText;
        EXPECT_EQ(archiveBytes(), older) << removed;
        clearStatus();
    }
}

TEST_F(Outlook, ARestoreWithADamagedRegistryFileChangesNothing) {
    ASSERT_FALSE(backup());
    const std::string good = archiveBytes();
    struct Case {
        const char* entry;
        const char* from;
        const char* to;
    };
    // Each case damages one .reg entry: a bad hex digit, a bad dword, a value before any key, or a
    // bare root key.
    const Case cases[] = {
        {"setting.reg", "\"00036601\"=", "\"bad\"=hex:0q\r\n\"00036601\"="},
        {"setting.reg", "\"00036601\"=", "\"bad\"=dword:1x\r\n\"00036601\"="},
        {"accounts1.reg", "REGEDIT4\r\n", "REGEDIT4\r\n\"before any key\"=\"x\"\r\n"},
        {"setting2.reg", "REGEDIT4\r\n", "REGEDIT4\r\n[HKEY_CURRENT_USER]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.to);
        // The good archive is written back before each case, because rewriteZipEntries edits the
        // archive in place.
        ktest::writeHostFile(env->host(kArchive), good);
        const std::string text = ktest::runCapture("unzip -p '" + env->host(kArchive).string() + "' '" + c.entry + "'");
        ktest::rewriteZipEntries(env->host(kArchive), {{c.entry, ktest::withChange(text, c.from, c.to)}});
        // Another profile and a changed store since the backup: all of it stays.
        env->prefix.addUserReg(
            ktest::hiveSection(kNT + "\\Other", {ktest::hiveString("x", "y")}) +
            ktest::hiveSection(kNT + "\\Outlook\\s1", {ktest::hiveString("001e6700", "C:\\Mail\\A\\new.pst")}));
        const ktest::RegSnapshot before = outlookRegistry();
        clearStatus();
        EXPECT_TRUE(restore());
        // The whole restore is refused with "nothing was restored"; none of the entries are partly
        // imported.
        EXPECT_NE(Engine().LastErrorText.find("nothing was restored"), std::string::npos) << Engine().LastErrorText;
        EXPECT_EQ(outlookRegistry(), before);
    }
}

TEST_F(Outlook, EveryStoreTheProfileNamesIsSavedAndComesBack) {
    // A path kept as binary text, a store below Local AppData outside its Outlook folder, one in a
    // folder whose name only begins with Local AppData's name, one in a subfolder of the local
    // Outlook folder.
    const std::string binaryPath = "C:\\Mail\\Bin\\bin.pst";
    // Builds REG_BINARY text of the path with its NUL terminator; a comma goes before every byte
    // but the first, once hex is longer than "hex:". For example, "C:" starts "hex:43,3a".
    std::string hex = "hex:";
    for (unsigned char c : binaryPath + std::string(1, '\0')) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", c);
        hex += std::string(hex.size() > 4 ? "," : "") + buf;
    }
    // s9 has no separator after localAppData, so its folder name only starts with Local AppData's
    // name, as in "...\\LocalMail\\prefix.pst".
    const std::map<std::string, std::string> stores = {
        {"s7", binaryPath},
        {"s8", install.localAppData + "\\Mail\\near.pst"},
        {"s9", install.localAppData + "Mail\\prefix.pst"},
        {"s10", install.localOutlookFolder() + "\\Deep\\deep.pst"},
    };
    for (const auto& [sub, path] : stores) {
        // s7 is stored as binary; the others as strings.
        const std::string value = sub == "s7" ? "\"001e6700\"=" + hex : ktest::hiveString("001e6700", path);
        env->prefix.addUserReg(ktest::hiveSection(kNT + "\\Outlook\\" + sub, {value}));
        env->prefix.writeFile(path, "store " + sub);
    }
    EXPECT_FALSE(backup()) << Engine().LastErrorText;
    std::set<std::string> contents;
    // Zip entries use forward slashes. All contents are gathered, so each store only has to be
    // somewhere in the archive, whatever its entry name.
    for (std::string name : archiveNames()) {
        std::replace(name.begin(), name.end(), '\\', '/');
        contents.insert(
            ktest::runCapture("unzip -p '" + env->host(kArchive).string() + "' '" + name + "' 2>/dev/null"));
    }
    for (const auto& [sub, path] : stores)
        EXPECT_TRUE(contents.count("store " + sub)) << path;

    // Into a fresh prefix: each entry of the profile names a file that holds its store.
    freshPrefixWith(archiveBytes());
    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    for (const auto& [sub, path] : stores) {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKeyReadOnly("\\" + kNT + "\\Outlook\\" + sub)) << sub;
        const plat::RegValue v = reg.readValue("001e6700").value_or(plat::RegValue{});
        // A binary value is read as raw bytes and a string as text; both are cut at the first NUL,
        // because the binary form carries its terminator.
        std::string now = v.type == plat::REG_BINARY ? std::string(v.data.begin(), v.data.end()) : v.text;
        now = now.substr(0, now.find('\0'));
        // The restored entry keeps its value type, and the path it now names holds that store.
        EXPECT_EQ(v.type, sub == "s7" ? plat::REG_BINARY : plat::REG_SZ) << sub;
        EXPECT_EQ(ktest::readHostFile(env->host(now)), "store " + sub) << sub << " " << now;
    }
}

// Outlook keeps several mail profiles side by side; each is saved with the stores it names and
// comes back under its own name, whichever sorts first.
TEST_F(Outlook, EveryProfileIsSavedWithItsStoresAndComesBack) {
    // Aaa sorts before the install's Outlook profile and Zed after it; DefaultProfile is set so it
    // is part of the saved NT key too.
    const std::map<std::string, std::string> extra = {{"Aaa", "C:\\Mail\\Z\\aaa.pst"}, {"Zed", "C:\\Mail\\Z\\zed.pst"}};
    for (const auto& [profile, path] : extra) {
        env->prefix.addUserReg(
            ktest::hiveSection(kNT + "\\" + profile + "\\s1", {ktest::hiveString("001e6700", path)}));
        env->prefix.writeFile(path, "store of " + profile);
    }
    env->prefix.addUserReg(ktest::hiveSection(kNT, {ktest::hiveString("DefaultProfile", "Outlook")}));
    const ktest::RegSnapshot profiles = ktest::snapshotKeys(false, {kNT});
    EXPECT_FALSE(backup()) << Engine().LastErrorText;

    // A profile of this prefix whose name differs only in case is the backup's and is replaced;
    // one the backup lacks stays.
    freshPrefixWith(archiveBytes());
    // ZED differs from the backup's Zed only in case, so the restore replaces it; Kept is not in
    // the backup and stays.
    env->prefix.addUserReg(ktest::hiveSection(kNT + "\\ZED\\old", {ktest::hiveString("001e6700", "C:\\Old\\z.pst")}));
    const std::string kept = ktest::hiveSection(kNT + "\\Kept\\s1", {ktest::hiveString("001e6700", "C:\\K\\k.pst")});
    env->prefix.addUserReg(kept);
    EXPECT_FALSE(restore()) << Engine().LastErrorText;
    EXPECT_EQ(regString(kNT + "\\Kept\\s1", "001e6700"), "C:\\K\\k.pst");
    {
        plat::Registry reg(plat::RegRoot::CurrentUser);
        // Kept is removed after its check, so the NT key can be compared with the snapshot taken
        // before the backup.
        ASSERT_TRUE(reg.deleteKey("\\" + kNT + "\\Kept"));
    }
    EXPECT_EQ(ktest::snapshotKeys(false, {kNT}), profiles);
    for (const auto& [profile, path] : extra) {
        // The extra profiles also come back in the 9x form, and each store file is put back at the
        // path its profile names.
        EXPECT_EQ(regString(k9x + "\\" + profile + "\\s1", "001e6700"), path) << profile;
        EXPECT_EQ(ktest::readHostFile(env->host(path)), "store of " + profile) << profile;
    }
    for (const auto& [path, content] : install.files)
        EXPECT_EQ(ktest::readHostFile(env->host(path)), content) << path;
}
