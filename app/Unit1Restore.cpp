// The Restore page: choosing a backup file in the shell tree, its identities and items, the
// target (the mail client or a folder) and the road of the Restore button to the progress window.
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <system_error>

#include "app/CheckListRows.h"
#include "app/ClientCheck.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

void TForm1::InitRestoreHandlers() {
    // Queued: the click is read after the tree has finished handling the mouse.
    connect(
        ShellTreeView1, &TShellTreeView::mouseClicked, this, [this] { ShellTreeView1Click(); }, Qt::QueuedConnection);
    // Enter or Space reads the current node as a click does; moving with the arrows reads nothing.
    connect(
        ShellTreeView1, &TShellTreeView::keyChosen, this, [this] { ShellTreeView1Click(); }, Qt::QueuedConnection);
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton1Click();
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            RadioButton2Click();
    });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
}

std::string TForm1::ShellTreePath() const {
    return ShellTreeView1->Path();
}

bool TForm1::SetShellTreePath(const std::string& winPath, std::string* error) {
    return ShellTreeView1->SetPath(winPath, error);
}

void TForm1::TabSheet2Show() {
    Button5->setEnabled(false);
    Edit2->setEnabled(!RadioButton1->isChecked());
    Button4->setEnabled(!RadioButton1->isChecked());
    ColourPanel(Panel1);
    // A folder typed as the restore target may not exist yet, and need not: the tree then opens
    // on the nearest folder above it that does, without a message (as the folder picker does).
    SetShellTreePath(NearestExistingFolder(S.RestoreFolder));
}

bool TForm1::ReadBackupIntoLists(const std::string& archivePath, QListWidget* identities, QListWidget* items) {
    CheckRows::Clear(identities);
    CheckRows::Clear(items);
    if (!engine::Engine().WorkDir.empty()) {
        // A control file left by an earlier reading or another backup is never taken for this file's.
        const std::string infobak = engine::WorkFile(engine::InfoBakFile);
        if (plat::fileExists(infobak))
            plat::deleteFile(infobak);
    }
    if (archivePath.empty() || !plat::fileExists(archivePath))
        return false;
    engine::EngineState& e = engine::Engine();
    e.ArchivePassword.clear();
    // A stop request left by an earlier job would end this reading at its first event.
    e.AbortRequested = 0;
    std::string why;
    OperationClientCode = engine::ReadBackupClientCode(archivePath, &why);
    if (OperationClientCode == engine::ClientNone) {
        // The file may be sound: a full disk must not read as a damaged backup.
        if (!why.empty())
            plat::ui().messageBox("Cannot read " + archivePath + " as a backup: " + why, "Kestrune",
                                  plat::MsgButtons::Ok, plat::MsgIcon::Warning);
        return false;
    }

    std::vector<bool> available(100, false);
    uint8_t itemCount = 0;
    std::vector<std::string> identityNames, itemNames;
    bool wrongClient = false;
    const bool itemsOneByOne = engine::ListBackupContents(OperationClientCode, archivePath, available, itemCount,
                                                          identityNames, itemNames, wrongClient);
    items->setEnabled(itemsOneByOne);
    for (const std::string& name : identityNames)
        CheckRows::Add(identities, name);
    for (const std::string& name : itemNames)
        CheckRows::Add(items, name);
    for (int k = 0; k < itemCount && k < static_cast<int>(available.size()); ++k)
        CheckRows::SetRowEnabled(items, k, available[static_cast<size_t>(k)]);
    CheckRows::CheckAll(identities);
    CheckRows::CheckAll(items, true);
    return true;
}

void TForm1::ShellTreeView1Click() {
    BackupFileName = ShellTreePath();
    Button5->setEnabled(ReadBackupIntoLists(BackupFileName, CheckListBox3, CheckListBox4));
}

void TForm1::RadioButton1Click() {
    Edit2->setEnabled(false);
    Button4->setEnabled(false);
}

void TForm1::RadioButton2Click() {
    Edit2->setEnabled(true);
    Button4->setEnabled(true);
}

void TForm1::Edit2Change() {
    const std::string text = Edit2->text().toStdString();
    S.RestoreFolder = WindowsPathOnADrive(text).value_or(text);
}

void TForm1::Button4Click() {
    Folder1->FolderName = Edit2->text().toStdString();
    Folder1->Execute();
    Edit2->setText(QString::fromStdString(Folder1->FolderName));
}

std::string TForm1::RestoreArchivePath(const std::string& readPath) {
    const std::string ext = plat::extractFileExt(readPath);
    if (ext == ".qvx" || !plat::equalsNoCase(ext, ".qvx"))
        return readPath;  // another extension is kept: the file that was read is restored
    const std::string folded = readPath.substr(0, readPath.size() - ext.size()) + ".qvx";
    const auto from = plat::resolvePath(readPath);
    const auto to = plat::resolvePath(folded);
    std::error_code ec;
    if (from && to && std::filesystem::equivalent(*from, *to, ec))
        return folded;
    return readPath;
}

void TForm1::Button5Click() {
    BackupFileName = RestoreArchivePath(BackupFileName);
    if (RadioButton2->isChecked() && Edit2->text().isEmpty()) {
        plat::ui().messageBox(Message("Message3"), "Kestrune", plat::MsgButtons::Ok, plat::MsgIcon::Information);
        return;
    }
    // The folder as the command line's "/p:" takes it: a host path goes to the drive that holds
    // it; a folder on no drive is said to be so (the restore would blame the backup).
    if (RadioButton2->isChecked() && !TypedPathOnADrive(Edit2, false))
        return;
    if (CheckClientRunning(OperationClientCode, false))
        return;
    if (Form3)
        Form3->ShowModal();
}
