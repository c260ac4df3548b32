// The hive text reader and writer against Wine's own files, broken input, and the file-level
// rules: cache by identity, locked atomic replace, refusal while Wine runs.
#include "platform/hive.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"
#include "tests/support/wineserver_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using plat::Hive;
using plat::HiveEdit;

namespace {

const fs::path kWine = fs::path(KESTRUNE_FIXTURES_DIR) / "wine";

void writeAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// A line as compared by keepsAllLines: without CR, a key line without its time stamp.
std::string comparable(std::string l) {
    if (!l.empty() && l.back() == '\r')
        l.pop_back();
    const size_t first = l.find_first_not_of(" \t");
    if (first != std::string::npos && l[first] == '[' && l.rfind("] ") != std::string::npos)
        l.erase(l.rfind("] ") + 1);
    return l;
}

// Every line of `before` appears in `after`, in the same order (a changed key gets a new time
// stamp, so key lines are compared without it and #time lines are left out).
bool keepsAllLines(const std::string& before, const std::string& after) {
    std::vector<std::string> a = lines(after);
    size_t j = 0;
    for (const std::string& l : lines(before)) {
        if (l.rfind("#time=", 0) == 0)
            continue;
        const std::string want = comparable(l);
        bool found = false;
        while (j < a.size() && !found)
            found = comparable(a[j++]) == want;
        if (!found) {
            ADD_FAILURE() << "line lost: " << want;
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> out;
    for (int x : b)
        out.push_back(static_cast<uint8_t>(x));
    return out;
}

std::string text(const Hive& h, const std::string& key, const std::string& name) {
    auto v = h.value(key, name);
    return v ? plat::decodeRegString(v->type, v->data) : "<missing>";
}

// ---------------------------------------------------------------------------------------------
// Wine's own files

struct FixtureValue {
    const char* key;
    const char* name;
    uint32_t type;
    std::string text;           // for string types
    std::vector<uint8_t> data;  // for the others
};

TEST(HiveWineFiles, GivesBackTheValuesWineWrote) {
    using namespace std::string_literals;
    const std::string kest = "Software\\Kestrune";
    const std::string odd = "Software\\Kestrune\\M\xC3\xA1s]Key";
    std::vector<uint8_t> longBin;
    for (int i = 0; i < 100; ++i)
        longBin.push_back(static_cast<uint8_t>(i));
    const std::vector<FixtureValue> cases = {
        {kest.c_str(), "", plat::REG_SZ, "", {}},
        {kest.c_str(), "BinEmpty", plat::REG_BINARY, "", {}},
        {kest.c_str(), "DwHex", plat::REG_DWORD, "", bytes({0xef, 0xbe, 0xad, 0xde})},
        {kest.c_str(), "Expand", plat::REG_EXPAND_SZ, "%USERPROFILE%\\Mail", {}},
        {kest.c_str(), "LastBackupDate", plat::REG_BINARY, "", bytes({0, 0, 0, 0, 0, 0xe0, 0xe2, 0x40})},
        {kest.c_str(), "Multi", plat::REG_MULTI_SZ, "one\0two\0C:\\x"s, {}},
        {kest.c_str(), "Name with \\ and \"q\" and =", plat::REG_SZ, "v", {}},
        {kest.c_str(), "SzEmpty", plat::REG_SZ, "", {}},
        {kest.c_str(), "SzPlain", plat::REG_SZ, "C:\\Documents and Settings\\Ann\\My Documents\\", {}},
        {kest.c_str(), "SzQuote", plat::REG_SZ, "say \"hi\" \\\"x\\\" end", {}},
        {kest.c_str(), "SzUmlaut", plat::REG_SZ, "M\xC3\xBCller \xE2\x82\xAC \xC3\x9F \xE6\x97\xA5\xE6\x9C\xAC", {}},
        {kest.c_str(), "Volumes", plat::REG_DWORD, "", bytes({4, 0, 0, 0})},
        {"Software\\Kestrune\\Imported", "", plat::REG_SZ, "default from import", {}},
        {"Software\\Kestrune\\Imported", "Dw", plat::REG_DWORD, "", bytes({0x2a, 0, 0, 0})},
        {"Software\\Kestrune\\Imported", "NL", plat::REG_SZ, "A\0\n\0B\0\r\0\0"s, {}},
        {"Software\\Kestrune\\Imported", "SzNoNul", plat::REG_SZ, "A\0B"s, {}},
        {odd.c_str(), "BinLong", plat::REG_BINARY, "", longBin},
        {odd.c_str(), "MultiEmpty", plat::REG_MULTI_SZ, "", {}},
        {odd.c_str(), "NoneV", plat::REG_NONE, "", bytes({0, 0})},
        {odd.c_str(), "Qw", plat::REG_QWORD, "", bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {odd.c_str(),
         "SzHexNext",
         plat::REG_SZ,
         "\xC3\xBC"
         "a1 \xC3\xBCz",
         {}},
        {odd.c_str(), "SzTab", plat::REG_SZ, "a\tb", {}},
        {"Environment", "TEMP", plat::REG_SZ, "C:\\users\\root\\Temp", {}},
    };
    Hive h(ktest::readHostFile(kWine / "user.reg"));
    EXPECT_EQ(h.brokenLines(), 0u);
    for (const FixtureValue& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " : " + c.name);
        auto v = h.value(c.key, c.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->name, c.name);
        EXPECT_EQ(v->type, c.type);
        if (c.type == plat::REG_SZ || c.type == plat::REG_EXPAND_SZ || c.type == plat::REG_MULTI_SZ)
            EXPECT_EQ(plat::decodeRegString(c.type, v->data), c.text);
        else
            EXPECT_EQ(v->data, c.data);
    }
    // Strings are stored as Windows does: UTF-16 with their terminators.
    EXPECT_EQ(h.value(kest, "SzEmpty")->data, bytes({0, 0}));
    EXPECT_EQ(h.value(odd, "MultiEmpty")->data, bytes({0, 0}));
    auto multi = h.value(kest, "Multi")->data;
    ASSERT_GE(multi.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(multi.end() - 4, multi.end()), bytes({0, 0, 0, 0}));

    Hive sys(ktest::readHostFile(kWine / "system.reg"));
    EXPECT_EQ(text(sys, "Software\\Wine\\Drives", "d:"), "cdrom");
    EXPECT_EQ(sys.brokenLines(), 0u);
}

TEST(HiveWineFiles, UnchangedHiveWritesBackByteForByte) {
    for (const char* name : {"user.reg", "system.reg", "userdef.reg"}) {
        SCOPED_TRACE(name);
        const std::string original = ktest::readHostFile(kWine / name);
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(Hive(original).text(), original);
    }
}

// Value lines of each key section, keyed by the key line's escaped name.
std::map<std::string, std::vector<std::string>> valueLinesByKey(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    std::string key;
    for (const std::string& l : lines(text)) {
        if (!l.empty() && l[0] == '[')
            key = l.substr(0, l.rfind(']') + 1);
        else if (!key.empty() && !l.empty() && (l[0] == '"' || l[0] == '@' || l[0] == ' '))
            out[key].push_back(l);
    }
    return out;
}

void copyKeys(const Hive& from, Hive& to, const std::string& path) {
    for (const std::string& name : from.valueNames(path)) {
        auto v = from.value(path, name);
        to.setValue(path, name, v->type, v->data);
    }
    for (const std::string& sub : from.subkeyNames(path))
        copyKeys(from, to, path.empty() ? sub : path + "\\" + sub);
}

TEST(HiveWineFiles, NewValuesAreWrittenAsWineWritesThem) {
    // Every value of Wine's files, set afresh in an empty hive, must come out as Wine wrote it:
    // key names and strings escaped the same way, binary data wrapped at the same places.
    for (const char* name : {"user.reg", "system.reg"}) {
        SCOPED_TRACE(name);
        const std::string original = ktest::readHostFile(kWine / name);
        Hive wine(original);
        Hive ours;
        copyKeys(wine, ours, "");
        auto want = valueLinesByKey(original);
        auto got = valueLinesByKey(ours.text());
        EXPECT_EQ(got.size(), want.size());
        for (const auto& [key, values] : want) {
            SCOPED_TRACE(key);
            EXPECT_EQ(got[key], values);
        }
    }
}

TEST(HiveWineFiles, ChangingOneValueRewritesOnlyItsKey) {
    const std::string original = ktest::readHostFile(kWine / "user.reg");
    Hive h(original);
    ASSERT_TRUE(h.setValue("software\\KESTRUNE", "VOLUMES", plat::REG_DWORD, bytes({5, 0, 0, 0})));
    const std::vector<std::string> before = lines(original), after = lines(h.text());
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.push_back(after[i]);
    ASSERT_EQ(changed.size(), 3u);  // the key line's time, its #time option and the value
    EXPECT_EQ(changed[0].rfind("[Software\\\\Kestrune] ", 0), 0u);
    EXPECT_EQ(changed[1].rfind("#time=", 0), 0u);
    EXPECT_EQ(changed[2], "\"Volumes\"=dword:00000005");  // the spelling stays
    EXPECT_EQ(Hive(h.text()).value("Software\\Kestrune", "Volumes")->data, bytes({5, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Text forms

TEST(HiveText, EscapesFollowWine) {
    struct Case {
        std::u16string text;
        const char* extra;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {u"say \"hi\"", "\"", "say \\\"hi\\\""},
        {u"C:\\x", "\"", "C:\\\\x"},
        {u"[k]", "[]", "\\[k\\]"},
        {u"\u00fc"
         u"a1",
         "\"", "\\x00fca1"},  // a hex digit after: four digits
        {u"\u00fcz", "\"", "\\xfcz"},
        {u"\u20ac", "\"", "\\x20ac"},
        {u"\U0001F600", "\"", "\\xd83d\\xde00"},  // beyond 16 bits: the two surrogates
        {std::u16string(u"A\0B", 3), "\"", "A\\0B"},
        {std::u16string(u"\0"
                        u"1",
                        2),
         "\"", "\\0001"},  // an octal digit after: three digits
        {u"\x01", "\"", "\\1"},
        {u"a\tb\nc\rd", "\"", "a\\tb\\nc\\rd"},
        {u"\x1b", "\"", "\\e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(plat::escapeWineString(c.text, c.extra), c.escaped);
        std::string quoted = c.escaped + (std::string(c.extra) == "[]" ? "]" : "\"");
        size_t pos = 0;
        auto back = plat::unescapeWineString(quoted, pos, quoted.back());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.text);
        EXPECT_EQ(pos, quoted.size());
    }
    // Unknown escapes stand for the character; an unterminated text is no text.
    size_t pos = 0;
    EXPECT_EQ(plat::unescapeWineString("\\q\\xz\"", pos, '"'), std::u16string(u"qxz"));
    pos = 0;
    EXPECT_FALSE(plat::unescapeWineString("abc\\\"", pos, '"').has_value());
}

TEST(HiveText, ValuesWithoutAStringFormAreWrittenAsTypedHex) {
    struct Case {
        uint32_t type;
        std::vector<uint8_t> data;
        std::string line;
    };
    const std::vector<Case> cases = {
        {plat::REG_SZ, bytes({'a', 0, 'b', 0}), "\"V\"=hex(1):61,00,62,00"},  // no terminator
        {plat::REG_SZ, bytes({'a', 0, 0}), "\"V\"=hex(1):61,00,00"},          // odd length
        {plat::REG_DWORD, bytes({1, 2, 3}), "\"V\"=hex(4):01,02,03"},         // not 4 bytes
        {plat::REG_EXPAND_SZ, bytes({'%', 0, 0, 0}), "\"V\"=str(2):\"%\""},
        {plat::REG_BINARY, {}, "\"V\"=hex:"},
        {0x20000u, bytes({0xff}), "\"V\"=hex(20000):ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Hive h;
        h.setValue("K", "V", c.type, c.data);
        const std::string t = h.text();
        EXPECT_NE(t.find("\n" + c.line + "\n"), std::string::npos) << t;
        auto back = Hive(t).value("K", "V");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->type, c.type);
        EXPECT_EQ(back->data, c.data);
    }
}

TEST(HiveText, NewHiveStartsWithWinesHeader) {
    Hive h;
    h.setRelativeTo("REGISTRY\\Machine");
    h.setValue("Software\\X", "", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "d"));
    const std::vector<std::string> l = lines(h.text());
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "WINE REGISTRY Version 2");
    EXPECT_EQ(l[1], ";; All keys relative to REGISTRY\\\\Machine");
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3].rfind("[Software\\\\X] ", 0), 0u);
    EXPECT_EQ(l[4].rfind("#time=", 0), 0u);
    EXPECT_EQ(l[5], "@=\"d\"");
    // A key we made keeps its time line first, renewed by each change, and reads back as Wine's.
    const uint64_t first = std::stoull(l[4].substr(6), nullptr, 16);
    EXPECT_GT(first, 116444736000000000ULL);  // a FILETIME of this century
    ASSERT_TRUE(h.createKey("Software\\Y"));
    ASSERT_TRUE(h.setValue("Software\\X", "n", plat::REG_DWORD, {1, 0, 0, 0}));
    const std::vector<std::string> m = lines(h.text());
    ASSERT_GE(m.size(), 10u);
    EXPECT_EQ(m[4].rfind("#time=", 0), 0u);
    EXPECT_GE(std::stoull(m[4].substr(6), nullptr, 16), first);
    EXPECT_EQ(m[5], "@=\"d\"");
    EXPECT_EQ(m[6], "\"n\"=dword:00000001");
    EXPECT_EQ(m[8].rfind("[Software\\\\Y] ", 0), 0u);
    EXPECT_EQ(m[9].rfind("#time=", 0), 0u);
    Hive again(h.text());
    EXPECT_EQ(again.text(), h.text());
    EXPECT_EQ(again.brokenLines(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Bad input: read what is valid, never lose a line

TEST(HiveBadInput, ReadsWhatIsValidAndKeepsEveryLine) {
    const std::string head = "WINE REGISTRY Version 2\n\n";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, std::string>> present;  // value name -> text in Software\K
        std::vector<std::string> absent;
        size_t broken;
    };
    const std::vector<Case> cases = {
        {"garbage line",
         head + "[Software\\\\K] 0\n\"A\"=\"1\"\nthis is no value\n\"B\"=\"2\"\n",
         {{"A", "1"}, {"B", "2"}},
         {},
         1},
        {"unknown value form", head + "[Software\\\\K] 0\n\"U\"=foo:12\n\"B\"=\"2\"\n", {{"B", "2"}}, {"U"}, 1},
        {"unterminated string", head + "[Software\\\\K] 0\n\"S\"=\"abc\n\"B\"=\"2\"\n", {{"B", "2"}}, {"S"}, 1},
        {"bad dword",
         head + "[Software\\\\K] 0\n\"D\"=dword:xyz\n\"E\"=dword:123456789\n\"B\"=\"2\"\n",
         {{"B", "2"}},
         {"D", "E"},
         2},
        {"bad hex", head + "[Software\\\\K] 0\n\"H\"=hex:0g\n\"B\"=\"2\"\n", {{"B", "2"}}, {"H"}, 1},
        {"wrong header", "REGEDIT4\n[Software\\\\K] 0\n\"A\"=\"1\"\n", {{"A", "1"}}, {}, 1},
        {"empty file", "", {}, {"A"}, 0},
        {"truncated continuation",
         head + "[Software\\\\K] 0\n\"A\"=\"1\"\n\"T\"=hex:01,02,\\\n",
         {{"A", "1"}},
         {"T"},
         1},
        {"last line without line end",
         head + "[Software\\\\K] 0\n\"A\"=\"1\"\n\"L\"=\"x\"",
         {{"A", "1"}, {"L", "x"}},
         {},
         0},
        {"truncated inside a string", head + "[Software\\\\K] 0\n\"A\"=\"1\"\n\"S\"=\"ab", {{"A", "1"}}, {"S"}, 1},
        {"key line that does not close",
         head + "[Software\\\\K] 0\n\"A\"=\"1\"\n[Software\\\\Bad\n\"O\"=\"orphan\"\n",
         {{"A", "1"}},
         {"O"},
         2},
        {"value before any key", head + "\"P\"=\"pre\"\n[Software\\\\K] 0\n\"A\"=\"1\"\n", {{"A", "1"}}, {"P"}, 1},
        {"continuation that is a key line",
         head + "[Software\\\\K] 0\n\"H\"=hex:01,\\\n[Software\\\\K] 0\n\"A\"=\"1\"\n",
         {{"A", "1"}},
         {"H"},
         1},
        {"CR LF line ends",
         "WINE REGISTRY Version 2\r\n\r\n[Software\\\\K] 0\r\n\"A\"=\"1\"\r\n\"H\"=hex:01,\\\r\n  02\r\n",
         {{"A", "1"}},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hive h(c.text);
        for (const auto& [name, want] : c.present)
            EXPECT_EQ(text(h, "Software\\K", name), want) << name;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(h.value("Software\\K", name).has_value()) << name;
        EXPECT_EQ(h.brokenLines(), c.broken);
        EXPECT_FALSE(h.keyExists("Software\\Bad"));

        // Unchanged: the same text (a header put in front where it was missing).
        const std::string expected =
            c.text.rfind("WINE REGISTRY Version 2", 0) == 0 ? c.text : head.substr(0, 24) + c.text;
        if (!c.text.empty() && c.text.back() == '\n') {
            EXPECT_EQ(h.text(), expected);
        }
        // Changed elsewhere and in the same key: every line is still there, the values too.
        h.setValue("Software\\New", "N", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "n"));
        h.setValue("Software\\K", "Added", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "a"));
        const std::string after = h.text();
        EXPECT_TRUE(keepsAllLines(c.text, after)) << after;
        Hive again(after);
        for (const auto& [name, want] : c.present)
            EXPECT_EQ(text(again, "Software\\K", name), want) << name;
        EXPECT_EQ(text(again, "Software\\K", "Added"), "a");
        EXPECT_EQ(text(again, "Software\\New", "N"), "n");
        EXPECT_EQ(again.brokenLines(), c.broken);
    }
    Hive crlf("WINE REGISTRY Version 2\r\n\r\n[Software\\\\K] 0\r\n\"H\"=hex:01,\\\r\n  02\r\n");
    EXPECT_EQ(crlf.value("Software\\K", "H")->data, bytes({1, 2}));
}

TEST(HiveBadInput, DamagedWineFileNeverLosesALine) {
    // Wine's file cut at many points and with bytes changed: whatever is read, a rewrite after a
    // change keeps every line, and the rewritten text reads the same again.
    const std::string original = ktest::readHostFile(kWine / "user.reg");
    uint32_t seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
    const char junk[] = {'[', ']', '"', '\\', '\n', ',', ':', '=', 'x', '@', '#', '\0', '\xc3', ' '};
    for (int round = 0; round < 200; ++round) {
        std::string text = original.substr(0, next() % original.size());
        for (int k = 0; k < 5 && !text.empty(); ++k)
            text[next() % text.size()] = junk[next() % sizeof junk];
        SCOPED_TRACE(round);
        Hive h(text);
        (void)h.brokenLines();
        if (!text.empty() && text.back() == '\n' && text.rfind("WINE REGISTRY Version 2\n", 0) == 0) {
            ASSERT_EQ(h.text(), text);
        }
        h.setValue("Software\\Kestrune", "Added", plat::REG_DWORD, bytes({9, 0, 0, 0}));
        const std::string after = h.text();
        ASSERT_TRUE(keepsAllLines(text, after));
        Hive again(after);
        ASSERT_TRUE(again.value("Software\\Kestrune", "Added").has_value());
        EXPECT_EQ(again.value("Software\\Kestrune", "Added")->data, bytes({9, 0, 0, 0}));
        EXPECT_EQ(again.text(), after);
    }
}

// ---------------------------------------------------------------------------------------------
// Names and order

TEST(HiveNames, CaseInsensitiveLookupKeepsSpellingAndOrder) {
    Hive h("WINE REGISTRY Version 2\n\n"
           "[Software\\\\Zeta] 0\n\"Bb\"=\"1\"\n\"aa\"=\"2\"\n\n"
           "[Software\\\\alpha] 0\n\n"
           "[Software\\\\Beta\\\\Sub] 0\n\"x\"=\"y\"\n");
    EXPECT_EQ(h.subkeyNames("SOFTWARE"), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
    EXPECT_TRUE(h.keyExists("software\\beta"));  // a key that only has a subkey of its own
    EXPECT_FALSE(h.keyExists("Software\\Bet"));
    EXPECT_EQ(h.value("software\\ZETA", "BB")->name, "Bb");
    EXPECT_EQ(h.valueNames("Software\\Zeta"), (std::vector<std::string>{"Bb", "aa"}));

    EXPECT_TRUE(h.setValue("Software\\Zeta", "Cc", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "3")));
    EXPECT_TRUE(h.setValue("software\\zeta", "BB", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "9")));
    EXPECT_FALSE(h.setValue("Software\\Zeta", "bb", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "9")));
    EXPECT_EQ(h.valueNames("Software\\Zeta"), (std::vector<std::string>{"Bb", "aa", "Cc"}));
    EXPECT_NE(h.text().find("\"Bb\"=\"9\"\n\"aa\"=\"2\"\n\"Cc\"=\"3\"\n"), std::string::npos) << h.text();

    EXPECT_FALSE(h.createKey("SOFTWARE\\ALPHA"));
    EXPECT_TRUE(h.createKey("Software\\alpha\\New"));
    EXPECT_EQ(h.subkeyNames("Software\\Alpha"), (std::vector<std::string>{"New"}));

    EXPECT_TRUE(h.deleteValue("Software\\Zeta", "AA"));
    EXPECT_FALSE(h.deleteValue("Software\\Zeta", "aa"));
    EXPECT_EQ(h.valueNames("Software\\Zeta"), (std::vector<std::string>{"Bb", "Cc"}));

    // Deleting a key takes its subkeys; the parent stays a key, also after a rewrite.
    EXPECT_TRUE(h.deleteKey("software\\beta"));
    EXPECT_FALSE(h.keyExists("Software\\Beta\\Sub"));
    EXPECT_FALSE(h.deleteKey("Software\\Beta"));
    EXPECT_TRUE(h.deleteKey("Software\\Zeta"));
    EXPECT_TRUE(h.deleteKey("Software\\alpha"));
    Hive again(h.text());
    EXPECT_TRUE(again.keyExists("Software"));
    EXPECT_TRUE(again.subkeyNames("Software").empty());
    EXPECT_EQ(again.text().find("Zeta"), std::string::npos);
}

TEST(HiveNames, LaterSectionOfTheSameKeyWins) {
    Hive h("WINE REGISTRY Version 2\n\n[A] 0\n\"v\"=\"first\"\n\"w\"=\"1\"\n\n[a] 0\n\"V\"=\"second\"\n");
    EXPECT_EQ(text(h, "A", "v"), "second");
    EXPECT_EQ(h.valueNames("A"), (std::vector<std::string>{"v", "w"}));
    h.setValue("A", "v", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "third"));
    EXPECT_EQ(text(Hive(h.text()), "A", "v"), "third");
}

// Values found through the key's index: changes and deletions in any order, names that stand
// twice, time stamps and a broken key line that moves as values are added before it.
TEST(HiveNames, ChangesInAnyOrderKeepEveryLineInItsPlace) {
    Hive h("WINE REGISTRY Version 2\n\n[K] 0\n#time=1\n\"a\"=\"1\"\n\"Dup\"=\"x\"\n\"b\"=\"2\"\n\"DUP\"=\"y\"\n\n"
           "[bad\n\"o\"=\"orphan\"\n");
    auto sz = [](const char* t) { return plat::encodeRegString(plat::REG_SZ, t); };
    EXPECT_EQ(text(h, "K", "dup"), "y");  // the later of two wins
    EXPECT_TRUE(h.setValue("K", "dup", plat::REG_SZ, sz("z")));
    EXPECT_TRUE(h.setValue("K", "c", plat::REG_SZ, sz("3")));
    EXPECT_TRUE(h.deleteValue("K", "A"));
    EXPECT_TRUE(h.setValue("K", "d", plat::REG_SZ, sz("4")));
    EXPECT_TRUE(h.setValue("K", "a", plat::REG_SZ, sz("5")));  // back, as a new value at the end
    EXPECT_TRUE(h.setValue("K", "c", plat::REG_SZ, sz("6")));
    EXPECT_EQ(h.valueNames("K"), (std::vector<std::string>{"Dup", "b", "c", "d", "a"}));
    const std::string t = h.text();
    EXPECT_NE(t.find("\"Dup\"=\"x\"\n\"b\"=\"2\"\n\"DUP\"=\"z\"\n\"c\"=\"6\"\n\"d\"=\"4\"\n\"a\"=\"5\"\n\n[bad\n\"o\"="
                     "\"orphan\"\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("#time=1\n"), std::string::npos) << t;  // renewed
    // Deleting a name that stands twice takes both.
    EXPECT_TRUE(h.deleteValue("K", "dup"));
    EXPECT_FALSE(h.value("K", "Dup").has_value());
    EXPECT_FALSE(h.deleteValue("K", "DUP"));
    Hive again(h.text());
    EXPECT_EQ(again.valueNames("K"), (std::vector<std::string>{"b", "c", "d", "a"}));
    EXPECT_EQ(text(again, "K", "c"), "6");
}

// A value keeps its lines only and is read from them: setting the data it already holds, in
// whatever spelling the file gives them, is no change; other data are a change.
TEST(HiveNames, SettingTheDataAValueHoldsInAnySpellingIsNoChange) {
    const std::string original =
        "WINE REGISTRY Version 2\n\n[K] 0\n\"b\"=hex:01 , 02,\\\n  03\n\"s\"=str:\"x\\x20ac\"\n"
        "\"d\"=dword:0000000A\n\"w\"=hex(5):00,00,00,07\n";
    Hive h(original);
    EXPECT_FALSE(h.setValue("K", "B", plat::REG_BINARY, {1, 2, 3}));
    EXPECT_FALSE(h.setValue("K", "s", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "x\xe2\x82\xac")));
    EXPECT_FALSE(h.setValue("K", "d", plat::REG_DWORD, {10, 0, 0, 0}));
    EXPECT_FALSE(h.setValue("K", "w", 5, {0, 0, 0, 7}));
    EXPECT_EQ(h.text(), original);
    EXPECT_TRUE(h.setValue("K", "b", plat::REG_NONE, {1, 2, 3}));
    EXPECT_TRUE(h.setValue("K", "d", plat::REG_DWORD, {11, 0, 0, 0}));
    EXPECT_EQ(h.value("K", "b")->data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(h.value("K", "b")->type, plat::REG_NONE);
    EXPECT_EQ(h.value("K", "d")->data, (std::vector<uint8_t>{11, 0, 0, 0}));
    EXPECT_EQ(h.value("K", "s")->data, plat::encodeRegString(plat::REG_SZ, "x\xe2\x82\xac"));
}

// The lines we write are kept together and copied anew once most of them are no longer used:
// values changed many times over, deleted values and keys, long and short ones, all read back as
// last set and write the same text a fresh parse of it gives.
TEST(HiveNames, ValuesChangedManyTimesReadBackAsLastSet) {
    Hive h("WINE REGISTRY Version 2\n\n[K0] 0\n\"v0\"=\"from the file\"\n");
    auto sz = [](const std::string& t) { return plat::encodeRegString(plat::REG_SZ, t); };
    std::map<std::pair<int, int>, std::string> expected;
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 4; ++k)
            for (int v = 0; v < 3000; ++v) {
                std::string t = "round " + std::to_string(round) + std::string(size_t((v * 7 + round) % 90), 'x');
                if (v % 1000 == 1)
                    t += std::string(5000 + size_t(round), 'L');  // kept on its own
                ASSERT_TRUE(h.setValue("K" + std::to_string(k), "v" + std::to_string(v), plat::REG_SZ, sz(t)));
                expected[{k, v}] = t;
            }
        for (int v = round; v < 3000; v += 7) {
            EXPECT_TRUE(h.deleteValue("K1", "V" + std::to_string(v)));
            expected.erase({1, v});
        }
        if (round == 3) {
            EXPECT_TRUE(h.deleteKey("K2"));
            for (int v = 0; v < 3000; ++v)
                expected.erase({2, v});
        }
    }
    const Hive again(h.text());
    EXPECT_EQ(again.text(), h.text());
    for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 3000; ++v) {
            const auto it = expected.find({k, v});
            const std::string want = it == expected.end() ? "<missing>" : it->second;
            const std::string key = "K" + std::to_string(k), name = "v" + std::to_string(v);
            ASSERT_EQ(text(h, key, name), want) << key << " " << name;
            ASSERT_EQ(text(again, key, name), want) << key << " " << name;
        }
}

// A string value read as text straight from its line is the text its bytes give, whatever the
// form and escapes (surrogates paired or alone, NULs, raw UTF-8 and bytes that are not, typed hex).
TEST(HiveText, StringValuesReadAsTextAsTheirBytesGive) {
    const std::vector<std::string> lines = {
        "\"a\"=\"plain\"",
        "\"b\"=str:\"x\\\\y \\\"q\\\"\"",
        "\"c\"=str(2):\"%TEMP%\\\\oe\"",
        "\"d\"=str(7):\"one\\0two\\0\\0\\0\"",
        "\"e\"=str(7):\"\"",
        "\"f\"=\"\\xd83d\\xde00 \\xd800x \\xdc00 \\xd800\"",
        "\"g\"=\"M\xc3\xbcller \xff\xfe \\x20ac\\n\\t\\0end\"",
        "\"h\"=hex(1):41,00,42,00,00,00",
        "\"i\"=hex(7):41,00,00,00,00,00",
        "\"j\"=hex(2):41,00",
        "\"k\"=\"\\101\\0\\x\"",
        "\"l\"=str(7):\"a\\xd800\\0\\0\"",
        "\"m\"=\"\\xd800\"",
    };
    std::string text = "WINE REGISTRY Version 2\n\n[K] 0\n";
    for (const std::string& l : lines)
        text += l + "\n";
    Hive h(text);
    ASSERT_EQ(h.valueNames("K").size(), lines.size());
    for (const std::string& name : h.valueNames("K")) {
        SCOPED_TRACE(name);
        uint32_t type = 0;
        std::string got;
        ASSERT_TRUE(h.stringValue("K", name, type, got));
        const auto v = h.value("K", name);
        EXPECT_EQ(type, v->type);
        EXPECT_EQ(got, plat::decodeRegString(v->type, v->data));
    }
    uint32_t type = 0;
    std::string got;
    EXPECT_FALSE(h.stringValue("K", "missing", type, got));
}

// A string set as text writes the line its bytes would, for every type and for text that
// escapes (controls before digits, characters beyond ASCII before hex digits, characters beyond
// the basic plane, bytes that are not UTF-8, NULs), and a value holding the same in another
// spelling is no change.
TEST(HiveText, StringsSetAsTextWriteTheLinesTheirBytesWould) {
    const std::vector<std::string> texts = {
        "",
        "plain",
        "q\"uote \\ back",
        "\x01"
        "7\x01x\x1b\t\n\r",
        "\xc3\xa4"
        "a \xe2\x82\xac"
        "1 \xf0\x9f\x98\x80"
        "f",
        std::string("a\0b\0", 4),
        std::string("\0", 1),
        "\xff\xfe ok \xc3",
        "\x7f\x80",
    };
    const std::string source = "WINE REGISTRY Version 2\n\n[K] x\n\"old\"=str:\"x\"\n";
    for (uint32_t type : {1u, 2u, 7u}) {
        Hive bytes(source), text(source);
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string name = "v" + std::to_string(i) + (i % 2 ? " \"q\"" : "");
            EXPECT_EQ(bytes.setValue("K", name, type, plat::encodeRegString(type, texts[i])),
                      text.setString("K", name, type, texts[i]));
        }
        EXPECT_EQ(text.text(), bytes.text()) << type;
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string name = "v" + std::to_string(i) + (i % 2 ? " \"q\"" : "");
            EXPECT_FALSE(text.setString("K", name, type, texts[i])) << name;
        }
        EXPECT_EQ(text.setString("K", "OLD", type, "x"), type != 1);  // str:"x" is "x" as REG_SZ
        EXPECT_EQ(text.text().find("\"old\"=str:\"x\""), type == 1 ? text.text().find("\"old\"") : std::string::npos);
    }
}

// Value names are escaped from UTF-8 and read back to it: every name comes back from the
// written lines as its UTF-16 form gives it, and is found in any case.
TEST(HiveText, ValueNamesOfEveryKindComeBackFromTheirLines) {
    const std::vector<std::string> names = {
        "plain",
        "q\"uote\\back",
        "ctl\x01"
        "7\t",
        "\xc3\xa4"
        "b \xe2\x82\xac"
        "1",
        "\xf0\x9f\x98\x80"
        "x",
        "bad \xff\xfe end \xc3",
        "=eq=",
        "[br]",
    };
    Hive h("WINE REGISTRY Version 2\n\n[K] 0\n");
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(h.setValue("K", names[i], plat::REG_DWORD, {uint8_t(i), 0, 0, 0}));
    const Hive again(h.text());
    std::vector<std::string> want;
    for (const std::string& n : names)
        want.push_back(plat::utf16ToUtf8(plat::utf8ToUtf16(n)));
    EXPECT_EQ(again.valueNames("K"), want);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const auto v = again.value("K", plat::upperAscii(want[i]));
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->data, (std::vector<uint8_t>{uint8_t(i), 0, 0, 0}));
        EXPECT_FALSE(h.setValue("K", plat::upperAscii(names[i]), plat::REG_DWORD, {uint8_t(i), 0, 0, 0}));
    }
}

// ---------------------------------------------------------------------------------------------
// Files

class HiveFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ktest::makeTempDir("hive");
        file = dir / "user.reg";
        writeAll(file, "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"1\"\n\"Keep\"=unknown:line\n");
        plat::clearHiveCache();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
        fs::remove_all(dir, ec);
    }
    std::string value(const std::string& name) {
        std::string out = "<missing>";
        plat::readHive(file, [&](const Hive& h) { out = text(h, "Software\\K", name); });
        return out;
    }
    bool set(const std::string& name, const std::string& v, std::string* error = nullptr) {
        return plat::changeHive(
            file,
            [&](Hive& h) {
                return h.setValue("Software\\K", name, plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, v))
                           ? HiveEdit::Changed
                           : HiveEdit::Unchanged;
            },
            error);
    }
    size_t leftovers() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                ++n;
        return n;
    }
    fs::path dir, file;
};

TEST_F(HiveFiles, UnchangedFileIsNotParsedAgainButAChangeIsSeen) {
    EXPECT_EQ(value("A"), "1");
    const uint64_t parses = plat::hiveParseCount();
    EXPECT_EQ(value("A"), "1");
    EXPECT_EQ(value("Keep"), "<missing>");
    EXPECT_EQ(plat::hiveParseCount(), parses);

    // Rewritten in place at once with the same size: only the content tells.
    writeAll(file, "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"2\"\n\"Keep\"=unknown:line\n");
    EXPECT_EQ(value("A"), "2");
    writeAll(file, "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"three\"\n");
    EXPECT_EQ(value("A"), "three");
    EXPECT_EQ(plat::hiveParseCount(), parses + 2);

    // A missing file reads as an empty hive.
    fs::remove(file);
    EXPECT_EQ(value("A"), "<missing>");
}

TEST_F(HiveFiles, ChangeReplacesTheFileAtomicallyKeepingItsLinesAndMode) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = ktest::readHostFile(file);
    struct stat st1 {};
    ::stat(file.c_str(), &st1);

    ASSERT_TRUE(set("B", "2"));
    struct stat st2 {};
    ::stat(file.c_str(), &st2);
    EXPECT_NE(st1.st_ino, st2.st_ino);  // renamed over, never written in place
    EXPECT_EQ(st2.st_mode & 07777, 0640u);
    EXPECT_TRUE(keepsAllLines(before, ktest::readHostFile(file)));
    EXPECT_EQ(value("B"), "2");
    EXPECT_EQ(leftovers(), 0u);
    EXPECT_TRUE(fs::exists(dir / "user.reg.lock"));

    // Nothing to change: nothing written.
    ASSERT_TRUE(set("B", "2"));
    struct stat st3 {};
    ::stat(file.c_str(), &st3);
    EXPECT_EQ(st2.st_ino, st3.st_ino);

    // Our own write does not make the next read parse again.
    const uint64_t parses = plat::hiveParseCount();
    EXPECT_EQ(value("B"), "2");
    EXPECT_EQ(plat::hiveParseCount(), parses);
}

// A hive is written in pieces: a file of several pieces holds exactly the hive's text, and our
// own write, read again at once, is known by its content and not parsed again.
TEST_F(HiveFiles, ALargeHiveIsWrittenWholeAndKnownAgain) {
    std::string big;
    for (int i = 0; big.size() < (5 << 20) / 2; ++i)
        big += "v" + std::to_string(i) + " \"\xc3\xa4\\ ";
    ASSERT_TRUE(set("Big", big));
    ASSERT_TRUE(set("After", "x"));
    const uint64_t parses = plat::hiveParseCount();
    EXPECT_EQ(value("Big"), big);
    EXPECT_EQ(plat::hiveParseCount(), parses);
    const std::string written = ktest::readHostFile(file);
    EXPECT_GT(written.size(), size_t(3) << 20);
    plat::readHive(file, [&](const Hive& h) { EXPECT_EQ(h.text(), written); });
    plat::clearHiveCache();
    EXPECT_EQ(value("Big"), big);
    EXPECT_EQ(value("After"), "x");
}

TEST_F(HiveFiles, WritesThatCannotBeMadeLeaveTheFileAsItWas) {
    const std::string before = ktest::readHostFile(file);
    std::string error;

    // A read-only file.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(set("B", "2", &error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_EQ(ktest::readHostFile(file), before);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    // A wineserver running for the prefix: Wine's hives are refused, our own is not.
    {
        ktest::WineServerLock server(dir);
        ASSERT_TRUE(server.ok());
        EXPECT_TRUE(plat::wineServerRunning(dir));
        EXPECT_FALSE(set("B", "2", &error));
        EXPECT_NE(error.find("wineserver"), std::string::npos) << error;
        EXPECT_EQ(ktest::readHostFile(file), before);
        EXPECT_TRUE(plat::changeHive(dir / "kestrune.reg", [](Hive& h) {
            h.setValue("K", "v", plat::REG_DWORD, bytes({1, 0, 0, 0}));
            return HiveEdit::Changed;
        }));
        EXPECT_EQ(value("A"), "1");  // reads are allowed
    }
    EXPECT_FALSE(plat::wineServerRunning(dir));

    // A full disk (a file size limit in a child process stands in for it).
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = 40;
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string err;
        bool ok = set("B", std::string(200, 'x'), &err);
        _exit(!ok && err.find("cannot write") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ktest::readHostFile(file), before);
    EXPECT_EQ(leftovers(), 0u);

    EXPECT_TRUE(set("B", "2"));
}

TEST_F(HiveFiles, WineServerFolderNamedInThePrefix) {
    const fs::path serverDir = ktest::makeTempDir("wineserver");
    writeAll(dir / "wineserver", serverDir.string() + "\n");
    EXPECT_FALSE(plat::wineServerRunning(dir));
    {
        ktest::WineServerLock server(dir, serverDir);
        ASSERT_TRUE(server.ok());
        EXPECT_TRUE(plat::wineServerRunning(dir));
    }
    EXPECT_FALSE(plat::wineServerRunning(dir));
    fs::remove_all(serverDir);
}

TEST_F(HiveFiles, WritersInSeveralProcessesDoNotLoseChanges) {
    auto increment = [&]() {
        return plat::changeHive(file, [](Hive& h) {
            auto v = h.value("Software\\K", "Count");
            uint32_t n = v ? v->data[0] | v->data[1] << 8 : 0;
            ++n;
            h.setValue("Software\\K", "Count", plat::REG_DWORD, bytes({int(n & 0xff), int(n >> 8), 0, 0}));
            return HiveEdit::Changed;
        });
    };
    const int kProcs = 4, kEach = 25;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kEach; ++i)
                ok = increment() && ok;
            _exit(ok ? 0 : 1);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::optional<plat::HiveValue> count;
    plat::readHive(file, [&](const Hive& h) { count = h.value("Software\\K", "Count"); });
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(count->data[0] | count->data[1] << 8, kProcs * kEach);
    EXPECT_EQ(value("A"), "1");
}

TEST_F(HiveFiles, BatchWritesEachFileOnceAtCommit) {
    const std::string before = ktest::readHostFile(file);
    {
        plat::HiveBatch batch;
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(set("V" + std::to_string(i), std::to_string(i)));
        EXPECT_EQ(ktest::readHostFile(file), before);  // nothing on disk yet
        EXPECT_EQ(value("V7"), "7");                   // but the batch reads its own changes
        std::string error;
        EXPECT_TRUE(batch.commit(&error)) << error;
    }
    plat::clearHiveCache();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(value("V" + std::to_string(i)), std::to_string(i));
    EXPECT_TRUE(keepsAllLines(before, ktest::readHostFile(file)));
}

}  // namespace

namespace {

// Whether a file was renamed into place since `before` was taken (its inode is kept open, so
// a new file never gets its number).
struct Watch {
    explicit Watch(const fs::path& f) : fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC)) { ::fstat(fd, &st); }
    ~Watch() { ::close(fd); }
    bool replaced(const fs::path& f) const {
        struct stat now {};
        return ::stat(f.c_str(), &now) != 0 || now.st_ino != st.st_ino;
    }
    int fd;
    struct stat st {};
};

}  // namespace

// A batch opened inside another joins it: its commit writes nothing and tells whether the
// changes made while it was open went well; the outermost writes each file once.
TEST_F(HiveFiles, NestedBatchesWriteOnceAtTheOutermostCommit) {
    const fs::path other = dir / "system.reg";
    writeAll(other, "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"1\"\n");
    const std::string before = ktest::readHostFile(file), otherBefore = ktest::readHostFile(other);
    auto setIn = [](const fs::path& f, const std::string& name) {
        return plat::changeHive(f, [&](Hive& h) {
            return h.setValue("Software\\K", name, plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "x"))
                       ? HiveEdit::Changed
                       : HiveEdit::Unchanged;
        });
    };
    Watch w(file);
    std::string error;
    {
        plat::HiveBatch outer;
        {
            plat::HiveBatch inner;
            ASSERT_TRUE(set("B", "2"));
            EXPECT_TRUE(inner.commit(&error)) << error;
        }
        EXPECT_FALSE(w.replaced(file));
        EXPECT_EQ(value("B"), "2");
        // A write refused inside an inner batch is its failure, not that of the next one.
        fs::permissions(other, fs::perms::owner_read | fs::perms::group_read);
        {
            plat::HiveBatch inner;
            EXPECT_FALSE(setIn(other, "B"));
            EXPECT_TRUE(set("C", "3"));
            EXPECT_FALSE(inner.commit(&error));
            EXPECT_NE(error.find("read-only"), std::string::npos) << error;
        }
        {
            plat::HiveBatch inner;
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(set("V" + std::to_string(i), std::to_string(i)));
            error.clear();
            EXPECT_TRUE(inner.commit(&error)) << error;
        }
        EXPECT_EQ(ktest::readHostFile(file), before);
        // The outermost reports the refused write too, and writes what was made.
        error.clear();
        EXPECT_FALSE(outer.commit(&error));
        EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    }
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(w.replaced(file));
    EXPECT_EQ(ktest::readHostFile(other), otherBefore);
    plat::clearHiveCache();
    EXPECT_EQ(value("B"), "2");
    EXPECT_EQ(value("C"), "3");
    EXPECT_EQ(value("V19"), "19");
    EXPECT_TRUE(keepsAllLines(before, ktest::readHostFile(file)));
    EXPECT_EQ(leftovers(), 0u);

    // A new batch starts without the old one's failures.
    plat::HiveBatch next;
    ASSERT_TRUE(set("D", "4"));
    EXPECT_TRUE(next.commit(&error)) << error;
}

// What happens to a file between a batch's first change and its commit is judged at the commit:
// a file that cannot be written, or that another program changed, keeps what is on disk, and the
// commit says why. Nothing of the batch is read afterwards.
TEST_F(HiveFiles, ABatchWritesNothingOverAFileThatChangedOrCannotBeWritten) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        const char* reason;
    };
    std::optional<ktest::WineServerLock> server;
    const std::string other = "WINE REGISTRY Version 2\n\n[Software\\\\K] 0\n\"A\"=\"9\"\n\"Keep\"=unknown:line\n";
    const std::vector<Case> cases = {
        {"a wineserver starts", [&] { server.emplace(dir); }, "wineserver"},
        {"made read-only", [&] { fs::permissions(file, fs::perms::owner_read); }, "read-only"},
        {"written in place, same size", [&] { writeAll(file, other); }, "changed by another program"},
        {"replaced by a rename",
         [&] {
             writeAll(dir / "new", other);
             fs::rename(dir / "new", file);
         },
         "changed by another program"},
        {"removed", [&] { fs::remove(file); }, "changed by another program"},
        {"a change fails half made",
         [&] {
             EXPECT_FALSE(plat::changeHive(file, [](Hive& h) {
                 h.setValue("Software\\K", "Half", plat::REG_SZ, plat::encodeRegString(plat::REG_SZ, "h"));
                 return HiveEdit::Failed;
             }));
             std::string error;
             EXPECT_FALSE(set("After", "1", &error));  // the batch's state of the file is gone
             EXPECT_NE(error.find("earlier change"), std::string::npos) << error;
         },
         "could not be made"},
    };
    const std::string original = ktest::readHostFile(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file, original);
        plat::clearHiveCache();
        std::string error;
        std::optional<std::string> onDisk;
        {
            plat::HiveBatch batch;
            ASSERT_TRUE(set("B", "2"));
            c.meanwhile();
            if (fs::exists(file))
                onDisk = ktest::readHostFile(file);
            EXPECT_FALSE(batch.commit(&error));
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        server.reset();
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
        EXPECT_EQ(fs::exists(file), onDisk.has_value());
        if (onDisk) {
            EXPECT_EQ(ktest::readHostFile(file), *onDisk);
        }
        EXPECT_EQ(value("B"), "<missing>");
        EXPECT_EQ(leftovers(), 0u);
    }
}

// Another process holds a hive (its lock): a change waits for it and says so on standard error.
// A batch (a job) waits once: a file it could not take stays refused for the rest of it, even
// once the other process lets go, so none of its changes goes over the other's. A file a batch
// holds is not had by another process until the batch ends, and is still judged at its first
// change.
TEST_F(HiveFiles, ABatchWaitsOnceForAHiveAnotherProcessHolds) {
    struct Taken {  // the lock as another process takes it: on an open file of its own
        explicit Taken(const fs::path& hive) {
            fd = ::open((hive.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        ~Taken() { ::close(fd); }
        int fd = -1;
        bool ok = false;
    };
    struct ShortWait {
        ShortWait() { plat::setHiveLockWait(std::chrono::milliseconds(200)); }
        ~ShortWait() { plat::setHiveLockWait(std::chrono::seconds(10)); }
    } shortWait;
    auto waits = [](const std::string& said) {
        size_t n = 0;
        for (size_t at = said.find("waiting up to"); at != std::string::npos; at = said.find("waiting up to", at + 1))
            ++n;
        return n;
    };
    const fs::path system = dir / "system.reg";
    const std::string before = ktest::readHostFile(file);
    std::string error;
    {
        std::optional<Taken> other(std::in_place, file);
        Taken otherSystem(system);
        ASSERT_TRUE(other->ok && otherSystem.ok);
        testing::internal::CaptureStderr();
        plat::HiveBatch batch;
        EXPECT_FALSE(set("B", "2", &error));
        EXPECT_NE(error.find("stays locked by another process"), std::string::npos) << error;
        other.reset();  // the other process lets go
        EXPECT_FALSE(set("C", "3", &error));
        EXPECT_FALSE(batch.hold(system, &error));
        EXPECT_FALSE(batch.commit(&error));
        EXPECT_NE(error.find("stays locked by another process"), std::string::npos) << error;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(waits(said), 1u) << said;
        EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    }
    EXPECT_EQ(ktest::readHostFile(file), before);
    EXPECT_EQ(value("C"), "<missing>");

    // Held from the start: another process cannot have the file until the batch ends.
    {
        plat::HiveBatch batch;
        ASSERT_TRUE(batch.hold(file, &error)) << error;
        EXPECT_FALSE(Taken(file).ok);
        ASSERT_TRUE(set("B", "2"));
        EXPECT_TRUE(batch.commit(&error)) << error;
        EXPECT_TRUE(Taken(file).ok);
    }
    EXPECT_EQ(value("B"), "2");
    {
        plat::HiveBatch batch;
        ASSERT_TRUE(batch.hold(file, &error)) << error;
        fs::permissions(file, fs::perms::owner_read);
        EXPECT_FALSE(set("D", "4", &error));
        EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    }

    // Outside a batch each change is a job of its own: it waits, says so and fails.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    Taken other(file);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set("E", "5", &error));
    EXPECT_EQ(waits(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(value("E"), "<missing>");
}

// A writer killed between making its temporary file and renaming it leaves the file beside the
// hive. It stays while its writer lives (holding the hive's lock); the next change after the
// writer is gone removes it, and nothing else: no file of another naming or another hive's, and
// no link.
TEST_F(HiveFiles, ATemporaryFileOfAKilledWriterGoesWithTheNextChange) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int lock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        std::string tmp = (dir / ".user.reg.tmp-XXXXXX").string();
        const bool ok = lock >= 0 && ::flock(lock, LOCK_EX) == 0 && ::mkstemp(tmp.data()) >= 0;
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        for (;;)
            ::pause();
    }
    struct Killed {  // the writer is killed on every way out of the test
        pid_t pid;
        void now() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        ~Killed() { now(); }
    } killed{writer};
    char ok = '0';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    const std::vector<std::string> others = {".user.reg.tmp-AbC12", "user.reg.tmp-AbC123", ".kestrune.reg.tmp-AbC123",
                                             ".user.reg.tmp-AbC12-"};
    for (const std::string& name : others)
        writeAll(dir / name, "not ours to remove");
    writeAll(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / ".user.reg.tmp-Link12");
    auto writersFiles = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".user.reg.tmp-", 0) == 0 && !fs::is_symlink(e.path()) &&
                std::find(others.begin(), others.end(), name) == others.end())
                names.push_back(name);
        }
        return names;
    };
    ASSERT_EQ(writersFiles().size(), 1u);

    plat::setHiveLockWait(std::chrono::milliseconds(100));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set("B", "2"));
    testing::internal::GetCapturedStderr();
    plat::setHiveLockWait(std::chrono::seconds(10));
    EXPECT_EQ(writersFiles().size(), 1u);

    killed.now();
    ASSERT_TRUE(set("B", "2"));
    EXPECT_TRUE(writersFiles().empty());
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_symlink(dir / ".user.reg.tmp-Link12"));
    EXPECT_EQ(ktest::readHostFile(dir / "target"), "kept");
    EXPECT_EQ(value("B"), "2");
}

// Our own write is known again without reading the file, yet a change by another program right
// after it is still seen: a file renamed into its place, one made after it was removed (even with
// its size and modification time), or a write into it.
TEST_F(HiveFiles, ChangesRightAfterOurOwnWriteAreSeen) {
    struct Case {
        const char* name;
        std::function<void(const std::string& text, const struct timespec& mtime)> change;
    };
    auto sameTimes = [&](const struct timespec& mtime) {
        const struct timespec times[2] = {mtime, mtime};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    };
    const std::vector<Case> cases = {
        {"renamed into its place",
         [&](const std::string& text, const struct timespec& mtime) {
             writeAll(dir / "new", text);
             const struct timespec times[2] = {mtime, mtime};
             ::utimensat(AT_FDCWD, (dir / "new").c_str(), times, 0);
             fs::rename(dir / "new", file);
         }},
        {"made anew after a removal",
         [&](const std::string& text, const struct timespec& mtime) {
             fs::remove(file);
             writeAll(file, text);
             sameTimes(mtime);
         }},
        {"written into",
         [&](const std::string& text, const struct timespec&) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
             ::close(fd);
         }},
        {"written into, times kept",
         [&](const std::string& text, const struct timespec& mtime) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
             ::close(fd);
             sameTimes(mtime);
         }},
    };
    for (int round = 0; round < 20; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            plat::clearHiveCache();
            const std::string v = "v" + std::to_string(round);
            ASSERT_TRUE(set("B", v));
            EXPECT_EQ(value("B"), v);
            // The same size, another value.
            std::string text = ktest::readHostFile(file);
            const size_t at = text.find("\"B\"=\"v") + 5;
            text[at] = 'w';
            struct stat st {};
            ::stat(file.c_str(), &st);
            c.change(text, st.st_mtim);
            EXPECT_EQ(value("B"), "w" + v.substr(1));
        }
    }
}
