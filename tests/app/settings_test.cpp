// The settings store on a real fixture prefix: defaults of a first start, round trips of every
// value, wrong-typed values, the backup-folder rule, options saving, the language file choice and
// the stored check-list selections.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/AgentControl.h"
#include "app/Settings.h"
#include "components/LngINISupp.h"
#include "components/MsgINISupp.h"
#include "platform/datetime.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

namespace fs = std::filesystem;
using namespace SettingsStore;

namespace {

// The "Personal" shell folder that addPersonal registers; every expected documents folder is this
// text with one trailing backslash appended.
const char* kDocs = "C:\\users\\ann\\My Documents";
// One millisecond as a fraction of a day (1 / 86,400,000), used as the EXPECT_NEAR tolerance
// wherever a time of day is read back after being cut from a full date-time.
const double kMsec = 1.0 / 86400000.0;  // splitting a day count into date and time costs a few bits

// Builds a REG_DWORD value so a test can plant a value of exactly this type; the two helpers below
// do the same for REG_SZ and REG_BINARY.
plat::RegValue dwordValue(uint32_t v) {
    plat::RegValue r;
    r.type = plat::REG_DWORD;
    r.dword = v;
    return r;
}
plat::RegValue stringValue(const std::string& s) {
    plat::RegValue r;
    r.type = plat::REG_SZ;
    r.text = s;
    return r;
}
plat::RegValue binaryValue(std::vector<uint8_t> bytes) {
    plat::RegValue r;
    r.type = plat::REG_BINARY;
    r.data = std::move(bytes);
    return r;
}

// Raw access to the settings key, as another program would see it.
struct RawKey {
    // All settings live under the current-user root of the fixture's registry.
    plat::Registry reg{plat::RegRoot::CurrentUser};
    // Opens the settings key by default; other tests pass the last-client, identity or schedule
    // key paths instead.
    explicit RawKey(const std::string& path = SettingsKeyPath) { reg.openKey(path, true); }
    std::optional<plat::RegValue> get(const std::string& name) { return reg.readValue(name); }
    // The value's name is streamed into the failure message, so a failed plant shows which value
    // it was.
    void put(const std::string& name, const plat::RegValue& v) { ASSERT_TRUE(reg.writeValue(name, v)) << name; }
};

// Binary mode with truncation keeps the text byte for byte, so "\r\n" sequences reach the file
// unchanged and any earlier content is dropped.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The text is escaped twice, once for C++ and once for the .reg syntax, so the stored value equals
// kDocs.
void addPersonal(ktest::FixturePrefix& p) {
    p.addUserReg("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders]\n"
                 "\"Personal\"=\"C:\\\\users\\\\ann\\\\My Documents\"\n");
}

// Each test gets its own fixture prefix and temporary program folder; the prefix member is rebuilt
// per test, so no registry state carries from one test to the next.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Personal must be registered before LoadDocumentsFolder runs, or DocumentsFolder would be
        // the lone backslash shown in the first test.
        addPersonal(prefix);
        appDir = ktest::makeTempDir("settings-app");
        // The program path is appDir plus "kestrune", so AppFolder becomes appDir followed by "/".
        LoadDocumentsFolder(s, (appDir / "kestrune").string());
    }
    void TearDown() override {
        // The error_code overload keeps TearDown from throwing if the temporary folder cannot be
        // removed.
        std::error_code ec;
        fs::remove_all(appDir, ec);
    }

    ktest::FixturePrefix prefix;
    fs::path appDir;
    TSettings s;
    // A day count with the time as its fraction; on first start the default BackupDate is its
    // whole-day part and BackupTime its fraction.
    const double now = plat::encodeDate(2026, 3, 14) + plat::encodeTime(9, 30, 0, 0);

    // The settings as a window that starts now reads them.
    TSettings fresh() const {
        // Same order as a starting window: folders first, so defaults that depend on
        // DocumentsFolder are right, then options, then settings.
        TSettings t;
        LoadDocumentsFolder(t, (appDir / "kestrune").string());
        LoadOptions(t);
        // 355 and 143 are the X and Y used, and written, when no position is stored.
        LoadSettings(t, 355, 143, now);
        return t;
    }
};

TEST_F(SettingsTest, FoldersComeFromProgramPathAndShellFolders) {
    // The program folder keeps the host "/" separator, while the documents folder ends in a
    // backslash.
    EXPECT_EQ(s.AppFolder, appDir.string() + "/");
    EXPECT_EQ(s.DocumentsFolder, std::string(kDocs) + "\\");

    // Without the "Personal" value the documents folder is a lone backslash.
    plat::Registry reg(plat::RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKey(plat::kShellFoldersKey, false));
    // Removing Personal from the fixture registry leaves LoadDocumentsFolder with no shell-folder
    // value to read.
    ASSERT_TRUE(reg.deleteValue("Personal"));
    TSettings t;
    // Only the directory part of the program path is kept, with its trailing "/".
    LoadDocumentsFolder(t, "/opt/k/kestrune");
    EXPECT_EQ(t.AppFolder, "/opt/k/");
    EXPECT_EQ(t.DocumentsFolder, "\\");
}

// With an empty key, loading writes every default back to the registry; EnsureLastClientDefaults
// returns true here because it created the LastClient key.
TEST_F(SettingsTest, FirstStartWritesEveryDefault) {
    LoadOptions(s);
    LoadSettings(s, 355, 143, now);
    EXPECT_TRUE(EnsureLastClientDefaults());

    // The documents folder with its trailing backslash, the base of every default folder below.
    const std::string docs = std::string(kDocs) + "\\";
    RawKey key;
    // For REG_SZ entries only text is compared; for the others only dword.
    struct Expect {
        const char* name;
        uint32_t type;
        std::string text;
        uint32_t dword;
    };
    // Position values come from the arguments to LoadSettings; AutoBackupDir is the documents
    // folder plus "AutoBackup\\".
    const Expect table[] = {
        {"X", plat::REG_DWORD, "", 355},           {"Y", plat::REG_DWORD, "", 143},
        {"BackupDir", plat::REG_SZ, docs, 0},      {"RestoreDir", plat::REG_SZ, docs, 0},
        {"AutoBackup", plat::REG_DWORD, "", 0},    {"AutoBackupDir", plat::REG_SZ, docs + "AutoBackup\\", 0},
        {"BackupPeriod", plat::REG_DWORD, "", 3},  {"BackupInterval", plat::REG_DWORD, "", 2},
        {"Language", plat::REG_SZ, "English", 0},  {"MultipleVolumes", plat::REG_DWORD, "", 0},
        {"Volumes", plat::REG_DWORD, "", 4},       {"BackupMode", plat::REG_DWORD, "", 2},
        {"OldBackupMode", plat::REG_DWORD, "", 3}, {"BackupKeep", plat::REG_DWORD, "", 3},
    };
    // A missing value fails that entry alone and reports its name.
    for (const auto& e : table) {
        auto v = key.get(e.name);
        ASSERT_TRUE(v) << e.name;
        EXPECT_EQ(v->type, e.type) << e.name;
        if (e.type == plat::REG_SZ)
            EXPECT_EQ(v->text, e.text) << e.name;
        else
            EXPECT_EQ(v->dword, e.dword) << e.name;
    }
    // Date and time are each stored as an 8-byte REG_BINARY value, not as a DWORD or string.
    auto time = key.get("BackupTime");
    auto date = key.get("BackupDate");
    ASSERT_TRUE(time && date);
    EXPECT_EQ(time->type, plat::REG_BINARY);
    EXPECT_EQ(time->data.size(), 8u);
    EXPECT_EQ(date->data.size(), 8u);
    // The time needs a tolerance because it is the fraction left over from now; the date is a
    // whole day count and compares exactly.
    EXPECT_NEAR(*ReadDateTime("BackupTime"), plat::encodeTime(9, 30, 0, 0), kMsec);
    EXPECT_DOUBLE_EQ(*ReadDateTime("BackupDate"), plat::encodeDate(2026, 3, 14));
    // First start creates neither the default backup location nor the agent's base date.
    EXPECT_FALSE(key.get("DefaultBackDir"));
    EXPECT_FALSE(key.get("LastBackupDate"));

    // Without a stored client code the code reads as 1.
    EXPECT_EQ(LoadLastClientCode(), 1);
    SelectionRows ids{{"Main Identity"}, {"Other"}};
    SelectionRows items{{"Accounts Settings"}, {"Address Book"}, {"Mail Folders"},
                        {"Message Rules"},     {"Signatures"},   {"Stationery"}};
    // The last argument says the item list is enabled; the defaults tick the first identity only
    // and every item.
    LoadLastClientTicks(ids, items, true);
    EXPECT_TRUE(ids[0].Checked);
    EXPECT_FALSE(ids[1].Checked);
    for (const auto& row : items)
        EXPECT_TRUE(row.Checked) << row.Name;
    // A second call finds the key and writes nothing, returning false.
    EXPECT_FALSE(EnsureLastClientDefaults()) << "an existing LastClient key is left alone";

    // In memory, the same values.
    EXPECT_EQ(s.BackupFolder, docs);
    EXPECT_EQ(s.RestoreFolder, docs);
    EXPECT_EQ(s.AutoBackupFolder, docs + "AutoBackup\\");
    EXPECT_EQ(s.LanguageName, "English");
}

TEST_F(SettingsTest, EveryValueRoundTrips) {
    LoadOptions(s);
    LoadSettings(s, 355, 143, now);

    // A copy of the loaded settings, so only the fields changed below differ from the stored
    // defaults.
    TSettings w = s;
    w.X = -120;  // a window left partly off screen stays where it was
    w.Y = 4000;
    w.BackupFolder = "D:\\Backups\\Mail\\";
    w.RestoreFolder = "C:\\Restore Here\\";
    w.AutoBackup = true;
    // Non-ASCII text must survive the string write and read unchanged.
    w.AutoBackupFolder = "E:\\Auto\\ünïcode\\";
    w.BackupTime = plat::encodeTime(23, 59, 30, 0);
    w.BackupDate = plat::encodeDate(2031, 12, 31);
    // Zero period and interval 17 differ from the defaults 3 and 2, so a read that fell back to
    // defaults would fail.
    w.BackupPeriod = 0;
    w.BackupInterval = 17;
    w.LanguageName = "Deutsch";
    w.SplitVolumes = true;
    w.VolumeSizeIndex = 1;
    w.BackupMode = 3;
    w.BackupKeep = 9;
    // SaveSettings stores positions, folders and schedule; SaveOptions stores language, volumes,
    // backup modes and keep count.
    ASSERT_TRUE(SaveSettings(w));
    ASSERT_TRUE(SaveOptions(w));

    TSettings r;
    LoadDocumentsFolder(r, (appDir / "kestrune").string());
    LoadOptions(r);
    // Different position defaults and a later now show the values below come from the registry,
    // not from fallbacks.
    LoadSettings(r, 1, 1, now + 5);
    EXPECT_EQ(r.X, -120);
    EXPECT_EQ(r.Y, 4000);
    EXPECT_EQ(r.BackupFolder, w.BackupFolder);
    EXPECT_EQ(r.RestoreFolder, w.RestoreFolder);
    EXPECT_EQ(r.AutoBackup, true);
    EXPECT_EQ(r.AutoBackupFolder, w.AutoBackupFolder);
    EXPECT_DOUBLE_EQ(r.BackupTime, w.BackupTime);
    EXPECT_DOUBLE_EQ(r.BackupDate, w.BackupDate);
    EXPECT_EQ(r.BackupPeriod, 0);
    EXPECT_EQ(r.BackupInterval, 17);
    EXPECT_EQ(r.LanguageName, "Deutsch");
    EXPECT_TRUE(r.SplitVolumes);
    EXPECT_EQ(r.VolumeSizeIndex, 1);
    EXPECT_EQ(r.BackupMode, 3);
    // SaveOptions without a control callback stores OldBackupMode as the BackupMode in memory,
    // here 3.
    EXPECT_EQ(r.OldBackupMode, 3) << "the mode in memory when the options were saved";
    EXPECT_EQ(r.BackupKeep, 9);

    // Negative positions are stored as the DWORD of their two's complement.
    RawKey key;
    // -120 as an unsigned 32-bit value is 2^32 - 120 = 4294967176, that is 0xFFFFFF88.
    EXPECT_EQ(key.get("X")->dword, 0xFFFFFF88u);
}

TEST_F(SettingsTest, WrongTypedValueReadsAsMissingAndLoadingGoesOn) {
    struct Case {
        const char* name;
        plat::RegValue stored;
    };
    // Each entry stores one value with the wrong type or, for BackupTime, the right type at 4
    // bytes instead of 8.
    const Case table[] = {
        {"X", stringValue("12")},
        {"AutoBackup", stringValue("1")},
        {"BackupDir", dwordValue(5)},
        {"RestoreDir", binaryValue({1, 2, 3})},
        {"BackupTime", binaryValue({0, 0, 0, 0})},  // not 8 bytes
        {"BackupDate", dwordValue(45000)},
        {"BackupPeriod", stringValue("2")},
        {"Language", dwordValue(7)},
        {"MultipleVolumes", stringValue("yes")},
        {"Volumes", binaryValue({1, 0, 0, 0, 0, 0, 0, 0})},
        {"BackupMode", stringValue("3")},
    };
    // A default-constructed TSettings supplies the expected BackupPeriod instead of a literal.
    const TSettings defaults;
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // This prefix has no Personal value, so the folders are compared with t.DocumentsFolder
        // rather than kDocs.
        ktest::FixturePrefix fresh;  // a clean key for each case
        RawKey key;
        key.put(c.name, c.stored);
        // Values after the bad one still load.
        key.put("BackupInterval", dwordValue(11));
        key.put("BackupKeep", dwordValue(8));
        key.put("Y", dwordValue(77));

        TSettings t;
        LoadDocumentsFolder(t, "/opt/k/kestrune");
        LoadOptions(t);
        LoadSettings(t, 355, 143, now);
        EXPECT_EQ(t.BackupInterval, 11);
        EXPECT_EQ(t.BackupKeep, 8);
        EXPECT_EQ(t.Y, 77);
        // 355 is the X passed to LoadSettings, used because the stored X was a string.
        EXPECT_EQ(t.X, 355);
        EXPECT_EQ(t.AutoBackup, false);
        EXPECT_EQ(t.BackupPeriod, defaults.BackupPeriod);
        EXPECT_EQ(t.LanguageName, "English");
        EXPECT_EQ(t.SplitVolumes, false);
        EXPECT_EQ(t.VolumeSizeIndex, 4);
        EXPECT_EQ(t.BackupMode, 2);
        EXPECT_EQ(t.BackupFolder, t.DocumentsFolder);
        EXPECT_EQ(t.RestoreFolder, t.DocumentsFolder);
        // The bad date or time is replaced with the first-start default taken from now.
        EXPECT_NEAR(t.BackupTime, plat::encodeTime(9, 30, 0, 0), kMsec);
        EXPECT_DOUBLE_EQ(t.BackupDate, plat::encodeDate(2026, 3, 14));

        // The default replaced the bad value, in its proper form.
        auto fixed = key.get(c.name);
        ASSERT_TRUE(fixed);
        // Default values of a different type show by their type; for BackupTime the type stays
        // REG_BINARY and the size changes from 4 to 8 bytes.
        EXPECT_TRUE(fixed->type != c.stored.type || fixed->data.size() != c.stored.data.size());
    }
}

TEST_F(SettingsTest, LoadResetsMembersToDefaultsFirst) {
    // Non-default values in memory; the registry is still empty, so if loading kept members as
    // fallbacks they would survive.
    TSettings t = s;
    t.BackupPeriod = 0;
    t.BackupKeep = 99;
    t.LanguageName = "Klingon";
    t.AutoBackup = true;
    LoadOptions(t);
    LoadSettings(t, 355, 143, now);
    // Every member comes back at its default, so loading overwrites memory before it reads each
    // stored value.
    EXPECT_EQ(t.BackupPeriod, 3);
    EXPECT_EQ(t.BackupKeep, 3);
    EXPECT_EQ(t.LanguageName, "English");
    EXPECT_FALSE(t.AutoBackup);
}

TEST_F(SettingsTest, BackupFolderRule) {
    const std::string docs = std::string(kDocs) + "\\";
    // Fields: DefaultBackDir and BackupDir as planted (nullopt means absent), the expected
    // BackupFolder, and BackupDir as stored after loading.
    struct Case {
        std::optional<std::string> defaultBackDir, backupDir;
        std::string folder;
        std::optional<std::string> backupDirAfter;
    };
    // A non-empty DefaultBackDir wins the folder and leaves BackupDir as it is, even when absent;
    // otherwise an absent or empty BackupDir becomes the documents folder and is written back.
    const Case table[] = {
        {std::nullopt, std::nullopt, docs, docs},
        {std::nullopt, "", docs, docs},
        {std::nullopt, "C:\\B\\", "C:\\B\\", "C:\\B\\"},
        {"", "C:\\B\\", "C:\\B\\", "C:\\B\\"},  // empty default location: as if absent
        {"", std::nullopt, docs, docs},
        {"D:\\Def\\", "C:\\B\\", "D:\\Def\\", "C:\\B\\"},
        {"D:\\Def\\", std::nullopt, "D:\\Def\\", std::nullopt},  // BackupDir left alone
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.defaultBackDir.value_or("<none>") + " / " + c.backupDir.value_or("<none>"));
        ktest::FixturePrefix fresh;
        // Personal is added again because this prefix replaces the fixture's, and the expected
        // folders rest on it.
        addPersonal(fresh);
        RawKey key;
        if (c.defaultBackDir)
            key.put("DefaultBackDir", stringValue(*c.defaultBackDir));
        if (c.backupDir)
            key.put("BackupDir", stringValue(*c.backupDir));
        TSettings t;
        LoadDocumentsFolder(t, "/opt/k/kestrune");
        // LoadOptions is not needed: the folder rule is applied inside LoadSettings.
        LoadSettings(t, 355, 143, now);
        EXPECT_EQ(t.BackupFolder, c.folder);
        EXPECT_EQ(ReadString("BackupDir"), c.backupDirAfter);
        // Loading never changes the stored DefaultBackDir, empty text included.
        EXPECT_EQ(ReadDefaultBackDir(), c.defaultBackDir);
    }
}

TEST_F(SettingsTest, SaveSettingsTakesRestoreTreePath) {
    LoadSettings(s, 355, 143, now);
    // A file and a folder on the fixture's C drive, for the tree path to point at.
    prefix.writeFile("C:\\Backups\\mail.qvx", "x");
    prefix.makeDir("C:\\Backups\\Old");
    struct Case {
        std::string treePath;
        std::string restoreDir;
    };
    // An empty tree path keeps RestoreFolder; a folder path is taken as it is; a file path gives
    // its folder with a trailing backslash.
    const Case table[] = {
        {"", s.RestoreFolder},  // no current path: unchanged
        {"C:\\Backups\\Old", "C:\\Backups\\Old"},
        {"C:\\Backups\\mail.qvx", "C:\\Backups\\"},  // a file gives its folder
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.treePath);
        // The same s is saved in each case, and SaveSettings updates its RestoreFolder as well as
        // the stored value.
        ASSERT_TRUE(SaveSettings(s, c.treePath));
        EXPECT_EQ(s.RestoreFolder, c.restoreDir);
        EXPECT_EQ(ReadString("RestoreDir"), c.restoreDir);
    }

    // An empty backup folder does not overwrite the stored one.
    s.BackupFolder.clear();
    // The stored BackupDir is still the documents folder written on load.
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(ReadString("BackupDir"), std::string(kDocs) + "\\");
}

TEST_F(SettingsTest, SavingAChangedScheduleMovesTheAgentsBaseWithIt) {
    LoadOptions(s);
    LoadSettings(s, 355, 143, now);
    // One day before now, standing for a base the agent has already moved.
    const double agentsBase = now - 1;  // where the agent has moved it
    ASSERT_TRUE(WriteDateTime("LastBackupDate", agentsBase));

    // The schedule as stored: the base stays where the agent put it.
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(ReadDateTime("LastBackupDate"), agentsBase);

    // Any of the four values changed: the base they give is written with them.
    const struct {
        const char* what;
        std::function<void(TSettings&)> change;
    } cases[] = {
        {"interval", [](TSettings& t) { t.BackupInterval = 5; }},
        {"period", [](TSettings& t) { t.BackupPeriod = 1; }},
        {"day", [](TSettings& t) { t.BackupDate += 3; }},
        {"time", [](TSettings& t) { t.BackupTime = plat::encodeTime(6, 15, 0, 0); }},
    };
    // s keeps the earlier cases' changes, and the base is reset to agentsBase first so only this
    // save can have moved it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteDateTime("LastBackupDate", agentsBase));
        c.change(s);
        ASSERT_TRUE(SaveSettings(s));
        // The expected base is computed from the four schedule values now in s.
        EXPECT_EQ(ReadDateTime("LastBackupDate"),
                  AgentControl::ScheduleBaseDate(s.BackupDate, s.BackupTime, s.BackupInterval, s.BackupPeriod));
        EXPECT_EQ(ReadInteger("BackupInterval"), s.BackupInterval);
        EXPECT_EQ(ReadInteger("BackupPeriod"), s.BackupPeriod);
    }
}

TEST_F(SettingsTest, SaveOptionsOrderAndStop) {
    LoadOptions(s);
    // Memory holds mode 1 before the callback runs.
    s.BackupMode = 1;
    s.LanguageName = "Francais";
    // The controls choose mode 3 keeping 5.
    ASSERT_TRUE(SaveOptions(s, [](TSettings& t) {
        t.BackupKeep = 5;
        t.OldBackupMode = t.BackupMode;
        t.BackupMode = 3;
        return true;
    }));
    // The old mode stored is 1, the mode before the callback changed it to 3.
    EXPECT_EQ(ReadInteger("OldBackupMode"), 1);
    EXPECT_EQ(ReadInteger("BackupMode"), 3);
    EXPECT_EQ(ReadInteger("BackupKeep"), 5);
    EXPECT_EQ(ReadString("Language"), "Francais");

    // Saving twice without changes stores OldBackupMode = BackupMode.
    ASSERT_TRUE(SaveOptions(s));
    EXPECT_EQ(ReadInteger("OldBackupMode"), 3);

    // A keep count that is no number stops the save after OldBackupMode.
    s.LanguageName = "Italiano";
    s.BackupMode = 2;
    // Language and OldBackupMode are written before the callback's false; BackupMode and
    // BackupKeep keep the stored 3 and 5.
    EXPECT_FALSE(SaveOptions(s, [](TSettings&) { return false; }));
    EXPECT_EQ(ReadString("Language"), "Italiano");
    EXPECT_EQ(ReadInteger("OldBackupMode"), 2);
    EXPECT_EQ(ReadInteger("BackupMode"), 3);
    EXPECT_EQ(ReadInteger("BackupKeep"), 5);
}

TEST_F(SettingsTest, DefaultBackDirHelpers) {
    // Absent reads as an empty optional, unlike a present value.
    EXPECT_FALSE(ReadDefaultBackDir());
    ASSERT_TRUE(WriteDefaultBackDir("D:\\Default"));
    // Writing appends the missing trailing backslash.
    EXPECT_EQ(ReadDefaultBackDir(), "D:\\Default\\");
    ASSERT_TRUE(DeleteDefaultBackDir());
    EXPECT_FALSE(ReadDefaultBackDir());
    // Present with another type: it exists (the Options box is ticked) but reads empty.
    RawKey key;
    key.put("DefaultBackDir", dwordValue(1));
    // A DWORD value counts as present, so the optional is set, but its text reads empty.
    EXPECT_EQ(ReadDefaultBackDir(), "");
}

// ---- language file ----------------------------------------------------------------------------

class LanguageTest : public SettingsTest {};

TEST_F(LanguageTest, ChosenFileIsUsedWhenPresent) {
    // A chosen file that exists and is not empty is used as it is.
    writeFile(appDir / "Deutsch.lng", "[Language]\r\nLanguage=Deutsch\r\n");
    s.LanguageName = "Deutsch";
    auto r = LoadLanguage(s);
    EXPECT_EQ(r.Path, (appDir / "Deutsch.lng").string());
    EXPECT_EQ(s.LanguageName, "Deutsch");
    EXPECT_FALSE(r.WroteEnglish);
    // No English file is written when the chosen one loads.
    EXPECT_FALSE(fs::exists(appDir / "English.lng"));
}

TEST_F(LanguageTest, MissingChoiceFallsBackToEnglishWithoutTouchingRegistry) {
    // The stored choice is Deutsch, and it must still be Deutsch after the fallback.
    ASSERT_TRUE(WriteString("Language", "Deutsch"));
    writeFile(appDir / "English.lng", "[Messages]\r\nMessage4=\"Pick one\"\r\n");
    s.LanguageName = "Deutsch";
    auto r = LoadLanguage(s);
    EXPECT_EQ(r.Path, (appDir / "English.lng").string());
    EXPECT_EQ(s.LanguageName, "English");
    EXPECT_FALSE(r.WroteEnglish) << "an existing English.lng is kept";
    // The existing English file is left byte for byte.
    EXPECT_EQ(ktest::readHostFile(appDir / "English.lng"), "[Messages]\r\nMessage4=\"Pick one\"\r\n");
    // Only the name in memory changes; the registry keeps the user's choice.
    EXPECT_EQ(ReadString("Language"), "Deutsch");
}

TEST_F(LanguageTest, BuiltInTextIsWrittenWhenNoFileExists) {
    s.LanguageName = "Deutsch";
    auto r = LoadLanguage(s);
    const fs::path english = appDir / "English.lng";
    EXPECT_EQ(r.Path, english.string());
    EXPECT_TRUE(r.WroteEnglish);
    EXPECT_EQ(s.LanguageName, "English");
    const std::string text = ktest::readHostFile(english);
    // With no file, the built-in English text is written to the program folder.
    EXPECT_EQ(text, BuiltInEnglishText());
    // rfind from position 0 checks the text starts with the language header followed by the
    // messages section.
    EXPECT_EQ(text.rfind("[Language]\r\nLanguage=English\r\n\r\n[Messages]\r\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    TMsgINISupp msg;
    msg.FileName = r.Path;
    // The written file must be readable by the message reader; Message20 is one of the built-in
    // texts.
    EXPECT_EQ(msg.ReadMessage("Message20"), "There was an error: ");
}

TEST_F(LanguageTest, GivenTextIsWrittenWithCrLfLineEnds) {
    // Text given to LoadLanguage replaces the built-in text; its lone "\n" ends become "\r\n",
    // existing "\r\n" ends stay single, and a final "\r\n" is added.
    auto r = LoadLanguage(s, "[Language]\nLanguage=English\r\n\n[Messages]\nMessage1=\"x\"");
    EXPECT_TRUE(r.WroteEnglish);
    EXPECT_EQ(ktest::readHostFile(r.Path), "[Language]\r\nLanguage=English\r\n\r\n[Messages]\r\nMessage1=\"x\"\r\n");
}

// Empty files are treated as absent, so the English file is rewritten with the built-in text.
TEST_F(LanguageTest, EmptyFilesCountAsMissing) {
    writeFile(appDir / "Deutsch.lng", "");
    writeFile(appDir / "English.lng", "");
    s.LanguageName = "Deutsch";
    auto r = LoadLanguage(s);
    EXPECT_EQ(r.Path, (appDir / "English.lng").string());
    EXPECT_TRUE(r.WroteEnglish);
    EXPECT_EQ(ktest::readHostFile(appDir / "English.lng"), BuiltInEnglishText());
}

TEST_F(LanguageTest, UnwritableProgramFolderUsesUserCopy) {
    // A program folder below a plain file can be neither created nor written, whoever runs this.
    writeFile(appDir / "file", "x");
    // A folder below a plain file cannot be created, so writing the English file there fails.
    s.AppFolder = (appDir / "file" / "bin").string() + "/";
    const fs::path data = appDir / "data";
    // The user copy goes under XDG_DATA_HOME, here the temporary data folder.
    ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    auto r = LoadLanguage(s);
    // WroteEnglish reports a write into the program folder only; UsedFallback reports the copy in
    // the user data folder.
    EXPECT_FALSE(r.WroteEnglish);
    EXPECT_TRUE(r.UsedFallback);
    EXPECT_EQ(r.Path, (data / "kestrune" / "English.lng").string());
    EXPECT_EQ(ktest::readHostFile(r.Path), BuiltInEnglishText());
    EXPECT_EQ(s.LanguageName, "English");
}

TEST_F(LanguageTest, BrokenLinesKeepTheReadableOnes) {
    // Lines with an unclosed section, no equals sign, raw bytes, an empty key, a key without a
    // value and an unterminated quote, around one well-formed message.
    writeFile(appDir / "Broken.lng", "[Messages\r\nno equals sign here\r\n\x01\x02\xff\xfe garbage\r\n=empty key\r\n"
                                     "[Messages]\r\nMessage5=\"No identity selected!\"\r\nMessage6\r\n"
                                     "Message7=\"unterminated\r\n[Form5\r\nButton1=OK\r\n");
    s.LanguageName = "Broken";
    auto r = LoadLanguage(s);
    ASSERT_EQ(r.Path, (appDir / "Broken.lng").string());
    TMsgINISupp msg;
    msg.FileName = r.Path;
    // The readable message survives the broken lines around it.
    EXPECT_EQ(msg.ReadMessage("Message5"), "No identity selected!");
    // A message missing from the file reads as "ERROR".
    EXPECT_EQ(msg.ReadMessage("Message1"), "ERROR");
}

TEST_F(LanguageTest, RestoreFolderThatIsGoneFallsBackToDocuments) {
    // Only this folder exists on the fixture's C drive; the others are deleted, empty or on a
    // drive that does not exist.
    prefix.makeDir("C:\\Kept");
    struct Case {
        std::string restore;
        std::string expected;
    };
    const std::string docs = std::string(kDocs) + "\\";
    const Case table[] = {
        {"C:\\Kept\\", "C:\\Kept\\"},
        {"C:\\Deleted\\", docs},
        {"", docs},
        {"Q:\\NoDrive\\", docs},
    };
    for (const auto& c : table) {
        // RestoreFolder is set anew each case, so no case depends on the previous one.
        s.RestoreFolder = c.restore;
        LoadLanguage(s);
        EXPECT_EQ(s.RestoreFolder, c.expected) << c.restore;
    }
    // The fallback is applied in memory only; RestoreDir was never written in this test.
    EXPECT_FALSE(ReadString("RestoreDir")) << "the registry is not changed";
}

// ---- selections -------------------------------------------------------------------------------

SelectionRows rows(std::initializer_list<const char*> names) {
    SelectionRows r;
    for (auto n : names)
        r.push_back({n, true});
    return r;
}

// The Checked flags in row order, for comparing a whole list at once.
std::vector<bool> ticks(const SelectionRows& r) {
    std::vector<bool> t;
    for (const auto& row : r)
        t.push_back(row.Checked);
    return t;
}

TEST(SelectionMatch, Rules) {
    using Stored = std::vector<std::pair<std::string, bool>>;
    // Stored values are name and tick pairs; ignoreCase is true for identities and false for
    // items.
    struct Case {
        const char* what;
        Stored stored;
        bool ignoreCase;
        std::vector<bool> expected;  // for rows "Main", "Work", "main"
    };
    // When several stored values match a row, the later one decides; matching never adds rows, and
    // without stored values every row is unticked.
    const Case table[] = {
        {"exact names", {{"Main", true}, {"Work", true}}, false, {true, true, false}},
        {"case differs, identities match", {{"MAIN", true}}, true, {true, false, true}},
        {"case differs, items do not", {{"MAIN", true}}, false, {false, false, false}},
        {"later value decides", {{"main", true}, {"MAIN", false}}, true, {false, false, false}},
        {"later value decides (2)", {{"main", false}, {"Main", true}}, true, {true, false, true}},
        {"unmatched values ignored", {{"Gone", true}}, true, {false, false, false}},
        {"no values: all unticked", {}, true, {false, false, false}},
        {"only A-Z fold", {{"WORK", true}}, true, {false, true, false}},
    };
    for (const auto& c : table) {
        SelectionRows r = rows({"Main", "Work", "main"});
        MatchSelection(r, c.stored, c.ignoreCase);
        EXPECT_EQ(ticks(r), c.expected) << c.what;
    }
    // Non-ASCII letters are compared as they are.
    SelectionRows u = rows({"Ärger"});
    // Case folding covers only A to Z, so Ä and ä differ.
    MatchSelection(u, {{"äRGER", true}}, true);
    EXPECT_FALSE(u[0].Checked);
}

TEST_F(SettingsTest, LastClientSelectionRoundTrip) {
    // Dup and dup differ only in case and are saved as one value, with the later row's false.
    SelectionRows ids{{"Main Identity", true}, {"Work", false}, {"Dup", true}, {"dup", false}};
    SelectionRows items{{"Mail Folders", true}, {"Address Book", false}};
    ASSERT_TRUE(SaveLastClientSelection(72, ids, items));
    EXPECT_EQ(LoadLastClientCode(), 72);

    // Identities match ignoring case, so MAIN IDENTITY takes Main Identity's tick; New has no
    // stored value.
    SelectionRows ids2{{"MAIN IDENTITY"}, {"Work"}, {"Dup"}, {"dup"}, {"New"}};
    SelectionRows items2{{"Mail Folders"}, {"mail folders"}, {"Address Book"}};
    LoadLastClientTicks(ids2, items2, true);
    // Two rows of one name share one value: the later row's tick was saved, both rows take it.
    EXPECT_EQ(ticks(ids2), (std::vector<bool>{true, false, false, false, false}));
    // Items match case-sensitively, so "mail folders" stays unticked.
    EXPECT_EQ(ticks(items2), (std::vector<bool>{true, false, false}));

    // A disabled item list is all ticked.
    LoadLastClientTicks(ids2, items2, false);
    EXPECT_EQ(ticks(items2), (std::vector<bool>{true, true, true}));

    // Saving again replaces the rows: a name no longer listed is gone.
    ASSERT_TRUE(SaveLastClientSelection(1, {{"Work", true}}, {}));
    auto stored = ReadSelectionValues(std::string(LastClientKeyPath) + "\\Identity");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], (std::pair<std::string, bool>{"Work", true}));
    EXPECT_TRUE(ReadSelectionValues(std::string(LastClientKeyPath) + "\\Items").empty());
}

TEST_F(SettingsTest, LastClientCodeAndBadValues) {
    // With no LastClient key the code reads as 1.
    EXPECT_EQ(LoadLastClientCode(), 1) << "no key";
    RawKey key(LastClientKeyPath);
    // A string code is ignored and the default 1 used.
    key.put("Code", stringValue("73"));
    EXPECT_EQ(LoadLastClientCode(), 1) << "wrong type";
    key.put("Code", dwordValue(967));
    EXPECT_EQ(LoadLastClientCode(), 967);

    // Values of another type in a selection key are skipped; DWORD 2 reads true.
    RawKey ids(std::string(LastClientKeyPath) + "\\Identity");
    ids.put("Main", stringValue("1"));
    // DWORD 2 is nonzero and reads as ticked; the string value is skipped, leaving Main unticked.
    ids.put("Work", dwordValue(2));
    SelectionRows r{{"Main"}, {"Work"}};
    SelectionRows none;
    LoadLastClientTicks(r, none, true);
    EXPECT_EQ(ticks(r), (std::vector<bool>{false, true}));
}

TEST_F(SettingsTest, ScheduleSelection) {
    // A client never scheduled ticks nothing and creates nothing.
    SelectionRows ids{{"Main Identity", true}};
    SelectionRows items{{"Mail Folders", true}};
    // Client 73 has no schedule key: every row is unticked and nothing is created.
    LoadScheduleTicks(73, ids, items, true);
    EXPECT_EQ(ticks(ids), std::vector<bool>{false});
    EXPECT_EQ(ticks(items), std::vector<bool>{false});
    EXPECT_FALSE(ReadScheduleSelected(73));

    // Ensure creates the flag as false when missing and returns it; the next read sees a stored
    // false instead of an absent value.
    EXPECT_FALSE(EnsureScheduleSelected(73));
    EXPECT_EQ(ReadScheduleSelected(73), false);
    ASSERT_TRUE(WriteScheduleSelected(73, true));
    EXPECT_TRUE(EnsureScheduleSelected(73)) << "an existing flag is kept";

    // Saving rows writes only the selection values under the client's schedule key.
    ASSERT_TRUE(SaveScheduleSelection(73, {{"Main Identity", true}}, {{"Mail Folders", false}}));
    EXPECT_EQ(ReadScheduleSelected(73), true) << "saving the rows leaves Selected alone";
    SelectionRows ids2{{"main identity"}}, items2{{"Mail Folders"}};
    // Identities match ignoring case here too; items keep the stored false.
    LoadScheduleTicks(73, ids2, items2, true);
    EXPECT_EQ(ticks(ids2), std::vector<bool>{true});
    EXPECT_EQ(ticks(items2), std::vector<bool>{false});
    LoadScheduleTicks(73, ids2, items2, false);
    EXPECT_EQ(ticks(items2), std::vector<bool>{true});

    // Client 0 is stored unscheduled and 967 scheduled.
    ASSERT_TRUE(WriteScheduleSelected(0, false));
    ASSERT_TRUE(WriteScheduleSelected(967, true));
    // A subkey whose name is not a number, with Selected set.
    RawKey odd(std::string(AutoBackupKeyPath) + "\\notes");
    odd.put("Selected", dwordValue(1));
    // Only codes whose Selected is true are listed; 0 is unscheduled and "notes" is not a client
    // code.
    EXPECT_EQ(ScheduledClientCodes(), (std::vector<int32_t>{73, 967}));

    // Another client's selection is separate; the last-client key is untouched.
    SelectionRows ids3{{"Main Identity"}}, items3;
    // Client 1 has no schedule selection, and loading it must not fall back to the last-client
    // rows.
    LoadScheduleTicks(1, ids3, items3, true);
    EXPECT_EQ(ticks(ids3), std::vector<bool>{false});
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // None of the schedule calls created the LastClient key.
    EXPECT_FALSE(reg.keyExists(LastClientKeyPath));
}

}  // namespace

// ---- two windows on one prefix -----------------------------------------------------------------

// Two windows (two processes) hold the settings each as it read them. A save writes only what its
// window changed since, and keeps what the other saved meanwhile; the schedule goes as one.
TEST_F(SettingsTest, ASaveWritesOnlyItsOwnChangesAndKeepsAnotherWindowsValues) {
    (void)fresh();  // the defaults of a first start are stored
    // A moment whose whole-day part and fraction become BackupDate and BackupTime in the schedule
    // case below.
    const double start = plat::encodeDate(2026, 5, 1) + plat::encodeTime(10, 30, 0, 0);
    struct Case {
        const char* what;
        // The other window's change, saved first.
        std::function<void(TSettings&)> other;  // saved first, by the other window
        std::function<void(TSettings&)> mine;   // then this window saves
        // True when this window's own change must give way to the other's.
        bool kept;                              // this window's own change gave way
        std::function<void()> check;
    };
    // Cases run in order on one prefix, and each starts from what the earlier ones stored.
    const Case cases[] = {
        {"a value only the other changed", [](TSettings& t) { t.X = 10; }, [](TSettings&) {}, false,
         [] { EXPECT_EQ(ReadInteger("X"), 10); }},
        {"a value only this window changed", [](TSettings&) {}, [](TSettings& t) { t.Y = 20; }, false,
         [] { EXPECT_EQ(ReadInteger("Y"), 20); }},
        {"a value both changed", [](TSettings& t) { t.AutoBackupFolder = "C:\\A\\"; },
         [](TSettings& t) { t.AutoBackupFolder = "C:\\B\\"; }, true,
         [] { EXPECT_EQ(ReadString("AutoBackupDir"), "C:\\A\\"); }},
        {"the switch only the other turned on", [](TSettings& t) { t.AutoBackup = true; }, [](TSettings&) {}, false,
         [] { EXPECT_EQ(ReadBool("AutoBackup"), true); }},
        {"the schedule only the other changed",
         [&](TSettings& t) {
             // Period, interval, date and time all set, so the other window's save writes a new
             // base.
             t.BackupPeriod = 3;
             t.BackupInterval = 5;
             t.BackupDate = std::floor(start);
             t.BackupTime = start - std::floor(start);
         },
         [](TSettings& t) { t.X = 11; }, false,
         [&] {
             EXPECT_EQ(ReadInteger("BackupPeriod"), 3);
             EXPECT_EQ(ReadInteger("BackupInterval"), 5);
             // The base is the one the other's schedule gives, untouched by this window's later
             // save.
             EXPECT_EQ(ReadDateTime("LastBackupDate"),
                       AgentControl::ScheduleBaseDate(std::floor(start), start - std::floor(start), 5, 3));
         }},
        {"one schedule value each: the other's schedule stands whole", [](TSettings& t) { t.BackupPeriod = 1; },
         [](TSettings& t) { t.BackupInterval = 9; }, true,
         [] {
             // The schedule goes as one: the other's period stands and this window's interval is
             // not written.
             EXPECT_EQ(ReadInteger("BackupPeriod"), 1);
             EXPECT_NE(ReadInteger("BackupInterval"), 9);
         }},
        {"the schedule only this window changed", [](TSettings&) {}, [](TSettings& t) { t.BackupInterval = 7; }, false,
         [] { EXPECT_EQ(ReadInteger("BackupInterval"), 7); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both windows read the current stored state before either saves.
        TSettings other = fresh();
        TSettings mine = fresh();
        c.other(other);
        ASSERT_TRUE(SaveSettings(other));
        // The base as the other window left it, for checking that this window's save does not move
        // it.
        const std::optional<double> othersBase = ReadDateTime("LastBackupDate");
        c.mine(mine);
        // Starting from the opposite of the expected value shows that SaveSettings actually set
        // it.
        bool kept = !c.kept;
        // The third argument receives whether this window's own change gave way.
        ASSERT_TRUE(SaveSettings(mine, "", &kept));
        EXPECT_EQ(kept, c.kept);
        c.check();
        // When this window's change gave way, or only the other changed anything, this save must
        // leave the base alone.
        if (c.kept || std::string(c.what).find("only the other") != std::string::npos) {
            EXPECT_EQ(ReadDateTime("LastBackupDate"), othersBase) << "the agent's base moved";
        }
    }
}

// The Schedule page's save, its showing and the options save follow the same rule; a window whose
// change gave way reads the other's schedule back.
TEST_F(SettingsTest, TheScheduleAndOptionsSavesKeepAnotherWindowsChanges) {
    // Both windows read the same stored state.
    TSettings a = fresh();
    TSettings b = fresh();
    a.BackupPeriod = 0;
    a.BackupInterval = 4;
    a.AutoBackup = true;
    // The second argument becomes the stored base: saving the schedule writes now - 1 as
    // LastBackupDate.
    ASSERT_EQ(SaveSchedule(a, now - 1), SaveOutcome::Saved);
    // Settings saved after the schedule leave the base, since the schedule in memory matches what
    // is stored.
    ASSERT_TRUE(SaveSettings(a));
    EXPECT_EQ(ReadDateTime("LastBackupDate"), now - 1);

    // B shows its Schedule page: it takes A's schedule and switch, having changed neither.
    EXPECT_TRUE(TakeOthersSchedule(b));
    EXPECT_EQ(b.BackupPeriod, 0);
    EXPECT_EQ(b.BackupInterval, 4);
    EXPECT_TRUE(b.AutoBackup);
    // A second call finds nothing new and returns false.
    EXPECT_FALSE(TakeOthersSchedule(b)) << "nothing new";
    // Now B's own change goes through.
    b.BackupInterval = 6;
    // B is now in step with the store, so its change is saved with base now - 2.
    ASSERT_EQ(SaveSchedule(b, now - 2), SaveOutcome::Saved);
    EXPECT_EQ(ReadInteger("BackupInterval"), 6);

    // A changes its stale schedule: kept as B saved it, until A reads it back.
    a.BackupPeriod = 2;
    // A's schedule is stale, so its change gives way and neither period nor base is written.
    EXPECT_EQ(SaveSchedule(a, now - 3), SaveOutcome::KeptOthers);
    EXPECT_EQ(ReadInteger("BackupPeriod"), 0);
    EXPECT_EQ(ReadDateTime("LastBackupDate"), now - 2);
    // Reloading brings A in step with the schedule B saved.
    ReloadSchedule(a);
    EXPECT_EQ(a.BackupPeriod, 0);
    EXPECT_EQ(a.BackupInterval, 6);

    // Options: B saves a language A never touched; A saves the volumes it changed.
    TSettings c = fresh();
    b.LanguageName = "Deutsch";
    ASSERT_TRUE(SaveOptions(b));
    c.SplitVolumes = true;
    bool kept = true;
    // An empty callback reads no controls; C's volume change is written and B's language, which C
    // never changed, stays.
    ASSERT_TRUE(SaveOptions(c, {}, &kept));
    EXPECT_FALSE(kept);
    EXPECT_EQ(ReadString("Language"), "Deutsch");
    EXPECT_EQ(ReadBool("MultipleVolumes"), true);
    // The stored language changed since C read it, so C's own change gives way and kept turns
    // true.
    c.LanguageName = "Italiano";
    ASSERT_TRUE(SaveOptions(c, {}, &kept));
    EXPECT_TRUE(kept);
    EXPECT_EQ(ReadString("Language"), "Deutsch");

    // The default location: shown absent by both; one sets it, the other's removal gives way.
    EXPECT_FALSE(ReadDefaultBackDir(b));
    EXPECT_FALSE(ReadDefaultBackDir(c));
    ASSERT_EQ(SaveDefaultBackDir(b, "D:\\Mine"), SaveOutcome::Saved);
    // C's nullopt equals what C showed, so nothing is written and B's location stays.
    EXPECT_EQ(SaveDefaultBackDir(c, std::nullopt), SaveOutcome::Saved) << "c changed nothing";
    EXPECT_EQ(ReadDefaultBackDir(), "D:\\Mine\\");
    // C's own change meets a value that changed since C showed it, and gives way.
    EXPECT_EQ(SaveDefaultBackDir(c, "E:\\Theirs"), SaveOutcome::KeptOthers);
    EXPECT_EQ(ReadDefaultBackDir(), "D:\\Mine\\");
}

// Selections and schedule flags shown by two windows: a window's own change is written unless the
// other saved one since; rows it did not change never replace the other's.
TEST_F(SettingsTest, SelectionsAndFlagsKeepAnotherWindowsChanges) {
    const std::string key = LastClientKeyPath;
    ASSERT_TRUE(SaveLastClientSelection(1, {{"Main Identity", true}}, {{"Mail Folders", true}}));
    // Builds the page as shown: the rows plus a snapshot of the stored selection, taken when the
    // page is shown.
    auto shownNow = [&](int32_t code, SelectionRows ids, SelectionRows items) {
        return ShownSelection{true, code, std::move(ids), std::move(items), StoredSelection(key)};
    };
    ShownSelection a = shownNow(1, {{"Main Identity", true}}, {{"Mail Folders", true}});
    // B shows the same page as A.
    ShownSelection b = a;

    // A picks another client; B, which changed nothing, closes after it: A's choice stays.
    ASSERT_EQ(SaveOwnSelection(a, key, 3, {{"Eudora", true}}, {}), SaveOutcome::Saved);
    // B's rows equal what it showed, so Saved here writes nothing and A's code 3 stays.
    EXPECT_EQ(SaveOwnSelection(b, key, 1, {{"Main Identity", true}}, {{"Mail Folders", true}}), SaveOutcome::Saved);
    EXPECT_EQ(LoadLastClientCode(), 3);
    // B's own change now gives way to A's too.
    EXPECT_EQ(SaveOwnSelection(b, key, 1, {{"Main Identity", false}}, {{"Mail Folders", true}}),
              SaveOutcome::KeptOthers);
    EXPECT_EQ(LoadLastClientCode(), 3);

    // A client's schedule selection in the same way.
    const std::string sched = ScheduleKeyPath(73);
    // The schedule selection that both pages show as their starting point.
    ASSERT_TRUE(SaveScheduleSelection(73, {{"Main Identity", true}}, {}));
    ShownSelection sa{true, 73, {{"Main Identity", true}}, {}, StoredSelection(sched)};
    ShownSelection sb = sa;
    ASSERT_EQ(SaveOwnSelection(sa, sched, 73, {{"Main Identity", false}}, {}), SaveOutcome::Saved);
    // SB's rows equal what it showed, so A's unticked identity stays.
    EXPECT_EQ(SaveOwnSelection(sb, sched, 73, {{"Main Identity", true}}, {}), SaveOutcome::Saved);
    EXPECT_EQ(ReadSelectionValues(sched + "\\Identity"),
              (std::vector<std::pair<std::string, bool>>{{"Main Identity", false}}));

    // Flags: both pages showed client 73 unscheduled. A schedules it and leaves its page; B, which
    // changed nothing, leaves after it: 73 stays scheduled.
    ASSERT_TRUE(WriteScheduleSelected(73, false));
    // A's entry for 73 is true against a shown false, so it is written.
    ASSERT_EQ(SaveScheduleFlags({{0, false, std::nullopt}, {73, true, false}}), SaveOutcome::Saved);
    // B's entry for 73 equals what it showed, so 73 keeps the true A wrote.
    EXPECT_EQ(SaveScheduleFlags({{0, false, std::nullopt}, {73, false, false}}), SaveOutcome::Saved);
    EXPECT_EQ(ReadScheduleSelected(73), true);
    EXPECT_EQ(ReadScheduleSelected(0), false);
}
