/*
 * Tests plat::IniFile, which reads and writes INI settings files, against files the fixture writes
 * into a fresh temporary folder for each test. Each test builds an IniFile over a path. It checks
 * reads (strings, integers, booleans, section and key listings) and writes (replace, append,
 * delete) by comparing returned values with the exact bytes left on disk. Reads see changes made
 * directly to the file or through other IniFile objects, while a global parse counter shows that
 * an unchanged file is parsed once. Other tests cover code-page conversion, refused writes that
 * would inject lines, failures that must leave the file untouched, Windows paths resolved through
 * a fixture prefix, and a size cap.
 */
#include "platform/ini.h"

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using plat::IniFile;
namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder, removed with everything in it afterwards, so files
// written by one test are never seen by another.
class Ini : public testing::Test {
protected:
    void SetUp() override { dir_ = ktest::makeTempDir("ini"); }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the test string's line ends byte for byte. The temporary ofstream is
    // flushed and closed at the end of the statement, before the path is returned. Calling this
    // again with the same name overwrites the file, which the re-read test relies on.
    fs::path file(const std::string& text, const std::string& name = "test.ini") {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }

    fs::path dir_;
};

// LF lines under [Main] and CR LF lines under [ Other ] hold the edge cases: trailing blanks,
// balanced and unbalanced quotes, a repeated key, an empty value, a second '=', a commented key
// and a section name repeated in other case. The integers cover decimal, '$' and "0x" hex, a
// negative, trailing junk, a value beyond 32 bits and all 32 bits set.
const char kSample[] = "; a comment\n"
                       "[Main]\n"
                       "Key1 = value one  \n"
                       "key2=\"quoted value\"\n"
                       "Key3='single'\n"
                       "Key4=\"unbalanced\n"
                       "Key5=\"\"\n"
                       "Key1=second\n"
                       "Empty=\n"
                       "  Spaced Key  =\t x \n"
                       "Equals=a=b\n"
                       ";Key6=commented out\n"
                       "\n"
                       "[main]\n"
                       "Key7=in a duplicate section\n"
                       "[ Other ]\r\n"
                       "Num=42\r\n"
                       "Hex=$1F\r\n"
                       "HexC=0x10\r\n"
                       "Neg=-7\r\n"
                       "Bad=12abc\r\n"
                       "Big=99999999999\r\n"
                       "AllBits=$FFFFFFFF\r\n"
                       "Bool=1\r\n"
                       "BoolZ=0\r\n"
                       "BoolText=true\r\n";

// Each "<def>" expectation marks a key the reader must treat as absent.
TEST_F(Ini, ReadsStringsByTheProfileRules) {
    IniFile ini(file(kSample));
    struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Main", "Key1", "value one"},     // blanks dropped, first duplicate wins
        {"MAIN", "KEY1", "value one"},     // names without regard to case
        {"Main", "key2", "quoted value"},  // one pair of quotes removed
        {"Main", "Key3", "single"},
        {"Main", "Key4", "\"unbalanced"},  // unmatched quote kept
        {"Main", "Key5", ""},
        {"Main", "Empty", ""},  // present but empty is not the default
        {"Main", "Spaced Key", "x"},
        {"Main", "Equals", "a=b"},  // the first '=' splits
        {"Main", "Key6", "<def>"},  // comment lines are not keys
        {"Main", "Key7", "<def>"},  // only the first section of a name is read
        {"Other", "Num", "42"},     // section name trimmed, CR LF lines
        {"Missing", "Num", "<def>"},
        {"Main", "Missing", "<def>"},
    };
    // Streaming the section and key into the failure message names the case that failed.
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<def>"), c.expected) << c.section << "/" << c.key;
}

TEST_F(Ini, ReadsIntegersAndBooleans) {
    IniFile ini(file(kSample));
    struct {
        const char* key;
        int expected;
    } ints[] = {{"Num", 42}, {"Hex", 31},     {"HexC", 16},    {"Neg", -7},     {"Bad", -1},
                {"Big", -1}, {"AllBits", -1}, {"Missing", -1}, {"BoolText", -1}};
    for (const auto& c : ints)
        EXPECT_EQ(ini.readInteger("Other", c.key, -1), c.expected) << c.key;
    // With a default of -1, a rejected value and an accepted $FFFFFFFF look the same. A default of
    // 5 shows that $FFFFFFFF is parsed, with all bits set, as -1 and not rejected.
    EXPECT_EQ(ini.readInteger("Other", "AllBits", 5), -1);

    EXPECT_TRUE(ini.readBool("Other", "Bool", false));
    EXPECT_FALSE(ini.readBool("Other", "BoolZ", true));
    // Any nonzero integer reads as true; Num holds 42.
    EXPECT_TRUE(ini.readBool("Other", "Num", false));
    // Text that is not a number reads as the default, as a missing key does.
    EXPECT_TRUE(ini.readBool("Other", "BoolText", true));
    EXPECT_FALSE(ini.readBool("Other", "BoolText", false));
    EXPECT_TRUE(ini.readBool("Other", "Missing", true));
}

TEST_F(Ini, ListsSectionsKeysValuesAndLines) {
    IniFile ini(file(kSample));
    // [main] repeats [Main], so the name is listed once, in its first spelling; "Other" comes back
    // trimmed of the blanks inside its brackets.
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Main", "Other"}));
    EXPECT_TRUE(ini.sectionExists("other"));
    EXPECT_FALSE(ini.sectionExists("Nope"));
    // Eight names: the second Key1 is not listed again, and neither the commented Key6 nor Key7
    // from the repeated section appears.
    EXPECT_EQ(ini.sectionKeys("main"),
              (std::vector<std::string>{"Key1", "key2", "Key3", "Key4", "Key5", "Empty", "Spaced Key", "Equals"}));

    // sectionValues keeps duplicates, giving nine pairs. Key1, key2, Key3, Key4 and Key5 take
    // indexes 0 to 4, so the second Key1 lands at index 5.
    const auto values = ini.sectionValues("Main");
    ASSERT_EQ(values.size(), 9u);
    EXPECT_EQ(values[0], (std::pair<std::string, std::string>{"Key1", "value one"}));
    EXPECT_EQ(values[5], (std::pair<std::string, std::string>{"Key1", "second"}));  // duplicates in file order

    // The same nine key lines, untrimmed; comment and blank lines are not counted, which puts the
    // spaced-key line at index 7.
    const auto lines = ini.sectionLines("Main");
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Key1 = value one  ");  // raw
    EXPECT_EQ(lines[7], "  Spaced Key  =\t x ");
    EXPECT_TRUE(ini.sectionLines("Missing").empty());
    EXPECT_TRUE(ini.sectionKeys("Missing").empty());
}

// A path that does not exist reads as an empty file, and the first write creates it with CR LF
// line ends.
TEST_F(Ini, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
    IniFile ini(dir_ / "new.ini");
    EXPECT_EQ(ini.readString("S", "K", "d"), "d");
    EXPECT_TRUE(ini.sectionNames().empty());
    EXPECT_TRUE(ini.writeString("Section", "Key", "Value"));
    EXPECT_EQ(ktest::readHostFile(dir_ / "new.ini"), "[Section]\r\nKey=Value\r\n");

    // The parent folders do not exist, and the write fails instead of creating them.
    IniFile nowhere(dir_ / "no" / "such" / "folder.ini");
    EXPECT_FALSE(nowhere.writeString("S", "K", "V"));
}

TEST_F(Ini, WritesInPlaceWithCrLfAndKeepsOtherLines) {
    const fs::path p = file("; head\n[A]\nX=1\nDup=first\nDup=second\n\n[B]\nY=2\n");
    IniFile ini(p);
    // The section and key are matched without regard to case, and the file keeps the spellings "A"
    // and "X".
    EXPECT_TRUE(ini.writeString("a", "x", "changed"));  // replaces in place, keeps the key's spelling
    EXPECT_TRUE(ini.writeInteger("A", "New", -5));      // new key after the section's last line
    EXPECT_TRUE(ini.writeBool("C", "Flag", true));      // new section at the end
    EXPECT_TRUE(ini.writeString("A", "DUP", "third"));  // the first duplicate is the one changed
    // Every line is rewritten with CR LF, untouched ones included. New goes after the last key of
    // [A], before the blank line. [C] follows a newly added blank line, and true is stored as "1".
    EXPECT_EQ(ktest::readHostFile(p),
              "; head\r\n[A]\r\nX=changed\r\nDup=third\r\nDup=second\r\nNew=-5\r\n\r\n[B]\r\nY=2\r\n\r\n"
              "[C]\r\nFlag=1\r\n");
    EXPECT_EQ(ini.readInteger("A", "new", 0), -5);
    EXPECT_TRUE(ini.readBool("c", "flag", false));
    EXPECT_EQ(ini.readString("A", "Dup", ""), "third");
}

TEST_F(Ini, ReadsTheFileAfreshOnEveryCall) {
    const fs::path p = file("[S]\nK=old\n");
    IniFile ini(p);
    EXPECT_EQ(ini.readString("S", "K", ""), "old");
    // Overwriting the file between two reads on the same object must show the new value, so no
    // stale copy is served.
    file("[S]\nK=new\n");
    EXPECT_EQ(ini.readString("S", "K", ""), "new");
    // A write through a second object is seen by the first on its next read.
    IniFile other(p);
    EXPECT_TRUE(other.writeString("S", "L", "x"));
    EXPECT_EQ(ini.readString("S", "L", ""), "x");
}

TEST_F(Ini, ReadingEveryKeyParsesTheFileOncePerChange) {
    std::string text = "[Backup]\r\nEmailClient=TheBat\r\n[Identities]\r\n";
    for (int i = 1; i <= 3000; ++i)
        text += "Item" + std::to_string(i) + "=Name " + std::to_string(i) + "\r\n";
    const fs::path p = file(text);
    IniFile ini(p);
    // The counter is global, so a baseline keeps the check independent of earlier tests.
    const uint64_t before = plat::iniParseCount();
    for (int i = 1; i <= 3000; ++i)
        ASSERT_EQ(ini.readString("identities", "ITEM" + std::to_string(i), ""), "Name " + std::to_string(i));
    EXPECT_EQ(ini.sectionLines("Identities").size(), 3000u);
    EXPECT_EQ(ini.sectionKeys("Identities").size(), 3000u);
    EXPECT_EQ(ini.readString("Backup", "EmailClient", ""), "TheBat");
    // All 3000 lookups, both listings and the other section's read share one parse.
    EXPECT_EQ(plat::iniParseCount(), before + 1);
    // A change is seen at once, and parsed once more.
    EXPECT_TRUE(IniFile(p).writeString("Identities", "Item1", "Changed"));
    EXPECT_EQ(ini.readString("Identities", "Item1", ""), "Changed");
    EXPECT_EQ(ini.readString("Identities", "Item3000", ""), "Name 3000");
    // Over the write and the two reads that follow it, the counter rises by exactly one.
    EXPECT_EQ(plat::iniParseCount(), before + 2);
}

// Each case would put a line break, a closing bracket, an '=', a leading '[' or ';', or an empty
// name into the file, where it could form a new section or key. Every write must be refused and
// the bytes left as they were.
TEST_F(Ini, RefusesWritesThatWouldAddLinesOrKeys) {
    const std::string before = "[S]\r\nK=v\r\n";
    const fs::path p = file(before);
    IniFile ini(p);
    struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"S", "K", "x\r\n[Evil]\r\nA=b"},
        {"S", "K", "x\ny=z"},
        {"S\n[T", "K", "v"},
        {"S]", "K", "v"},
        {"S", "K=x", "v"},
        {"S", "", "v"},
        {"", "K", "v"},
        {"S", "[T]", "v"},
        {"S", ";K", "v"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ini.writeString(c.section, c.key, c.value)) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(ktest::readHostFile(p), before);
}

TEST_F(Ini, DeletesKeysAndSectionsWithTheirDuplicates) {
    // x=3 differs from X only in case, and [a] repeats [A].
    const fs::path p = file("[A]\nX=1\nY=2\nx=3\n[B]\nZ=1\n[a]\nW=1\n");
    IniFile ini(p);
    // Both X and x are removed, leaving Y as the section's only key.
    EXPECT_TRUE(ini.deleteKey("A", "X"));
    EXPECT_EQ(ini.readString("A", "X", "gone"), "gone");
    EXPECT_EQ(ini.sectionKeys("A"), std::vector<std::string>{"Y"});
    // Deleting a key or section that is not there still reports success.
    EXPECT_TRUE(ini.deleteKey("A", "Missing"));
    // Both sections named A, in either case, are removed along with their keys.
    EXPECT_TRUE(ini.eraseSection("a"));
    EXPECT_EQ(ini.sectionNames(), std::vector<std::string>{"B"});
    EXPECT_EQ(ktest::readHostFile(p), "[B]\r\nZ=1\r\n");
    EXPECT_TRUE(ini.eraseSection("Missing"));
}

// The byte-order mark stays at the start of the rewritten file, and UTF-8 bytes pass through
// unchanged.
TEST_F(Ini, KeepsUtf8AndAByteOrderMark) {
    const fs::path p = file("\xEF\xBB\xBF[Sprache]\nTitel=Gr\xC3\xBC\xC3\x9F"
                            "e\n");
    IniFile ini(p);
    EXPECT_EQ(ini.readString("Sprache", "Titel", ""), "Gr\xC3\xBC\xC3\x9F"
                                                      "e");
    EXPECT_TRUE(ini.writeString("Sprache", "Neu", "\xE2\x82\xAC"));
    EXPECT_EQ(ktest::readHostFile(p), "\xEF\xBB\xBF[Sprache]\r\nTitel=Gr\xC3\xBC\xC3\x9F"
                                      "e\r\nNeu=\xE2\x82\xAC\r\n");
}

TEST_F(Ini, ASettingsFileOfAWindowsProgramIsReadAndWrittenInItsCodePage) {
    // Windows-1252: "Signaturen f\xFCr\\" and an unrelated line with a byte the code page leaves undefined.
    const std::string before = "[Program]\r\nSigPath=Signaturen f\xFCr\\\r\n[J\xFCrgen]\r\nOdd=\x81\x8D\r\n";
    const fs::path p = file(before);
    // With code page 1252, file bytes reach the caller as UTF-8, section names included, and
    // written text is converted back.
    IniFile ini(p, 1252);
    EXPECT_EQ(ini.readString("Program", "SigPath", ""), "Signaturen f\xC3\xBCr\\");
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Program", "J\xC3\xBCrgen"}));
    // The two bytes the code page leaves undefined are not dropped: each comes back as a two-byte
    // UTF-8 sequence.
    EXPECT_EQ(ini.readString("J\xC3\xBCrgen", "Odd", ""), "\xC2\x81\xC2\x8D");
    EXPECT_EQ(ini.sectionValues("Program"),
              (std::vector<std::pair<std::string, std::string>>{{"SigPath", "Signaturen f\xC3\xBCr\\"}}));
    // Written back in the code page; the lines not written keep their bytes.
    EXPECT_TRUE(ini.writeString("Program", "MailPath", "Entw\xC3\xBCrfe\\"));
    // Only the new line is encoded; the lines not written keep their original bytes.
    EXPECT_EQ(ktest::readHostFile(p), "[Program]\r\nSigPath=Signaturen f\xFCr\\\r\nMailPath=Entw\xFCrfe\\\r\n"
                                      "[J\xFCrgen]\r\nOdd=\x81\x8D\r\n");
    // Text the code page cannot hold is refused and the file stays.
    const std::string written = ktest::readHostFile(p);
    // The value has no form in code page 1252, so the write is refused and the file keeps its
    // bytes.
    EXPECT_FALSE(ini.writeString("Program", "MailPath", "\xD0\x96"));
    EXPECT_EQ(ktest::readHostFile(p), written);
    // A section name the code page cannot hold matches nothing, and the default is returned.
    EXPECT_EQ(ini.readString("\xD0\x96", "Odd", "none"), "none");

    // Another code page gives other letters; a byte-order mark makes the file UTF-8.
    EXPECT_EQ(IniFile(p, 1251).readString("Program", "SigPath", ""), "Signaturen f\xD1\x8Cr\\");
    const fs::path utf8 = file("\xEF\xBB\xBF[Program]\r\nSigPath=f\xC3\xBCr\\\r\n", "bom.ini");
    // The byte-order mark overrides the code page given, so text that 1252 cannot hold is written
    // as UTF-8.
    IniFile marked(utf8, 1252);
    EXPECT_EQ(marked.readString("Program", "SigPath", ""), "f\xC3\xBCr\\");
    EXPECT_TRUE(marked.writeString("Program", "New", "\xD0\x96"));
    EXPECT_EQ(ktest::readHostFile(utf8), "\xEF\xBB\xBF[Program]\r\nSigPath=f\xC3\xBCr\\\r\nNew=\xD0\x96\r\n");
}

TEST_F(Ini, AFailedWriteLeavesTheFileAsItWas) {
    // The super-user is not bound by folder permissions, so the write would succeed there.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the super-user";
    const fs::path p = file("[S]\nK=v\n");
    // A read-and-execute-only folder lets the file be read but allows nothing to be created in it,
    // so the write fails.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    IniFile ini(p);
    EXPECT_FALSE(ini.writeString("S", "K", "new"));
    // Full permissions are restored so the checks below and TearDown can work in the folder.
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(ktest::readHostFile(p), "[S]\nK=v\n");
    // One entry means no temporary file was left beside the original.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Ini, AWriteThatCannotReplaceTheFileLeavesNoTemporaryFile) {
    // The "file" is a folder with something in it: the final rename fails.
    fs::create_directories(dir_ / "taken.ini" / "inside");
    IniFile ini(dir_ / "taken.ini");
    EXPECT_FALSE(ini.writeString("S", "K", "v"));
    // One entry, the folder itself, means the temporary file was removed after the rename failed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.ini" / "inside"));
}

TEST(IniWindowsPath, ResolvesThroughThePrefix) {
    ktest::FixturePrefix fx;
    fx.writeFile("C:\\Lang\\English.lng", "[Messages]\r\nMessage1=Hello\r\n");
    // The drive, folder and file name differ in case from the stored file and still resolve.
    IniFile ini = IniFile::fromWindowsPath("c:\\lang\\ENGLISH.LNG");
    EXPECT_EQ(ini.readString("messages", "message1", ""), "Hello");

    // A Windows program's file is read in the prefix's code page.
    fx.writeFile("C:\\Lang\\Prog.ini", "[S]\r\nK=\xC0\r\n");
    // Before any code-page registry entry is added, the file is read in the prefix's default code
    // page.
    EXPECT_EQ(IniFile::forWindowsProgram("C:\\Lang\\Prog.ini").readString("S", "K", ""), "\xC3\x80");
    fx.addSystemReg("[System\\\\CurrentControlSet\\\\Control\\\\Nls\\\\CodePage] 0\n\"ACP\"=\"1251\"\n");
    // Once ACP is set to 1251, the same byte reads as a different letter, so the code page is
    // looked up again for each new IniFile.
    EXPECT_EQ(IniFile::forWindowsProgram("C:\\Lang\\Prog.ini").readString("S", "K", ""), "\xD0\x90");

    // A path with no drive does not resolve: reads give the default and writes fail.
    IniFile bad = IniFile::fromWindowsPath("Lang\\English.lng");
    EXPECT_EQ(bad.readString("Messages", "Message1", "def"), "def");
    EXPECT_FALSE(bad.writeString("Messages", "Message1", "x"));
}

}  // namespace

TEST_F(Ini, AFileAboveTheCapReadsEmptyAndIsNeverRewritten) {
    const fs::path p = file("[S]\r\nK=v\r\n");
    // resize_file pads the file to one byte past the cap.
    fs::resize_file(p, plat::SettingsFileCap + 1);
    IniFile ini(p);
    EXPECT_EQ(ini.status(), plat::ReadStatus::TooLarge);
    EXPECT_EQ(ini.readString("S", "K", "none"), "none");
    EXPECT_TRUE(ini.sectionNames().empty());
    EXPECT_FALSE(ini.writeString("S", "K", "w"));
    // The refused write leaves the size as it was.
    EXPECT_EQ(fs::file_size(p), plat::SettingsFileCap + 1);
    // A missing file and a readable file report different statuses from an oversized one.
    EXPECT_EQ(IniFile(dir_ / "none.ini").status(), plat::ReadStatus::Missing);
    EXPECT_EQ(IniFile(file("[S]\n")).status(), plat::ReadStatus::Ok);
}

TEST_F(Ini, EmptyLinesAndTinyKeysReadAsThemselves) {
    // What a file of nothing but line ends or one-letter keys holds, around the keys that count.
    std::string text(100000, '\n');
    text += "[S]\n";
    for (int i = 0; i < 50000; ++i)
        text += "a\n\r\n";
    text += "Item1=x\n[T]\n";
    for (int i = 0; i < 50000; ++i)
        text += "k" + std::to_string(i) + "=\n";
    const fs::path p = file(text);
    IniFile ini(p);
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"S", "T"}));
    // 50000 "a" lines plus Item1=x; the CR-only lines are not counted.
    EXPECT_EQ(ini.sectionLineList("S").size(), 50001u);
    EXPECT_EQ(ini.sectionLineList("S").line(0), "a");
    EXPECT_EQ(ini.sectionLineList("S").line(50000), "Item1=x");
    // An index past the end returns an empty string.
    EXPECT_EQ(ini.sectionLineList("S").line(50001), "");
    // A line without '=' counts as a key, and the repeated "a" is listed once.
    EXPECT_EQ(ini.sectionKeys("S"), (std::vector<std::string>{"a", "Item1"}));
    EXPECT_TRUE(ini.hasKey("s", "ITEM1"));
    EXPECT_FALSE(ini.hasKey("S", "Item2"));
    EXPECT_EQ(ini.sectionKeys("T").size(), 50000u);
    // The key exists with an empty value, so "" is returned and not the default.
    EXPECT_EQ(ini.readString("T", "k49999", "none"), "");
    // A write keeps every other line, each ending with CR LF.
    EXPECT_TRUE(ini.writeString("S", "Item2", "y"));
    const std::string after = ktest::readHostFile(p);
    std::string lineEnds;
    for (int i = 0; i < 100000; ++i)
        lineEnds += "\r\n";
    // The 100000 leading blank lines come back as as many CR LF pairs.
    EXPECT_EQ(after.substr(0, lineEnds.size()), lineEnds);
    // Item2 goes straight after Item1, the section's last line, before [T].
    EXPECT_NE(after.find("Item1=x\r\nItem2=y\r\n[T]\r\n"), std::string::npos);
}
