/*
 * Tests the layer that turns drive-letter paths into host paths inside a Wine prefix and back,
 * against a fresh prefix that the fixture builds for each test. resolvePath is expected to match
 * existing components without regard to case, keep the typed spelling for components that do not
 * exist, and never climb above a drive's root; toWindowsPath maps host paths back through the
 * drive whose target is the longest match. The file helpers (existence, size, folder and file
 * creation, removal, copy, rename) take drive-letter paths and rely on the same resolution. A
 * FolderListingScope must give the same answers as calls made outside any scope, and a kept folder
 * listing must follow every change on disk.
 */
#include "platform/paths.h"

#include "platform/prefix.h"
#include "tests/support/fixture_prefix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace plat;
namespace fs = std::filesystem;

namespace {

// Each test gets its own prefix with the same layout, so the case clashes and the missing names in
// the tables below are known before the test starts.
class Paths : public testing::Test {
protected:
    // File.TXT holds five bytes, which is where the size of 5 expected by the query and copy tests
    // comes from.
    void SetUp() override {
        fx_.writeFile("C:\\Data\\Sub\\File.TXT", "12345");
        fx_.makeDir("C:\\Data\\Empty");
        // Two names that differ in case only (the resolver would merge them).
        fs::create_directories(c("Case/ABC"));
        // Both spellings can exist side by side only because the host file system is
        // case-sensitive; the exact-match cases and the fallback case below depend on both folders
        // being present.
        fs::create_directories(c("Case/abc"));
    }
    // Builds the expected host path under drive_c directly, without going through the resolver, so
    // the expectations never depend on the code under test.
    fs::path c(const std::string& rel) { return fx_.dir() / "drive_c" / rel; }

    // Owns the prefix for one test; its constructor points WINEPREFIX at the prefix and its
    // destructor removes the folder, as prefix_test checks.
    ktest::FixturePrefix fx_;
};

TEST_F(Paths, ResolvesWindowsPathsInsideThePrefix) {
    struct {
        const char* win;
        // An empty string stands for drive_c itself.
        const char* host;  // below drive_c
    } cases[] = {
        {"C:\\Data\\Sub\\File.TXT", "Data/Sub/File.TXT"},
        {"c:\\data\\SUB\\file.txt", "Data/Sub/File.TXT"},         // case of existing components
        {"C:/Data/Sub/file.txt", "Data/Sub/File.TXT"},            // '/' as separator
        {"C:\\\\Data\\\\\\Sub/\\file.txt", "Data/Sub/File.TXT"},  // runs of separators
        {"C:\\Data\\Sub\\", "Data/Sub"},
        {"C:\\data\\New Folder\\Inner\\x.TXT", "Data/New Folder/Inner/x.TXT"},  // missing keep spelling
        {"C:\\Data\\Missing\\x.txt", "Data/Missing/x.txt"},
        {"C:\\Data\\SUB\\new.txt", "Data/Sub/new.txt"},         // a folder in another spelling
        {"C:\\Data\\Sub\\file.txt\\x", "Data/Sub/File.TXT/x"},  // below a file: its spelling
        {"C:\\Data\\Sub\\..\\sub\\.\\FILE.txt", "Data/Sub/File.TXT"},
        {"C:\\..\\..\\data", "Data"},  // never above the drive's root
        {"C:\\Data\\..\\..\\..\\Data\\Sub", "Data/Sub"},
        {"C:\\Case\\ABC", "Case/ABC"},  // an exact match wins
        {"C:\\Case\\abc", "Case/abc"},
        {"C:\\Case\\Abc", "Case/ABC"},  // else the same choice every time
        {"C:\\", ""},
        {"C:", ""},
    };
    // Worked case: C:\Data\..\..\..\Data\Sub goes Data, then back to the root, then stays at the
    // root twice, then Data, then Sub, giving Data/Sub. For C:\Case\Abc no exact match exists, so
    // one of ABC and abc is picked, and the table pins that choice to ABC.
    for (const auto& t : cases) {
        std::string error;
        std::optional<fs::path> p = resolvePath(t.win, &error);
        // ASSERT ends the loop at the first failure and prints the resolver's error text with the
        // input.
        ASSERT_TRUE(p) << t.win << ": " << error;
        // The ternary is needed because drive_c / "" would end in a separator, and that path
        // compares unequal to drive_c.
        EXPECT_EQ(*p, *t.host ? fx_.dir() / "drive_c" / t.host : fx_.dir() / "drive_c") << t.win;
    }
}

// Each refusal must leave a reason in the error string, and the test matches only a key phrase of
// it.
TEST_F(Paths, RefusesPathsWithoutALinkedDrive) {
    struct {
        const char* win;
        const char* errorPart;
    } cases[] = {
        {"\\\\server\\share\\file", "UNC"}, {"//server/share/file", "UNC"}, {"\\Data\\Sub", "no drive letter"},
        {"Data\\Sub", "no drive letter"},   {"", "no drive letter"},        {"1:\\Data", "no drive letter"},
        {"Q:\\Data", "not linked"},
    };
    for (const auto& t : cases) {
        std::string error;
        EXPECT_FALSE(resolvePath(t.win, &error)) << t.win;
        EXPECT_NE(error.find(t.errorPart), std::string::npos) << t.win << ": " << error;
    }
    std::string error;
    // The explicit length of 8 keeps the embedded NUL, which a plain C string would cut off at
    // "C:\Da", so the resolver sees the whole name and must reject it.
    EXPECT_FALSE(resolvePath(std::string("C:\\Da\0ta", 8), &error));
    EXPECT_NE(error.find("invalid character"), std::string::npos) << error;
}

// Only C: and Z: exist in a fresh prefix; D: is linked here to a temporary folder.
TEST_F(Paths, ResolvesOtherDrivesThroughTheirLinks) {
    const fs::path media = ktest::makeTempDir("media");
    fs::create_directories(media / "Backups");
    fx_.addDrive('D', media);
    // Both the lower-case drive letter and "backups" must match their real spellings, while the
    // missing x.qvx is kept as typed.
    EXPECT_EQ(resolvePath("d:\\backups\\x.qvx"), media / "Backups" / "x.qvx");
    EXPECT_EQ(resolvePath("Z:\\etc"), fs::path("/etc"));
    // ".." at the root of Z: stays at the host root.
    EXPECT_EQ(resolvePath("Z:\\..\\etc"), fs::path("/etc"));
    fs::remove_all(media);
}

// A job's listing scope answers from what it listed and was told of, with the results a
// resolution outside any scope gives; what it kept ends with it.
TEST_F(Paths, AListingScopeResolvesAsWithoutOneAndForgetsWhenItEnds) {
    // Covers exact and other spellings, a case clash, names that are missing at each level, and a
    // path below a file, so that every branch of resolution is exercised with and without kept
    // listings.
    const std::vector<std::string> paths = {
        "C:\\Data\\Sub\\File.TXT",
        "c:\\data\\sub\\file.txt",
        "C:\\Data\\Sub\\New.txt",
        "C:\\Data\\Sub\\new\\x",
        "C:\\Case\\ABC",
        "C:\\Case\\abc",
        "C:\\Case\\Abc",
        "C:\\Case\\abd",
        "C:\\Data\\Empty\\x.txt",
        "C:\\data\\nothing\\x",
        "C:\\Data\\Missing\\x",
        "C:\\Data\\SUB\\x",
        "C:\\Data\\Sub\\file.txt\\x",
    };
    // Reference answers taken before any scope exists.
    std::vector<std::optional<fs::path>> outside;
    for (const std::string& p : paths)
        outside.push_back(resolvePath(p));
    {
        // The scope lasts until the closing brace; the checks after it use resolution outside any
        // scope.
        FolderListingScope scope;
        // The first round can only fill the scope's listings and the second must answer from them;
        // both rounds must match the reference.
        for (int round = 0; round < 2; ++round)  // the first round lists, the second uses the lists
            for (size_t i = 0; i < paths.size(); ++i)
                EXPECT_EQ(resolvePath(paths[i]), outside[i]) << paths[i];
        // Made and reported in the scope: found by any spelling.
        std::ofstream(c("Data/Sub/Made.txt")) << "x";
        // Made.txt appears after Data/Sub was already listed in the rounds above, so the scope is
        // told of it before the upper-case look-up.
        noteCreated(c("Data/Sub/Made.txt"));
        EXPECT_EQ(resolvePath("C:\\DATA\\SUB\\MADE.TXT"), c("Data/Sub/Made.txt"));
        // New and Deep did not exist when Data was listed; the whole branch is reported through
        // its deepest file alone.
        fs::create_directories(c("Data/New/Deep"));
        std::ofstream(c("Data/New/Deep/f.txt")) << "x";
        noteCreated(c("Data/New/Deep/f.txt"));
        EXPECT_EQ(resolvePath("C:\\DATA\\NEW\\DEEP\\F.TXT"), c("Data/New/Deep/f.txt"));
        const fs::path media = ktest::makeTempDir("media");
        // A drive linked while the scope is open is followed at once.
        fx_.addDrive('D', media);
        EXPECT_EQ(resolvePath("D:\\x"), media / "x");
        fs::remove_all(media);
    }
    // Another drive link after the scope: followed, in the next scope too.
    const fs::path other = ktest::makeTempDir("other");
    // D: now points somewhere else; the answer must follow the new link both here and in a scope
    // opened later, so no earlier answer for D: may be kept.
    fx_.addDrive('D', other);
    EXPECT_EQ(resolvePath("D:\\x"), other / "x");
    FolderListingScope next;
    EXPECT_EQ(resolvePath("D:\\x"), other / "x");
    fs::remove_all(other);
}

// A folder's listing is kept between look-ups: whatever happens to the folder right after (within
// the file clock's grain), by any means, shows in the next look-up.
TEST_F(Paths, KeptListingsFollowEveryChangeOfTheirFolder) {
    // Every step changes W, or leaves it alone, and then looks a name up at once, so an outdated
    // listing of W would give the wrong host path.
    const fs::path w = c("W");
    fs::create_directories(w);
    std::ofstream(w / "Alpha.txt") << "a";
    const fs::path other = ktest::makeTempDir("other");
    std::ofstream(other / "Epsilon.txt") << "e";
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* win;
        // The expected result: the real spelling when the file exists, otherwise the typed
        // spelling.
        fs::path host;
    } steps[] = {
        {"listed", [] {}, "C:\\W\\ALPHA.txt", w / "Alpha.txt"},
        {"created", [&] { std::ofstream(w / "Beta.TXT") << "b"; }, "C:\\w\\beta.txt", w / "Beta.TXT"},
        {"removed", [&] { fs::remove(w / "Alpha.txt"); }, "C:\\W\\alpha.txt", w / "alpha.txt"},
        {"renamed", [&] { fs::rename(w / "Beta.TXT", w / "Gamma.txt"); }, "C:\\W\\GAMMA.TXT", w / "Gamma.txt"},
        {"renamed away", [] {}, "C:\\W\\BETA.txt", w / "BETA.txt"},
        {"a folder made", [&] { fs::create_directory(w / "Sub"); }, "C:\\W\\SUB\\x", w / "Sub" / "x"},
        {"folder replaced",
         [&] {
             // Replaces W with a new folder of the same name; a listing of the old folder must not
             // answer for the new one.
             fs::rename(w, c("W.old"));
             fs::create_directories(w);
             std::ofstream(w / "Delta.txt") << "d";
         },
         "C:\\W\\delta.TXT", w / "Delta.txt"},
        {"gone from the new folder", [] {}, "C:\\W\\gamma.txt", w / "gamma.txt"},
        {"now a link",
         [&] {
             fs::remove_all(w);
             // W becomes a link to another folder, and look-ups must go through the link into its
             // target.
             fs::create_directory_symlink(other, w);
         },
         "C:\\W\\EPSILON.TXT", w / "Epsilon.txt"},
    };
    // Order matters: each step builds on the state the one before it left.
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(resolvePath(step.win), step.host) << step.what;
    }
    // One new name after another in a folder that changes all the time.
    fs::remove(w);
    // fs::remove on the link removes only the link, so other still holds Epsilon.txt until it is
    // removed at the end.
    fs::create_directories(w);
    // Fifty files made one after another, each looked up straight away, so the folder changes
    // between every pair of look-ups.
    for (int i = 0; i < 50; ++i) {
        std::ofstream(w / ("F" + std::to_string(i) + ".dat")) << i;
        EXPECT_EQ(resolvePath("C:\\W\\f" + std::to_string(i) + ".DAT"), w / ("F" + std::to_string(i) + ".dat")) << i;
    }
    fs::remove_all(other);
}

// When several drives hold a path, the one with the longest target wins; with equal targets, C:
// wins over Y:.
TEST_F(Paths, MapsHostPathsBackToTheLongestDrive) {
    const fs::path data = c("Data");
    // With E: linked to drive_c/Data, Data/Sub/File.TXT maps to E:\Sub\File.TXT rather than
    // C:\Data\Sub\File.TXT.
    fx_.addDrive('e', data);                   // a longer prefix than c:
    fx_.addDrive('y', fx_.dir() / "drive_c");  // same target as c:, c: preferred
    struct {
        fs::path host;
        const char* win;
    } cases[] = {
        {c("Case/ABC"), "C:\\Case\\ABC"},
        {fx_.dir() / "drive_c", "C:\\"},
        {fx_.dir() / "drive_c" / "", "C:\\"},
        {data / "Sub" / "File.TXT", "E:\\Sub\\File.TXT"},
        {data, "E:\\"},
        {c("Case/../Data2/x"), "C:\\Data2\\x"},
        {"/etc/passwd", "Z:\\etc\\passwd"},
        {"/", "Z:\\"},
    };
    // value_or turns a failed mapping into a readable mismatch instead of an empty optional.
    for (const auto& t : cases)
        EXPECT_EQ(toWindowsPath(t.host).value_or("<none>"), t.win) << t.host;

    // Without the z: link, a host path outside the prefix has no drive, so the mapping must fail.
    fs::remove(fx_.dir() / "dosdevices" / "z:");
    EXPECT_FALSE(toWindowsPath("/etc/passwd"));
}

// The host path reaches the prefix only through a symlink, and it must still map to C:.
TEST_F(Paths, MapsHostPathsThatReachThePrefixThroughALink) {
    const fs::path linkDir = ktest::makeTempDir("link");
    fs::create_directory_symlink(fx_.dir(), linkDir / "prefix");
    EXPECT_EQ(toWindowsPath(linkDir / "prefix" / "drive_c" / "Data" / "Sub").value_or("<none>"), "C:\\Data\\Sub");
    fs::remove_all(linkDir);
}

// Going to the host and back must give the input byte for byte. Each input uses either the real
// spelling or a missing name, and the escaped bytes of the last case must come back unchanged.
TEST_F(Paths, WindowsAndHostPathsRoundTrip) {
    for (const char* win : {"C:\\Data\\Sub\\File.TXT", "C:\\Data\\New\\Name With Spaces.txt", "C:\\", "Z:\\tmp",
                            "C:\\Gr\xC3\xBC\xC3\x9F"
                            "e\\\xE2\x82\xAC.txt"}) {
        std::optional<fs::path> host = resolvePath(win);
        ASSERT_TRUE(host) << win;
        EXPECT_EQ(toWindowsPath(*host).value_or("<none>"), win);
    }
}

// A size is expected only for files; folders, missing paths, relative paths and unlinked drives
// give nullopt, and they are neither files nor folders.
TEST_F(Paths, QueriesFilesAndFolders) {
    struct {
        const char* win;
        bool file, dir;
        std::optional<uint64_t> size;
    } cases[] = {
        {"C:\\data\\sub\\file.txt", true, false, 5},
        {"C:\\Data\\Sub", false, true, std::nullopt},
        {"C:\\Data\\Missing.txt", false, false, std::nullopt},
        {"C:\\", false, true, std::nullopt},
        {"Data\\Sub", false, false, std::nullopt},
        {"Q:\\", false, false, std::nullopt},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(fileExists(t.win), t.file) << t.win;
        EXPECT_EQ(directoryExists(t.win), t.dir) << t.win;
        EXPECT_EQ(fileSize(t.win), t.size) << t.win;
    }
}

// createDir makes exactly one level and fails if the folder exists; forceDirectories makes every
// level, accepts a folder that is already there, and fails when a component is a file.
TEST_F(Paths, CreatesAndRemovesFolders) {
    EXPECT_TRUE(createDir("C:\\data\\One"));
    EXPECT_TRUE(fs::is_directory(c("Data/One")));
    EXPECT_FALSE(createDir("C:\\Data\\One"));         // already there
    EXPECT_FALSE(createDir("C:\\Data\\Two\\Three"));  // one level only
    EXPECT_TRUE(forceDirectories("C:\\data\\Two\\Three"));
    EXPECT_TRUE(fs::is_directory(c("Data/Two/Three")));
    EXPECT_TRUE(forceDirectories("C:\\Data\\Two\\Three"));  // already there is fine
    EXPECT_FALSE(forceDirectories("C:\\Data\\Sub\\File.TXT\\Below"));
    EXPECT_FALSE(createDir("Data\\Rel"));

    // removeDir removes only empty folders; removeTree removes recursively, resolves case like the
    // other helpers, and fails once the path is gone.
    EXPECT_FALSE(removeDir("C:\\Data\\Two"));            // not empty
    EXPECT_FALSE(removeDir("C:\\Data\\Sub\\File.TXT"));  // not a folder
    EXPECT_TRUE(removeDir("C:\\Data\\Two\\Three"));
    EXPECT_TRUE(removeTree("C:\\DATA\\SUB"));
    EXPECT_FALSE(fs::exists(c("Data/Sub")));
    EXPECT_FALSE(removeTree("C:\\Data\\Sub"));  // gone already
}

// "C:\Data\.." resolves to the drive's root as well, so it must be refused like the plain roots.
TEST_F(Paths, NeverRemovesAWholeDrive) {
    for (const char* win : {"C:\\", "C:", "C:\\Data\\..", "Z:\\"})
        EXPECT_FALSE(removeTree(win)) << win;
    // Confirms that none of the refused calls deleted anything.
    EXPECT_TRUE(fs::exists(c("Data/Sub/File.TXT")));
}

// A link inside the removed tree must be unlinked without following it into the folder it points
// to.
TEST_F(Paths, RemoveTreeRemovesLinksNotTheirTargets) {
    const fs::path outside = ktest::makeTempDir("outside");
    std::ofstream(outside / "keep.txt") << "x";
    fs::create_directory_symlink(outside, c("Data/Sub/link"));
    EXPECT_TRUE(removeTree("C:\\Data"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    fs::remove_all(outside);
}

TEST_F(Paths, DeletesCopiesAndRenamesFiles) {
    EXPECT_FALSE(deleteFile("C:\\Data\\Sub"));  // a folder is not a file
    EXPECT_FALSE(deleteFile("C:\\Data\\Missing"));

    // A third argument of true makes the copy fail when the target exists; false overwrites it.
    EXPECT_TRUE(copyFile("C:\\Data\\Sub\\File.TXT", "C:\\Data\\Copy.txt", true));
    EXPECT_EQ(fileSize("C:\\Data\\Copy.txt"), 5u);
    // copy.TXT resolves to the existing Copy.txt, so it counts as existing.
    EXPECT_FALSE(copyFile("C:\\Data\\Sub\\File.TXT", "C:\\Data\\copy.TXT", true));  // exists
    fx_.writeFile("C:\\Data\\Other.txt", "1");
    EXPECT_TRUE(copyFile("C:\\Data\\Other.txt", "C:\\Data\\copy.TXT", false));  // overwrites
    // The size drops from 5 to 1, which shows the overwrite landed on Copy.txt.
    EXPECT_EQ(fileSize("C:\\Data\\Copy.txt"), 1u);
    EXPECT_FALSE(copyFile("C:\\Data\\Copy.txt", "C:\\Data\\Copy.txt", false));  // onto itself
    EXPECT_FALSE(copyFile("C:\\Data\\Missing", "C:\\Data\\New.txt", false));
    EXPECT_FALSE(copyFile("C:\\Data\\Other.txt", "C:\\Data\\Sub", false));  // onto a folder

    // renameFile refuses an existing target.
    EXPECT_FALSE(renameFile("C:\\Data\\Copy.txt", "C:\\Data\\Other.txt"));  // target exists
    EXPECT_TRUE(renameFile("C:\\Data\\Copy.txt", "C:\\Data\\Renamed.txt"));
    EXPECT_TRUE(fileExists("C:\\Data\\Renamed.txt"));
    EXPECT_FALSE(fileExists("C:\\Data\\Copy.txt"));
    // A rename that changes only the case must succeed, even though the new name resolves to the
    // source.
    EXPECT_TRUE(renameFile("C:\\Data\\Renamed.txt", "C:\\Data\\RENAMED.TXT"));  // case only
    EXPECT_TRUE(fs::exists(c("Data/RENAMED.TXT")));
    EXPECT_FALSE(renameFile("C:\\Data\\Missing", "C:\\Data\\X"));

    EXPECT_TRUE(deleteFile("c:\\data\\renamed.txt"));
    EXPECT_FALSE(fs::exists(c("Data/RENAMED.TXT")));
}

}  // namespace
