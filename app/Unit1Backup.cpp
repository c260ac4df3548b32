// The Backup page: choosing a client, its identities and items, the target file and the road of
// "Create BackUp!" up to the backup progress window.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include "app/CheckListRows.h"
#include "app/ClientCheck.h"
#include "app/ScheduledRun.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

namespace {

// Shows an information message box titled with the program name and an OK button. Every refusal in
// Button2Click goes through it, and each refusal returns before any job starts.
void Inform(const std::string& text) {
    plat::ui().messageBox(text, "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Information);
}

}  // namespace

// The same rule names the file for the Backup page, "/b" and scheduled runs, so a file chosen here
// matches what the other two produce for the same client.
std::string TForm1::MakeBackupFileName(engine::TClientCode code) const {
    // One rule for the Backup page, "/b" and scheduled runs: the prefix's short date format.
    return sched::MakeBackupFileName(code);
}

// Choosing a client empties both lists, proposes a target file and refills the lists from the
// engine. The first node (position 0, the "Email Client" heading) never shows the "not installed"
// warning, even though it has no identities.
void TForm1::TreeView1Click() {
    QTreeWidgetItem* node = TreeView1->currentItem();
    if (!node)
        return;  // a click beside every node while none is selected chooses nothing

    CheckRows::Clear(CheckListBox1);
    CheckRows::Clear(CheckListBox2);
    SelectedClientCode = NodeCode(node);

    // With no folder stored yet, the default folder is used, so the proposed path always has a
    // folder part.
    if (S.BackupFolder.empty())
        S.BackupFolder = S.DefaultBackupFolder;
    Edit1->setText(
        QString::fromStdString(plat::extractFilePath(S.BackupFolder) + MakeBackupFileName(SelectedClientCode)));

    std::vector<std::string> identities, items;
    // The engine's return value only enables or disables the items list. The lists are filled
    // whatever it returns.
    const bool itemsEnabled = engine::ListClientContents(SelectedClientCode, identities, items);
    CheckListBox2->setEnabled(itemsEnabled);
    for (const std::string& n : identities)
        CheckRows::Add(CheckListBox1, n, true);
    for (const std::string& n : items)
        CheckRows::Add(CheckListBox2, n, true);

    if (CheckRows::Count(CheckListBox1) > 0) {
        Label66->hide();
    } else {
        if (node != NodeAt(TreeView1, 0))
            Label66->show();
        // Items without any identity are not offered, so an uninstalled client leaves both lists
        // empty.
        CheckRows::Clear(CheckListBox2);
    }

    // The Restore page's current tree path also updates the restore folder. A file path keeps only
    // its folder, and a folder path is kept whole.
    const std::string shellPath = ShellTreePath();
    if (!shellPath.empty())
        S.RestoreFolder = plat::fileExists(shellPath) ? plat::extractFilePath(shellPath) : shellPath;
}

void TForm1::Edit1Change() {
    // Only the folder part of the typed text is kept here. Button2Click refuses the job while this
    // stays empty.
    BackupFileName = plat::extractFilePath(Edit1->text().toStdString());
}

void TForm1::Edit1Exit() {
    const std::string text = Edit1->text().toStdString();
    // A typed folder without an extension gets a closing backslash, so "C:\Backups" becomes
    // "C:\Backups\". Empty text, text already ending in '\' and text with an extension are left
    // alone.
    if (text.empty() || text.back() == '\\' || !plat::extractFileExt(text).empty())
        return;
    Edit1->setText(QString::fromStdString(text + "\\"));
}

void TForm1::Button3Click() {
    // The save dialog opens on the current text. Cancelling leaves the edit unchanged.
    Save1->FileName = Edit1->text().toStdString();
    if (Save1->Execute())
        Edit1->setText(QString::fromStdString(Save1->FileName));
}

void TForm1::Button2Click() {
    // A host path (/home/ann/backups/x.qvx) goes to the drive of the prefix that holds it.
    if (!TypedPathOnADrive(Edit1, true))
        return;
    if (BackupFileName.empty()) {
        Inform("Please input backup directory!");
        Edit1->setFocus();
        return;
    }
    const std::string target = Edit1->text().toStdString();
    // Only a file name whose extension is exactly ".qvx" passes. The comparison is case-sensitive,
    // so ".QVX" is refused.
    if (plat::extractFileExt(plat::extractFileName(target)) != ".qvx") {
        Inform("Please click an Email client!");
        return;
    }

    // The folder is saved before the remaining checks, so a refusal for drive, space or lists
    // still keeps it.
    S.BackupFolder = plat::extractFilePath(target);
    SaveSettings();
    BackupFileName = target;

    const std::string upper = plat::upperAscii(BackupFileName);
    const auto slash = upper.find('\\');
    // For "D:\Mail\x.qvx" the root is "D:\". Three characters with a letter and a colon qualify it
    // for the CD-ROM test, and a root without a backslash never does.
    const std::string root = slash == std::string::npos ? upper : upper.substr(0, slash + 1);
    if (root.size() == 3 && root[1] == ':' && root[0] >= 'A' && root[0] <= 'Z' &&
        plat::driveType(root[0]) == plat::DriveType::CdRom) {
        Inform(Message("Message17"));
        return;
    }
    // The first character names the drive; anything but a letter (a network path) has no
    // readable free space.
    std::optional<uint64_t> free;
    if (!upper.empty() && upper[0] >= 'A' && upper[0] <= 'Z' && upper.size() > 1 && upper[1] == ':')
        free = plat::diskFree(upper[0]);
    // A drive with fewer than 500000 free bytes is refused, and so is a path whose free space
    // could not be read.
    if (!free || *free < 500000) {
        Inform(Message("Message15"));
        return;
    }
    if (!plat::directoryExists(S.BackupFolder))
        plat::forceDirectories(S.BackupFolder);

    if (CheckRows::Count(CheckListBox1) == 0) {
        Inform(Message("Message4"));
        return;
    }
    bool anyTicked = false;
    for (int i = 0; i < CheckRows::Count(CheckListBox1); ++i)
        anyTicked = anyTicked || CheckRows::Checked(CheckListBox1, i);
    if (!anyTicked) {
        Inform(Message("Message5"));
        return;
    }

    // The job's client is fixed before the running-client check and the progress window. A later
    // click on the tree therefore does not change a job already under way.
    OperationClientCode = SelectedClientCode;
    if (CheckClientRunning(OperationClientCode, true))
        return;
    // The volume options are handed to the engine before the modal progress window opens.
    HandOptionsToEngine();
    if (Form2)
        Form2->ShowModal();
}

void TForm1::HandOptionsToEngine() {
    engine::Engine().SplitVolumes = S.SplitVolumes;
    engine::Engine().VolumeSizeIndex = S.VolumeSizeIndex;
}

void TForm1::FileSearch1FileFind(const std::string& fullpath) {
    engine::AddFoundFolder(fullpath);
}

void TForm1::RunFileSearch(const std::string& searchFile) {
    // Stop is cleared before each run, so a search stopped earlier does not end this one at once.
    FileSearch1->obj.Stop = false;
    FileSearch1->obj.SearchFile = searchFile;
    FileSearch1->obj.Execute();
}
