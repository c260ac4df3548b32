/*
 * Tests wildcard matching of names and the directory listings findFiles gives for a Windows
 * pattern in a fixture prefix. matchesMask is checked on its own first. The FindFiles fixture then
 * fills C:\L with files, folders, links and host names Windows cannot hold, and each test compares
 * the names, kinds, sizes and times findFiles returns.
 */
#include "platform/datetime.h"
#include "platform/paths.h"

#include "tests/support/fixture_prefix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

using namespace plat;
namespace fs = std::filesystem;

namespace {

TEST(MatchesMask, WildcardsWithoutRegardToCase) {
    // A star must be able to give up a match: "*ab?" against "abcabd" fails if the star stops
    // before the first "ab", and succeeds only when it is retried up to the second.
    struct {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"Inbox.dbx", "*.dbx", true},
        {"INBOX.DBX", "*.dbx", true},
        {"Inbox.dbx", "*.DBX", true},
        {"Inbox.dbx", "*.db", false},
        {"Inbox.dbx.bak", "*.dbx", false},
        {"a.b.c", "*.c", true},
        {"noext", "*.*", true},  // "*.*" is every name
        {".", "*.*", true},
        {"noext", "*", true},
        {"noext", "noext.*", true},  // "name.*" also without a dot
        {"noext.txt", "noext.*", true},
        {"noextra", "noext.*", false},
        {"abc.txt", "a?c.*", true},
        {"ac.txt", "a?c.*", false},  // '?' is exactly one character
        {"abcabd", "*ab?", true},    // needs backtracking
        {"abcabd", "*ab?c", false},
        {"file.txt", "FILE.TXT", true},
        {"file.txt", "file.tx", false},
        {"\xC3\x9C.txt", "?.txt", true},  // one character of several bytes
        {"\xC3\x9C.txt", "??.txt", false},
        {"x", "", false},
        {"", "*", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

class FindFiles : public testing::Test {
protected:
    // The names holding ':' or '?', the host name with a backslash and the dangling link are
    // created but left out of every expected listing below.
    void SetUp() override {
        fx_.writeFile("C:\\L\\b.txt", "bb");
        fx_.writeFile("C:\\L\\A.txt", "a");
        fx_.writeFile("C:\\L\\c.DAT", "cccc");
        fx_.writeFile("C:\\L\\.hidden", "h");
        fx_.writeFile("C:\\L\\bad:name.txt", "x");
        fx_.writeFile("C:\\L\\what?.txt", "x");
        std::ofstream(fx_.host("C:\\L") / "back\\slash.txt") << "x";  // one host name holding a '\'
        fx_.makeDir("C:\\L\\sub");
        fx_.makeDir("C:\\L\\Zed");
        fx_.makeDir("C:\\L\\.git");
        fs::create_symlink("nowhere", fx_.host("C:\\L\\dangling"));
        fs::create_directory_symlink(fx_.host("C:\\L\\sub"), fx_.host("C:\\L\\linked"));
    }
    // Keeps only the names, in the order findFiles returned them.
    static std::vector<std::string> names(const std::vector<FindEntry>& entries) {
        std::vector<std::string> out;
        for (const FindEntry& e : entries)
            out.push_back(e.name);
        return out;
    }

    ktest::FixturePrefix fx_;
};

TEST_F(FindFiles, ListsInFindFirstOrder) {
    using V = std::vector<std::string>;
    // The order is '.', '..', then names compared without case, so A.txt comes before b.txt and
    // Zed comes last. Either slash separates parts, and a pattern with no mask, no drive letter or
    // a missing folder lists nothing.
    struct {
        const char* pattern;
        V expected;
    } cases[] = {
        // A name beginning with a dot is listed, as FindFirst lists hidden files.
        {"C:\\L\\*.*", V{".", "..", ".git", ".hidden", "A.txt", "b.txt", "c.DAT", "linked", "sub", "Zed"}},
        {"C:\\L\\*", V{".", "..", ".git", ".hidden", "A.txt", "b.txt", "c.DAT", "linked", "sub", "Zed"}},
        {"c:\\l\\*.TXT", V{"A.txt", "b.txt"}},
        {"C:/L/?.t*", V{"A.txt", "b.txt"}},
        {"C:\\L\\sub", V{"sub"}},  // a folder by its name
        {"C:\\L\\B.TXT", V{"b.txt"}},
        {"C:\\L\\.hidden", V{".hidden"}},
        {"C:\\L\\*.hidden", V{".hidden"}},
        {"C:\\L\\*.none", V{}},
        {"C:\\Missing\\*.*", V{}},
        {"C:\\L\\", V{}},  // no mask
        {"L\\*.*", V{}},   // no drive
        {"C:\\L\\sub\\*.*", V{".", ".."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(findFiles(c.pattern)), c.expected) << c.pattern;
    // Only names starting with a dot are flagged hidden; '.' and '..' are not.
    for (const FindEntry& e : findFiles("C:\\L\\*.*"))
        EXPECT_EQ(e.hidden, e.name == ".hidden" || e.name == ".git") << e.name;
}

TEST_F(FindFiles, TheDriveRootHasNoDotEntries) {
    // A drive root is listed without '.' and '..', and the folder L made by the fixture must be
    // among its names.
    const auto found = names(findFiles("C:\\*.*"));
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found.front(), ".");
    EXPECT_NE(std::find(found.begin(), found.end(), "L"), found.end());
}

TEST_F(FindFiles, ReportsKindSizeAndTime) {
    const fs::path a = fx_.host("C:\\L\\A.txt");
    // Access time, then modification time; the half second on the second must show in modified as
    // 0.5/86400 of a day.
    const timespec times[2] = {{1700000000, 0}, {1700000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);

    const auto found = findFiles("C:\\L\\*.*");
    // Finds an entry by its exact name; a missing one is recorded as a failure and yields a
    // default FindEntry so the remaining checks still run.
    auto entry = [&](const std::string& name) {
        for (const FindEntry& e : found)
            if (e.name == name)
                return e;
        ADD_FAILURE() << name << " not listed";
        return FindEntry{};
    };
    EXPECT_TRUE(entry(".").isDirectory);
    EXPECT_TRUE(entry("sub").isDirectory);
    EXPECT_TRUE(entry("linked").isDirectory);  // a link counts as what it points to
    EXPECT_FALSE(entry("c.DAT").isDirectory);
    EXPECT_EQ(entry("c.DAT").size, 4u);
    EXPECT_EQ(entry("sub").size, 0u);
    EXPECT_NEAR(entry("A.txt").modified, fromUnixTime(1700000000) + 0.5 / 86400.0, 1e-8);
}

TEST_F(FindFiles, NamesDifferingInCaseOnlyBothListInAFixedOrder) {
    fx_.makeDir("C:\\M");
    for (const char* name : {"readme", "README", "Readme2"})
        std::ofstream(fx_.host("C:\\M") / name) << name;
    // Names equal without case are ordered by their bytes, so README ('R' is 0x52) comes before
    // readme ('r' is 0x72), and the longer Readme2 follows both.
    EXPECT_EQ(names(findFiles("C:\\M\\read*")), (std::vector<std::string>{"README", "readme", "Readme2"}));
}

}  // namespace
