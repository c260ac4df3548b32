// The main window on the offscreen platform, driven by control name: its design, creation and
// showing, the Backup page and the road of "Create BackUp!", closing, dragging, screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <fstream>
#include <map>

#include "app/CheckListRows.h"
#include "app/Settings.h"
#include "app/Unit2.h"
#include "app/Unit5.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineUi.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/app/ui_test_support.h"
#include "tests/app/url_catcher.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/proc_fake_program.h"

using wtest::WindowsOnPrefix;

namespace {

// Looks up a descendant of w by objectName and returns null if none matches; callers dereference
// the result at once, so every name passed must exist under the form.
template <class T>
T* find(QObject* w, const char* name) {
    return w->findChild<T*>(QString::fromLatin1(name));
}

// Delivers a press and then a release at p in w's own coordinates, with the global position mapped
// from it; the press holds the button down and the release holds none, as in a real click.
void clickAt(QWidget* w, QPoint p, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF local(p);
    const QPointF global(w->mapToGlobal(p));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    // Runs queued events so that work posted by the click handlers is done before the caller
    // checks any state.
    QCoreApplication::processEvents();
}

// A mouse click on a tree node, as the user makes it (press selects, release clicks).
void clickNode(QTreeWidget* tree, QTreeWidgetItem* node) {
    // Scrolling first keeps visualItemRect on the viewport; a node scrolled out of view would give
    // a rectangle the click could miss.
    tree->scrollToItem(node);
    clickAt(tree->viewport(), tree->visualItemRect(node).center());
}

// Walks every node depth first, collapsed children included, and returns the first whose column-0
// caption equals caption read as UTF-8; returns null when no caption matches.
QTreeWidgetItem* nodeNamed(QTreeWidget* tree, const char* caption) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == QString::fromUtf8(caption))
            return *it;
    return nullptr;
}

// Sends only a FocusOut event straight to the widget, without moving real focus, so its
// leave-the-edit handling runs as when the user tabs away.
void leave(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(w, &out);
}

std::string appData() {
    return "C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming";
}

}  // namespace

// Each listed name must match exactly one object under the form, so a duplicate name fails the
// check just as a missing one does; non-widget components are in the list as well.
TEST(MainWindowDesign, EveryNamedControlAndComponentExists) {
    wtest::app();
    TForm1 form;
    const char* names[] = {
        "Panel8",         "Image1",         "PageControl1",  "PageControl2",  "TabSheet1",     "TabSheet2",
        "TabSheet3",      "TabSheet4",      "Panel5",        "Button11",      "Button15",      "Button9",
        "Button8",        "Panel6",         "Label1",        "Label2",        "Label3",        "TreeView1",
        "CheckListBox1",  "CheckListBox2",  "GroupBox7",     "Label4",        "Edit1",         "Button3",
        "Label66",        "Button2",        "Panel1",        "Label18",       "Label5",        "Label6",
        "ShellTreeView1", "CheckListBox3",  "CheckListBox4", "GroupBox1",     "RadioButton1",  "RadioButton2",
        "Edit2",          "Button4",        "Button5",       "Panel2",        "CheckBox3",     "Label8",
        "TreeView2",      "Label13",        "Label9",        "CheckListBox6", "CheckListBox7", "Label10",
        "Edit3",          "ComboBox3",      "Label11",       "DateTime1",     "Label12",       "Time1",
        "Label14",        "Edit4",          "Button6",       "Panel3",        "GroupBox2",     "RadioButton3",
        "RadioButton4",   "CheckBox4",      "Edit5",         "Label15",       "GroupBox3",     "RadioButton14",
        "RadioButton15",  "ComboBox4",      "GroupBox8",     "CheckBox2",     "Edit12",        "Button16",
        "Button1",        "Button7",        "TabSheet5",     "TabSheet10",    "TabSheet13",    "TabSheet17",
        "ProgressBar1",   "ProgressBar2",   "Label46",       "Label53",       "Label54",       "Label55",
        "CheckListBox9",  "CheckListBox10", "Folder1",       "Save1",         "LngP",          "LngM",
        "Tray1",          "ProcList1",      "WinList1",      "FileSearch1",   "ImageList1",    "ImageList2",
        "Memo1"};
    for (const char* n : names) {
        // findChildren searches recursively, so a control nested at any depth under the form
        // counts.
        const auto found = form.findChildren<QObject*>(QString::fromLatin1(n));
        EXPECT_EQ(found.size(), 1) << n;
    }
    // The form is checked only as constructed, without Create or Show.
    EXPECT_EQ(form.size(), QSize(558, 434));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kestrune"));
}

// The page order does not follow the sheet numbers: index 2 holds TabSheet4 and index 3 holds
// TabSheet3.
TEST(MainWindowDesign, PagesTreesAndBottomBarFollowTheDesign) {
    wtest::app();
    TForm1 form;
    auto* pages = find<QTabWidget>(&form, "PageControl1");
    ASSERT_EQ(pages->count(), 4);
    const char* order[] = {"TabSheet1", "TabSheet2", "TabSheet4", "TabSheet3"};
    const char* tabs[] = {"Backup", "Restore", "Schedule", "Options"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), QString::fromLatin1(order[i]));
        EXPECT_EQ(pages->tabText(i), QString::fromLatin1(tabs[i]));
    }
    // The inner page control has 13 pages, against 4 tabs in the outer one.
    EXPECT_EQ(find<QTabWidget>(&form, "PageControl2")->count(), 13);

    // Both client trees are built alike; 11 positions over 2 roots show that NodeAt and NodeCount
    // count child nodes too, not only roots.
    for (QTreeWidget* tree : {form.TreeView1, form.TreeView2}) {
        ASSERT_EQ(TForm1::NodeCount(tree), 11);
        EXPECT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(TForm1::NodeAt(tree, 1)->text(0), QStringLiteral("Outlook Express"));
        EXPECT_EQ(TForm1::NodeAt(tree, 10)->text(0), QStringLiteral("Internet Explorer Favorites"));
        EXPECT_EQ(tree->indentation(), 19);
    }
    // Before any Show the restore tree's first root carries image 2 and its node 3 carries image
    // 0, while the backup tree's first root carries image 10.
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(form.TreeView2, 0)), 2);
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(form.TreeView2, 3)), 0);
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(form.TreeView1, 0)), 10);

    // Left edges in pixels of the four bottom-bar buttons, checked as the x of each within its
    // parent.
    const std::pair<const char*, int> buttons[] = {
        {"Button11", 17}, {"Button15", 112}, {"Button9", 371}, {"Button8", 463}};
    for (const auto& [name, left] : buttons)
        EXPECT_EQ(find<QAbstractButton>(&form, name)->x(), left) << name;
    // isVisibleTo reads the label's own hidden state relative to the form, so it works although
    // the form was never shown.
    EXPECT_FALSE(form.Label66->isVisibleTo(&form));
}

// Each case seeds a saved X and Y and then checks where Create puts the window. Inside the screen
// the position stays; past the far corner it is clamped to width-50 and height-150; negative
// values become 0,0; x at width-50 is kept. On a 1024x768 screen, 5000,5000 gives 974,618.
TEST(MainWindowCreate, SavedPositionIsKeptOnTheScreen) {
    wtest::app();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        int x, y, left, top;
    } cases[] = {
        {100, 120, 100, 120},
        {5000, 5000, screen.width() - 50, screen.height() - 150},
        {-3000, -200, 0, 0},
        {screen.width() - 50, 0, screen.width() - 50, 0},
    };
    for (const Case& c : cases) {
        // Passing false defers creating the windows, so the test can seed settings or the prefix
        // before calling Create.
        WindowsOnPrefix w(false);
        SettingsStore::WriteInteger("X", c.x);
        SettingsStore::WriteInteger("Y", c.y);
        ASSERT_TRUE(w.Create());
        EXPECT_EQ(Form1->pos(), QPoint(c.left, c.top)) << c.x << "," << c.y;
    }
}

// The default fixture creates the windows at once; the form stays hidden until Show, and a first
// run writes the last-client defaults without raising any message box.
TEST(MainWindowCreate, FirstRunWritesTheLastClientDefaultsAndOpensOnBackup) {
    WindowsOnPrefix w;
    ASSERT_TRUE(Form1->StartupSucceeded);
    EXPECT_EQ(Form1->PageControl1->currentWidget(), Form1->TabSheet1);
    EXPECT_EQ(Form1->PageControl2->currentWidget(), Form1->TabSheet5);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(SettingsStore::LoadLastClientCode(), 1);
    // Six item values are stored under the last-client Items key, the same count as the item rows
    // shown later for client 1.
    EXPECT_EQ(SettingsStore::ReadSelectionValues("\\Software\\Kestrune\\LastClient\\Items").size(), 6u);
    EXPECT_TRUE(w.ui->boxes.empty());
}

// The client installation is built in the prefix before Create, so the first Show finds two
// identities and selects the client with code 1.
TEST(MainWindowShow, FirstShowSelectsOutlookExpressWithItsMainIdentity) {
    WindowsOnPrefix w(false);
    ktest::buildOutlookExpress(w.prefix, ktest::defaultOeInstall(appData()));
    ASSERT_TRUE(w.Create());
    w.Show();

    ASSERT_NE(Form1->TreeView1->currentItem(), nullptr);
    EXPECT_EQ(Form1->TreeView1->currentItem()->text(0), QStringLiteral("Outlook Express"));
    EXPECT_EQ(Form1->SelectedClientCode, 1);
    const SelectionRows ids = CheckRows::Get(Form1->CheckListBox1);
    ASSERT_EQ(ids.size(), 2u);
    for (const SelectionRow& r : ids)
        EXPECT_EQ(r.Checked, r.Name == "Main Identity") << r.Name;
    const SelectionRows items = CheckRows::Get(Form1->CheckListBox2);
    ASSERT_EQ(items.size(), 6u);
    for (const SelectionRow& r : items)
        EXPECT_TRUE(r.Checked) << r.Name;
    // At the first showing no client code is known yet: the edit holds the folder alone.
    EXPECT_EQ(Form1->Edit1->text().toStdString(), Form1->S.BackupFolder);
    // The Options page button reads "Save changes!" right after showing.
    EXPECT_EQ(Form1->Button1->text(), QStringLiteral("Save changes!"));
    // The restore tree's first root had image 2 before Show (see the design test); after Show it
    // carries -1.
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(Form1->TreeView2, 0)), -1);
    // The Backup page turned visible with the window: its whole tree is expanded.
    for (QTreeWidgetItemIterator it(Form1->TreeView1); *it; ++it) {
        // Only nodes with children are checked, since a leaf cannot be expanded.
        if ((*it)->childCount() > 0) {
            EXPECT_TRUE((*it)->isExpanded()) << (*it)->text(0).toStdString();
        }
    }
}

TEST(MainWindowShow, TreesKeepPositionsAndCodesInStep) {
    WindowsOnPrefix w;
    w.Show();
    // Both trees must hold the same number of nodes, and the same caption and code at each
    // position, so one position can index either tree.
    ASSERT_EQ(TForm1::NodeCount(Form1->TreeView1), TForm1::NodeCount(Form1->TreeView2));
    for (int p = 0; p < TForm1::NodeCount(Form1->TreeView1); ++p) {
        EXPECT_EQ(TForm1::NodeCode(TForm1::NodeAt(Form1->TreeView1, p)),
                  TForm1::NodeCode(TForm1::NodeAt(Form1->TreeView2, p)))
            << p;
        EXPECT_EQ(TForm1::NodeAt(Form1->TreeView1, p)->text(0), TForm1::NodeAt(Form1->TreeView2, p)->text(0));
    }
    // Without installed versions the family nodes keep their position as code.
    EXPECT_EQ(TForm1::NodeCode(nodeNamed(Form1->TreeView1, "Poco Mail")), 7);
    EXPECT_EQ(TForm1::NodeCode(nodeNamed(Form1->TreeView1, "Internet Explorer Favorites")), 10);
}

// Only registry sections are seeded in the user hive; the client versions are read from those keys
// at Create.
TEST(MainWindowShow, InstalledVersionsBecomeChildrenOrTheFamilyCode) {
    WindowsOnPrefix w(false);
    // PocoMail 3.x and 2.x, Opera 7 alone, Netscape 4 alone.
    w.prefix.addUserReg(
        ktest::hiveSection("Software\\Poco Systems Inc", {}) + ktest::hiveSection("Software\\Poco\\Mail", {}) +
        ktest::hiveSection("Software\\Opera Software", {ktest::hiveString("Last CommandLine v2", "x")}) +
        ktest::hiveSection("Software\\Netscape\\Netscape Navigator", {}));
    // Create must follow the hive seeding; the fixture was built with false for that reason.
    ASSERT_TRUE(w.Create());
    w.Show();

    for (QTreeWidget* tree : {Form1->TreeView1, Form1->TreeView2}) {
        QTreeWidgetItem* poco = nodeNamed(tree, "Poco Mail");
        ASSERT_EQ(poco->childCount(), 2);
        EXPECT_EQ(poco->child(0)->text(0), QStringLiteral("3.x"));
        // A version child's code is the family code followed by the version digit: family 7 with
        // version 3 gives 73, with version 2 gives 72, and the family node keeps 7.
        EXPECT_EQ(TForm1::NodeCode(poco->child(0)), 73);
        EXPECT_EQ(poco->child(1)->text(0), QStringLiteral("2.x"));
        EXPECT_EQ(TForm1::NodeCode(poco->child(1)), 72);
        EXPECT_EQ(TForm1::NodeCode(poco), 7);
        EXPECT_EQ(nodeNamed(tree, "Opera Mail")->childCount(), 0);
        // A family with a single version gets no child; the family node takes that version's code
        // directly, here 87.
        EXPECT_EQ(TForm1::NodeCode(nodeNamed(tree, "Opera Mail")), 87);
        EXPECT_EQ(TForm1::NodeCode(nodeNamed(tree, "Netscape Messenger")), 94);
    }
    // Thirteen nodes: the 11 of the design plus the two version children.
    EXPECT_EQ(TForm1::NodeCount(Form1->TreeView1), 13);
    for (int p = 0; p < TForm1::NodeCount(Form1->TreeView1); ++p)
        EXPECT_EQ(TForm1::NodeCode(TForm1::NodeAt(Form1->TreeView1, p)),
                  TForm1::NodeCode(TForm1::NodeAt(Form1->TreeView2, p)))
            << p;
    QTreeWidgetItem* backupPoco = nodeNamed(Form1->TreeView1, "Poco Mail");
    // In the backup tree a version child shares its family's image; in the restore tree the family
    // node carries -1.
    EXPECT_EQ(TForm1::NodeImage(backupPoco->child(0)), TForm1::NodeImage(backupPoco));
    EXPECT_EQ(TForm1::NodeImage(nodeNamed(Form1->TreeView2, "Poco Mail")), -1);

    // The family node chooses nothing; the single Opera version is chosen directly.
    clickNode(Form1->TreeView1, backupPoco);
    EXPECT_EQ(Form1->SelectedClientCode, 7);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox1), 0);
    EXPECT_TRUE(Form1->Label66->isVisible());
    // Clicking the family node selects its family code 7 and leaves no identities; the edit shows
    // only the saved folder and the not-installed notice appears.
    EXPECT_EQ(Form1->Edit1->text().toStdString(), plat::extractFilePath(Form1->S.BackupFolder));
    clickNode(Form1->TreeView1, nodeNamed(Form1->TreeView1, "Opera Mail"));
    EXPECT_EQ(Form1->SelectedClientCode, 87);
    // A single-version family selects the version code, and the edit ends with that code's backup
    // name.
    EXPECT_EQ(plat::extractFileName(Form1->Edit1->text().toStdString()), Form1->MakeBackupFileName(87));
}

TEST(BackupPage, ClickingClientsFillsTheListsAndTheTarget) {
    WindowsOnPrefix w(false);
    ktest::buildOutlookExpress(w.prefix, ktest::defaultOeInstall(appData()));
    ASSERT_TRUE(w.Create());
    w.Show();

    // A click selects the client code, fills both lists with every row ticked, enables the items
    // list and hides the notice.
    clickNode(Form1->TreeView1, nodeNamed(Form1->TreeView1, "Outlook Express"));
    EXPECT_EQ(Form1->SelectedClientCode, 1);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox1), 2);
    for (QListWidget* list : {Form1->CheckListBox1, Form1->CheckListBox2})
        for (int i = 0; i < list->count(); ++i)
            EXPECT_TRUE(CheckRows::Checked(list, i));
    EXPECT_TRUE(Form1->CheckListBox2->isEnabled());
    EXPECT_FALSE(Form1->Label66->isVisible());
    const std::string target = Form1->Edit1->text().toStdString();
    EXPECT_EQ(plat::extractFileName(target), Form1->MakeBackupFileName(1));
    // rfind at position 0 is a prefix test: the target must begin with the folder of the saved
    // backup folder.
    EXPECT_EQ(target.rfind(plat::extractFilePath(Form1->S.BackupFolder), 0), 0u);
    // BackupFileName keeps only the folder part of the target, with the trailing backslash that
    // extractFilePath leaves.
    EXPECT_EQ(Form1->BackupFileName, plat::extractFilePath(target));

    // A client that is not installed (no IncrediMail keys in this prefix): empty lists and the notice.
    clickNode(Form1->TreeView1, nodeNamed(Form1->TreeView1, "IncrediMail"));
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox1), 0);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox2), 0);
    EXPECT_TRUE(Form1->Label66->isVisible());
    // A client that is not installed still gets its generated file name, here for code 4, after
    // the saved folder.
    EXPECT_EQ(Form1->Edit1->text().toStdString(),
              plat::extractFilePath(Form1->S.BackupFolder) + Form1->MakeBackupFileName(4));

    // The first root empties the lists and leaves the notice as it was.
    clickNode(Form1->TreeView1, Form1->TreeView1->topLevelItem(0));
    EXPECT_EQ(Form1->SelectedClientCode, 0);
    EXPECT_EQ(CheckRows::Count(Form1->CheckListBox1), 0);
    EXPECT_TRUE(Form1->Label66->isVisible());
    // Code 0 has no backup name, so the edit falls back to the folder alone.
    EXPECT_EQ(Form1->Edit1->text().toStdString(), plat::extractFilePath(Form1->S.BackupFolder));
}

TEST(BackupPage, BackupFileNamesByClient) {
    wtest::app();
    TForm1 form;
    // Cuts the 15-character prefix of the code-1 name; what remains is the date part, which must
    // be digits and dashes followed by ".qvx".
    const std::string date = form.MakeBackupFileName(1).substr(std::string("OExpressBackup ").size());
    ASSERT_GE(date.size(), 5u);
    EXPECT_EQ(date.substr(date.size() - 4), ".qvx");
    for (char c : date.substr(0, date.size() - 4))
        EXPECT_TRUE((c >= '0' && c <= '9') || c == '-') << date;
    // Three-digit codes such as 720 and 967 map to a family prefix as well; each name is that
    // prefix followed by the same date part.
    const std::pair<int, const char*> cases[] = {{2, "OutlookBackup "},    {73, "PocoMailBackup "},
                                                 {720, "PocoMailBackup "}, {87, "OperaBackup "},
                                                 {967, "NetscapeBackup "}, {10, "FavoritesBackup "}};
    for (const auto& [code, prefix] : cases)
        EXPECT_EQ(form.MakeBackupFileName(code), prefix + date) << code;
    // Codes 0, 7, 8, 9 and 11 get an empty name, which the page uses to show the folder alone.
    for (int code : {0, 7, 8, 9, 11})
        EXPECT_EQ(form.MakeBackupFileName(code), "") << code;
}

TEST(BackupPage, TargetEditTakesAFolderAndTheSaveDialog) {
    WindowsOnPrefix w;
    w.Show();
    // Leaving the edit adds a trailing backslash to a bare folder; a folder that already ends in
    // one, a full file path and an empty text all stay as typed.
    const std::pair<const char*, const char*> exits[] = {
        {"C:\\Backups", "C:\\Backups\\"},
        {"C:\\Backups\\", "C:\\Backups\\"},
        {"C:\\Backups\\mail.qvx", "C:\\Backups\\mail.qvx"},
        {"", ""},
    };
    for (const auto& [typed, after] : exits) {
        Form1->Edit1->setText(QString::fromUtf8(typed));
        leave(Form1->Edit1);
        EXPECT_EQ(Form1->Edit1->text().toStdString(), after) << typed;
    }
    Form1->Edit1->setText(QStringLiteral("C:\\Backups\\mail.qvx"));
    // Setting the text alone, with no focus-out, already updates BackupFileName to the folder
    // part.
    EXPECT_EQ(Form1->BackupFileName, "C:\\Backups\\");

    // Cancelling the dialog leaves the edit; a name without extension gets ".qvx".
    Form1->Button3->click();
    EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("C:\\Backups\\mail.qvx"));
    // saveStarts records the path the save dialog opened with; with no queued answer the dialog
    // counts as cancelled.
    ASSERT_EQ(w.ui->saveStarts.size(), 1u);
    EXPECT_EQ(w.ui->saveStarts[0], "C:\\Backups\\mail.qvx");
    // A queued answer is returned by the next dialog; a name without an extension then gets ".qvx"
    // added.
    w.ui->saveAnswers.push_back("C:\\Other\\weekly");
    Form1->Button3->click();
    EXPECT_EQ(Form1->Edit1->text(), QStringLiteral("C:\\Other\\weekly.qvx"));
}

TEST(BackupPage, CreateBackupRefusesBadTargetsAndStartsNothing) {
    WindowsOnPrefix w(false);
    ktest::buildOutlookExpress(w.prefix, ktest::defaultOeInstall(appData()));
    // The temporary folder serves as drive D of type cdrom, for the write-protect check.
    const auto cdrom = ktest::makeTempDir("cdrom");
    w.prefix.addDrive('d', cdrom, "cdrom");
    w.prefix.addDrive('p', "/proc");  // a file system without free space
    ASSERT_TRUE(w.Create());
    w.Show();
    int shown = 0;
    // Counts finished jobs; no case may start one, so the count must stay zero.
    QObject::connect(Form2, &TJobWindow::jobFinished, [&] { ++shown; });

    struct Case {
        // Label printed with each failing expectation.
        const char* name;
        const char* client;  // node to click first
        const char* target;
        bool untickIdentities;
        std::string message;
        bool savesFolder;  // the target's folder is saved before this check
    } cases[] = {
        {"no folder part", "Outlook Express", "mail.qvx", false, "Please input backup directory!", false},
        {"no client (no name yet)", "Outlook Express", "C:\\Backups\\", false, "Please click an Email client!", false},
        {"upper-case extension", "Outlook Express", "C:\\Backups\\mail.QVX", false, "Please click an Email client!",
         false},
        {"CD-ROM drive", "Outlook Express", "D:\\mail.qvx", false, "Drive is write protected!", true},
        {"too little space", "Outlook Express", "P:\\mail.qvx", false, "Disk is full. Replace or select other!", true},
        {"unmapped drive", "Outlook Express", "Q:\\Backups\\mail.qvx", false, "Disk is full. Replace or select other!",
         true},
        {"UNC path", "Outlook Express", "\\\\server\\share\\mail.qvx", false, "Disk is full. Replace or select other!",
         true},
        {"no identity", "IncrediMail", "C:\\Backups\\mail.qvx", false, "Select a email client!", true},
        {"nothing ticked", "Outlook Express", "C:\\Backups\\mail.qvx", true, "No identity selected!", true},
    };
    // The cases run in order against one window, so each depends on the folder that earlier cases
    // saved.
    for (const Case& c : cases) {
        // Read anew in each pass, so a case that saves nothing is compared with whatever the
        // previous case left.
        const std::string savedBefore = SettingsStore::ReadString("BackupDir").value_or("");
        clickNode(Form1->TreeView1, nodeNamed(Form1->TreeView1, c.client));
        if (c.untickIdentities)
            for (int i = 0; i < Form1->CheckListBox1->count(); ++i)
                CheckRows::SetChecked(Form1->CheckListBox1, i, false);
        Form1->Edit1->setText(QString::fromUtf8(c.target));
        // Cleared so that each click must raise exactly one box.
        w.ui->boxes.clear();
        // Each case shows its message with one Ok button and an information icon, and the job
        // window never opens.
        Form1->Button2->click();
        ASSERT_EQ(w.ui->boxes.size(), 1u) << c.name;
        EXPECT_EQ(w.ui->boxes[0].text, c.message) << c.name;
        EXPECT_EQ(w.ui->boxes[0].buttons, plat::MsgButtons::Ok) << c.name;
        EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Information) << c.name;
        EXPECT_FALSE(Form2->isVisible()) << c.name;
        // From the CD-ROM case on, the target's folder is saved before the refusal; earlier cases
        // leave the stored value untouched.
        EXPECT_EQ(SettingsStore::ReadString("BackupDir").value_or(""),
                  c.savesFolder ? plat::extractFilePath(c.target) : savedBefore)
            << c.name;
    }
    EXPECT_EQ(shown, 0);
    // No archive may appear, even at the one case with a valid folder on drive C.
    EXPECT_FALSE(std::filesystem::exists(w.prefix.host("C:\\Backups\\mail.qvx")));
    // From the drive checks on, the new folder was already saved.
    EXPECT_EQ(SettingsStore::ReadString("BackupDir").value_or(""), "C:\\Backups\\");
    // Removes the temporary folder that served as drive D.
    std::filesystem::remove_all(cdrom);
}

TEST(BackupPage, CreateBackupWritesTheArchiveAndAbortKeepsTheOlderOne) {
    WindowsOnPrefix w(false);
    ktest::buildOutlookExpress(w.prefix, ktest::defaultOeInstall(appData()));
    ASSERT_TRUE(w.Create());
    w.Show();

    clickNode(Form1->TreeView1, nodeNamed(Form1->TreeView1, "Outlook Express"));
    ASSERT_EQ(CheckRows::Count(Form1->CheckListBox1), 2);
    // Only the first of the two identities stays ticked for this backup.
    CheckRows::SetChecked(Form1->CheckListBox1, 1, false);  // only the first identity
    Form1->Edit1->setText(QStringLiteral("C:\\Backups\\oe.qvx"));

    QString status, fileLabel, button;
    bool goToFolder = false;
    // On finish, records the job window's labels and buttons, then queues a click on its button
    // through later, so the close runs after the signal handler returns.
    auto closeWhenDone = QObject::connect(Form2, &TJobWindow::jobFinished, [&] {
        status = Form2->Label3->text();
        fileLabel = Form2->Label2->text();
        button = Form2->Button1->text();
        goToFolder = Form2->Button2->isVisible();
        wtest::later([] { Form2->Button1->click(); });
    });
    // The checks that follow rely on this click returning only once the job has finished and its
    // window is closed.
    Form1->Button2->click();
    EXPECT_EQ(status, QStringLiteral("Backup succesfully completed."));
    EXPECT_EQ(fileLabel, QStringLiteral("C:\\Backups\\oe.qvx"));
    EXPECT_EQ(button, QStringLiteral("Close"));
    EXPECT_TRUE(goToFolder);
    EXPECT_FALSE(Form2->isVisible());
    const auto archive = w.prefix.host("C:\\Backups\\oe.qvx");
    ASSERT_TRUE(std::filesystem::exists(archive));
    const std::string first = ktest::readHostFile(archive);
    // The archive begins with the zip signature "PK" and holds an entry named infobak.ini.
    EXPECT_EQ(first.substr(0, 2), "PK");
    EXPECT_NE(first.find("infobak.ini"), std::string::npos);
    EXPECT_EQ(Form2->ProgressBar1->value(), 100);
    // The engine moved the main window's hidden bars and label as well.
    EXPECT_GT(Form1->ProgressBar2->value(), 0);
    EXPECT_FALSE(Form1->Label46->text().isEmpty());

    // Second run: Abort at the first progress event; the older backup stays as it was.
    QObject::disconnect(closeWhenDone);
    bool pressed = false;
    // Presses the job window's button at the first progress change while the job runs, which
    // aborts it; the pressed flag keeps it to a single click.
    QObject::connect(Form2->ProgressBar1, &QProgressBar::valueChanged, [&](int) {
        if (!pressed && Form2->JobRunning()) {
            pressed = true;
            Form2->Button1->click();
        }
    });
    QPalette statusPalette;
    // Records the status text, its palette and Label1, then queues the click that closes the
    // window.
    QObject::connect(Form2, &TJobWindow::jobFinished, [&] {
        status = Form2->Label3->text();
        statusPalette = Form2->Label3->palette();
        fileLabel = Form2->Label1->text();
        wtest::later([] { Form2->Button1->click(); });
    });
    Form1->Button2->click();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(status, QStringLiteral("Backup aborted"));
    // An aborted run shows its status in red and replaces the file label with the in-progress
    // caption.
    EXPECT_EQ(statusPalette.color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(fileLabel, QStringLiteral("Kestrune was backing up your email data to:"));
    // The archive from the first run must survive the abort unchanged, byte for byte.
    EXPECT_TRUE(std::filesystem::exists(archive)) << "the older backup is gone";
    EXPECT_TRUE(ktest::readHostFile(archive) == first) << "the older backup was changed";
}

TEST(BackupPage, ARunningClientIsAskedAboutBeforeTheBackupStarts) {
    WindowsOnPrefix w;
    w.Show();
    ktest::FakeProgram outlook("outlook.exe", {"WINEPREFIX=" + w.prefix.dir().string()});
    ASSERT_TRUE(outlook.ok());
    // This node selects client code 2, as the OperationClientCode check below shows.
    clickNode(Form1->TreeView1, nodeNamed(Form1->TreeView1, "MS Outlook"));
    CheckRows::Add(Form1->CheckListBox1, "Outlook", true);  // rows as a listing would give them
    Form1->Edit1->setText(QStringLiteral("C:\\Backups\\outlook.qvx"));
    int jobs = 0;
    QObject::connect(Form2, &TJobWindow::jobFinished, [&] {
        ++jobs;
        wtest::later([] { Form2->Button1->click(); });
    });

    // Cancel in the close-programs window: the click ends silently.
    std::vector<std::string> listed;
    // The modal runner replaces running the close-programs window: it records the listed
    // processes, opens the window and presses Button4, which cancels.
    TForm5::SetModalRunner([&](TForm5& f) {
        for (const CloseProgramEntry& e : f.Entries())
            listed.push_back(e.ProcessName);
        f.Open();
        f.Button4Click();
    });
    Form1->Button2->click();
    EXPECT_EQ(listed, std::vector<std::string>{"outlook.exe"});
    EXPECT_EQ(jobs, 0);
    EXPECT_TRUE(w.ui->boxes.empty());
    // The operation code is set to 2 although the user cancelled, and no message box is shown.
    EXPECT_EQ(Form1->OperationClientCode, 2);

    // "Close all" ends the program and the backup goes on.
    TForm5::SetModalRunner([](TForm5& f) {
        f.Open();
        f.Button3Click();
    });
    Form1->Button2->click();
    // Restores the default modal runner so later tests show the real window.
    TForm5::SetModalRunner(nullptr);
    EXPECT_TRUE(outlook.waitEnded(5000));
    EXPECT_EQ(jobs, 1);
}

TEST(BackupPage, FoundFilesReachTheEngineAsFolders) {
    WindowsOnPrefix w;
    w.prefix.writeFile("C:\\Mail\\a\\In.mbx", "x");
    w.prefix.writeFile("C:\\Mail\\b\\c\\Out.mbx", "x");
    w.prefix.writeFile("C:\\Mail\\b\\note.txt", "x");
    // Resets the result count before the search adds to it.
    engine::Queue().FoundCount = 0;
    engine::Ui().runFileSearch("C:\\Mail\\*.mbx");
    // Results sit at indexes 1 through FoundCount, so slot 0 is skipped; they are sorted because
    // the search order is not fixed.
    std::vector<std::string> found(engine::Queue().FoundFolders.begin() + 1,
                                   engine::Queue().FoundFolders.begin() + 1 + engine::Queue().FoundCount);
    std::sort(found.begin(), found.end());
    // Each matching file yields its folder with a trailing backslash; the .txt file yields
    // nothing.
    EXPECT_EQ(found, (std::vector<std::string>{"C:\\Mail\\a\\", "C:\\Mail\\b\\c\\"}));
}

TEST(MainWindowClose, ExitDeletesTheControlFileAndBothWaysSaveTheSettings) {
    // Runs once through the Exit button and once through a plain close, each on a new prefix.
    for (bool byExit : {true, false}) {
        WindowsOnPrefix w;
        w.Show();
        const std::string infobak = engine::Engine().WorkDir + "\\infobak.ini";
        // A control file in the engine's work folder, to see which way of closing deletes it.
        w.prefix.writeFile(infobak, "[Backup]\r\n");
        Form1->move(200, 180);
        // Cleared so that both ways of closing must set the abort request themselves.
        engine::Engine().AbortRequested = 0;
        if (byExit)
            Form1->Button8->click();
        else
            Form1->close();
        EXPECT_FALSE(Form1->isVisible());
        // Only Exit deletes the control file; a plain close leaves it, though both save the
        // position and end the application.
        EXPECT_EQ(plat::fileExists(infobak), !byExit) << byExit;
        EXPECT_EQ(engine::Engine().AbortRequested, 1);
        EXPECT_EQ(SettingsStore::ReadInteger("X").value_or(-1), 200);
        EXPECT_EQ(SettingsStore::ReadInteger("Y").value_or(-1), 180);
        EXPECT_TRUE(App().Terminated);
    }
}

TEST(MainWindowClose, TheRestoreTreeFolderIsSavedAsTheRestoreFolder) {
    WindowsOnPrefix w(false);
    // The folder must exist so the restore folder tree can open it.
    w.prefix.makeDir("C:\\Restores\\Old");
    SettingsStore::WriteString("RestoreDir", "C:\\Restores\\Old\\");
    ASSERT_TRUE(w.Create());
    w.Show();
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet2);
    // On the restore page, Button5 and Edit2 start disabled.
    EXPECT_FALSE(Form1->Button5->isEnabled());
    EXPECT_FALSE(Form1->Edit2->isEnabled());
    // The setting ends in a backslash, while the tree reports the path without one; the comparison
    // ignores case.
    EXPECT_TRUE(plat::equalsNoCase(Form1->ShellTreePath(), "C:\\Restores\\Old")) << Form1->ShellTreePath();
    // The user opens another folder in the tree: that one is saved.
    ASSERT_TRUE(Form1->SetShellTreePath("C:\\Restores"));
    Form1->close();
    // The folder the tree shows at close is saved, without a trailing backslash.
    EXPECT_TRUE(plat::equalsNoCase(SettingsStore::ReadString("RestoreDir").value_or(""), "C:\\Restores"));
}

TEST(MainWindowDrag, PressingABackgroundAreaAndMovingMovesTheWindow) {
    WindowsOnPrefix w;
    w.Show();
    wtest::UrlCatcher catcher;  // the banner opens the web page when released
    struct Case {
        const char* name;
        QWidget* area;
        bool drags;
    } cases[] = {
        {"Backup page", Form1->Panel6, true},
        {"bottom bar", Form1->Panel5, true},
        {"Backup Location", Form1->GroupBox7, true},
        // Controls with their own mouse handling never move the window.
        {"target edit", Form1->Edit1, false},
        {"client tree", Form1->TreeView1->viewport(), false},
        {"banner", Form1->Image1, false},
    };
    for (const Case& c : cases) {
        // Both mouse buttons are tried on each area.
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            Form1->move(100, 100);
            QWidget* area = c.area;
            const QPoint start(10, 10);
            // The press holds the button down; the move carries it only in the held-buttons state;
            // the release holds none, as in a real drag.
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), QPointF(area->mapToGlobal(start)), button,
                              button, Qt::NoModifier);
            QCoreApplication::sendEvent(area, &press);
            const QPoint to(30, 25);
            QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(area->mapToGlobal(to)), Qt::NoButton, button,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(area, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(to), QPointF(area->mapToGlobal(to)), button,
                                Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(area, &release);
            QCoreApplication::processEvents();
            // The pointer moves by (20,15) from the press at (10,10) to (30,25), so a draggable
            // area moves the window from 100,100 to 120,115.
            EXPECT_EQ(Form1->pos(), c.drags ? QPoint(120, 115) : QPoint(100, 100)) << c.name << " " << button;
            // Dragging must end with the release, whether or not the window moved.
            EXPECT_FALSE(Form1->WindowDragging) << c.name << " " << button;
        }
    }
}

TEST(MainWindowScreens, EachPageShowsItsCaptionsFromTheLanguageFile) {
    WindowsOnPrefix w(false);
    ktest::buildOutlookExpress(w.prefix, ktest::defaultOeInstall(appData()));
    ASSERT_TRUE(w.Create());
    w.Show();
    // Captions that only the language file sets.
    EXPECT_EQ(Form1->Button2->text(), QStringLiteral("Create Backup!"));
    EXPECT_EQ(Form1->Button3->text(), QStringLiteral("..."));
    EXPECT_EQ(Form1->GroupBox1->title(), QStringLiteral("Restore Location"));
    // File names follow the page indexes 0 to 3, in the tab order checked by the design test.
    const char* files[] = {"main-backup.png", "main-restore.png", "main-schedule.png", "main-options.png"};
    for (int i = 0; i < 4; ++i) {
        Form1->PageControl1->setCurrentIndex(i);
        QCoreApplication::processEvents();
        const auto file = wtest::screenshotDir() / files[i];
        // grab renders the window offscreen into an image, which is saved under the screenshot
        // folder.
        EXPECT_TRUE(Form1->grab().save(QString::fromStdString(file.string()))) << files[i];
        EXPECT_TRUE(std::filesystem::exists(file));
    }
}

// A window that changed nothing writes nothing of the settings when it closes, whichever pages
// it showed: another window's values, and the agent's base, stay as they are.
TEST(MainWindowClose, AWindowThatChangedNothingLeavesTheSettingsAsTheyAre) {
    WindowsOnPrefix w(false);
    ASSERT_TRUE(SettingsStore::WriteDateTime("BackupTime", 0.123456789));  // not whole milliseconds
    ASSERT_TRUE(SettingsStore::WriteDateTime("LastBackupDate", 46000.5));
    // Takes a snapshot of every value under the settings key as its type number followed by its
    // raw bytes; an unreadable value is recorded as "?".
    auto values = [] {
        std::map<std::string, std::string> all;
        plat::Registry reg(plat::RegRoot::CurrentUser);
        EXPECT_TRUE(reg.openKeyReadOnly(SettingsStore::SettingsKeyPath));
        for (const std::string& name : reg.valueNames()) {
            const auto v = reg.readValue(name);
            all[name] = v ? std::to_string(v->type) + std::string(v->data.begin(), v->data.end()) : "?";
        }
        return all;
    };
    ASSERT_TRUE(w.Create());
    w.Show();
    Form1->close();  // the first start's defaults are written
    // Destroys the windows so the second Create starts fresh against the same prefix and settings.
    DestroyApplicationWindows();
    const auto before = values();

    ASSERT_TRUE(w.Create());
    w.Show();
    // Visits every page, ending on Backup, then moves to Schedule before closing.
    for (QWidget* page : {Form1->TabSheet2, Form1->TabSheet4, Form1->TabSheet3, Form1->TabSheet1}) {
        Form1->PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet4);
    Form1->close();
    // Every value, the two seeded dates included, must come back exactly as it was before.
    EXPECT_EQ(values(), before);
}

// The Backup tree from the keyboard: Enter or Space on a client fills the lists as a click does.
TEST(BackupPage, EnterOrSpaceOnAClientChoosesIt) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        WindowsOnPrefix w;
        w.Show();
        QTreeWidgetItem* eudora = nullptr;
        // Unlike nodeNamed this loop has no break, so it keeps the last node with that caption.
        for (QTreeWidgetItemIterator it(Form1->TreeView1); *it; ++it)
            if ((*it)->text(0) == QStringLiteral("Eudora"))
                eudora = *it;
        ASSERT_NE(eudora, nullptr);
        Form1->TreeView1->setFocus();
        Form1->TreeView1->setCurrentItem(eudora);
        // Space carries the text " " as a real key press does; Return carries no text.
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QCoreApplication::sendEvent(Form1->TreeView1, &e);
        QCoreApplication::processEvents();
        // The key press selects the node's code and puts that client's backup name into the target
        // edit.
        EXPECT_EQ(Form1->SelectedClientCode, TForm1::NodeCode(eudora)) << key;
        EXPECT_NE(Form1->Edit1->text().toStdString().find("EudoraBackup"), std::string::npos)
            << Form1->Edit1->text().toStdString();
    }
}
