// The backup and restore progress windows: reset on show, the job from the one-shot timer, the
// outcome texts and colours, Abort and Close, a close request during the job, "Go to Folder".
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUrl>
#include <cstdlib>
#include <dlfcn.h>

#include "app/CheckListRows.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/WebLinks.h"
#include "platform/paths.h"
#include "platform/prefix.h"
#include "tests/app/ui_test_support.h"
#include "tests/engine/stub_library.h"
#include "tests/support/host_state.h"
#include "tests/support/oe_fixture.h"
#include "tests/support/wineserver_lock.h"

using wtest::runJob;
using wtest::WindowsOnPrefix;

namespace {

// Registers itself as the handler for file URLs, so QDesktopServices::openUrl on a folder lands in
// open() and is recorded in urls instead of starting a desktop program; the destructor unregisters
// it so later tests get the normal behaviour back. The handler is named by the string "open", so
// that method has to stay a slot with this signature.
class FolderCatcher : public QObject {
    Q_OBJECT
public:
    FolderCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FolderCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// Outcome colours are set through the label's palette, so the WindowText role is what tells red
// from black.
QColor textColour(const QLabel* l) {
    return l->palette().color(QPalette::WindowText);
}

// The prefix with Outlook Express and the main window shown with its rows chosen.
// `library` replaces the archive library of the build when given.
struct OeWindows : WindowsOnPrefix {
    // The library path is set before Create(), because the main window loads the archive library
    // while it starts; set afterwards it would have no effect on this run.
    explicit OeWindows(const std::string& library = {}) : WindowsOnPrefix(false) {
        ktest::buildOutlookExpress(
            prefix, ktest::defaultOeInstall("C:\\users\\" + plat::prefixUserName() + "\\AppData\\Roaming"));
        prefix.makeDir("C:\\Backups");
        if (!library.empty())
            TForm1::LibraryPath = library;
        EXPECT_TRUE(Create());
        Show();
        Form1->OperationClientCode = 1;
        // Only the first identity is ticked, and all six Outlook Express items are, so each backup
        // in these tests covers one identity with every item.
        CheckRows::Set(Form1->CheckListBox1, {{"Main Identity", true}, {"Work", false}});
        CheckRows::Clear(Form1->CheckListBox2);
        for (const char* item :
             {"Accounts Settings", "Address Book", "Mail Folders", "Message Rules", "Signatures", "Stationery"})
            CheckRows::Add(Form1->CheckListBox2, item, true);
    }
};

}  // namespace

// Q: is not mapped in the prefix, so the job fails when it tries to write there. Everything shown
// is read inside the runJob callback, because by the time runJob returns the window is already
// hidden.
TEST(BackupWindow, AFailedBackupShowsTheErrorInRedAndShowingAgainStartsClean) {
    OeWindows w;
    Form1->BackupFileName = "Q:\\Nowhere\\oe.qvx";  // a drive that does not exist
    QString status, button;
    QColor colour;
    bool goToFolder = false;
    runJob(Form2, [&] {
        status = Form2->Label3->text();
        colour = textColour(Form2->Label3);
        button = Form2->Button1->text();
        goToFolder = Form2->Button2->isVisible();
        EXPECT_EQ(Form2->Button1Tag(), 1);
        EXPECT_EQ(Form2->ProgressBar1->value(), 100);
    });
    EXPECT_TRUE(status.startsWith(QStringLiteral("There was an error: "))) << status.toStdString();
    // Never the bare heading: the failure is named.
    EXPECT_GT(status.trimmed().size(), QStringLiteral("There was an error:").size()) << status.toStdString();
    EXPECT_EQ(colour, QColor(Qt::red));
    EXPECT_EQ(button, QStringLiteral("Close"));
    EXPECT_TRUE(goToFolder);
    EXPECT_FALSE(Form2->isVisible());

    // The second showing starts from black text, a hidden Go to Folder and an empty file label.
    Form1->BackupFileName = "C:\\Backups\\oe.qvx";
    bool inspected = false;
    // The queued check runs once the window is showing again and before the one-shot timer has
    // started the job. It therefore sees only what showing the window reset: the text colour, the
    // labels, the button, the bar and the engine's failure flag.
    wtest::later([&] {
        EXPECT_EQ(textColour(Form2->Label3), QColor(Qt::black));
        EXPECT_EQ(Form2->Label3->text(), QStringLiteral("Backup in progress..."));
        EXPECT_EQ(Form2->Label1->text(), QStringLiteral("Backing up your email data to:"));
        EXPECT_FALSE(Form2->Button2->isVisible());
        EXPECT_TRUE(Form2->Label2->text().isEmpty());
        EXPECT_EQ(Form2->Button1->text(), QStringLiteral("Abort"));
        EXPECT_EQ(Form2->Button1Tag(), 0);
        EXPECT_EQ(Form2->ProgressBar1->value(), 0);
        EXPECT_FALSE(engine::Engine().OperationFailed);
        inspected = true;
    });
    // The screenshot is taken while the finished window is still on screen.
    runJob(Form2, [&] {
        status = Form2->Label3->text();
        Form2->grab().save(QString::fromStdString((wtest::screenshotDir() / "backup-done.png").string()));
    });
    EXPECT_TRUE(inspected);
    // The expected texts are compared exactly as the program writes them, spelling included.
    EXPECT_EQ(status, QStringLiteral("Backup succesfully completed."));
    EXPECT_EQ(Form2->Label1->text(), QStringLiteral("Kestrune has been succesfully backed up your email data to:"));
}

// A backup taken while Wine runs for the prefix succeeds, and its outcome says that what Wine
// changed in the last half minute may be missing.
TEST(BackupWindow, ABackupWhileWineRunsSaysWhatItMayMiss) {
    OeWindows w;
    // Holding the wineserver lock of the prefix makes Wine appear to be running; ok() confirms the
    // lock was taken before the backup relies on it.
    const ktest::WineServerLock wine(w.prefix.dir());
    ASSERT_TRUE(wine.ok());
    Form1->BackupFileName = "C:\\Backups\\oe.qvx";
    QString status;
    runJob(Form2, [&] { status = Form2->Label3->text(); });
    EXPECT_TRUE(status.startsWith(QStringLiteral("Backup succesfully completed."))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("within the last half minute may be missing"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("wineserver -k"))) << status.toStdString();
    EXPECT_TRUE(std::filesystem::exists(w.prefix.host("C:\\Backups\\oe.qvx")));
}

TEST(BackupWindow, FailuresReportedByTheLibraryAreShownWithTheirText) {
    // The stub library is built in a temporary folder and loaded in place of the real one. The
    // inner scope closes the windows before that folder is removed.
    const auto dir = ktest::makeTempDir("stub-sqx");
    const std::string lib = ktest::buildStubLibrary(dir, "");
    ASSERT_FALSE(lib.empty());
    {
        OeWindows w(lib);
        ASSERT_TRUE(Form1->StartupSucceeded);
        // The stub reports whatever is stored in its exported StubResult variable, so writing to
        // it here chooses the result the next job gets back.
        int* result = static_cast<int*>(dlsym(engine::Engine().SqxBinding.Module, "StubResult"));
        ASSERT_NE(result, nullptr);
        *result = 101;
        Form1->BackupFileName = "C:\\Backups\\oe.qvx";
        QString status, button;
        QColor colour;
        bool goToFolder = false;
        runJob(Form2, [&] {
            status = Form2->Label3->text();
            colour = textColour(Form2->Label3);
            button = Form2->Button1->text();
            goToFolder = Form2->Button2->isVisible();
        });
        EXPECT_EQ(status, QStringLiteral("There was an error: Disk is full. Replace or select other!"));
        EXPECT_EQ(colour, QColor(Qt::red));
        EXPECT_EQ(button, QStringLiteral("Close"));
        EXPECT_TRUE(goToFolder);
        // A failed write leaves no file under the backup's name.
        EXPECT_FALSE(std::filesystem::exists(w.prefix.host("C:\\Backups\\oe.qvx")));

        // A result the message table has no text for is named by the library's text.
        *result = SQX_ERR_READ;
        runJob(Form2, [&] { status = Form2->Label3->text(); });
        EXPECT_EQ(status, QStringLiteral("There was an error: source file cannot be read"));
    }
    std::filesystem::remove_all(dir);
}

// Asking to close while the job runs must not stop it. The window stays visible, and ShowModal
// returns on its own once the job has finished.
TEST(BackupWindow, ClosingDuringTheJobWaitsForIt) {
    OeWindows w;
    Form1->BackupFileName = "C:\\Backups\\oe.qvx";
    bool askedToClose = false, visibleAfterAsking = false;
    // Progress only moves while the job is working, so the first value change is a point where
    // JobRunning() holds and a close request really falls inside the job.
    QObject::connect(Form2->ProgressBar1, &QProgressBar::valueChanged, [&](int) {
        if (!askedToClose && Form2->JobRunning()) {
            askedToClose = true;
            Form2->close();
            visibleAfterAsking = Form2->isVisible();
        }
    });
    bool finished = false;
    QObject::connect(Form2, &TJobWindow::jobFinished, [&] { finished = true; });
    // If ShowModal hangs, this timer presses the button after 30 s. Its still being active
    // afterwards shows that the window closed by itself, before the timer fired.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { Form2->Button1->click(); });
    guard.start(30000);
    Form2->ShowModal();  // returns without Close being pressed
    EXPECT_TRUE(guard.isActive());
    EXPECT_TRUE(askedToClose);
    EXPECT_TRUE(visibleAfterAsking);
    EXPECT_TRUE(finished);
    // The job was not stopped.
    EXPECT_FALSE(engine::Engine().OperationAborted);
    EXPECT_TRUE(std::filesystem::exists(w.prefix.host("C:\\Backups\\oe.qvx")));
}

// Go to Folder opens the folder of the backup file, resolved to its host path, and it opens
// exactly one URL.
TEST(BackupWindow, GoToFolderOpensTheBackupFolder) {
    OeWindows w;
    Form1->BackupFileName = "C:\\Backups\\oe.qvx";
    FolderCatcher catcher;
    runJob(Form2, [] { Form2->Button2->click(); });
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(std::filesystem::path(catcher.urls[0].toLocalFile().toStdString()), *plat::resolvePath("C:\\Backups\\"));
}

TEST(BackupWindow, GoToFolderWithoutAnOpenerSaysSo) {
    OeWindows w;
    Form1->BackupFileName = "C:\\Backups\\oe.qvx";
    const std::filesystem::path empty = ktest::makeTempDir("no-opener");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::vector<std::string> texts;
    {
        DetachedDesktopLinks links;
        runJob(Form2, [&] {
            ::setenv("PATH", empty.string().c_str(), 1);
            Form2->Button2->click();
            ::setenv("PATH", oldPath.c_str(), 1);
            texts = w.ui->texts();
        });
    }
    std::filesystem::remove_all(empty);
    ASSERT_EQ(texts.size(), 1u);
    // Exactly one message is expected, and it must begin by naming the folder in its Windows form.
    EXPECT_EQ(texts[0].rfind("Cannot open the folder C:\\Backups\\: ", 0), 0u) << texts[0];
}

TEST(RestoreWindow, RestoresIntoACustomFolderAndAbortClosesTheWindowItself) {
    OeWindows w;
    Form1->BackupFileName = "C:\\Backups\\oe.qvx";
    // The first job writes the archive that the restore below reads back.
    runJob(Form2);
    ASSERT_TRUE(std::filesystem::exists(w.prefix.host("C:\\Backups\\oe.qvx")));

    CheckRows::Set(Form1->CheckListBox3, {{"Main Identity", true}});
    // The restore item list copies the rows and ticks of the backup list, and RadioButton2 with
    // Edit2 picks a custom target folder.
    CheckRows::Set(Form1->CheckListBox4, CheckRows::Get(Form1->CheckListBox2));
    Form1->RadioButton2->setChecked(true);
    Form1->Edit2->setText(QStringLiteral("C:\\Out"));
    QString status, from;
    bool inspected = false;
    wtest::later([&] {
        // The restore window uses its labels differently from the backup window: Label1 holds the
        // status, Label2 the heading and Label3 the file.
        EXPECT_EQ(Form3->Label1->text(), QStringLiteral("Restore in progress..."));
        EXPECT_EQ(Form3->Label2->text(), QStringLiteral("Restoring your email data from :"));
        EXPECT_EQ(Form3->Label3->text(), QStringLiteral("C:\\Backups\\oe.qvx"));
        inspected = true;
    });
    runJob(Form3, [&] {
        status = Form3->Label1->text();
        from = Form3->Label2->text();
    });
    EXPECT_TRUE(inspected);
    EXPECT_EQ(status, QStringLiteral("Backup succesfully completed.")) << engine::Engine().LastErrorText;
    EXPECT_EQ(from, QStringLiteral("Kestrune has succesful restored your email data."));
    EXPECT_TRUE(std::filesystem::is_directory(w.prefix.host("C:\\Out")));
    EXPECT_FALSE(std::filesystem::is_empty(w.prefix.host("C:\\Out")));

    // Abort during the restore: the window closes by itself once the job has returned.
    bool pressed = false;
    // Abort is pressed on the first progress step while the job is running. The window then closes
    // itself after the job has returned, without a second press, which the still-active guard
    // confirms.
    QObject::connect(Form3->ProgressBar1, &QProgressBar::valueChanged, [&](int) {
        if (!pressed && Form3->JobRunning()) {
            pressed = true;
            Form3->Button1->click();
        }
    });
    QColor colour;
    QObject::connect(Form3, &TJobWindow::jobFinished, [&] {
        status = Form3->Label1->text();
        colour = textColour(Form3->Label1);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { Form3->Button1->click(); });
    guard.start(30000);
    // The second restore goes to a new folder, so it does not run into the files the first restore
    // left in C:\Out.
    Form1->Edit2->setText(QStringLiteral("C:\\Out2"));
    Form3->ShowModal();
    EXPECT_TRUE(guard.isActive());
    EXPECT_TRUE(pressed);
    EXPECT_EQ(status, QStringLiteral("Backup aborted"));
    EXPECT_EQ(colour, QColor(Qt::red));
}

#include "progress_test.moc"
