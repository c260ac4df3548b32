// Registry text export and import on a real prefix: the dialect written, the order of keys,
// what comes back from a round trip, the import's handling of odd lines and restricted imports.
#include "components/IORegistry.h"
#include "platform/hive.h"
#include "platform/registry.h"
#include "platform/ui_seam.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/wineserver_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using plat::Registry;
using plat::RegRoot;
using plat::RegValue;

namespace {

// Stands in for the headless UI: it records the text and buttons of each message box and answers
// Ok, so tests can check messages without anyone answering them.
class RecordingUi : public plat::HeadlessUi {
public:
    struct Box {
        std::string text;
        plat::MsgButtons buttons;
    };
    std::vector<Box> boxes;
    plat::MsgResult messageBox(const std::string& text, const std::string&, plat::MsgButtons buttons,
                               plat::MsgIcon) override {
        boxes.push_back({text, buttons});
        return plat::MsgResult::Ok;
    }
};

// Fills only the type and the field read for that type; the other fields keep their defaults,
// which the comparisons below rely on.
RegValue str(uint32_t type, const std::string& text) {
    RegValue v;
    v.type = type;
    v.text = text;
    return v;
}

RegValue dword(uint32_t d) {
    RegValue v;
    v.type = plat::REG_DWORD;
    v.dword = d;
    return v;
}

RegValue raw(uint32_t type, std::vector<uint8_t> data) {
    RegValue v;
    v.type = type;
    v.data = std::move(data);
    return v;
}

class IORegistryTest : public ::testing::Test {
protected:
    // A fresh recorder per test means each test's box count starts at zero; TearDown removes it so
    // no later test reports into this fixture's recorder.
    void SetUp() override {
        ui = std::make_shared<RecordingUi>();
        plat::setUi(ui);
    }
    void TearDown() override { plat::setUi(nullptr); }

    // ASSERT inside a void helper returns only from the helper, not from the test, so a failed
    // write here still lets the calling test go on.
    void put(RegRoot root, const std::string& key, const std::string& name, const RegValue& v) {
        Registry reg(root);
        ASSERT_TRUE(reg.openKey(key, true)) << reg.lastError();
        ASSERT_TRUE(reg.writeValue(name, v)) << reg.lastError();
    }
    // Gives nullopt when the key is missing and otherwise whatever readValue gives, so a missing
    // value in an existing key is reported by readValue itself.
    std::optional<RegValue> get(RegRoot root, const std::string& key, const std::string& name) {
        Registry reg(root);
        if (!reg.openKeyReadOnly(key))
            return std::nullopt;
        return reg.readValue(name);
    }
    // The old export file is removed first, so the text read back comes from this export and never
    // from an earlier one; the Windows path is mapped to its host file through the prefix.
    std::string exportText(const std::string& root, const std::string& key, bool subkeys, bool* result = nullptr) {
        fs::remove(prefix.host("C:\\exp.reg"));
        bool ok = io.ExportKey(root, key, "C:\\exp.reg", subkeys);
        if (result)
            *result = ok;
        return ktest::readHostFile(prefix.host("C:\\exp.reg"));
    }
    // The text goes to C:\imp.reg through the prefix and is then imported by its Windows path.
    bool importText(const std::string& text) {
        prefix.writeFile("C:\\imp.reg", text);
        return io.ImportFile("C:\\imp.reg");
    }

    // Members are built in declaration order, so prefix exists before io and is destroyed after
    // it.
    ktest::FixturePrefix prefix;
    std::shared_ptr<RecordingUi> ui;
    TIORegistry io;
};

TEST_F(IORegistryTest, DefaultsOfTheProperties) {
    EXPECT_EQ(io.RegHeader, "REGEDIT4");
    EXPECT_EQ(io.DataNameValueDelim, '=');
    EXPECT_EQ(io.StringStartEndChar, '"');
    EXPECT_EQ(io.RootStart, '[');
    EXPECT_EQ(io.RootEnd, ']');
    EXPECT_EQ(io.Filename, "RegistryDump.reg");
    EXPECT_EQ(io.RootKey, rkHKEY_CURRENT_USER);
    EXPECT_EQ(io.HexIntPrefix, "dword:");
    EXPECT_EQ(io.BinaryPrefix, "hex:");
    EXPECT_EQ(io.KeyLevelDelim, '\\');
    EXPECT_TRUE(io.IncludeSubKeys);
    EXPECT_EQ(io.ExportDestination, eiFile);
    EXPECT_EQ(io.ImportSource, eiFile);
    EXPECT_EQ(io.RemovedPrefix, "Removed : ");
    EXPECT_EQ(io.AddedPrefix, "Added   : ");
    // All three lists start empty.
    EXPECT_TRUE(io.RegistryData.empty() && io.NewKeyList.empty() && io.KeyToGet.empty());
}

TEST_F(IORegistryTest, MissingKeyExportsAsTheHeaderAloneAndIsNotCreated) {
    // Snapshots of both hive files let the checks below prove that the exports changed neither of
    // them.
    const std::string user = ktest::readHostFile(prefix.dir() / "user.reg");
    const std::string system = ktest::readHostFile(prefix.dir() / "system.reg");
    // The key is given with and without a leading backslash, and both forms must behave the same.
    for (const char* key : {"Software\\T\\Empty", "\\Software\\T\\Empty"}) {
        SCOPED_TRACE(key);
        bool ok = false;
        EXPECT_EQ(exportText("HKEY_CURRENT_USER", key, true, &ok), "REGEDIT4\r\n");
        EXPECT_TRUE(ok);
        EXPECT_FALSE(Registry(RegRoot::CurrentUser).keyExists("\\Software\\T\\Empty"));
    }
    // No root name: the current user's. Another root by its exact name.
    EXPECT_EQ(exportText("", "Software\\T\\Empty", false), "REGEDIT4\r\n");
    EXPECT_EQ(exportText("HKEY_LOCAL_MACHINE", "Software\\T", false), "REGEDIT4\r\n");
    EXPECT_EQ(exportText("HKEY_CLASSES_ROOT", "NoSuchClass", true), "REGEDIT4\r\n");
    EXPECT_FALSE(Registry(RegRoot::LocalMachine).keyExists("\\Software\\T"));
    EXPECT_EQ(ktest::readHostFile(prefix.dir() / "user.reg"), user);
    EXPECT_EQ(ktest::readHostFile(prefix.dir() / "system.reg"), system);
    // Such a file imports as nothing, successfully.
    EXPECT_TRUE(io.ImportFile("C:\\exp.reg"));
    EXPECT_EQ(ktest::readHostFile(prefix.dir() / "user.reg"), user);

    // An existing key without values gives its key line.
    put(RegRoot::CurrentUser, "\\Software\\T\\Empty", "v", dword(1));
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly("\\Software\\T\\Empty"));
    ASSERT_TRUE(reg.deleteValue("v"));
    EXPECT_EQ(exportText("HKEY_CURRENT_USER", "Software\\T\\Empty", true),
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T\\Empty]\r\n");
}

TEST_F(IORegistryTest, ValueLinesAndWhatComesBack) {
    using namespace std::string_literals;
    // The byte values run 0 to 255 and then 0 to 43 again through the cast; the expected line
    // keeps all 300 bytes on one line with no wrapping.
    std::vector<uint8_t> longBin(300);
    for (size_t i = 0; i < longBin.size(); ++i)
        longBin[i] = static_cast<uint8_t>(i);
    std::string longHex;
    for (size_t i = 0; i < longBin.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", longBin[i]);
        // Bytes are written as uppercase pairs joined by commas, for example 1 and 171 give
        // "01,AB".
        longHex += (i ? "," : "") + std::string(b);
    }
    struct Case {
        const char* name;
        RegValue value;
        std::string line;
        RegValue back;  // after export, delete and import
    };
    // Each case gives the value written, the exact line expected and what the import must restore:
    // DWORDs become eight uppercase digits (10 gives 0000000A), while values whose plain form
    // would change them travel as hex(n) with n the type number, for example an empty REG_BINARY
    // as hex(3): and a multi-string "a\0b" as its bytes with a 00 after each string and one more
    // at the end.
    const std::vector<Case> cases = {
        {"", str(plat::REG_SZ, "def"), "\"\"=\"def\"", str(plat::REG_SZ, "def")},
        {"Path", str(plat::REG_SZ, "C:\\Mail\\Inbox"), "\"Path\"=\"C:\\Mail\\Inbox\"",
         str(plat::REG_SZ, "C:\\Mail\\Inbox")},
        {"Ten", dword(10), "\"Ten\"=dword:0000000A", dword(10)},
        {"Minus", dword(0xFFFFFFFF), "\"Minus\"=dword:FFFFFFFF", dword(0xFFFFFFFF)},
        {"Bin", raw(plat::REG_BINARY, {1, 171}), "\"Bin\"=hex:01,AB", raw(plat::REG_BINARY, {1, 171})},
        {"Long", raw(plat::REG_BINARY, longBin), "\"Long\"=hex:" + longHex, raw(plat::REG_BINARY, longBin)},
        {"Umlaut", str(plat::REG_SZ, "M\xC3\xBCller"), "\"Umlaut\"=\"M\xC3\xBCller\"",
         str(plat::REG_SZ, "M\xC3\xBCller")},
        // Types without a plain form travel as typed hex and come back with their type.
        {"Expand", str(plat::REG_EXPAND_SZ, "%TEMP%\\x"), "\"Expand\"=hex(2):25,54,45,4D,50,25,5C,78,00",
         str(plat::REG_EXPAND_SZ, "%TEMP%\\x")},
        {"BinEmpty", raw(plat::REG_BINARY, {}), "\"BinEmpty\"=hex(3):", raw(plat::REG_BINARY, {})},
        {"Qw", raw(plat::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}), "\"Qw\"=hex(b):01,02,03,04,05,06,07,08",
         raw(plat::REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"None", raw(plat::REG_NONE, {}), "\"None\"=hex(0):", raw(plat::REG_NONE, {})},
        {"NoneBytes", raw(plat::REG_NONE, {0, 0xFF}), "\"NoneBytes\"=hex(0):00,FF", raw(plat::REG_NONE, {0, 0xFF})},
        {"ShortDword", raw(plat::REG_DWORD, {1, 2}), "\"ShortDword\"=hex(4):01,02", raw(plat::REG_DWORD, {1, 2})},
        {"BigEndian", raw(plat::REG_DWORD_BIG_ENDIAN, {0, 0, 0, 7}), "\"BigEndian\"=hex(5):00,00,00,07",
         raw(plat::REG_DWORD_BIG_ENDIAN, {0, 0, 0, 7})},
        {"Resources", raw(8, {9, 8, 7}), "\"Resources\"=hex(8):09,08,07", raw(8, {9, 8, 7})},
        // Names holding the delimiter, quotes or backslashes are escaped.
        {"Name=With=Equals", str(plat::REG_SZ, "v"), "\"Name=With=Equals\"=\"v\"", str(plat::REG_SZ, "v")},
        {"Name \"Quoted\"", str(plat::REG_SZ, "q"), "\"Name \\\"Quoted\\\"\"=\"q\"", str(plat::REG_SZ, "q")},
        {"Back\\slash\\", dword(3), "\"Back\\\\slash\\\\\"=dword:00000003", dword(3)},
        // Strings the plain form would change travel as typed hex and come back whole.
        {"Multi", str(plat::REG_MULTI_SZ, "a\0b"s), "\"Multi\"=hex(7):61,00,62,00,00",
         str(plat::REG_MULTI_SZ, "a\0b"s)},
        {"MultiEmpty", str(plat::REG_MULTI_SZ, ""), "\"MultiEmpty\"=hex(7):00", str(plat::REG_MULTI_SZ, "")},
        {"Quote", str(plat::REG_SZ, "say \"hi\""), "\"Quote\"=hex(1):73,61,79,20,22,68,69,22,00",
         str(plat::REG_SZ, "say \"hi\"")},
        {"Lines", str(plat::REG_SZ, "a\r\nb"), "\"Lines\"=hex(1):61,0D,0A,62,00", str(plat::REG_SZ, "a\r\nb")},
        {"LooksHex", str(plat::REG_SZ, "hex:01"), "\"LooksHex\"=hex(1):68,65,78,3A,30,31,00",
         str(plat::REG_SZ, "hex:01")},
        {"LooksDword", str(plat::REG_SZ, "dword:1"), "\"LooksDword\"=hex(1):64,77,6F,72,64,3A,31,00",
         str(plat::REG_SZ, "dword:1")},
        {"LooksTyped", str(plat::REG_SZ, "hex(2):41"), "\"LooksTyped\"=hex(1):68,65,78,28,32,29,3A,34,31,00",
         str(plat::REG_SZ, "hex(2):41")},
        {"ExpandLine", str(plat::REG_EXPAND_SZ, "%A%\n"), "\"ExpandLine\"=hex(2):25,41,25,0A,00",
         str(plat::REG_EXPAND_SZ, "%A%\n")},
        {"Nul", str(plat::REG_SZ, "A\0B"s), "\"Nul\"=hex(1):41,00,42,00", str(plat::REG_SZ, "A\0B"s)},
    };
    // All values go into one key, and the expected text keeps case order, so the export must list
    // values in the order they were written.
    for (const Case& c : cases)
        put(RegRoot::CurrentUser, "\\Software\\Client", c.name, c.value);

    const std::string text = exportText("HKEY_CURRENT_USER", "\\Software\\Client", true);
    std::string expected = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Client]\r\n";
    for (const Case& c : cases)
        expected += c.line + "\r\n";
    EXPECT_EQ(text, expected);

    // The key is deleted so that everything read afterwards comes from the import of the exported
    // file.
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\Client"));
    ASSERT_TRUE(io.ImportFile("C:\\exp.reg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = get(RegRoot::CurrentUser, "\\Software\\Client", c.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->type, c.back.type);
        // Each type is compared by the field that holds it; dword() leaves data empty, so a DWORD
        // written as raw bytes, such as ShortDword, is compared by its bytes instead.
        if (c.back.type == plat::REG_SZ || c.back.type == plat::REG_EXPAND_SZ || c.back.type == plat::REG_MULTI_SZ) {
            EXPECT_EQ(v->text, c.back.text);
        } else if (c.back.type == plat::REG_DWORD && c.back.data.empty()) {
            EXPECT_EQ(v->dword, c.back.dword);
        } else {
            EXPECT_EQ(v->data, c.back.data);
        }
    }
}

TEST_F(IORegistryTest, ChildrenComeBeforeGrandchildren) {
    // Keys are created in an order unlike the expected export order, so the export must sort them
    // itself.
    for (const char* k : {"\\Software\\K\\b\\z", "\\Software\\K\\a\\x\\deep", "\\Software\\K\\a\\y"})
        put(RegRoot::CurrentUser, k, "v", dword(1));
    std::vector<std::string> keyLines;
    std::istringstream in(exportText("HKEY_CURRENT_USER", "Software\\K", true));
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] == '[')
            keyLines.push_back(l.substr(0, l.size() - 1));
    const std::string r = "[HKEY_CURRENT_USER\\Software\\K";
    // Each key's direct children come one after another, and then the subtree of each child in
    // turn: a's children x and y come before x's child deep, and b's child z comes last.
    EXPECT_EQ(keyLines, (std::vector<std::string>{r + "]", r + "\\a]", r + "\\b]", r + "\\a\\x]", r + "\\a\\y]",
                                                  r + "\\a\\x\\deep]", r + "\\b\\z]"}));

    // Without subkeys only the key line is written, and K itself holds no values.
    EXPECT_EQ(exportText("HKEY_CURRENT_USER", "Software\\K", false), "REGEDIT4\r\n\r\n" + r + "]\r\n");
}

TEST_F(IORegistryTest, WithoutAFileTheLinesGoToRegistryData) {
    put(RegRoot::CurrentUser, "\\Software\\P", "n", dword(2));
    io.RegistryData = {"kept"};
    // An empty file name sends the lines to RegistryData without line ends, appended after what it
    // already held.
    EXPECT_TRUE(io.ExportKey("HKEY_CURRENT_USER", "Software\\P", "", true));
    EXPECT_EQ(io.RegistryData, (std::vector<std::string>{"kept", "REGEDIT4", "", "[HKEY_CURRENT_USER\\Software\\P]",
                                                         "\"n\"=dword:00000002"}));

    // With the destination set to eiProperty, even a named file is not written.
    io.ExportDestination = eiProperty;
    EXPECT_TRUE(io.ExportKey("HKEY_CURRENT_USER", "Software\\P", "C:\\prop.reg", false));
    EXPECT_FALSE(fs::exists(prefix.host("C:\\prop.reg")));
    // Nine lines are the five already there plus this export's header, blank line, key line and
    // value line.
    EXPECT_EQ(io.RegistryData.size(), 9u);

    // And back in from RegistryData.
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\P"));
    // With the source set to eiProperty the file name is ignored and RegistryData is read,
    // including the leftover "kept" line and both exported sections, without failing.
    io.ImportSource = eiProperty;
    EXPECT_TRUE(io.ImportFile(""));
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\P", "n")->dword, 2u);
    // Neither the export to the property nor the import from it shows a message box.
    EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(IORegistryTest, ExportFailures) {
    bool ok = true;
    // The export fails on an unopenable key under HKEY_USERS, but the file still holds the header.
    EXPECT_EQ(exportText("HKEY_USERS", "S-1-5-21\\Software", true, &ok), "REGEDIT4\r\n");
    EXPECT_FALSE(ok);
    // A missing folder and a relative path both make the export fail.
    EXPECT_FALSE(io.ExportKey("HKEY_CURRENT_USER", "Software\\P", "C:\\no\\such\\folder\\x.reg", true));
    EXPECT_FALSE(io.ExportKey("HKEY_CURRENT_USER", "Software\\P", "relative.reg", true));
}

TEST_F(IORegistryTest, MissingImportFileIsReported) {
    EXPECT_FALSE(io.ImportFile("C:\\nope.reg"));
    ASSERT_EQ(ui->boxes.size(), 1u);
    // The message names the path exactly as given and offers only an Ok button.
    EXPECT_EQ(ui->boxes[0].text, "File \"C:\\nope.reg\" not found.");
    EXPECT_EQ(ui->boxes[0].buttons, plat::MsgButtons::Ok);
}

TEST_F(IORegistryTest, ImportReadsTheDialect) {
    struct Case {
        const char* what;
        std::string text;
        bool result;
        std::vector<std::pair<std::string, RegValue>> present;  // in HKCU\Software\T
        std::vector<std::string> absent;
    };
    const std::string key = "[HKEY_CURRENT_USER\\Software\\T]\r\n";
    // Bad data in a value stops the import at that value, while an unusable key line or a line
    // without = marks the import failed and lets later lines still import; a value before any key
    // ends the import, so even the later b is never written.
    const std::vector<Case> cases = {
        {"plain",
         "REGEDIT4\r\n\r\n" + key + "\"a\"=\"1\"\r\n\"\"=\"def\"\r\n",
         true,
         {{"a", str(plat::REG_SZ, "1")}, {"", str(plat::REG_SZ, "def")}},
         {}},
        {"at sign, comments, no header, LF and CR line ends",
         "; note\n" + std::string("[HKEY_CURRENT_USER\\Software\\T]\n@=\"x\"\r\"b\"=\"2\"\n"),
         true,
         {{"b", str(plat::REG_SZ, "2")}},
         {""}},
        {"hex digits of either case, odd digit ignored",
         key + "\"h\"=hex:0a,Bc,d\r\n\"e\"=hex:\r\n\"o\"=hex:1\r\n",
         true,
         {{"h", raw(plat::REG_BINARY, {0x0a, 0xbc})},
          {"e", raw(plat::REG_BINARY, {})},
          {"o", raw(plat::REG_BINARY, {})}},
         {}},
        {"dwords",
         key + "\"m\"=dword:ffffffff\r\n\"t\"=dword:0000000a\r\n",
         true,
         {{"m", dword(0xFFFFFFFF)}, {"t", dword(10)}},
         {}},
        {"quotes dropped from data, a name read between its quotes",
         key + "\"q\"=\"say \"hi\"\"\r\n\"a=b\"=\"c\"\r\n",
         true,
         {{"q", str(plat::REG_SZ, "say hi")}, {"a=b", str(plat::REG_SZ, "c")}},
         {"a"}},
        {"names of older files: backslashes as they stand, unescaped quotes dropped",
         key + "\"C:\\dir\\\"=\"x\"\r\n\"Name \"Quoted\"\"=\"v\"\r\n\"esc\\\\aped\"=\"e\"\r\n",
         true,
         {{"C:\\dir\\", str(plat::REG_SZ, "x")},
          {"Name Quoted", str(plat::REG_SZ, "v")},
          {"esc\\aped", str(plat::REG_SZ, "e")}},
         {}},
        {"typed hex: a DWORD little-endian, other types by number",
         key + "\"d\"=hex(4):2a,01,00,80\r\n\"q\"=hex(b):01,00,00,00,00,00,00,00\r\n",
         true,
         {{"d", dword(0x8000012A)}, {"q", raw(plat::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0})}},
         {}},
        {"invalid hex digits stop the import",
         key + "\"before\"=\"1\"\r\n\"bad\"=hex:0g\r\n\"after\"=\"2\"\r\n",
         false,
         {{"before", str(plat::REG_SZ, "1")}},
         {"bad", "after"}},
        {"invalid dword stops the import",
         key + "\"before\"=\"1\"\r\n\"bad\"=dword:zz\r\n\"after\"=\"2\"\r\n",
         false,
         {{"before", str(plat::REG_SZ, "1")}},
         {"bad", "after"}},
        {"dword beyond 32 bits", key + "\"big\"=dword:123456789\r\n", false, {}, {"big"}},
        {"value before any key", "REGEDIT4\r\n\"a\"=\"1\"\r\n" + key + "\"b\"=\"2\"\r\n", false, {}, {"a", "b"}},
        {"a bare root writes nothing",
         "[HKEY_CURRENT_USER]\r\n\"root\"=\"x\"\r\n" + key + "\"b\"=\"2\"\r\n",
         false,
         {{"b", str(plat::REG_SZ, "2")}},
         {"root"}},
        {"a root that cannot be opened",
         "[HKEY_USERS\\S-1\\Software\\T]\r\n\"u\"=\"x\"\r\n" + key + "\"b\"=\"2\"\r\n",
         false,
         {{"b", str(plat::REG_SZ, "2")}},
         {"u"}},
        {"a value line without =",
         key + "\"lonely\"\r\n\"b\"=\"2\"\r\n",
         false,
         {{"b", str(plat::REG_SZ, "2")}},
         {"lonely", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the key removed, so present and absent refer only to what this
        // case imported.
        Registry(RegRoot::CurrentUser).deleteKey("\\Software\\T");
        EXPECT_EQ(importText(c.text), c.result);
        for (const auto& [name, want] : c.present) {
            auto v = get(RegRoot::CurrentUser, "\\Software\\T", name);
            ASSERT_TRUE(v.has_value()) << name;
            EXPECT_EQ(v->type, want.type) << name;
            if (want.type == plat::REG_SZ) {
                EXPECT_EQ(v->text, want.text) << name;
            } else if (want.type == plat::REG_DWORD) {
                EXPECT_EQ(v->dword, want.dword) << name;
            } else {
                EXPECT_EQ(v->data, want.data) << name;
            }
        }
        for (const std::string& name : c.absent)
            EXPECT_FALSE(get(RegRoot::CurrentUser, "\\Software\\T", name).has_value()) << name;
    }
    // None of these failures shows a message box; they are reported only by the result.
    EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(IORegistryTest, KeyLineWithLeadingBlanksFallsBackToTheCurrentUser) {
    // The first character removed is the blank, so the root name keeps the bracket.
    EXPECT_TRUE(importText("REGEDIT4\r\n  [HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"a\"=\"1\"\r\n"));
    // The value lands in the current user's key, and the local machine root is left untouched.
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "a")->text, "1");
    EXPECT_FALSE(Registry(RegRoot::LocalMachine).keyExists("\\Software\\T"));
}

TEST_F(IORegistryTest, RestrictedImportWritesOnlyAllowedKeys) {
    // One file is used for every case: an allowed key, its subkey, a sibling whose name only
    // starts like it, a run key, another root and a differently cased spelling of the allowed key.
    const std::string text =
        "REGEDIT4\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Client]\r\n\"a\"=\"1\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Client\\Sub]\r\n\"b\"=\"2\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\ClientX]\r\n\"c\"=\"3\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"evil\"=\"x.exe\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Client]\r\n\"d\"=\"4\"\r\n\r\n"
        "[HKEY_CURRENT_USER\\software\\client]\r\n\"e\"=\"5\"\r\n";
    prefix.writeFile("C:\\r.reg", text);
    struct Case {
        const char* what;
        std::vector<IORegistryAllowedKey> allowed;
        bool result;
        std::vector<std::pair<const char*, const char*>> present;  // HKCU key, value
        std::vector<std::pair<const char*, const char*>> absent;
    };
    // Keys match whole levels and ignore case, so ClientX is refused while "software\client"
    // writes e into Client; one refused section makes the result false, but the allowed sections
    // are still written.
    const std::vector<Case> cases = {
        {"key with subkeys",
         {{"HKEY_CURRENT_USER", "\\Software\\Client", true}},
         false,
         {{"\\Software\\Client", "a"}, {"\\Software\\Client\\Sub", "b"}, {"\\Software\\Client", "e"}},
         {{"\\Software\\ClientX", "c"}, {"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "evil"}}},
        {"key alone",
         {{"HKEY_CURRENT_USER", "Software\\Client", false}},
         false,
         {{"\\Software\\Client", "a"}},
         {{"\\Software\\Client\\Sub", "b"}, {"\\Software\\ClientX", "c"}}},
        {"everything the file names",
         {{"HKEY_CURRENT_USER", "Software", true}, {"HKEY_LOCAL_MACHINE", "Software\\Client", true}},
         true,
         {{"\\Software\\ClientX", "c"}, {"\\Software\\Client\\Sub", "b"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases import the same file, so every key it can touch is removed before each case.
        for (const char* k : {"\\Software\\Client", "\\Software\\ClientX", "\\Software\\Microsoft"})
            Registry(RegRoot::CurrentUser).deleteKey(k);
        Registry(RegRoot::LocalMachine).deleteKey("\\Software\\Client");
        EXPECT_EQ(io.ImportFileRestricted("C:\\r.reg", c.allowed), c.result);
        for (const auto& [k, v] : c.present)
            EXPECT_TRUE(get(RegRoot::CurrentUser, k, v).has_value()) << k << " " << v;
        for (const auto& [k, v] : c.absent)
            EXPECT_FALSE(get(RegRoot::CurrentUser, k, v).has_value()) << k << " " << v;
        // Only the last case allows the local machine key, and only that case returns true.
        EXPECT_EQ(get(RegRoot::LocalMachine, "\\Software\\Client", "d").has_value(), c.result);
    }
}

TEST_F(IORegistryTest, ImportWhileWineRunsFailsAndChangesNothing) {
    const std::string before = ktest::readHostFile(prefix.dir() / "user.reg");
    // The lock makes the prefix look as if its wineserver were running.
    ktest::WineServerLock server(prefix.dir());
    ASSERT_TRUE(server.ok());
    EXPECT_FALSE(importText("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Client]\r\n\"a\"=\"1\"\r\n"));
    // The failed import leaves user.reg identical byte for byte.
    EXPECT_EQ(ktest::readHostFile(prefix.dir() / "user.reg"), before);
    // Kestrune's own keys are its own hive's and can be written.
    EXPECT_TRUE(importText(
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kestrune\\LastClient]\r\n\"Client\"=dword:00000003\r\n"));
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\Kestrune\\LastClient", "Client")->dword, 3u);
}

}  // namespace

TEST_F(IORegistryTest, ExportingAnAncestorOfOurOwnKeyTakesEveryListedKey) {
    // Wine's user.reg holds a key of our name, which the program does not see as its own.
    prefix.addUserReg("[Software\\\\Kestrune] 0\n\"Language\"=\"Wine copy\"\n[Software\\\\Tool] 0\n\"A\"=\"1\"\n");
    bool ok = false;
    std::string text = exportText("HKEY_CURRENT_USER", "Software", true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tool]\r\n\"A\"=\"1\""), std::string::npos) << text;
    // The hive copy of the program's key is left out of the export, while the sibling Tool key is
    // exported.
    EXPECT_EQ(text.find("Wine copy"), std::string::npos) << text;

    // With our own key present, it is exported from our own hive.
    put(RegRoot::CurrentUser, "\\Software\\Kestrune", "Language", RegValue{plat::REG_SZ, "English.lng", 0, {}});
    text = exportText("HKEY_CURRENT_USER", "Software", true, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(text.find("\"Language\"=\"English.lng\""), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tool]"), std::string::npos) << text;
}

TEST_F(IORegistryTest, CheckingAFileReadsItWholeAndWritesNothing) {
    const std::vector<IORegistryAllowedKey> allowed = {{"HKEY_CURRENT_USER", "Software\\T", true}};
    const std::string head = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n\"A\"=\"1\"\r\n";
    const std::pair<std::string, bool> cases[] = {
        {head + "\"B\"=hex:01,02\r\n\"C\"=dword:0000000a\r\n[HKEY_CURRENT_USER\\Software\\T\\S]\r\n", true},
        {head + "\"B\"=hex:01,0g\r\n", false},  // a bad digit at the end
        {head + "\"C\"=dword:xyz\r\n", false},
        {head + "\"no delimiter\"\r\n", false},
        {"REGEDIT4\r\n\"A\"=\"1\"\r\n" + head.substr(10), false},  // a value before any key
        {head + "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"A\"=\"1\"\r\n", false},
        {head + "[HKEY_USERS\\Software\\T]\r\n", false},
        {head + "[HKEY_CURRENT_USER]\r\n", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        prefix.writeFile("C:\\chk.reg", text);
        // The check returns false on the first problem and writes nothing, which the next line
        // confirms for every case.
        EXPECT_EQ(io.CheckFileRestricted("C:\\chk.reg", allowed), ok);
        EXPECT_FALSE(Registry(RegRoot::CurrentUser).keyExists("\\Software\\T"));
    }
    // A missing file fails the check without a message box.
    EXPECT_FALSE(io.CheckFileRestricted("C:\\missing.reg", allowed));
    EXPECT_TRUE(ui->boxes.empty());
}

namespace {

// The value lines of one key section of a hive file, as Wine's text (continuation lines joined,
// option lines such as #time left out).
std::vector<std::string> sectionValueLines(const std::string& hiveText, const std::string& keyLine) {
    // Gathers the value lines of one section as Wine wrote them, so tests can compare a hive
    // section line for line.
    std::vector<std::string> out;
    std::istringstream in(hiveText);
    bool inKey = false;
    std::string line, pending;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // rfind with position 0 tests for a prefix; the key line may be followed by a space
            // and a number, and any other bracket line ends the section.
            inKey = line.rfind(keyLine + " ", 0) == 0 || line == keyLine;
            continue;
        }
        if (!inKey || line.empty() || line[0] == '#')
            continue;
        if (!pending.empty()) {
            // A continuation line loses its leading blanks before it is joined, so "a,\" followed
            // by "  b" becomes "a,b".
            const size_t first = line.find_first_not_of(' ');
            line = pending + line.substr(first == std::string::npos ? line.size() : first);
            pending.clear();
        }
        // A line ending in a backslash is held back until the next value line completes it.
        if (line.back() == '\\') {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace

// Every kind of value a client may store, written by Wine itself (the lines come from a prefix
// made by Wine 8 and values added with its reg.exe), exported and imported back through the
// hive: the key reads exactly as Wine wrote it.
TEST_F(IORegistryTest, ValueKindsRoundTripAsWineWritesThem) {
    const std::vector<std::string> wineLines = {
        "@=\"\"",
        "\"BinEmpty\"=hex:",
        "\"DwHex\"=dword:deadbeef",
        "\"Expand\"=str(2):\"%USERPROFILE%\\\\Mail\"",
        "\"ExpandTemp\"=str(2):\"%TEMP%\\\\oe\"",
        "\"LastBackupDate\"=hex:00,00,00,00,00,e0,e2,40",
        "\"Multi\"=str(7):\"one\\0two\\0C:\\\\x\\0\"",
        "\"MultiEmpty\"=str(7):\"\"",
        "\"Name with \\\\ and \\\"q\\\" and =\"=\"v\"",
        "\"Name=With=Equals\"=\"v\"",
        "\"Name \\\"Quoted\\\"\"=\"q\"",
        "\"SzEmpty\"=\"\"",
        "\"SzPlain\"=\"C:\\\\Documents and Settings\\\\Ann\\\\My Documents\\\\\"",
        "\"SzQuote\"=\"say \\\"hi\\\" \\\\\\\"x\\\\\\\" end\"",
        "\"SzUmlaut\"=\"M\\xfcller \\x20ac \\xdf \\x65e5\\x672c\"",
        "\"SzHexNext\"=\"\\x00fca1 \\xfcz\"",
        "\"SzTab\"=\"a\\tb\"",
        "\"SzLooksHex\"=\"hex:01\"",
        "\"NL\"=\"A\\0\\n\\0B\\0\\r\\0\\0\"",
        "\"SzNoNul\"=\"A\\0B\"",
        "\"Volumes\"=dword:00000004",
        "\"BinLong\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e,"
        "1f,"
        "20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,30,31,32,33,34,35,36,37,38,39,3a,3b,3c,3d,3e,3f,40,41,42,43,"
        "44,45,"
        "46,47,48,49,4a,4b,4c,4d,4e,4f,50,51,52,53,54,55,56,57,58,59,5a,5b,5c,5d,5e,5f,60,61,62,63",
        "\"NoneV\"=hex(0):00,00",
        "\"NoneEmpty\"=hex(0):",
        "\"Qw\"=hex(b):88,77,66,55,44,33,22,11",
        "\"ShortDword\"=hex(4):01,02",
        "\"BigEndian\"=hex(5):00,00,00,07",
    };
    // The number after the key name and the #time line are written the way Wine writes a section;
    // sectionValueLines skips the #time line.
    std::string section = "[Software\\\\RoundTrip] 1797507641\n#time=1dd8e1b71f5f150\n";
    for (const std::string& l : wineLines)
        section += l + "\n";
    prefix.addUserReg(section);
    // This first check proves the fixture lines read back unchanged, so the final comparison tests
    // only the export and the import.
    ASSERT_EQ(sectionValueLines(ktest::readHostFile(prefix.dir() / "user.reg"), "[Software\\\\RoundTrip]"), wineLines);

    bool ok = false;
    exportText("HKEY_CURRENT_USER", "Software\\RoundTrip", true, &ok);
    ASSERT_TRUE(ok) << io.LastError;
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\RoundTrip"));
    // The import replaces the deleted key from the exported file, and the hive text afterwards
    // must match Wine's lines exactly.
    ASSERT_TRUE(io.ImportFile("C:\\exp.reg")) << io.LastError;

    const std::vector<std::string> back =
        sectionValueLines(ktest::readHostFile(prefix.dir() / "user.reg"), "[Software\\\\RoundTrip]");
    EXPECT_EQ(back, wineLines);
}

// Hex data continued over several lines, as Windows' and Wine's regedit write long values: the
// import joins the lines into one value, the check passes exactly the files the import reads
// whole, and the value exported back from the hive is the whole value on one line.
TEST_F(IORegistryTest, ContinuedHexDataImportsWhole) {
    const std::vector<IORegistryAllowedKey> allowed = {{"HKEY_CURRENT_USER", "Software\\T", true}};
    // Every case begins with the same key and a "before" value, followed by the lines of the case.
    const std::string key = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n\"before\"=\"1\"\r\n";
    struct Case {
        const char* what;
        std::string values;    // after the key line
        bool whole;            // checked, imported and exported as `exported`
        std::string exported;  // the value line of "v" exported back, when whole
    };
    // A line ending in a backslash continues on the next line, whose leading blanks or tab are
    // dropped and across which blank and comment lines are skipped; a continuation that runs into
    // a key line, a value line or the end of the file, or a second line without a backslash before
    // it, is not read whole.
    const std::vector<Case> cases = {
        {"hex: over three lines, CR LF", "\"v\"=hex:01,02,\\\r\n  03,04,\\\r\n  05,06\r\n\"after\"=\"2\"\r\n", true,
         "\"v\"=hex:01,02,03,04,05,06"},
        {"hex(2): an expandable string (its UTF-8 bytes, as this form carries them)",
         "\"v\"=hex(2):25,54,\\\r\n  45,4d,50,25,\\\r\n  00\r\n\"after\"=\"2\"\r\n", true,
         "\"v\"=hex(2):25,54,45,4D,50,25,00"},
        {"hex(7): a multi-string", "\"v\"=hex(7):61,00,\\\r\n  62,00,00\r\n\"after\"=\"2\"\r\n", true,
         "\"v\"=hex(7):61,00,62,00,00"},
        {"LF line ends, a tab, blanks before the backslash",
         "\"v\"=hex:01,02,  \\\n\t03,04,\\\n  05\n\"after\"=\"2\"\n", true, "\"v\"=hex:01,02,03,04,05"},
        {"blank and comment lines inside, as Wine reads them",
         "\"v\"=hex:01,\\\r\n\r\n; note\r\n  02\r\n\"after\"=\"2\"\r\n", true, "\"v\"=hex:01,02"},
        {"the data begins on the next line", "\"v\"=hex:\\\r\n  0a,0b\r\n\"after\"=\"2\"\r\n", true, "\"v\"=hex:0A,0B"},
        {"a continuation running into a key line",
         "\"v\"=hex:01,02,\\\r\n[HKEY_CURRENT_USER\\Software\\T\\S]\r\n\"after\"=\"2\"\r\n", false, ""},
        {"a continuation running into a value line", "\"v\"=hex:01,02,\\\r\n\"after\"=\"2\"\r\n", false, ""},
        {"a continuation running into the end of the file", "\"v\"=hex:01,02,\\\r\n", false, ""},
        {"a continuation line without the backslash before it", "\"v\"=hex:01,02,\r\n  03,04\r\n\"after\"=\"2\"\r\n",
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry(RegRoot::CurrentUser).deleteKey("\\Software\\T");
        prefix.writeFile("C:\\imp.reg", key + c.values);
        // The check must give the same answer the import would, and it must never create the key.
        EXPECT_EQ(io.CheckFileRestricted("C:\\imp.reg", allowed), c.whole) << io.LastError;
        EXPECT_FALSE(Registry(RegRoot::CurrentUser).keyExists("\\Software\\T"));
        if (!c.whole)
            continue;
        // The restricted import runs only when the check passed, and it must then also write the
        // "after" value.
        ASSERT_TRUE(io.ImportFileRestricted("C:\\imp.reg", allowed)) << io.LastError;
        EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "after")->text, "2");
        const std::string text = exportText("HKEY_CURRENT_USER", "Software\\T", false);
        // The exported line holds all the bytes on one line, in uppercase.
        EXPECT_NE(text.find("\r\n" + c.exported + "\r\n"), std::string::npos) << text;
    }
    // Cut short, the import stops at the value and reports it.
    Registry(RegRoot::CurrentUser).deleteKey("\\Software\\T");
    prefix.writeFile("C:\\imp.reg", key + "\"v\"=hex:01,02,\\\r\n\"after\"=\"2\"\r\n");
    // An import cut short fails at "v", names it in LastError, and writes neither "v" nor anything
    // after it.
    EXPECT_FALSE(io.ImportFile("C:\\imp.reg"));
    EXPECT_NE(io.LastError.find("\"v\""), std::string::npos) << io.LastError;
    EXPECT_FALSE(get(RegRoot::CurrentUser, "\\Software\\T", "v").has_value());
    EXPECT_FALSE(get(RegRoot::CurrentUser, "\\Software\\T", "after").has_value());
}

// The check refuses every line the import would skip or read otherwise than written.
TEST_F(IORegistryTest, CheckRefusesLinesTheImportWouldNotRead) {
    const std::vector<IORegistryAllowedKey> allowed = {{"HKEY_CURRENT_USER", "Software\\T", true}};
    const std::string key = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n";
    // Hex bytes may have blanks around them, but a lone digit, an empty field, an odd digit, an @
    // default, an unquoted name and a stray continuation line are all refused; key lines must
    // appear exactly as written, so a trailing blank, tab or comment after the bracket, an empty
    // level or a leading blank fails, while a blank inside the name passes.
    const std::pair<std::string, bool> cases[] = {
        {key + "; a comment\r\n\"a\"=hex:01, 02 ,03\r\n", true},
        {key + "@=\"default\"\r\n", false},
        {key + "  03,04\r\n", false},
        {key + "Evil=x\r\n", false},
        {key + "\"a\"=hex:0a,b\r\n", false},  // an odd digit would be dropped
        {key + "\"a\"=hex:1,2\r\n", false},   // read as the one byte 12
        {key + "\"a\"=hex:01,,02\r\n", false},
        {key + "\"h\"=hex:01\r\n  02\r\n", false},
        // Older backups wrote a string's line breaks as they stood: such files still restore,
        // and the rest of the string is dropped as it always was.
        {key + "\"t\"=\"line one\r\nline two\r\n\r\nline four\"\r\n\"b\"=\"2\"\r\n", true},
        {key + "\"t\"=\"one\"\r\n\"d\"=dword:00000001\r\n@=\"x\"\r\n", false},
        // A key line is read only as written: nothing after "]", no empty level, no indent.
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\P]\r\n\"a\"=\"1\"\r\n", true},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\P] \r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\P]\t\r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\P] ;x\r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\\\P]\r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\\\Software\\T]\r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\P\\]\r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n [HKEY_CURRENT_USER\\Software\\T\\P]\r\n\"a\"=\"1\"\r\n", false},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\P ]\r\n\"a\"=\"1\"\r\n", true},  // a name may end in a blank
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        prefix.writeFile("C:\\chk.reg", text);
        EXPECT_EQ(io.CheckFileRestricted("C:\\chk.reg", allowed), ok) << io.LastError;
    }
}

// Hex data are read as the lines come, never joined into one text: every spelling the import
// takes keeps the bytes it always gave (digits paired once commas and blanks are dropped, an odd
// last digit ignored, quotes of the value's own line removed, pairs split over a continuation),
// and the check passes exactly the plain lists of bytes.
TEST_F(IORegistryTest, HexDataSpellingsImportTheSameBytes) {
    const std::vector<IORegistryAllowedKey> allowed = {{"HKEY_CURRENT_USER", "Software\\T", true}};
    const std::string key = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n";
    struct Case {
        const char* line;            // the value "v" and what follows it
        std::vector<uint8_t> bytes;  // imported; empty: the import fails at "v"
        bool checked;                // passes the check
    };
    // Digits are paired once commas and blanks are gone, so "1,23" becomes "123", giving 0x12 with
    // the odd 3 dropped; "01,2z" pairs into 01 and "2z", so the import fails there.
    const std::vector<Case> cases = {
        {"\"v\"=hex:01,02\r\n", {1, 2}, true},
        {"\"v\"=hex:1,23\r\n", {0x12}, false},
        {"\"v\"=hex:01,02z\r\n", {1, 2}, false},
        {"\"v\"=hex:01,0\r\n", {1}, false},
        {"\"v\"=hex:\"01\",\"02\"\r\n", {1, 2}, true},
        {"\"v\"=hex:0\\\r\n  1,02\r\n", {1, 2}, true},
        {"\"v\"=hex:01,\\\r\n  02,\\\r\n  03\r\n", {1, 2, 3}, true},
        {"\"v\"=hex:01,\\\r\n  02\"\r\n", {1, 2}, false},
        {"\"v\"=hex:01,\\\r\n  02,\"03\"\r\n", {}, false},
        {"\"v\"=hex:01,2z\r\n", {}, false},
        {"\"v\"=hex:01\t, 02 \r\n", {1, 2}, true},
        {"\"v\"=hex:01\r\"w\"=dword:00000002\r", {1}, true},
        {"\"v\"=hex:0a,0b", {0x0a, 0x0b}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Registry(RegRoot::CurrentUser).deleteKey("\\Software\\T");
        prefix.writeFile("C:\\imp.reg", key + c.line);
        // The check and the import run on the same file for each case and may disagree: the import
        // reads some spellings that the check refuses.
        EXPECT_EQ(io.CheckFileRestricted("C:\\imp.reg", allowed), c.checked) << io.LastError;
        EXPECT_EQ(io.ImportFile("C:\\imp.reg"), !c.bytes.empty()) << io.LastError;
        const auto v = get(RegRoot::CurrentUser, "\\Software\\T", "v");
        if (c.bytes.empty()) {
            EXPECT_FALSE(v.has_value());
            // A failed hex value is reported with this text in LastError.
            EXPECT_NE(io.LastError.find("invalid hexadecimal digits"), std::string::npos) << io.LastError;
            continue;
        }
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->data, c.bytes);
    }
    // The second value after a lone CR is read too.
    prefix.writeFile("C:\\imp.reg", key + "\"v\"=hex:01\r\"w\"=dword:00000002\r");
    ASSERT_TRUE(io.ImportFile("C:\\imp.reg")) << io.LastError;
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "w")->dword, 2u);
}

// A value as long as the file itself goes through the check, the import and the hive and comes
// back unchanged (strings with escapes and characters beyond ASCII, binary data on one line and
// as regedit wraps it).
TEST_F(IORegistryTest, LongValuesComeBackWhole) {
    const std::vector<IORegistryAllowedKey> allowed = {{"HKEY_CURRENT_USER", "Software\\T", true}};
    std::string text;
    // 3 << 20 is 3145728, so the string grows past 3 MiB, with backslashes and characters beyond
    // ASCII on every piece.
    for (int i = 0; text.size() < (3 << 20); ++i)
        text += "line \\ " + std::to_string(i) + " M\xc3\xbcller \xe2\x82\xac ";
    std::vector<uint8_t> bytes;
    // (1 << 20) + 7 bytes, each i * 7 cut to 8 bits, so the binary value is not a whole number of
    // wrapped lines.
    for (size_t i = 0; i < (1 << 20) + 7; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7));
    put(RegRoot::CurrentUser, "\\Software\\T", "s", str(plat::REG_SZ, text));
    put(RegRoot::CurrentUser, "\\Software\\T", "b", raw(plat::REG_BINARY, bytes));
    put(RegRoot::CurrentUser, "\\Software\\T", "after", str(plat::REG_SZ, "2"));
    const std::string exported = exportText("HKEY_CURRENT_USER", "Software\\T", false);
    // The same binary value as regedit writes it: 25 bytes a line after the first.
    std::string wrapped = "\"w\"=hex:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        wrapped += b;
        // A continuation follows every 25th byte and nothing follows the last one, and lowercase
        // digits test that case does not matter on import.
        if (i + 1 < bytes.size())
            wrapped += (i % 25 == 24) ? ",\\\r\n  " : ",";
    }
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\T"));
    // The export holds one key without subkeys, so the appended "w" line joins that key's section.
    prefix.writeFile("C:\\imp.reg", exported + wrapped + "\r\n");
    ASSERT_TRUE(io.CheckFileRestricted("C:\\imp.reg", allowed)) << io.LastError;
    ASSERT_TRUE(io.ImportFileRestricted("C:\\imp.reg", allowed)) << io.LastError;
    plat::clearHiveCache();  // read back from the file written
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "s")->text, text);
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "b")->data, bytes);
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "w")->data, bytes);
    EXPECT_EQ(get(RegRoot::CurrentUser, "\\Software\\T", "after")->text, "2");
}

// String values whose bytes are no clean text, as Wine keeps them: each comes back byte for byte
// (the text form would cut, add or replace bytes), and the clean ones keep their plain form.
TEST_F(IORegistryTest, StringValuesThatAreNoCleanTextComeBackByteForByte) {
    struct Case {
        const char* what;
        std::string wineLine;
        std::vector<uint8_t> bytes;
    };
    // Each of these values is stored from Wine's own text, with bytes the plain string form would
    // cut, extend or replace.
    const std::vector<Case> cases = {
        {"odd length", "\"SzOdd\"=hex(1):41,00,42", {0x41, 0x00, 0x42}},
        {"no bytes at all", "\"SzZero\"=hex(1):", {}},
        {"no terminator", "\"SzNoTerm\"=hex(1):41,00,42,00", {0x41, 0x00, 0x42, 0x00}},
        {"expandable, odd length", "\"ExOdd\"=hex(2):25,00,41", {0x25, 0x00, 0x41}},
        {"multi-string without its final zero",
         "\"MultiNoFinal\"=str(7):\"a\\0b\"",
         {0x61, 0x00, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00}},
        {"multi-string of no bytes", "\"MultiZero\"=hex(7):", {}},
        {"a lone surrogate", "\"SzSurrogate\"=\"a\\xd800b\"", {0x61, 0x00, 0x00, 0xd8, 0x62, 0x00, 0x00, 0x00}},
    };
    std::string section = "[Software\\\\Unclean] 1797507641\n#time=1dd8e1b71f5f150\n\"Clean\"=\"plain\"\n";
    std::vector<std::string> wineLines = {"\"Clean\"=\"plain\""};
    for (const Case& c : cases) {
        section += c.wineLine + "\n";
        wineLines.push_back(c.wineLine);
    }
    prefix.addUserReg(section);
    // The name is taken between the first quote and the next one, which is enough because none of
    // these names holds a quote.
    auto bytesOf = [&](const char* line) {
        const std::string name = std::string(line).substr(1, std::string(line).find('"', 1) - 1);
        return get(RegRoot::CurrentUser, "\\Software\\Unclean", name);
    };
    // Before any export, the bytes read from the hive are checked so that the round trip starts
    // from known data.
    for (const Case& c : cases) {
        const auto v = bytesOf(c.wineLine.c_str());
        ASSERT_TRUE(v) << c.what;
        ASSERT_EQ(v->data, c.bytes) << c.what;
    }

    bool ok = false;
    const std::string text = exportText("HKEY_CURRENT_USER", "Software\\Unclean", false, &ok);
    ASSERT_TRUE(ok) << io.LastError;
    EXPECT_NE(text.find("\r\n\"Clean\"=\"plain\"\r\n"), std::string::npos) << text;
    // Values that are not clean text are written as typed hex under a ";stored bytes" comment
    // line, while clean values keep their plain form.
    EXPECT_NE(text.find("\r\n;stored bytes\r\n\"SzOdd\"=hex(1):41,00,42\r\n"), std::string::npos) << text;
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\Unclean"));
    // The restricted check accepts the exported file, so files with the comment line also pass it.
    ASSERT_TRUE(io.CheckFileRestricted("C:\\exp.reg", {{"HKEY_CURRENT_USER", "Software\\Unclean", true}}))
        << io.LastError;
    ASSERT_TRUE(io.ImportFile("C:\\exp.reg")) << io.LastError;
    for (const Case& c : cases) {
        const auto v = bytesOf(c.wineLine.c_str());
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ(v->data, c.bytes) << c.what;
        // The type comes back from the hex form: hex(2) gives an expandable string, any "(7)"
        // gives a multi-string, and anything else gives a plain string.
        EXPECT_EQ(v->type, c.wineLine.find("hex(2)") != std::string::npos ? plat::REG_EXPAND_SZ
                           : c.wineLine.find("(7)") != std::string::npos  ? plat::REG_MULTI_SZ
                                                                          : plat::REG_SZ)
            << c.what;
    }
    // After the import, the hive section reads exactly as Wine's lines, so typed hex goes back to
    // Wine's own spelling.
    EXPECT_EQ(sectionValueLines(ktest::readHostFile(prefix.dir() / "user.reg"), "[Software\\\\Unclean]"), wineLines);
}

// A key is exported as the registry spells it, not as it was asked for: after the key is
// deleted, an import makes it again with its own spelling.
TEST_F(IORegistryTest, KeysAreExportedAsTheRegistrySpellsThem) {
    put(RegRoot::CurrentUser, "\\Software\\Spelled\\Identities\\{A}\\Accounts", "n", str(plat::REG_SZ, "v"));
    bool ok = false;
    // The key is asked for in the wrong case, but each exported key line uses the case stored in
    // the registry.
    const std::string text = exportText("HKEY_CURRENT_USER", "software\\SPELLED\\identities", true, &ok);
    ASSERT_TRUE(ok) << io.LastError;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Spelled\\Identities]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Spelled\\Identities\\{A}\\Accounts]\r\n"), std::string::npos)
        << text;
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\Spelled\\Identities"));
    ASSERT_TRUE(io.ImportFile("C:\\exp.reg")) << io.LastError;
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly("\\Software\\Spelled"));
    // The import recreates the key with its stored spelling only, with no second key differing
    // only in case.
    EXPECT_EQ(reg.keyNames(), std::vector<std::string>{"Identities"});
    // A lookup in any case finds the key, and spelledPath gives its stored spelling.
    ASSERT_TRUE(reg.openKeyReadOnly("\\software\\spelled\\identities\\{a}\\accounts"));
    EXPECT_EQ(reg.spelledPath(), "Software\\Spelled\\Identities\\{A}\\Accounts");
}

// The registry allows line breaks in names, which a line of the file cannot hold as they are: a
// value name comes back through escapes on a marked line; a key name cannot be written, so the
// export fails naming it and leaves that key out, and the rest of the file still imports.
TEST_F(IORegistryTest, NamesWithLineBreaksComeBackOrFailTheExport) {
    const std::vector<std::string> names = {"two\nlines", "cr\r\nlf", "C:\\new\\n", "\\n\"\n\\", "\n"};
    for (const std::string& name : names)
        put(RegRoot::CurrentUser, "\\Software\\Breaks", name, str(plat::REG_SZ, "v " + name));
    put(RegRoot::CurrentUser, "\\Software\\Breaks\\Sub", "plain", str(plat::REG_SZ, "kept"));
    {
        // Both marks on one value: a name with a line break, bytes that are no clean text.
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey("\\Software\\Breaks", false));
        // A three-byte string value carries both marks at once: a line break in its name and an
        // odd byte count.
        ASSERT_TRUE(reg.writeRawValue("odd\nbytes", plat::REG_SZ, {0x41, 0x00, 0x42}));
    }
    bool ok = false;
    exportText("HKEY_CURRENT_USER", "Software\\Breaks", true, &ok);
    ASSERT_TRUE(ok) << io.LastError;
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\Breaks"));
    ASSERT_TRUE(io.CheckFileRestricted("C:\\exp.reg", {{"HKEY_CURRENT_USER", "Software\\Breaks", true}}))
        << io.LastError;
    ASSERT_TRUE(io.ImportFile("C:\\exp.reg")) << io.LastError;
    Registry reg(RegRoot::CurrentUser);
    ASSERT_TRUE(reg.openKeyReadOnly("\\Software\\Breaks"));
    std::vector<std::string> all = names;
    all.push_back("odd\nbytes");
    // The value names come back in the order they were written, with the raw-bytes value last.
    EXPECT_EQ(reg.valueNames(), all);
    for (const std::string& name : names)
        EXPECT_EQ(reg.readString(name).value_or("?"), "v " + name);
    EXPECT_EQ(reg.readValue("odd\nbytes").value_or(RegValue{}).data, (std::vector<uint8_t>{0x41, 0x00, 0x42}));

    // A line break in a key name cannot be written as a key line, so this key and everything under
    // it are left out of the export.
    put(RegRoot::CurrentUser, "\\Software\\Breaks\\Bad\nKey\\Below", "x", str(plat::REG_SZ, "lost"));
    const std::string text = exportText("HKEY_CURRENT_USER", "Software\\Breaks", true, &ok);
    // The export reports failure and names the key in LastError, but it still writes the file
    // without that key and its "lost" value.
    EXPECT_FALSE(ok);
    EXPECT_NE(io.LastError.find("Bad"), std::string::npos) << io.LastError;
    EXPECT_EQ(text.find("Bad"), std::string::npos) << text;
    EXPECT_EQ(text.find("lost"), std::string::npos) << text;
    ASSERT_TRUE(Registry(RegRoot::CurrentUser).deleteKey("\\Software\\Breaks"));
    EXPECT_TRUE(io.CheckFileRestricted("C:\\exp.reg", {{"HKEY_CURRENT_USER", "Software\\Breaks", true}}))
        << io.LastError;
    EXPECT_TRUE(io.ImportFile("C:\\exp.reg")) << io.LastError;
    // The rest of the file, including the sibling Sub key, passes the check and imports.
    EXPECT_EQ(Registry(RegRoot::CurrentUser).keyExists("\\Software\\Breaks\\Sub"), true);
}
