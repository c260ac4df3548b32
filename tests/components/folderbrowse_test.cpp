// The folder picker: its flag word, the dialog's title and starting folder, the roots, and what
// Execute makes of the dialog's answer (cancel, a folder, a drive root, a place outside the
// prefix's drives or outside the root).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/gui/folderBrowse.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"
#include "tests/support/fixture_prefix.h"

namespace {

// Stands in for the platform UI. Each folderDialog call records its title and start folder and
// takes the next queued answer; an empty queue answers as a cancel. The message box always answers
// Ok and the save dialog answers with nothing.
class FolderDialogScript : public plat::UiSeam {
public:
    struct Call {
        std::string title, start;
    };
    std::vector<Call> calls;
    std::deque<std::string> answers;  // "" = cancel

    plat::MsgResult messageBox(const std::string&, const std::string&, plat::MsgButtons, plat::MsgIcon) override {
        return plat::MsgResult::Ok;
    }
    std::string saveFileDialog(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string folderDialog(const std::string& title, const std::string& initialPath) override {
        calls.push_back({title, initialPath});
        std::string a = answers.empty() ? std::string() : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return a;
    }
    void processEvents() override {}
    double now() override { return 0; }
};

class FolderBrowse : public ::testing::Test {
protected:
    // Every test runs with this script installed as the UI and with C:\Mail\Inbox present;
    // TearDown uninstalls the script.
    void SetUp() override {
        plat::setUi(ui);
        prefix.makeDir("C:\\Mail\\Inbox");
    }
    void TearDown() override { plat::setUi(nullptr); }

    // One Execute answered with `answer`.
    bool pick(TBrowseForFolder& f, const std::string& answer) {
        // Queues exactly one answer per Execute, so calls and answers stay in step.
        ui->answers.push_back(answer);
        return f.Execute();
    }

    ktest::FixturePrefix prefix;
    std::shared_ptr<FolderDialogScript> ui = std::make_shared<FolderDialogScript>();
    // The user's Documents folder in the prefix. The picker opens here when it has no usable
    // start, and bl_PERSONAL resolves to it.
    std::string documents() const { return "C:\\users\\" + plat::prefixUserName() + "\\Documents"; }
};

}  // namespace

TEST_F(FolderBrowse, StartsWithTheDesignValues) {
    TBrowseForFolder f(nullptr, QStringLiteral("Folder1"));
    EXPECT_EQ(f.objectName(), QStringLiteral("Folder1"));
    EXPECT_EQ(f.FolderName, "C:\\");
    EXPECT_EQ(f.StatusText, "Plase select folder");
    EXPECT_EQ(f.Caption, "Select Folder");
    EXPECT_EQ(f.DisplayName(), "");
    EXPECT_EQ(f.Root, bl_STANDART);
    EXPECT_TRUE(f.Flags().empty());
    EXPECT_EQ(f.FlagWord(), 0u);
}

TEST_F(FolderBrowse, EachFlagHasItsShellBitAndOtherBitsSurviveWrites) {
    // Each flag is set alone on a fresh picker, so no other bit can leak into the word. The set
    // view must also give back just that flag.
    const std::pair<TBrowseFlag, uint32_t> table[] = {
        {bf_BrowseForComputer, 0x1000}, {bf_BrowseForPrinter, 0x2000},  {bf_DontGoBelowDomain, 0x0002},
        {bf_statustext, 0x0004},        {bf_ReturnFSanceStors, 0x0008}, {bf_ReturnOnlyFSDIRS, 0x0001},
        {bf_EditBox, 0x0010},
    };
    for (const auto& [flag, bit] : table) {
        TBrowseForFolder f;
        f.SetFlags({flag});
        EXPECT_EQ(f.FlagWord(), bit) << flag;
        EXPECT_EQ(f.Flags(), TBrowseFlags{flag});
    }

    // Execute adds the validate bit and leaves it; the set view never shows it.
    TBrowseForFolder f;
    f.SetFlags({bf_BrowseForPrinter, bf_statustext});
    EXPECT_FALSE(pick(f, ""));
    EXPECT_EQ(f.FlagWord(), 0x2000u | 0x0004u | 0x0020u);
    // SetFlags replaces only the flag bits and keeps the 0x0020 added by Execute. So {bf_EditBox}
    // gives 0x0010|0x0020 = 0x0030, and an empty set gives 0x0020.
    f.SetFlags({bf_EditBox});
    EXPECT_EQ(f.FlagWord(), 0x0010u | 0x0020u);
    EXPECT_EQ(f.Flags(), TBrowseFlags{bf_EditBox});
    f.SetFlags({});
    EXPECT_EQ(f.FlagWord(), 0x0020u);
}

TEST_F(FolderBrowse, TheStatusTextJoinsTheTitleOnlyWithItsFlag) {
    // Across three cancelled calls, the title is Caption alone without the flag. With
    // bf_statustext it is Caption, " - " and StatusText. With the flag but an empty StatusText,
    // the separator is dropped as well.
    TBrowseForFolder f;
    EXPECT_FALSE(pick(f, ""));
    f.SetFlags({bf_statustext});
    EXPECT_FALSE(pick(f, ""));
    f.StatusText.clear();
    EXPECT_FALSE(pick(f, ""));
    ASSERT_EQ(ui->calls.size(), 3u);
    EXPECT_EQ(ui->calls[0].title, "Select Folder");
    EXPECT_EQ(ui->calls[1].title, "Select Folder - Plase select folder");
    EXPECT_EQ(ui->calls[2].title, "Select Folder");
}

TEST_F(FolderBrowse, ExecuteTakesTheChosenFolderAndKeepsItsValuesOnCancel) {
    struct Case {
        const char* answer;
        bool result;
        const char* folder;   // FolderName afterwards
        const char* display;  // DisplayName afterwards
    };
    // DisplayName is the last path component, or the drive's display name for a root. A trailing
    // backslash is dropped except on a root, and "c:" becomes "c:\" in the case given. A folder
    // not yet made is accepted. Any answer off a prefix drive returns false and keeps the earlier
    // values.
    const Case cases[] = {
        {"", false, "C:\\Start", ""},  // cancelled
        {"C:\\Mail\\Inbox", true, "C:\\Mail\\Inbox", "Inbox"},
        {"C:\\Mail\\", true, "C:\\Mail", "Mail"},   // trailing backslash dropped
        {"C:\\", true, "C:\\", "Local Disk (C:)"},  // a drive root keeps it
        {"c:", true, "c:\\", "Local Disk (C:)"},
        {"C:\\Not Yet\\There", true, "C:\\Not Yet\\There", "There"},
        {"Q:\\Elsewhere", false, "C:\\Start", ""},      // no such drive in the prefix
        {"\\\\server\\share", false, "C:\\Start", ""},  // not on a drive
        {"relative\\folder", false, "C:\\Start", ""},
    };
    prefix.makeDir("C:\\Start");
    for (const Case& c : cases) {
        TBrowseForFolder f;
        f.FolderName = "C:\\Start";
        EXPECT_EQ(pick(f, c.answer), c.result) << c.answer;
        EXPECT_EQ(f.FolderName, c.folder) << c.answer;
        EXPECT_EQ(f.DisplayName(), c.display) << c.answer;
        // The start folder is the existing FolderName, whatever the answer.
        EXPECT_EQ(ui->calls.back().start, "C:\\Start");
    }
}

// The dialog opens on the nearest folder that exists of what the edit holds, never on the
// program's current folder: a folder not made yet, a host path, nothing at all.
TEST_F(FolderBrowse, TheDialogOpensOnTheNearestFolderThatExists) {
    prefix.makeDir("C:\\RestoreHere");
    const std::filesystem::path host = prefix.dir() / "host";
    std::filesystem::create_directories(host / "restored");
    // Maps drive H: to a host folder, so a host path typed into the edit starts the dialog at the
    // matching H: path.
    prefix.addDrive('h', host);
    const struct {
        std::string typed, start;
    } cases[] = {
        {"C:\\RestoreHere\\Sub", "C:\\RestoreHere"},
        {"C:\\RestoreHere\\Sub\\Deeper\\", "C:\\RestoreHere"},
        {"c:\\restorehere", "c:\\restorehere"},
        {"C:\\Mail\\Inbox", "C:\\Mail\\Inbox"},
        {"C:\\Nothing", "C:\\"},
        {(host / "restored" / "new").string(), "H:\\restored"},
        {(host / "restored").string() + "/", "H:\\restored"},
        {"", documents()},
        {"Q:\\No\\Drive", documents()},
        {"relative\\folder", documents()},
    };
    // The typed path is walked up to its first existing folder: "C:\RestoreHere\Sub\Deeper\" opens
    // on C:\RestoreHere and "C:\Nothing" opens on "C:\". A folder that exists keeps its typed
    // case. An empty path, an unknown drive or a relative path opens on documents().
    for (const auto& c : cases) {
        TBrowseForFolder f;
        f.FolderName = c.typed;
        EXPECT_FALSE(pick(f, ""));
        EXPECT_EQ(ui->calls.back().start, c.start) << c.typed;
        EXPECT_EQ(f.FolderName, c.typed) << "a cancel keeps the text";
    }
}

TEST_F(FolderBrowse, TypedPathsAreTakenOnADriveOfThePrefix) {
    const std::filesystem::path host = prefix.dir() / "host";
    std::filesystem::create_directories(host);
    prefix.addDrive('h', host);
    const struct {
        std::string typed;
        std::optional<std::string> win;
    } cases[] = {
        {"C:\\Out", "C:\\Out"},
        {"c:\\not\\there\\", "c:\\not\\there\\"},
        {(host / "a" / ".." / "restored").string(), "H:\\restored"},
        {host.string() + "/x/", "H:\\x\\"},
        {"Q:\\Out", std::nullopt},  // no such drive
        {"\\\\server\\share", std::nullopt},
        {"\\Out", std::nullopt},
        {"restored", std::nullopt},
        {"", std::nullopt},
    };
    // ".." is resolved and separators become backslashes, so host/a/../restored gives
    // "H:\restored". A trailing separator is kept, and the folder need not exist. UNC paths,
    // rooted paths with no drive, relative paths and empty text give no path.
    for (const auto& c : cases)
        EXPECT_EQ(WindowsPathOnADrive(c.typed), c.win) << c.typed;
}

TEST_F(FolderBrowse, RootsComeFromTheShellFolders) {
    // These four locations leave the whole namespace open. The four in the loop below hold no
    // file-system folder.
    EXPECT_EQ(TBrowseForFolder::ResolveRoot(bl_STANDART).kind, TBrowseRoot::Whole);
    EXPECT_EQ(TBrowseForFolder::ResolveRoot(bl_CUSTOM).kind, TBrowseRoot::Whole);
    EXPECT_EQ(TBrowseForFolder::ResolveRoot(bl_DESKTOP).kind, TBrowseRoot::Whole);
    EXPECT_EQ(TBrowseForFolder::ResolveRoot(bl_DRIVES).kind, TBrowseRoot::Whole);
    for (TBrowseLocation l : {bl_CONTROLS, bl_PRINTERS, bl_BITBUCKET, bl_NETWORK})
        EXPECT_EQ(TBrowseForFolder::ResolveRoot(l).kind, TBrowseRoot::NoFileSystem) << l;

    // bl_PERSONAL resolves to a Folder at the user's Documents, compared without case.
    const TBrowseRoot personal = TBrowseForFolder::ResolveRoot(bl_PERSONAL);
    ASSERT_EQ(personal.kind, TBrowseRoot::Folder);
    EXPECT_TRUE(plat::equalsNoCase(personal.Path, documents())) << personal.Path;

    // A shell folder whose value names a folder that is not there gives no root.
    prefix.addUserReg("[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders]\n"
                      "\"Favorites\"=\"C:\\\\No\\\\Such\\\\Folder\"\n");
    // While the registered Favorites folder is missing, the root falls back to Whole. Once it
    // exists, the root becomes a Folder with exactly the registry's path.
    EXPECT_EQ(TBrowseForFolder::ResolveRoot(bl_FAVORITES).kind, TBrowseRoot::Whole);
    prefix.makeDir("C:\\No\\Such\\Folder");
    const TBrowseRoot favourites = TBrowseForFolder::ResolveRoot(bl_FAVORITES);
    EXPECT_EQ(favourites.kind, TBrowseRoot::Folder);
    EXPECT_EQ(favourites.Path, "C:\\No\\Such\\Folder");
}

TEST_F(FolderBrowse, AChoiceOutsideTheRootCountsAsACancel) {
    prefix.makeDir(documents() + "\\Backups");
    TBrowseForFolder f;
    f.Root = bl_PERSONAL;
    f.FolderName = "C:\\Mail";  // outside the root: the dialog opens on the root
    // The start falls back to the root because FolderName lies outside it. The choice is outside
    // too, so Execute returns false and FolderName stays "C:\Mail".
    EXPECT_FALSE(pick(f, "C:\\Mail\\Inbox"));
    EXPECT_TRUE(plat::equalsNoCase(ui->calls.back().start, documents())) << ui->calls.back().start;
    EXPECT_EQ(f.FolderName, "C:\\Mail");
    EXPECT_FALSE(pick(f, documents() + " Old"));  // a sibling sharing the root's name as a prefix
    // A folder inside the root is taken, and FolderName becomes that folder.
    EXPECT_TRUE(pick(f, documents() + "\\Backups"));
    EXPECT_TRUE(plat::equalsNoCase(f.FolderName, documents() + "\\Backups"));
    EXPECT_FALSE(pick(f, "C:\\Mail\\Inbox"));  // a start inside the root is kept; the choice is outside
    EXPECT_EQ(ui->calls.back().start, f.FolderName);

    // Back to the whole namespace: the same choice is taken, the start is the folder itself.
    f.Root = bl_STANDART;
    f.FolderName = "C:\\Mail";
    // With the standard root, "C:\Mail" itself is the start and the same choice now succeeds.
    EXPECT_TRUE(pick(f, "C:\\Mail\\Inbox"));
    EXPECT_EQ(ui->calls.back().start, "C:\\Mail");
    EXPECT_EQ(f.FolderName, "C:\\Mail\\Inbox");

    // A root that holds no file-system folder: nothing can be chosen.
    f.Root = bl_BITBUCKET;
    EXPECT_FALSE(pick(f, "C:\\Mail"));
    // FolderName keeps the value from the previous successful pick.
    EXPECT_EQ(f.FolderName, "C:\\Mail\\Inbox");
}

TEST(FolderBrowsePaths, PathIsInFolder) {
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"C:\\A\\B", "C:\\A", true}, {"c:\\a\\b\\", "C:\\A\\", true},
        {"C:\\A", "C:\\A", true},    {"C:\\AB", "C:\\A", false},
        {"C:\\", "C:\\A", false},    {"C:\\A", "C:\\", true},
        {"D:\\A", "C:\\", false},    {"C:\\A", "", false},
    };
    // The test expects case to be ignored and a trailing backslash not to count. A folder holds
    // itself, "C:\AB" is not inside "C:\A", and an empty folder holds nothing.
    for (const auto& c : cases)
        EXPECT_EQ(PathIsInFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST_F(FolderBrowse, DriveNamesFollowTheDriveType) {
    const std::filesystem::path target = prefix.dir() / "cd";
    std::filesystem::create_directories(target);
    // Adds drive D: with type cdrom. The display name follows the drive type, and the letter comes
    // out upper case whether it is passed as 'c' or 'D'.
    prefix.addDrive('d', target, "cdrom");
    EXPECT_EQ(DriveDisplayName('c'), "Local Disk (C:)");
    EXPECT_EQ(DriveDisplayName('D'), "CD Drive (D:)");
}
