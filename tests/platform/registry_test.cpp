// The registry accessor over a prefix's hives: where each root and key lives, the merged
// classes root, typed access, relative paths, and writes refused while Wine runs.
#include "platform/hive.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/wineserver_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using plat::Registry;
using plat::RegRoot;

namespace {

// Returns the file's inode number, or 0 when stat fails, so a file missing both times also
// compares equal. Tests read it before and after a step and take an unchanged number as a sign
// that the step did not replace the hive file.
ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each test gets a fresh FixturePrefix. user() and system() name Wine's two hives in it, and own()
// names the program's hive, which the first test requires to sit in the same folder.
class RegistryTest : public ::testing::Test {
protected:
    ktest::FixturePrefix prefix;
    fs::path user() const { return prefix.dir() / "user.reg"; }
    fs::path system() const { return prefix.dir() / "system.reg"; }
    fs::path own() const { return plat::ownHivePath(); }
};

// For each case this writes one value and checks that its text shows up in exactly one of the
// three hive files. It then reads the value back through a second Registry on the same root.
TEST_F(RegistryTest, EachRootAndKeyIsWrittenToItsHive) {
    ASSERT_EQ(own().parent_path(), prefix.dir());
    struct Case {
        RegRoot root;
        const char* key;
        const char* value;
        const char* file;     // where the value lands
        const char* hiveKey;  // the key line there
    };
    // Cases one and two show that the Kestrune key is matched without regard to case, and that the
    // stored key line keeps the "Kestrune" spelling. The two Run cases share a key but land in
    // different files, so the choice of hive depends on the value name as well as the key.
    const Case cases[] = {
        {RegRoot::CurrentUser, "\\Software\\Kestrune", "DefaultBackDir", "kestrune.reg",
         "[HKEY_CURRENT_USER\\\\Software\\\\Kestrune]"},
        {RegRoot::CurrentUser, "\\software\\kestrune\\LastClient", "Client", "kestrune.reg",
         "[HKEY_CURRENT_USER\\\\Software\\\\Kestrune\\\\LastClient]"},
        {RegRoot::CurrentUser, "\\Software\\KestruneOther", "V1", "user.reg", "[Software\\\\KestruneOther]"},
        {RegRoot::CurrentUser, "\\Software\\Mail", "V2", "user.reg", "[Software\\\\Mail]"},
        {RegRoot::LocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Wardmere", "kestrune.reg",
         "[HKEY_LOCAL_MACHINE\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run]"},
        {RegRoot::LocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "OtherAgent", "system.reg",
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run]"},
        {RegRoot::LocalMachine, "\\Software\\Mail", "V3", "system.reg", "[Software\\\\Mail]"},
        {RegRoot::ClassesRoot, "\\.qvx", "V4", "system.reg", "[Software\\\\Classes\\\\.qvx]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        Registry reg(c.root);
        ASSERT_TRUE(reg.openKey(c.key, true)) << reg.lastError();
        ASSERT_TRUE(reg.writeString(c.value, "x")) << reg.lastError();
        // Every hive is scanned, not only the expected one, so a value that was written twice
        // would also fail.
        for (const char* f : {"user.reg", "system.reg", "kestrune.reg"}) {
            const std::string text = ktest::readHostFile(prefix.dir() / f);
            const bool here = std::string(f) == c.file;
            EXPECT_EQ(text.find("\"" + std::string(c.value) + "\"=\"x\"") != std::string::npos, here) << f;
            if (here) {
                // The key line is matched with a trailing space because a hive key line is
                // followed by a number, as the fixture's "] 0" lines show. Our hive spells out the
                // root name, while Wine's hives use paths relative to their root.
                EXPECT_NE(text.find(std::string(c.hiveKey) + " "), std::string::npos) << text;
            }
        }
        Registry again(c.root);
        ASSERT_TRUE(again.openKeyReadOnly(c.key));
        EXPECT_EQ(again.readString(c.value).value_or("?"), "x");
    }
}

// Our hive's keys replace Wine's copies of the same keys when read, but they are still listed
// beneath Wine's parent keys. Wine's files keep their own copies untouched.
TEST_F(RegistryTest, OwnKeysShowUnderTheirParentsAndShadowWines) {
    // A copy of our key in Wine's user.reg is not what the program sees.
    prefix.addUserReg("[Software\\\\Kestrune] 0\n\"Language\"=\"Wine copy\"\n");
    prefix.addSystemReg(
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] 0\n\"Tool\"=\"t.exe\"\n\"Wardmere\"=\"old\"\n");
    Registry hkcu(RegRoot::CurrentUser);
    // The key exists in neither hive yet, so the read-only open fails, and only the open with
    // create set makes it.
    EXPECT_FALSE(hkcu.openKeyReadOnly("\\Software\\Kestrune\\AutoBackup"));
    ASSERT_TRUE(hkcu.openKey("\\Software\\Kestrune\\AutoBackup", true));
    ASSERT_TRUE(hkcu.openKey("\\Software\\Kestrune", false));
    // Language exists only in Wine's copy of this key, so it is hidden here.
    EXPECT_FALSE(hkcu.readString("Language").has_value());
    ASSERT_TRUE(hkcu.writeString("Language", "English.lng"));
    // Only our hive's subkeys are listed under our key. AutoBackup comes from the create above.
    EXPECT_EQ(hkcu.keyNames(), std::vector<std::string>{"AutoBackup"});
    ASSERT_TRUE(hkcu.openKey("\\Software", false));
    const auto names = hkcu.keyNames();
    // Both hives hold Software\Kestrune, yet the merged listing under Software names it once and
    // keeps it in case-insensitive order.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Kestrune"), 1) << ::testing::PrintToString(names);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), plat::LessNoCase()));
    EXPECT_NE(ktest::readHostFile(user()).find("Wine copy"), std::string::npos);

    Registry run(RegRoot::LocalMachine);
    ASSERT_TRUE(run.openKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false));
    EXPECT_FALSE(run.valueExists("Wardmere"));  // system.reg's "old" is not ours
    ASSERT_TRUE(run.writeString("Wardmere", "C:\\Program Files\\Kestrune\\Wardmere.exe"));
    // The names are merged from both hives: Tool comes from system.reg and Wardmere from our hive.
    EXPECT_EQ(run.valueNames(), (std::vector<std::string>{"Tool", "Wardmere"}));
    EXPECT_EQ(run.readString("Tool").value_or("?"), "t.exe");
    // Deletion ignores case. Once the value is gone, a second delete returns false.
    EXPECT_TRUE(run.deleteValue("wardmere"));
    EXPECT_FALSE(run.valueExists("Wardmere"));
    EXPECT_FALSE(run.deleteValue("Wardmere"));
    EXPECT_NE(ktest::readHostFile(system()).find("\"Wardmere\"=\"old\""), std::string::npos);
}

// The Wine server lock is held here. Wardmere under Run goes to our hive, so the write succeeds,
// but Other would go to system.reg and is refused. That file stays unchanged byte for byte.
TEST_F(RegistryTest, RunKeyMissingFromWinesHiveIsMadeInOurs) {
    // While Wine runs, the agent can still be registered.
    ktest::WineServerLock server(prefix.dir());
    ASSERT_TRUE(server.ok());
    const std::string before = ktest::readHostFile(system());
    Registry run(RegRoot::LocalMachine);
    // The Run key is missing from Wine's system.reg, and creating it still succeeds while Wine
    // runs.
    ASSERT_TRUE(run.openKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true)) << run.lastError();
    EXPECT_TRUE(run.writeString("Wardmere", "w.exe")) << run.lastError();
    EXPECT_FALSE(run.writeString("Other", "o.exe"));
    EXPECT_EQ(ktest::readHostFile(system()), before);
}

// ClassesRoot reads the user's Software\Classes over the machine's. A value found in both comes
// from the user, and values found only on the machine still show.
TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
    prefix.addSystemReg("[Software\\\\Classes\\\\.eml] 0\n@=\"machine\"\n\"Content Type\"=\"message/rfc822\"\n\n"
                        "[Software\\\\Classes\\\\mailto] 0\n@=\"URL:MailTo\"\n");
    prefix.addUserReg("[Software\\\\Classes\\\\.eml] 0\n@=\"user\"\n\"PerceivedType\"=\"text\"\n\n"
                      "[Software\\\\Classes\\\\.qvx] 0\n@=\"backup\"\n");
    Registry cr(RegRoot::ClassesRoot);
    ASSERT_TRUE(cr.openKeyReadOnly("\\.eml"));
    EXPECT_EQ(cr.readString("").value_or("?"), "user");
    EXPECT_EQ(cr.readString("Content Type").value_or("?"), "message/rfc822");
    // The order here is the user's values first, then the machine-only ones. The default value ""
    // sits in both hives but appears once.
    EXPECT_EQ(cr.valueNames(), (std::vector<std::string>{"", "PerceivedType", "Content Type"}));
    // "\\" opens the root of the merged view itself.
    ASSERT_TRUE(cr.openKeyReadOnly("\\"));
    auto names = cr.keyNames();
    for (const char* k : {".eml", ".qvx", "mailto"})
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(k)), 1) << k;
    EXPECT_TRUE(cr.keyExists("\\.qvx"));

    // Writes go to the machine's classes.
    ASSERT_TRUE(cr.openKey("\\.qvx", false));
    // The write lands in the machine's classes, as the read through LocalMachine shows. The
    // default value still reads "backup" because the user's entry keeps overriding it.
    ASSERT_TRUE(cr.writeString("Added", "m"));
    Registry lm(RegRoot::LocalMachine);
    ASSERT_TRUE(lm.openKeyReadOnly("\\Software\\Classes\\.qvx"));
    EXPECT_EQ(lm.readString("Added").value_or("?"), "m");
    EXPECT_EQ(cr.readString("").value_or("?"), "backup");
}

// Each typed read answers only for values of its own type and returns nullopt otherwise. The case
// table lists, for every value, which reads should answer.
TEST_F(RegistryTest, TypedReadsAnswerOnlyForTheirType) {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey("\\Software\\Kestrune", true));
    ASSERT_TRUE(reg.writeString("Sz", "text"));
    ASSERT_TRUE(reg.writeExpandString("Ex", "%TEMP%\\x"));
    // -1 is stored as the DWORD 0xFFFFFFFF and reads back through readInteger as -1.
    ASSERT_TRUE(reg.writeInteger("Dw", -1));
    // A bool is stored as the integer 1, so readInteger returns 1, and readBool answers wherever
    // readInteger does.
    ASSERT_TRUE(reg.writeBool("Flag", true));
    ASSERT_TRUE(reg.writeBinary("Bin", {1, 171}));
    ASSERT_TRUE(reg.writeDateTime("When", 45000.75));
    plat::RegValue multi;
    multi.type = plat::REG_MULTI_SZ;
    // The length 3 is needed. Built from the literal alone, the string would stop at the NUL and
    // drop the "b".
    multi.text = std::string("a\0b", 3);
    ASSERT_TRUE(reg.writeValue("Multi", multi));
    plat::RegValue nul;
    nul.type = plat::REG_SZ;
    nul.text = std::string("A\0B", 3);
    ASSERT_TRUE(reg.writeValue("Nul", nul));

    struct Case {
        const char* name;
        std::optional<std::string> str;
        std::optional<int32_t> integer;
        bool binary;
        bool date;
    };
    // The columns are: the expected readString result, the expected readInteger result, whether
    // readBinary answers, and whether readDateTime answers. "When" counts as binary too, because
    // the date is stored as raw bytes.
    const Case cases[] = {
        {"Sz", "text", std::nullopt, false, false},
        {"Ex", "%TEMP%\\x", std::nullopt, false, false},  // not expanded
        {"Dw", std::nullopt, -1, false, false},
        {"Flag", std::nullopt, 1, false, false},
        {"Bin", std::nullopt, std::nullopt, true, false},
        {"When", std::nullopt, std::nullopt, true, true},
        {"Multi", std::nullopt, std::nullopt, true, false},
        {"Nul", "A", std::nullopt, false, false},  // up to the NUL, as the class library reads it
        {"Missing", std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reg.readString(c.name), c.str);
        EXPECT_EQ(reg.readInteger(c.name), c.integer);
        EXPECT_EQ(reg.readBool(c.name).has_value(), c.integer.has_value());
        EXPECT_EQ(reg.readBinary(c.name).has_value(), c.binary);
        EXPECT_EQ(reg.readDateTime(c.name).has_value(), c.date);
        EXPECT_EQ(reg.valueExists(c.name), std::string(c.name) != "Missing");
    }
    EXPECT_EQ(reg.readBinary("Bin"), (std::vector<uint8_t>{1, 171}));
    EXPECT_EQ(reg.readDateTime("When"), 45000.75);
    EXPECT_EQ(reg.readValue("Multi")->text, std::string("a\0b", 3));
    // readValue keeps the bytes after the NUL, which readString cuts off.
    EXPECT_EQ(reg.readValue("Nul")->text, std::string("A\0B", 3));
    EXPECT_EQ(reg.readValue("Dw")->dword, 0xFFFFFFFFu);

    // The date is 8 bytes of a little-endian double.
    double d = 45000.75;
    uint8_t raw[8];
    std::memcpy(raw, &d, 8);
    EXPECT_EQ(reg.readBinary("When"), std::vector<uint8_t>(raw, raw + 8));
    // In the hive file, binary data is written as comma-separated hex bytes after "hex:".
    EXPECT_NE(ktest::readHostFile(own()).find("\"When\"=hex:00,00,00,00,18,f9,e5,40"), std::string::npos)
        << ktest::readHostFile(own());
}

// The fixture's Wine hives replace the prefix's own, and the copies are given owner read and write
// permission.
TEST_F(RegistryTest, ReadsWinesOwnHives) {
    for (const char* f : {"user.reg", "system.reg"}) {
        fs::copy_file(fs::path(KESTRUNE_FIXTURES_DIR) / "wine" / f, prefix.dir() / f,
                      fs::copy_options::overwrite_existing);
        fs::permissions(prefix.dir() / f, fs::perms::owner_read | fs::perms::owner_write);
    }
    Registry hkcu(RegRoot::CurrentUser);
    ASSERT_TRUE(hkcu.openKeyReadOnly("\\Environment"));
    EXPECT_EQ(hkcu.readString("TEMP").value_or("?"), "C:\\users\\root\\Temp");
    ASSERT_TRUE(hkcu.openKeyReadOnly("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"));
    // readValue reports the stored type, so REG_EXPAND_SZ is kept rather than read as plain text.
    EXPECT_EQ(hkcu.readValue("AppData")->type, plat::REG_EXPAND_SZ);
    Registry hklm(RegRoot::LocalMachine);
    ASSERT_TRUE(hklm.openKeyReadOnly("\\Software\\Wine\\Drives"));
    EXPECT_EQ(hklm.readString("d:").value_or("?"), "cdrom");
    EXPECT_EQ(hklm.readString("e:").value_or("?"), "network");
    // The fixture's HKCU\Software\Kestrune is Wine's copy: the program does not see it.
    EXPECT_FALSE(hkcu.keyExists("\\Software\\Kestrune\\Imported"));
}

// A path with a leading backslash starts at the root. Without one, it is relative to the open key,
// or to the root when no key is open. currentPath is reported without the leading backslash.
TEST_F(RegistryTest, PathsFollowTheClassLibrary) {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey("Software\\Mail", true));  // no key open: from the root
    EXPECT_EQ(reg.currentPath(), "Software\\Mail");
    ASSERT_TRUE(reg.openKey("Accounts\\0001", true));  // relative to the open key
    EXPECT_EQ(reg.currentPath(), "Software\\Mail\\Accounts\\0001");
    // An absolute path matches keys without regard to case.
    EXPECT_TRUE(reg.keyExists("\\software\\MAIL\\accounts"));
    EXPECT_FALSE(reg.keyExists("Accounts"));  // relative: ...\0001\Accounts
    ASSERT_TRUE(reg.openKey("\\Software\\Mail", false));
    EXPECT_TRUE(reg.keyExists("Accounts"));
    EXPECT_EQ(reg.keyNames(), std::vector<std::string>{"Accounts"});
    // Once the key is closed, writes and reads fail and no subkeys are listed.
    reg.closeKey();
    EXPECT_FALSE(reg.hasOpenKey());
    EXPECT_FALSE(reg.writeString("x", "y"));
    EXPECT_FALSE(reg.readString("x").has_value());
    EXPECT_TRUE(reg.keyNames().empty());

    // Opening an existing key "with create" writes nothing.
    const ino_t before = inode(user());
    ASSERT_TRUE(reg.openKey("\\Software\\Mail\\Accounts", true));
    EXPECT_EQ(inode(user()), before);
}

// deleteKey removes the key with all its subkeys, matches without regard to case, returns false
// for a key that is gone, and refuses the root. Deleting Software\Kestrune works on our own hive.
TEST_F(RegistryTest, DeleteKeyTakesItsSubkeys) {
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey("\\Software\\Mail\\A\\Deep", true));
    ASSERT_TRUE(reg.writeString("v", "1"));
    ASSERT_TRUE(reg.openKey("\\Software\\Mail\\B", true));
    ASSERT_TRUE(reg.openKey("\\Software\\Kestrune\\LastClient", true));
    EXPECT_TRUE(reg.deleteKey("\\software\\mail\\a"));
    EXPECT_FALSE(reg.keyExists("\\Software\\Mail\\A\\Deep"));
    EXPECT_TRUE(reg.keyExists("\\Software\\Mail\\B"));
    EXPECT_FALSE(reg.deleteKey("\\Software\\Mail\\A"));
    EXPECT_TRUE(reg.deleteKey("\\Software\\Kestrune"));
    EXPECT_FALSE(reg.keyExists("\\Software\\Kestrune\\LastClient"));
    EXPECT_FALSE(reg.deleteKey("\\"));
}

// While the lock is held, every change to Wine's hives fails, including creating a new key, and
// lastError names the wineserver. Reads still work, and both files stay byte-identical.
TEST_F(RegistryTest, WinesHivesAreNotWrittenWhileItRuns) {
    const std::string userBefore = ktest::readHostFile(user()), systemBefore = ktest::readHostFile(system());
    ktest::WineServerLock server(prefix.dir());
    ASSERT_TRUE(server.ok());
    Registry hkcu(RegRoot::CurrentUser);
    ASSERT_TRUE(hkcu.openKeyReadOnly("\\Environment"));  // reads are fine
    EXPECT_FALSE(hkcu.writeString("TEMP", "C:\\elsewhere"));
    EXPECT_NE(hkcu.lastError().find("wineserver"), std::string::npos) << hkcu.lastError();
    EXPECT_FALSE(hkcu.openKey("\\Software\\NewClient", true));
    EXPECT_FALSE(hkcu.deleteKey("\\Environment"));
    Registry hklm(RegRoot::LocalMachine);
    EXPECT_FALSE(hklm.openKey("\\Software\\NewClient", true));
    EXPECT_EQ(ktest::readHostFile(user()), userBefore);
    EXPECT_EQ(ktest::readHostFile(system()), systemBefore);

    // Kestrune's own settings are still written.
    ASSERT_TRUE(hkcu.openKey("\\Software\\Kestrune", true));
    EXPECT_TRUE(hkcu.writeInteger("X", 10));
}

// A plain open never looks in Wow6432Node. openKeyReadOnlyAnyView tries the native path first and
// falls back to the Wow6432Node one.
TEST_F(RegistryTest, Wow6432NodeOnlyWhenAsked) {
    prefix.addSystemReg(
        "[Software\\\\Wow6432Node\\\\Qualcomm\\\\Eudora\\\\CommandLine] 0\n\"Current\"=\"C:\\\\Eudora\"\n");
    Registry reg(RegRoot::LocalMachine);
    EXPECT_FALSE(reg.openKeyReadOnly("\\Software\\Qualcomm\\Eudora\\CommandLine"));
    ASSERT_TRUE(reg.openKeyReadOnlyAnyView("\\Software\\Qualcomm\\Eudora\\CommandLine"));
    // currentPath names the key that was actually opened, so callers can tell which view they got.
    EXPECT_EQ(reg.currentPath(), "Software\\Wow6432Node\\Qualcomm\\Eudora\\CommandLine");
    EXPECT_EQ(reg.readString("Current").value_or("?"), "C:\\Eudora");
    EXPECT_FALSE(reg.openKeyReadOnlyAnyView("\\Software\\Qualcomm\\Missing"));

    // The native key wins when both exist.
    prefix.addSystemReg("[Software\\\\Qualcomm\\\\Eudora\\\\CommandLine] 0\n\"Current\"=\"C:\\\\Native\"\n");
    // Once both keys exist, the native key is found first.
    ASSERT_TRUE(reg.openKeyReadOnlyAnyView("\\Software\\Qualcomm\\Eudora\\CommandLine"));
    EXPECT_EQ(reg.readString("Current").value_or("?"), "C:\\Native");

    struct Case {
        const char* in;
        const char* out;
    };
    // wow64Path inserts Wow6432Node right after Software and keeps the input's case and leading
    // backslash. It returns an empty string for Software alone, for paths outside Software, and
    // for paths already under Wow6432Node.
    for (const Case& c :
         {Case{"\\Software\\A\\B", "\\Software\\Wow6432Node\\A\\B"}, Case{"software\\A", "software\\Wow6432Node\\A"},
          Case{"\\Software", ""}, Case{"\\System\\A", ""}, Case{"\\Software\\Wow6432Node\\A", ""}})
        EXPECT_EQ(Registry::wow64Path(c.in), c.out) << c.in;

    Registry user(RegRoot::CurrentUser);
    // Under CurrentUser the same path finds nothing, because the key exists only in the machine's
    // hive.
    EXPECT_FALSE(user.openKeyReadOnlyAnyView("\\Software\\Qualcomm\\Eudora\\CommandLine"));
}

// Only the roots used above can be opened. For the others every call fails and leaves an error
// text.
TEST_F(RegistryTest, OtherRootsCannotBeOpened) {
    for (RegRoot root : {RegRoot::Users, RegRoot::CurrentConfig, RegRoot::DynData}) {
        SCOPED_TRACE(Registry::rootName(root));
        Registry reg(root);
        EXPECT_FALSE(reg.openKey("\\Software\\X", true));
        EXPECT_FALSE(reg.openKeyReadOnly("\\"));
        EXPECT_FALSE(reg.keyExists("\\Software"));
        EXPECT_FALSE(reg.lastError().empty());
    }
}

// During a batch, writes are held back: the hive file is not replaced, yet reads already see the
// new values. commit saves them.
TEST_F(RegistryTest, BatchSavesOnceAndReadsItsOwnWrites) {
    const ino_t before = inode(own());
    {
        plat::RegistryBatch batch;
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey("\\Software\\Kestrune\\Many", true));
        for (int i = 0; i < 30; ++i)
            ASSERT_TRUE(reg.writeInteger("V" + std::to_string(i), i));
        EXPECT_EQ(inode(own()), before);
        EXPECT_EQ(reg.readInteger("V29"), 29);
        EXPECT_TRUE(batch.commit()) << batch.error();
    }
    // Cached hives are cleared before the final read, so all 30 values must have reached the file
    // through the commit.
    plat::clearHiveCache();
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly("\\Software\\Kestrune\\Many"));
    EXPECT_EQ(reg.valueNames().size(), 30u);
}

}  // namespace

// This checks that every subkey listed under Software opens, both before and after our hive gains
// Software\Kestrune. Wine's copy of that key is not listed while our hive lacks it.
TEST_F(RegistryTest, EveryListedSubkeyOfAnAncestorOfOurKeyOpens) {
    // Wine's user.reg holds a key of our name; our own hive holds none yet, then one.
    prefix.addUserReg("[Software\\\\Kestrune\\\\Old] 0\n\"Language\"=\"Wine copy\"\n[Software\\\\Other] 0\n");
    // EXPECT is used instead of ASSERT because ASSERT macros need a function that returns void,
    // and this lambda returns the names.
    auto check = [](const std::string& parent) -> std::vector<std::string> {
        Registry reg(RegRoot::CurrentUser);
        EXPECT_TRUE(reg.openKeyReadOnly(parent)) << parent;
        for (const std::string& n : reg.keyNames()) {
            Registry sub(RegRoot::CurrentUser);
            EXPECT_TRUE(sub.openKeyReadOnly(parent + "\\" + n)) << parent << "\\" + n;
        }
        return reg.keyNames();
    };
    auto names = check("\\Software");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Kestrune"), 0) << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Other"), 1) << ::testing::PrintToString(names);
    {
        // The inner scope creates the key in our hive before the second listing.
        Registry own(RegRoot::CurrentUser);
        ASSERT_TRUE(own.openKey("\\Software\\Kestrune", true));
    }
    names = check("\\Software");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Kestrune"), 1) << ::testing::PrintToString(names);
    // Every subkey listed under our own key must also open.
    check("\\Software\\Kestrune");
}
