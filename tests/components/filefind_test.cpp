/*
 * Tests TFileSearch, a walk over a drive of the fixture prefix. The walk calls OnChangeFolder on
 * entering each folder, OnFileFind for each match and OnFinish once at the end. SetUp writes seven
 * files under C:\d, and run() wires all three handlers to append lines to one trace, so each test
 * can compare the exact order of events. Mask splitting, the Level limit, RecurseSubFolders, the
 * Stop flag, event pumping through the platform UI seam, symlink loops and dot-named entries are
 * each checked against that tree, with FilesFound() read after Execute.
 */
#include "components/FileFind.h"

#include "platform/ui_seam.h"
#include "tests/support/fixture_prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using Trace = std::vector<std::string>;

// C:\d\p.a p.b x.c   C:\d\e\p.b p.c   C:\d\sub\x.a   C:\d\sub\deep\y.a
class FileSearchTest : public ::testing::Test {
protected:
    // The tree puts *.a files at depths 1, 2 and 3, and adds a folder e that holds no *.a file, so
    // the depth and recursion cases give different results.
    void SetUp() override {
        prefix.writeFile("C:\\d\\p.a", "aaaa");
        prefix.writeFile("C:\\d\\p.b", "b");
        prefix.writeFile("C:\\d\\x.c", "c");
        prefix.writeFile("C:\\d\\e\\p.b", "b");
        prefix.writeFile("C:\\d\\e\\p.c", "c");
        prefix.writeFile("C:\\d\\sub\\x.a", "xa");
        prefix.writeFile("C:\\d\\sub\\deep\\y.a", "ya");
    }

    // Runs the search and records its events in order.
    Trace run(const std::string& mask, std::function<void(TFileSearch&)> setup = nullptr) {
        trace.clear();
        search.SearchFile = mask;
        // The handlers capture trace and search by reference; both live in the fixture, so the
        // references outlive Execute.
        search.OnChangeFolder = [&](const std::string& folder, const TSearchRec&) { trace.push_back("dir " + folder); };
        search.OnFileFind = [&](const std::string& folder, const TSearchRec& r) {
            trace.push_back("hit " + folder + " " + r.Name);
        };
        search.OnFinish = [&](TFileSearch* sender) {
            // OnFinish receives a pointer to the search that finished, and the test checks it is
            // this one.
            EXPECT_EQ(sender, &search);
            trace.push_back("finish");
        };
        // setup runs after the default handlers are set, so it can wrap or replace them, or change
        // Level, RecurseSubFolders or Stop before Execute.
        if (setup)
            setup(search);
        search.Execute();
        return trace;
    }

    ktest::FixturePrefix prefix;
    TFileSearch search;
    Trace trace;
};

TEST(FileSearchMasks, SplitMasks) {
    // A first mask over 300 characters checks that its folder is carried whole to the next mask
    // and not cut short.
    const std::string longMask = "C:\\" + std::string(300, 'f') + "\\*.mbx";
    struct Case {
        std::string text;
        std::vector<std::string> masks;
    };
    // Each later mask is joined to the folder of the mask before it, even when it names its own
    // drive. For example, "e\p.b" after "C:\d\p.a" becomes "C:\d\e\p.b", and "p.c" after that
    // becomes "C:\d\e\p.c". Empty pieces from ";;" or a trailing ";" are dropped, but an empty
    // text still gives one empty mask.
    const Case cases[] = {
        {"C:\\d\\p.a", {"C:\\d\\p.a"}},
        {"C:\\d\\p.a;p.b", {"C:\\d\\p.a", "C:\\d\\p.b"}},
        {"C:\\d\\p.a;", {"C:\\d\\p.a"}},
        {"C:\\d\\p.a;e\\p.b;p.c", {"C:\\d\\p.a", "C:\\d\\e\\p.b", "C:\\d\\e\\p.c"}},
        {"C:\\d\\p.a;D:\\x\\q.b", {"C:\\d\\p.a", "C:\\d\\D:\\x\\q.b"}},
        {"C:\\d\\p.a;;p.b", {"C:\\d\\p.a", "C:\\d\\p.b"}},
        {"p.a;p.b", {"p.a", "p.b"}},
        {"", {""}},
        {longMask + ";*.toc", {longMask, "C:\\" + std::string(300, 'f') + "\\*.toc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFileSearch::SplitMasks(c.text), c.masks) << c.text;
}

TEST_F(FileSearchTest, WalksPreOrderReportingTheFolderOfEachMatch) {
    // The walk is pre-order. A folder's own matches come before its subfolders, and subfolders
    // come in name order (e before sub). A folder is reported even when it holds no match.
    EXPECT_EQ(run("C:\\d\\*.a"),
              (Trace{"dir C:\\d\\", "hit C:\\d\\ p.a", "dir C:\\d\\e\\", "dir C:\\d\\sub\\", "hit C:\\d\\sub\\ x.a",
                     "dir C:\\d\\sub\\deep\\", "hit C:\\d\\sub\\deep\\ y.a", "finish"}));
    EXPECT_EQ(search.FilesFound(),
              (std::vector<std::string>{"C:\\d\\p.a", "C:\\d\\sub\\x.a", "C:\\d\\sub\\deep\\y.a"}));
}

TEST_F(FileSearchTest, SeveralMasksInTurn) {
    // With recursion off, each mask still reports its start folder, so two masks in one folder
    // give "dir C:\d\" twice.
    EXPECT_EQ(run("C:\\d\\p.a;p.b", [](TFileSearch& s) { s.RecurseSubFolders = false; }),
              (Trace{"dir C:\\d\\", "hit C:\\d\\ p.a", "dir C:\\d\\", "hit C:\\d\\ p.b", "finish"}));
    EXPECT_EQ(run("C:\\d\\p.a;e\\p.b;p.c", [](TFileSearch& s) { s.RecurseSubFolders = false; }),
              (Trace{"dir C:\\d\\", "hit C:\\d\\ p.a", "dir C:\\d\\e\\", "hit C:\\d\\e\\ p.b", "dir C:\\d\\e\\",
                     "hit C:\\d\\e\\ p.c", "finish"}));
}

TEST_F(FileSearchTest, DepthLimitAndRecursion) {
    struct Case {
        int level;
        bool recurse;
        std::vector<std::string> found;
        int folders;
    };
    // Level counts folder depth starting at 1 for the start folder. Level 1 is C:\d alone, 2 adds
    // e and sub (3 folders), and 3 adds deep. Level 0 means no limit, and a negative level enters
    // no folder at all. With recursion off, Level makes no difference.
    const Case cases[] = {
        {0, true, {"C:\\d\\p.a", "C:\\d\\sub\\x.a", "C:\\d\\sub\\deep\\y.a"}, 4},
        {1, true, {"C:\\d\\p.a"}, 1},
        {2, true, {"C:\\d\\p.a", "C:\\d\\sub\\x.a"}, 3},
        {3, true, {"C:\\d\\p.a", "C:\\d\\sub\\x.a", "C:\\d\\sub\\deep\\y.a"}, 4},
        {-1, true, {}, 0},
        {0, false, {"C:\\d\\p.a"}, 1},
        {3, false, {"C:\\d\\p.a"}, 1},
    };
    for (const auto& c : cases) {
        // The upper-case ".A" in the mask still matches the lower-case ".a" files.
        Trace t = run("C:\\d\\*.A", [&](TFileSearch& s) {
            s.Level = c.level;
            s.RecurseSubFolders = c.recurse;
        });
        EXPECT_EQ(search.FilesFound(), c.found) << "Level " << c.level << " recurse " << c.recurse;
        // Counts the "dir " events, that is, the folders entered.
        EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& e) { return e.rfind("dir ", 0) == 0; }),
                  c.folders);
        EXPECT_EQ(t.back(), "finish");
    }
}

TEST_F(FileSearchTest, RecordsOfMatchesAndFolders) {
    std::vector<TSearchRec> hits, dirs;
    // With "*.*" at Level 1, everything directly inside C:\d is reported, folders included.
    search.SearchFile = "C:\\d\\*.*";
    search.Level = 1;
    search.OnFileFind = [&](const std::string&, const TSearchRec& r) { hits.push_back(r); };
    search.OnChangeFolder = [&](const std::string&, const TSearchRec& r) { dirs.push_back(r); };
    search.Execute();
    ASSERT_EQ(dirs.size(), 1u);
    // The record for the start folder carries its last path component as Name.
    EXPECT_EQ(dirs[0].Name, "d");
    EXPECT_EQ(dirs[0].Attr, faDirectory);
    // Folders matching the mask are reported like files; "." and ".." never.
    std::vector<std::string> names;
    for (const auto& r : hits)
        names.push_back(r.Name);
    // Matches come in name order, with folders and files mixed.
    EXPECT_EQ(names, (std::vector<std::string>{"e", "p.a", "p.b", "sub", "x.c"}));
    EXPECT_EQ(hits[0].Attr, faDirectory);
    EXPECT_EQ(hits[1].Attr, faArchive);
    // A file's Size is its byte count ("aaaa" gives 4), and its Time is set.
    EXPECT_EQ(hits[1].Size, 4u);
    EXPECT_GT(hits[1].Time, 0);
}

TEST_F(FileSearchTest, NothingIsListedWithoutAFindHandler) {
    search.SearchFile = "C:\\d\\*.a";
    int folders = 0;
    search.OnChangeFolder = [&](const std::string&, const TSearchRec&) { ++folders; };
    // Without OnFileFind, the four folders are still entered, but FilesFound stays empty.
    search.Execute();
    EXPECT_EQ(folders, 4);
    EXPECT_TRUE(search.FilesFound().empty());
}

TEST_F(FileSearchTest, MissingFolderOrRelativeMaskReportsNothing) {
    // A start folder that is missing is still reported once before finish.
    EXPECT_EQ(run("C:\\nowhere\\*.a"), (Trace{"dir C:\\nowhere\\", "finish"}));
    EXPECT_EQ(run("*.a"), (Trace{"dir ", "finish"}));  // a mask needs a drive: never the current folder
    // The first mask walks all four folders and finds nothing. The second, "C:\d\p.q", is joined
    // to the previous folder, giving "C:\d\C:\d\". That folder does not exist, so it adds only its
    // dir event.
    EXPECT_EQ(run("C:\\d\\*.zzz;C:\\d\\p.q"), (Trace{"dir C:\\d\\", "dir C:\\d\\e\\", "dir C:\\d\\sub\\",
                                                     "dir C:\\d\\sub\\deep\\", "dir C:\\d\\C:\\d\\", "finish"}));
}

TEST_F(FileSearchTest, StopFromAHandlerEndsTheWalk) {
    Trace t = run("C:\\d\\*.a;*.b;*.c", [](TFileSearch& s) {
        s.Stop = true;  // cleared by Execute
        auto record = s.OnFileFind;
        // The wrapper records the hit first and then sets Stop, so p.a is the only hit and the
        // later masks report only their start folders.
        s.OnFileFind = [&s, record](const std::string& folder, const TSearchRec& r) {
            record(folder, r);
            s.Stop = true;
        };
    });
    // Each remaining mask still opens its start folder, and reports nothing.
    EXPECT_EQ(t, (Trace{"dir C:\\d\\", "hit C:\\d\\ p.a", "dir C:\\d\\", "dir C:\\d\\", "finish"}));
    // Stop stays set after Execute returns; only the next Execute clears it.
    EXPECT_TRUE(search.Stop);
    EXPECT_EQ(search.FilesFound(), (std::vector<std::string>{"C:\\d\\p.a"}));
}

// Counts the pumping and presses "Stop" after a number of pumps, as a button would.
class PumpingUi : public plat::HeadlessUi {
public:
    std::function<void()> onPump;
    int pumps = 0;
    // pumps is incremented before onPump runs, so onPump sees a count that includes the current
    // call.
    void processEvents() override {
        ++pumps;
        if (onPump)
            onPump();
    }
};

TEST_F(FileSearchTest, PumpsEventsAndAStopPressedMeanwhileEndsIt) {
    auto ui = std::make_shared<PumpingUi>();
    // setUi routes the search's event pumping to this object; setUi(nullptr) at the end removes it
    // so later tests do not see it.
    plat::setUi(ui);
    run("C:\\d\\*.a");
    const int fullPumps = ui->pumps;
    EXPECT_GT(fullPumps, 6);  // after every match and twice per subfolder entry

    ui->pumps = 0;
    // Setting Stop on the second pump stands for a button pressed while the walk runs. The walk
    // must then pump fewer times, still send finish, and never reach deep\y.a.
    ui->onPump = [&] {
        if (ui->pumps == 2)
            search.Stop = true;
    };
    Trace t = run("C:\\d\\*.a");
    EXPECT_LT(ui->pumps, fullPumps);
    EXPECT_EQ(t.back(), "finish");
    EXPECT_EQ(std::count(t.begin(), t.end(), "hit C:\\d\\sub\\deep\\ y.a"), 0);
    plat::setUi(nullptr);
}

TEST_F(FileSearchTest, LinksThatLoopAreNotFollowed) {
    // "back" inside deep points to the ancestor C:\d, while "todeep" inside e points to a sibling
    // subtree.
    fs::create_directory_symlink(prefix.host("C:\\d"), prefix.host("C:\\d\\sub\\deep") / "back");
    fs::create_directory_symlink(prefix.host("C:\\d\\sub\\deep"), prefix.host("C:\\d\\e") / "todeep");
    run("C:\\d\\*.a");
    // The link to a sibling is walked; the link back up is not.
    EXPECT_EQ(search.FilesFound(), (std::vector<std::string>{"C:\\d\\p.a", "C:\\d\\e\\todeep\\y.a", "C:\\d\\sub\\x.a",
                                                             "C:\\d\\sub\\deep\\y.a"}));
}

TEST_F(FileSearchTest, EveryMatchIsReportedWithoutMerging) {
    // All three files match, whatever the case of the extension, and each is reported on its own,
    // in name order.
    prefix.writeFile("C:\\m\\1.mbx", "");
    prefix.writeFile("C:\\m\\2.mbx", "");
    prefix.writeFile("C:\\m\\3.MBX", "");
    EXPECT_EQ(run("C:\\m\\*.mbx"),
              (Trace{"dir C:\\m\\", "hit C:\\m\\ 1.mbx", "hit C:\\m\\ 2.mbx", "hit C:\\m\\ 3.MBX", "finish"}));
}

}  // namespace

// A leading dot adds faHidden to an entry's Attr, but dot-named folders are still walked in name
// order: ".Dotted" comes before "e", and ".h.a" before "p.a".
TEST_F(FileSearchTest, WalksDotNamedFoldersAndMarksDotNamedEntriesHidden) {
    prefix.writeFile("C:\\d\\.h.a", "hidden file");
    prefix.writeFile("C:\\d\\.Dotted\\z.a", "a file in a hidden folder");
    std::vector<TSearchRec> hits, dirs;
    run("C:\\d\\*.a", [&](TFileSearch& s) {
        s.OnChangeFolder = [&](const std::string& folder, const TSearchRec& r) {
            trace.push_back("dir " + folder);
            dirs.push_back(r);
        };
        s.OnFileFind = [&](const std::string& folder, const TSearchRec& r) {
            trace.push_back("hit " + folder + " " + r.Name);
            hits.push_back(r);
        };
    });
    EXPECT_EQ(trace, (Trace{"dir C:\\d\\", "hit C:\\d\\ .h.a", "hit C:\\d\\ p.a", "dir C:\\d\\.Dotted\\",
                            "hit C:\\d\\.Dotted\\ z.a", "dir C:\\d\\e\\", "dir C:\\d\\sub\\", "hit C:\\d\\sub\\ x.a",
                            "dir C:\\d\\sub\\deep\\", "hit C:\\d\\sub\\deep\\ y.a", "finish"}));
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0].Attr, faArchive | faHidden);
    EXPECT_EQ(hits[1].Attr, faArchive);
    EXPECT_EQ(hits[2].Attr, faArchive);  // the folder is hidden, not its file
    // dirs[0] is C:\d itself and dirs[1] is .Dotted.
    ASSERT_GE(dirs.size(), 2u);
    EXPECT_EQ(dirs[1].Name, ".Dotted");
    EXPECT_EQ(dirs[1].Attr, faDirectory | faHidden);
}
