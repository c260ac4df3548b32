// The open-file mode: the main window shown with a backup file to open lists that file on its
// hidden page TabSheet13 and enables the Restore button until the Restore page is opened.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <vector>

#include "app/CheckListRows.h"
#include "engine/BackupContents.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "tests/app/backup_files.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/crafted_zip.h"

using rtest::Rows;
using wtest::WindowsOnPrefix;

namespace {

using Strings = std::vector<std::string>;

// The window created on a fresh prefix and shown in open-file mode with `file`.
struct OpenFile : WindowsOnPrefix {
    // Every case here puts its files under C:\Backups on the prefix, so the folder is made before
    // any file is written into it.
    OpenFile() : WindowsOnPrefix(false) { prefix.makeDir("C:\\Backups"); }
    // The two fields are set after Create, because Form1 exists only from then on, and before
    // Show, which reads them. The last test shows that without OpenFileMode the hidden page stays
    // on TabSheet5.
    void ShowWith(const std::string& file) {
        ASSERT_TRUE(Create());
        Form1->BackupFileName = file;
        Form1->OpenFileMode = true;
        Show();
    }
};

}  // namespace

TEST(OpenFileMode, ABackupIsListedOnTheHiddenPageAndRestoreIsEnabledUntilTheRestorePageOpens) {
    // The six flags line up with the six rows expected in CheckListBox10 below: true, true, false,
    // false, true, true gives ticked, ticked, unticked, unticked, ticked, ticked.
    const std::string bytes = rtest::OeBackupBytes({true, true, false, false, true, true});
    OpenFile w;
    // The archive is written through the host path before showing, so the window finds it at the
    // prefix path kBackup.
    ktest::writeHostFile(w.prefix.host(rtest::kBackup), bytes);
    w.ShowWith(rtest::kBackup);

    EXPECT_EQ(Form1->PageControl2->currentWidget(), Form1->TabSheet13);
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientOutlookExpress);
    EXPECT_EQ(Rows(Form1->CheckListBox9), (Strings{"[x] Main Identity", "[x] Work"}));
    EXPECT_EQ(Rows(Form1->CheckListBox10), (Strings{"[x] Accounts Settings", "[x] Mail Folders", "( ) Signatures",
                                                    "( ) Message Rules", "[x] Address Book", "[x] Stationery"}));
    EXPECT_TRUE(Form1->CheckListBox10->isEnabled());
    EXPECT_TRUE(Form1->Button5->isEnabled());
    // A good file opens without any message box.
    EXPECT_TRUE(w.ui->boxes.empty());

    // What the user sees: the Restore page with the file chosen and its lists ready, as a click
    // on the file would leave them.
    EXPECT_EQ(Form1->PageControl1->currentWidget(), Form1->TabSheet2);
    // The shell tree may report the path in another letter case, so only a case-insensitive match
    // is required.
    EXPECT_TRUE(plat::equalsNoCase(Form1->ShellTreePath(), rtest::kBackup)) << Form1->ShellTreePath();
    EXPECT_EQ(Form1->BackupFileName, rtest::kBackup);
    EXPECT_EQ(Rows(Form1->CheckListBox3), Rows(Form1->CheckListBox9));
    EXPECT_EQ(Rows(Form1->CheckListBox4), Rows(Form1->CheckListBox10));
    EXPECT_TRUE(Form1->CheckListBox4->isEnabled());
    Form1->grab().save(QString::fromStdString((wtest::screenshotDir() / "open-file.png").string()));

    // Showing the window again lists the file again; switching to the active page changes nothing.
    CheckRows::SetChecked(Form1->CheckListBox9, 0, false);
    Form1->PageControl2->setCurrentWidget(Form1->TabSheet13);
    EXPECT_FALSE(CheckRows::Checked(Form1->CheckListBox9, 0));
    // Hiding and showing again reads the file anew, which brings the tick back.
    Form1->hide();
    w.Show();
    EXPECT_TRUE(CheckRows::Checked(Form1->CheckListBox9, 0));

    // Going to TabSheet1 first makes the switch to TabSheet2 a real page change, and that change
    // disables Button5.
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet1);
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet2);
    EXPECT_FALSE(Form1->Button5->isEnabled());
    EXPECT_EQ(Form1->CheckListBox9->count(), 2);  // the lists keep what was read
}

TEST(OpenFileMode, WhatIsNoBackupLeavesTheListsEmptyAndRestoreDisabled) {
    OpenFile w;
    w.prefix.writeFile("C:\\Backups\\notes.txt", "not an archive");
    // The control file names a client this mode does not list, so it must end up like the other
    // files that are not backups.
    rtest::WriteControlOnlyBackup(w.prefix, "C:\\Backups\\unknown.qvx", "[Backup]\r\nEmailClient=Thunderbird\r\n");
    // A zip with no control file inside.
    ktest::makeZip(w.prefix.host("C:\\Backups\\plain.qvx"), {{"readme.txt", "no control file"}});
    ASSERT_TRUE(w.Create());
    // A control file left in the work folder by another backup is never taken for the file's.
    const std::string stale = engine::WorkFile(engine::InfoBakFile);
    const std::string staleText = "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=Old\r\n";

    // The cases are an empty name, a missing file, a folder, a text file, an unknown client and a
    // zip without a control file.
    const char* const files[] = {"",
                                 "C:\\Backups\\missing.qvx",
                                 "C:\\Backups",
                                 "C:\\Backups\\notes.txt",
                                 "C:\\Backups\\unknown.qvx",
                                 "C:\\Backups\\plain.qvx"};
    // Each round first seeds state a good open would leave (Button5 on, a leftover row, the stale
    // control file), so the checks prove that the show cleared it.
    for (const char* file : files) {
        w.prefix.writeFile(stale, staleText);
        Form1->Button5->setEnabled(true);
        CheckRows::Add(Form1->CheckListBox9, "left over");
        Form1->BackupFileName = file;
        Form1->OpenFileMode = true;
        Form1->hide();
        w.Show();
        EXPECT_EQ(Form1->PageControl2->currentWidget(), Form1->TabSheet13);
        EXPECT_EQ(Form1->CheckListBox9->count(), 0) << file;
        EXPECT_EQ(Form1->CheckListBox10->count(), 0) << file;
        EXPECT_EQ(Form1->CheckListBox3->count(), 0) << file;
        EXPECT_EQ(Form1->CheckListBox4->count(), 0) << file;
        EXPECT_FALSE(Form1->Button5->isEnabled()) << file;
        EXPECT_NE(ktest::readHostFile(w.prefix.host(stale)), staleText) << file;
    }
}

TEST(OpenFileMode, ABombReadsAsNoBackupAndWritesAlmostNothing) {
    OpenFile w;
    ktest::writeCraftedZip(w.prefix.host("C:\\Backups\\bomb.qvx"), {{"infobak.ini", "", 16u << 20, 30ull << 30}});
    // The bytes under the prefix are counted before the show, so the check at the end measures
    // only what opening the file wrote.
    const uint64_t before = ktest::bytesBelow(w.prefix.dir());
    w.ShowWith("C:\\Backups\\bomb.qvx");
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientNone);
    EXPECT_EQ(Form1->CheckListBox9->count(), 0);
    EXPECT_FALSE(Form1->Button5->isEnabled());
    // Reading the crafted entry may add at most 64 KiB on disk.
    EXPECT_LE(ktest::bytesBelow(w.prefix.dir()), before + 64 * 1024);
}

// Here only the rows named under [Items] are ticked. Mail Folders is the only one, so the other
// three of the four rows stay unticked, and the list is disabled.
TEST(OpenFileMode, AClientWithoutItemChoiceGetsADisabledItemListWithItsRowsTicked) {
    OpenFile w;
    rtest::WriteControlOnlyBackup(w.prefix, "C:\\Backups\\pegasus.qvx",
                                  "[Backup]\r\nEmailClient=PegasusMail\r\n[Identities]\r\nItem1=Admin\r\n"
                                  "Item2=Guest\r\n[Items]\r\nItem1=Mail Folders\r\n");
    w.ShowWith("C:\\Backups\\pegasus.qvx");
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientPegasusMail);
    EXPECT_FALSE(Form1->CheckListBox10->isEnabled());
    EXPECT_EQ(Rows(Form1->CheckListBox10),
              (Strings{"( ) Accounts Settings", "[x] Mail Folders", "( ) Signatures", "( ) Address Book"}));
    EXPECT_EQ(Rows(Form1->CheckListBox9), (Strings{"[x] Admin", "[x] Guest"}));
    EXPECT_TRUE(Form1->Button5->isEnabled());
}

// Without OpenFileMode the same file is neither read nor listed, and Restore stays off.
TEST(OpenFileMode, WithoutTheModeTheHiddenPageStaysOnItsFirstPage) {
    const std::string bytes = rtest::OeBackupBytes();
    OpenFile w;
    ktest::writeHostFile(w.prefix.host(rtest::kBackup), bytes);
    ASSERT_TRUE(w.Create());
    Form1->BackupFileName = rtest::kBackup;
    w.Show();
    EXPECT_EQ(Form1->PageControl2->currentWidget(), Form1->TabSheet5);
    EXPECT_EQ(Form1->CheckListBox9->count(), 0);
    EXPECT_FALSE(Form1->Button5->isEnabled());
}
