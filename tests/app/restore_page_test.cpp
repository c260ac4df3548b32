// The Restore page against backups the real engine wrote: the shell tree, reading the clicked
// file into the lists, the two target kinds with the folder picker, and the Restore button's
// road through the progress window into a fresh prefix and into a folder.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/CheckListRows.h"
#include "app/ShellTree.h"
#include "app/Unit3.h"
#include "app/Unit5.h"
#include "engine/BackupContents.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/strutil.h"
#include "tests/app/backup_files.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/crafted_zip.h"
#include "tests/support/proc_fake_program.h"

using rtest::Rows;
using wtest::WindowsOnPrefix;

namespace {

using Strings = std::vector<std::string>;

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Clicks the node of a path (or My Computer for "") in a shell tree as the user would.
void ClickTree(TShellTreeView* tree, const std::string& winPath, Qt::MouseButton button = Qt::LeftButton) {
    TShellTreeModel* model = tree->shellModel();
    const QModelIndex index = winPath.empty() ? model->computerIndex() : model->indexOfPath(winPath);
    ASSERT_TRUE(index.isValid()) << winPath;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        tree->expand(p);
    tree->scrollTo(index);
    const QPoint pos = tree->visualRect(index).center();
    SendMouse(tree->viewport(), QEvent::MouseButtonPress, pos, button);
    SendMouse(tree->viewport(), QEvent::MouseButtonRelease, pos, button);
    QCoreApplication::processEvents();  // the click handler runs queued
    QCoreApplication::processEvents();
}

// The main window on a fresh prefix with C:\Backups, opened on the Restore page by `Open`.
struct RestorePage : WindowsOnPrefix {
    RestorePage() : WindowsOnPrefix(false) { prefix.makeDir("C:\\Backups"); }

    void Open() {
        ASSERT_TRUE(Create());
        Show();
        Form1->PageControl1->setCurrentWidget(Form1->TabSheet2);
        QCoreApplication::processEvents();
    }
    void Put(const std::string& winPath, const std::string& bytes) {
        ktest::writeHostFile(prefix.host(winPath), bytes);
    }
    // A file named exactly so in an existing folder (Put would match a name in another case).
    void PutExact(const std::string& folder, const std::string& name, const std::string& bytes) {
        ktest::writeHostFile(prefix.host(folder) / name, bytes);
    }
    void Click(const std::string& winPath, Qt::MouseButton button = Qt::LeftButton) {
        ClickTree(Form1->ShellTreeView1, winPath, button);
    }
    // Puts `bytes` as the usual backup file, opens the page and clicks that file.
    void OpenOnBackup(const std::string& bytes) {
        Put(rtest::kBackup, bytes);
        Open();
        Click(rtest::kBackup);
    }

    // Presses Restore; when the progress window opens, lets its job run and closes it. Returns
    // the window's status line after the job ("" when the window never opened).
    QString PressRestore() {
        QString status;
        auto c = QObject::connect(Form3, &TJobWindow::jobFinished, [&status] {
            status = Form3->Label1->text();
            wtest::later([] {
                if (Form3->isVisible())
                    Form3->Button1->click();
            });
        });
        Form1->Button5->click();
        QObject::disconnect(c);
        return status;
    }
};

const Strings kAllOeItems = {"[x] Accounts Settings", "[x] Mail Folders", "[x] Signatures",
                             "[x] Message Rules",     "[x] Address Book", "[x] Stationery"};

std::string RegString(const std::string& key, const std::string& name) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly(key))
        return "<no key>";
    return reg.readString(name).value_or("<no value>");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shell tree

TEST(ShellTree, MyComputerHoldsTheDrivesAndFoldersAreListedWhenOpened) {
    WindowsOnPrefix w(false);
    const std::filesystem::path cd = w.prefix.dir() / "cdrom";
    std::filesystem::create_directories(cd);
    w.prefix.addDrive('d', cd, "cdrom");
    w.prefix.writeFile("C:\\Mail\\b.txt", "b");
    w.prefix.writeFile("C:\\Mail\\A.txt", "a");
    w.prefix.writeFile("C:\\Mail\\.hidden", "h");
    w.prefix.makeDir("C:\\Mail\\Zeta");
    w.prefix.makeDir("C:\\Mail\\alpha");

    TShellTreeView tree;
    TShellTreeModel* model = tree.shellModel();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex computer = model->computerIndex();
    EXPECT_EQ(model->data(computer).toString(), QStringLiteral("My Computer"));
    EXPECT_EQ(model->path(computer), "");

    Strings drives;
    for (int r = 0; r < model->rowCount(computer); ++r)
        drives.push_back(model->data(model->index(r, 0, computer)).toString().toStdString());
    ASSERT_GE(drives.size(), 2u);
    EXPECT_EQ(drives[0], "Local Disk (C:)");
    EXPECT_EQ(drives[1], "CD Drive (D:)");
    EXPECT_EQ(model->path(model->index(0, 0, computer)), "C:\\");

    // Nothing below a drive is read before the drive is opened.
    const QModelIndex c = model->index(0, 0, computer);
    EXPECT_FALSE(model->listed(c));
    EXPECT_TRUE(model->hasChildren(c));
    tree.expand(c);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->listed(c));
    const QModelIndex mail = model->indexOfPath("C:\\Mail");
    ASSERT_TRUE(mail.isValid());
    EXPECT_FALSE(model->listed(model->indexOfPath("C:\\Mail\\Zeta")));

    // Folders first, then files; names beginning with a dot are hidden.
    Strings names;
    for (int r = 0; r < model->rowCount(mail); ++r)
        names.push_back(model->data(model->index(r, 0, mail)).toString().toStdString());
    EXPECT_EQ(names, (Strings{"alpha", "Zeta", "A.txt", "b.txt"}));
    EXPECT_EQ(model->kind(model->index(2, 0, mail)), TShellTreeModel::Kind::File);
    EXPECT_FALSE(model->hasChildren(model->index(2, 0, mail)));

    // An empty folder loses its expander once it has been opened.
    const QModelIndex zeta = model->indexOfPath("C:\\Mail\\Zeta");
    tree.expand(zeta);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->hasChildren(zeta));
}

TEST(ShellTree, PathsAreSetAndReadBackAsWindowsPaths) {
    WindowsOnPrefix w(false);
    w.prefix.writeFile("C:\\Mail\\Inbox\\a.qvx", "x");
    TShellTreeView tree;
    struct Case {
        const char* set;
        const char* read;  // nullptr: the path cannot be shown
    };
    const Case cases[] = {
        {"C:\\Mail\\Inbox", "C:\\Mail\\Inbox"},
        {"c:\\MAIL\\inbox\\", "C:\\Mail\\Inbox"},  // the spelling on the disk comes back
        {"C:/Mail/Inbox/A.QVX", "C:\\Mail\\Inbox\\a.qvx"},
        {"C:\\\\Mail\\\\Inbox", "C:\\Mail\\Inbox"},
        {"C:\\Mail\\Inbox\\..", "C:\\Mail"},
        {"C:\\", "C:\\"},
        {"c:", "C:\\"},
        {"C:\\Mail\\Outbox", nullptr},
        {"C:\\Mail\\Inbox\\a.qvx\\more", nullptr},
        {"Q:\\Mail", nullptr},
        {"Mail\\Inbox", nullptr},
        {"\\\\server\\share", nullptr},
        {"", nullptr},
    };
    ASSERT_TRUE(tree.SetPath("C:\\Mail"));
    for (const Case& c : cases) {
        const std::string before = tree.Path();
        std::string error;
        EXPECT_EQ(tree.SetPath(c.set, &error), c.read != nullptr) << c.set;
        if (c.read) {
            EXPECT_EQ(tree.Path(), c.read) << c.set;
        } else {
            EXPECT_EQ(tree.Path(), before) << c.set;  // the current node stays
            EXPECT_NE(error.find(std::string("\"") + c.set + "\""), std::string::npos) << error;
        }
    }
}

TEST(ShellTree, APathNamingANewEntryListsItsFolderAgain) {
    WindowsOnPrefix w(false);
    w.prefix.writeFile("C:\\Mail\\old.qvx", "x");
    TShellTreeView tree;
    ASSERT_TRUE(tree.SetPath("C:\\Mail\\old.qvx"));
    w.prefix.writeFile("C:\\Mail\\new.qvx", "y");
    const QModelIndex mail = tree.shellModel()->indexOfPath("C:\\Mail");
    EXPECT_EQ(tree.shellModel()->rowCount(mail), 1);  // no automatic refresh
    ASSERT_TRUE(tree.SetPath("C:\\Mail\\new.qvx"));
    EXPECT_EQ(tree.Path(), "C:\\Mail\\new.qvx");
    EXPECT_EQ(tree.shellModel()->rowCount(mail), 2);
}

// ---------------------------------------------------------------------------------------------
// Reading a clicked file

TEST(RestorePage, ABackupIsReadIntoTheListsAndRestoredIntoAFreshPrefix) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.Put(rtest::kBackup, bytes);
    p.Open();
    EXPECT_FALSE(Form1->Button5->isEnabled());
    EXPECT_TRUE(Form1->RadioButton1->isChecked());
    EXPECT_FALSE(Form1->Edit2->isEnabled());
    EXPECT_FALSE(Form1->Button4->isEnabled());

    p.Click(rtest::kBackup);
    EXPECT_EQ(Form1->BackupFileName, rtest::kBackup);
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientOutlookExpress);
    EXPECT_EQ(Rows(Form1->CheckListBox3), (Strings{"[x] Main Identity", "[x] Work"}));
    EXPECT_EQ(Rows(Form1->CheckListBox4), kAllOeItems);
    EXPECT_TRUE(Form1->CheckListBox4->isEnabled());
    EXPECT_TRUE(Form1->Button5->isEnabled());
    EXPECT_TRUE(p.ui->boxes.empty());

    // Only the ticked identity comes back.
    CheckRows::SetChecked(Form1->CheckListBox3, 0, false);
    Form1->Label46->clear();
    EXPECT_EQ(p.PressRestore(), QStringLiteral("Backup succesfully completed.")) << engine::Engine().LastErrorText;
    EXPECT_FALSE(Form1->Label46->text().isEmpty()) << "the hidden progress page follows the job";

    const ktest::OeInstall install = ktest::defaultOeInstall(rtest::AppData());
    const ktest::OeIdentity& work = install.identities[1];
    EXPECT_EQ(RegString("\\identities\\" + work.guid, "Username"), "Work");
    EXPECT_EQ(RegString("\\identities\\" + install.identities[0].guid, "Username"), "<no key>");
    for (const auto& [name, content] : work.storeFiles)
        EXPECT_EQ(ktest::readHostFile(p.prefix.host(work.storeFolder + "\\" + name)), content) << name;
    EXPECT_EQ(ktest::readHostFile(p.prefix.host(install.wabFile)), install.wabContent);
}

TEST(RestorePage, ItemsNotInTheBackupAreListedDisabledAndUnticked) {
    // Mail Folders and Address Book only.
    const std::string bytes = rtest::OeBackupBytes({false, true, false, false, true, false});
    RestorePage p;
    p.OpenOnBackup(bytes);
    EXPECT_EQ(Rows(Form1->CheckListBox4), (Strings{"( ) Accounts Settings", "[x] Mail Folders", "( ) Signatures",
                                                   "( ) Message Rules", "[x] Address Book", "( ) Stationery"}));
    EXPECT_EQ(Rows(Form1->CheckListBox3), (Strings{"[x] Main Identity", "[x] Work"}));
    EXPECT_TRUE(Form1->Button5->isEnabled());

    const std::filesystem::path shot = wtest::screenshotDir() / "restore_page.png";
    EXPECT_TRUE(Form1->grab().save(QString::fromStdString(shot.string())));
}

TEST(RestorePage, WhatIsNoReadableBackupEmptiesTheListsAndDisablesRestore) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.Put(rtest::kBackup, bytes);
    p.Put("C:\\Backups\\notes.txt", "not an archive at all");
    rtest::WriteControlOnlyBackup(p.prefix, "C:\\Backups\\unknown.qvx",
                                  "[Backup]\r\nEmailClient=Thunderbird\r\n[Identities]\r\nItem1=Ann\r\n");
    rtest::WriteControlOnlyBackup(p.prefix, "C:\\Backups\\lower.qvx",
                                  "[Backup]\r\nEmailClient=outlookexpress\r\n[Identities]\r\nItem1=Ann\r\n");
    ktest::makeZip(p.prefix.host("C:\\Backups\\plain.qvx"), {{"readme.txt", "no control file"}});
    p.prefix.makeDir("C:\\Backups\\Old");
    p.Open();

    struct Case {
        const char* click;  // "" = My Computer
        bool noBoxes;       // the page shows nothing (the archive library may report a broken file)
        bool noRead;        // no file to read
    };
    const Case cases[] = {
        {"C:\\Backups\\Old", true, true},
        {"C:\\Backups", true, true},
        {"", true, true},
        {"C:\\Backups\\unknown.qvx", true, false},
        {"C:\\Backups\\lower.qvx", true, false},
        {"C:\\Backups\\plain.qvx", false, false},
        {"C:\\Backups\\notes.txt", false, false},
    };
    for (const Case& c : cases) {
        p.Click(rtest::kBackup);
        ASSERT_TRUE(Form1->Button5->isEnabled());
        ASSERT_EQ(Form1->CheckListBox3->count(), 2);
        p.ui->boxes.clear();

        p.Click(c.click);
        EXPECT_EQ(Form1->BackupFileName, c.click);
        EXPECT_EQ(Form1->CheckListBox3->count(), 0) << c.click;
        EXPECT_EQ(Form1->CheckListBox4->count(), 0) << c.click;
        EXPECT_FALSE(Form1->Button5->isEnabled()) << c.click;
        if (c.noBoxes) {
            EXPECT_TRUE(p.ui->boxes.empty()) << c.click << ": " << p.ui->texts().front();
        }
        // Where nothing was read, the control file of the backup read before is gone.
        if (c.noRead) {
            EXPECT_FALSE(plat::fileExists(engine::WorkFile(engine::InfoBakFile))) << c.click;
        }
    }
}

// Clicking a few kilobytes that list a 2 GB infobak.ini, or expand far beyond their listing,
// reads no backup and writes almost nothing.
TEST(RestorePage, ABombReadsAsNoBackupAndWritesAlmostNothing) {
    RestorePage p;
    const uint64_t mb = 1024 * 1024;
    ktest::writeCraftedZip(p.prefix.host("C:\\Backups\\listed.qvx"), {{"infobak.ini", "", 16 * mb, 2048 * mb}});
    ktest::writeCraftedZip(p.prefix.host("C:\\Backups\\lying.qvx"), {{"infobak.ini", "", 64 * mb, 300}});
    p.Open();
    for (const char* file : {"C:\\Backups\\listed.qvx", "C:\\Backups\\lying.qvx"}) {
        const uint64_t before = ktest::bytesBelow(p.prefix.dir());
        p.Click(file);
        EXPECT_EQ(Form1->BackupFileName, file);
        EXPECT_EQ(Form1->CheckListBox3->count(), 0) << file;
        EXPECT_FALSE(Form1->Button5->isEnabled()) << file;
        EXPECT_FALSE(plat::fileExists(engine::WorkFile(engine::InfoBakFile))) << file;
        EXPECT_LE(ktest::bytesBelow(p.prefix.dir()), before + 64 * 1024) << file;
    }
}

// The library's reason for a control file it could not extract is shown: a full disk or a
// damaged file must not look like a file that is no backup.
TEST(RestorePage, AnUnreadableControlFileShowsTheLibrarysReason) {
    RestorePage p;
    ktest::writeCraftedZip(p.prefix.host("C:\\Backups\\lying.qvx"), {{"infobak.ini", "", 1024 * 1024, 300}});
    p.Open();
    p.ui->boxes.clear();
    p.Click("C:\\Backups\\lying.qvx");
    EXPECT_EQ(Form1->CheckListBox3->count(), 0);
    EXPECT_FALSE(Form1->Button5->isEnabled());
    ASSERT_EQ(p.ui->boxes.size(), 1u);
    EXPECT_EQ(p.ui->texts().front(), "Cannot read C:\\Backups\\lying.qvx as a backup: archive is damaged");
    EXPECT_FALSE(engine::Engine().OperationFailed);
}

TEST(RestorePage, ABackupOfAClientWithoutItemChoiceDisablesTheWholeItemListAndIsRestored) {
    const std::string outlook = rtest::OutlookBackupBytes();
    const std::string oe = rtest::OeBackupBytes();
    RestorePage p;
    p.Put("C:\\Backups\\outlook.qvx", outlook);
    p.Put(rtest::kBackup, oe);
    p.Open();
    p.Click("C:\\Backups\\outlook.qvx");
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientOutlook);
    EXPECT_FALSE(Form1->CheckListBox4->isEnabled());
    // The backup holds every item whatever was ticked: all rows available and ticked.
    EXPECT_EQ(Rows(Form1->CheckListBox4), (Strings{"[x] Accounts Settings", "[x] Mail Folders", "[x] Personal Store",
                                                   "[x] Message Rules", "[x] Address Book", "[x] Signatures"}));
    EXPECT_EQ(Rows(Form1->CheckListBox3), Strings{"[x] Default user"});
    EXPECT_TRUE(Form1->Button5->isEnabled());

    Form1->RadioButton2->setChecked(true);
    Form1->Edit2->setText(QStringLiteral("C:\\Outlook Copy"));
    EXPECT_EQ(p.PressRestore(), QStringLiteral("Backup succesfully completed.")) << engine::Engine().LastErrorText;
    EXPECT_FALSE(ktest::hostFilesBelow(p.prefix.host("C:\\Outlook Copy")).empty());

    // The next file's list is enabled again when its client's items can be chosen.
    p.Click(rtest::kBackup);
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientOutlookExpress);
    EXPECT_TRUE(Form1->CheckListBox4->isEnabled());

    // Opera 7 restores everything whatever the ticks: its list is shown disabled too.
    rtest::WriteControlOnlyBackup(p.prefix, "C:\\Backups\\opera7.qvx",
                                  "[Backup]\r\nEmailClient=Opera7\r\n[Identities]\r\nItem1=Default User\r\n"
                                  "[Items]\r\nItem1=Mail Folders\r\n");
    p.Click("C:\\Backups\\opera7.qvx");
    EXPECT_EQ(Form1->OperationClientCode, engine::ClientOpera7);
    EXPECT_FALSE(Form1->CheckListBox4->isEnabled());
}

TEST(RestorePage, OnlyAMouseClickReadsAFile) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.Put(rtest::kBackup, bytes);
    p.Put("C:\\Backups\\zz.qvx", bytes);
    p.Open();
    p.Click("C:\\Backups");
    ASSERT_EQ(Form1->BackupFileName, "C:\\Backups");

    // The keyboard moves the current node without reading it.
    Form1->ShellTreeView1->setFocus();
    for (int i = 0; i < 2; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(Form1->ShellTreeView1, &down);
    }
    QCoreApplication::processEvents();
    EXPECT_NE(Form1->ShellTreePath(), "C:\\Backups");
    EXPECT_EQ(Form1->BackupFileName, "C:\\Backups");
    EXPECT_EQ(Form1->CheckListBox3->count(), 0);

    // The right button selects a node without reading it.
    p.Click("C:\\Backups\\zz.qvx", Qt::RightButton);
    EXPECT_EQ(Form1->ShellTreePath(), "C:\\Backups\\zz.qvx");
    EXPECT_EQ(Form1->BackupFileName, "C:\\Backups");
    EXPECT_FALSE(Form1->Button5->isEnabled());

    // A click on an empty area of the tree reads the current node.
    TShellTreeView* tree = Form1->ShellTreeView1;
    tree->collapse(tree->shellModel()->indexOfPath("C:\\"));
    ASSERT_EQ(Form1->ShellTreePath(), "C:\\Backups\\zz.qvx");
    const QPoint below(5, tree->viewport()->height() - 3);
    ASSERT_FALSE(Form1->ShellTreeView1->indexAt(below).isValid());
    SendMouse(Form1->ShellTreeView1->viewport(), QEvent::MouseButtonPress, below, Qt::LeftButton);
    SendMouse(Form1->ShellTreeView1->viewport(), QEvent::MouseButtonRelease, below, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(Form1->BackupFileName, "C:\\Backups\\zz.qvx");
    EXPECT_TRUE(Form1->Button5->isEnabled());
}

// A keyboard-only user restores from the page: the arrows move to the backup file, Enter or Space
// reads it as a click does, Tab reaches the Restore button.
TEST(RestorePage, EnterOrSpaceOnAFileReadsItAsAClickDoes) {
    const std::string bytes = rtest::OeBackupBytes();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        RestorePage p;
        p.Put(rtest::kBackup, bytes);
        p.Open();
        ASSERT_TRUE(Form1->SetShellTreePath(rtest::kBackup));  // where the arrows took the user
        Form1->ShellTreeView1->setFocus();
        EXPECT_EQ(Form1->CheckListBox3->count(), 0);
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier,
                        key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
        QApplication::sendEvent(Form1->ShellTreeView1, &press);
        QCoreApplication::processEvents();
        EXPECT_EQ(Form1->BackupFileName, rtest::kBackup);
        EXPECT_EQ(Rows(Form1->CheckListBox3), (Strings{"[x] Main Identity", "[x] Work"}));
        EXPECT_TRUE(Form1->Button5->isEnabled());
    }
}

TEST(RestorePage, ComingBackToThePageKeepsTheListsButDisablesRestore) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.OpenOnBackup(bytes);
    ASSERT_TRUE(Form1->Button5->isEnabled());
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet1);
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet2);
    EXPECT_FALSE(Form1->Button5->isEnabled());
    EXPECT_EQ(Rows(Form1->CheckListBox3), (Strings{"[x] Main Identity", "[x] Work"}));
    EXPECT_EQ(Rows(Form1->CheckListBox4), kAllOeItems);
    EXPECT_EQ(Form1->BackupFileName, rtest::kBackup);
}

// ---------------------------------------------------------------------------------------------
// Target and the Restore road

TEST(RestorePage, RestoreIntoAFolderChosenWithThePicker) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.OpenOnBackup(bytes);

    Form1->RadioButton2->setChecked(true);
    EXPECT_TRUE(Form1->Edit2->isEnabled());
    EXPECT_TRUE(Form1->Button4->isEnabled());

    // Empty edit: only emptiness is checked, and the progress window does not open.
    Form1->Edit2->clear();
    EXPECT_EQ(p.PressRestore(), QString());
    EXPECT_EQ(p.ui->texts(), Strings{"Invalid directory!"});
    EXPECT_EQ(p.ui->boxes.back().icon, plat::MsgIcon::Information);

    // Cancelling the picker leaves the edit as it was; a choice replaces it. The picker opens on
    // the nearest folder of the text that exists.
    p.prefix.makeDir("C:\\Typed");
    Form1->Edit2->setText(QStringLiteral("C:\\Typed\\Not Yet"));
    Form1->Button4->click();
    EXPECT_EQ(Form1->Edit2->text(), QStringLiteral("C:\\Typed\\Not Yet"));
    p.prefix.makeDir("C:\\Restored");
    p.ui->folderAnswers.push_back("C:\\Restored\\");
    Form1->Button4->click();
    EXPECT_EQ(p.ui->folderStarts, (Strings{"C:\\Typed", "C:\\Typed"}));
    EXPECT_EQ(Form1->Edit2->text(), QStringLiteral("C:\\Restored"));
    EXPECT_EQ(Form1->S.RestoreFolder, "C:\\Restored");

    EXPECT_EQ(p.PressRestore(), QStringLiteral("Backup succesfully completed.")) << engine::Engine().LastErrorText;
    const ktest::OeInstall install = ktest::defaultOeInstall(rtest::AppData());
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& [name, content] : id.storeFiles)
            EXPECT_EQ(ktest::readHostFile(p.prefix.host("C:\\Restored\\" + id.guid + "\\" + name)), content);
    EXPECT_TRUE(std::filesystem::exists(p.prefix.host("C:\\Restored\\Address Book\\main.wab")));
    EXPECT_EQ(RegString("\\identities\\" + install.identities[0].guid, "Username"), "<no key>");

    // A folder that does not exist yet passes the check and is made by the restore.
    Form1->Edit2->setText(QStringLiteral("C:\\New\\Place"));
    EXPECT_EQ(p.PressRestore(), QStringLiteral("Backup succesfully completed."));
    EXPECT_TRUE(std::filesystem::exists(p.prefix.host("C:\\New\\Place\\Address Book\\main.wab")));
    EXPECT_EQ(p.ui->texts().size(), 1u);
}

// The custom folder takes what "/r /p:" takes: a host folder is restored into through the drive
// that holds it (shown as that drive's path); a folder on no drive is said to be so, and nothing
// starts.
TEST(RestorePage, AHostFolderIsRestoredIntoThroughItsDrive) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    const std::filesystem::path home = p.prefix.dir() / "home";
    std::filesystem::create_directories(home);
    p.prefix.addDrive('h', home);
    p.OpenOnBackup(bytes);
    Form1->RadioButton2->setChecked(true);

    Form1->Edit2->setText(QString::fromStdString((home / "restored").string()));
    EXPECT_EQ(p.PressRestore(), QStringLiteral("Backup succesfully completed.")) << engine::Engine().LastErrorText;
    EXPECT_TRUE(p.ui->boxes.empty());
    EXPECT_EQ(Form1->Edit2->text(), QStringLiteral("H:\\restored"));
    const ktest::OeInstall install = ktest::defaultOeInstall(rtest::AppData());
    for (const ktest::OeIdentity& id : install.identities)
        for (const auto& [name, content] : id.storeFiles)
            EXPECT_EQ(ktest::readHostFile(home / "restored" / id.guid / name), content);

    // Without the drive Z: (the whole host), a host folder outside H: lies on no drive.
    std::filesystem::remove(p.prefix.dir() / "dosdevices" / "z:");
    const std::filesystem::path outside = p.prefix.dir() / "outside";
    for (const std::string& typed : {std::string("restored"), std::string("Q:\\Out"), outside.string()}) {
        SCOPED_TRACE(typed);
        p.ui->boxes.clear();
        Form1->Edit2->setText(QString::fromStdString(typed));
        EXPECT_EQ(p.PressRestore(), QString());
        ASSERT_EQ(p.ui->boxes.size(), 1u);
        EXPECT_EQ(p.ui->boxes[0].text.rfind("No drive of the Wine prefix holds \"" + typed + "\"", 0), 0u)
            << p.ui->boxes[0].text;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST(RestorePage, TheExtensionIsFoldedToLowerCaseOnlyWhereItNamesTheSameFile) {
    RestorePage p;
    for (const char* name : {"Upper.QVX", "Both.QVX", "Both.qvx", "mail.zip", "noext"})
        p.PutExact("C:\\Backups", name, name);
    const struct {
        const char* read;
        const char* restored;
    } cases[] = {
        {"C:\\Backups\\Upper.QVX", "C:\\Backups\\Upper.qvx"},
        {"C:\\Backups\\Both.QVX", "C:\\Backups\\Both.QVX"},  // Both.qvx is another file
        {"C:\\Backups\\Both.qvx", "C:\\Backups\\Both.qvx"},
        {"C:\\Backups\\mail.zip", "C:\\Backups\\mail.zip"},
        {"C:\\Backups\\noext", "C:\\Backups\\noext"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TForm1::RestoreArchivePath(c.read), c.restored) << c.read;
}

TEST(RestorePage, AnUpperCaseBackupIsRestoredFromTheFileThatWasRead) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.PutExact("C:\\Backups", "OE.QVX", bytes);
    p.PutExact("C:\\Backups", "OE.qvx", "some other file");
    p.Open();
    p.Click("C:\\Backups\\OE.QVX");
    ASSERT_TRUE(Form1->Button5->isEnabled());
    Form1->RadioButton2->setChecked(true);
    Form1->Edit2->setText(QStringLiteral("C:\\Out"));
    EXPECT_EQ(p.PressRestore(), QStringLiteral("Backup succesfully completed.")) << engine::Engine().LastErrorText;
    EXPECT_EQ(Form1->BackupFileName, "C:\\Backups\\OE.QVX");
    EXPECT_TRUE(std::filesystem::exists(p.prefix.host("C:\\Out\\Address Book\\main.wab")));
}

TEST(RestorePage, ARestoreFolderThatDoesNotExistYetIsNoError) {
    RestorePage p;
    p.Open();
    p.prefix.makeDir("C:\\Partly");
    // Typed targets become the tree's next folder; those that do not exist (yet) open the tree
    // on the nearest folder above them, without a message.
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"C:\\Partly\\New", "C:\\Partly"},
        {"C:\\Partly\\New\\Deeper\\", "C:\\Partly"},
        {"C:\\Nowhere", "C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Form1->PageControl1->setCurrentWidget(Form1->TabSheet1);
        Form1->RadioButton2->setChecked(true);
        Form1->Edit2->setText(QString::fromLatin1(c.typed));
        p.ui->boxes.clear();
        Form1->PageControl1->setCurrentWidget(Form1->TabSheet2);
        EXPECT_TRUE(p.ui->boxes.empty()) << p.ui->texts().front();
        EXPECT_TRUE(plat::equalsNoCase(plat::excludeTrailingBackslash(Form1->ShellTreePath()),
                                       plat::excludeTrailingBackslash(c.shown)))
            << Form1->ShellTreePath();
        EXPECT_EQ(Form1->Edit2->text(), QString::fromLatin1(c.typed));
        EXPECT_FALSE(Form1->Button5->isEnabled());
    }

    // A folder that exists is shown at the next visit.
    p.prefix.makeDir("C:\\Partly\\Done");
    Form1->Edit2->setText(QStringLiteral("C:\\Partly\\Done"));
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet1);
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet2);
    EXPECT_TRUE(p.ui->boxes.empty());
    EXPECT_EQ(Form1->ShellTreePath(), "C:\\Partly\\Done");
}

TEST(RestorePage, ARunningMailProgramIsAskedAboutFirstAndCancellingStartsNothing) {
    const std::string bytes = rtest::OeBackupBytes();
    RestorePage p;
    p.OpenOnBackup(bytes);
    Form1->RadioButton2->setChecked(true);
    Form1->Edit2->setText(QStringLiteral("C:\\Out"));

    ktest::FakeProgram mail("msimn.exe", {"WINEPREFIX=" + p.prefix.dir().string()});
    ASSERT_TRUE(mail.ok());
    bool listed = false;
    for (int i = 0; i < 200 && !listed; ++i) {
        const auto proc = plat::findProcess(mail.pid());
        listed = proc && proc->name == "msimn.exe";
        if (!listed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(listed);

    int asked = 0;
    TForm5::SetModalRunner([&asked](TForm5& f) {
        f.Open();
        ++asked;
        f.Button4->click();  // Cancel
    });
    EXPECT_EQ(p.PressRestore(), QString());
    TForm5::SetModalRunner(nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(std::filesystem::exists(p.prefix.host("C:\\Out")));
}
