// The Options page: backup mode and keep count, volumes, the default backup folder.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/Unit1.h"
#include "engine/EngineState.h"
#include "platform/ui_seam.h"

namespace {

// The keep count as a whole number; nullopt for text that is none (only pasting gets it there).
std::optional<int> WholeNumber(const QString& text) {
    bool ok = false;
    // Spaces around the number are dropped first, so " 5 " gives 5; "5x", an empty text or a
    // number beyond the int range fails the conversion and gives nullopt.
    const int n = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

}  // namespace

void TForm1::TabSheet3Show() {
    // In the overwrite mode the keep count means nothing, so its controls are greyed here as
    // RadioButton3Click greys them.
    const bool overwrite = RadioButton3->isChecked();
    CheckBox4->setEnabled(!overwrite);
    Edit5->setEnabled(!overwrite);
    Label15->setEnabled(!overwrite);
    Label15->setText(QStringLiteral("backups."));
    // RadioButton14 is the no-splitting choice, so the volume size can be picked only while
    // splitting is chosen.
    ComboBox4->setEnabled(!RadioButton14->isChecked());
    const auto stored = SettingsStore::ReadDefaultBackDir(S);
    // A default folder that is not stored, or is stored empty, falls back to the documents folder.
    Edit12->setText(QString::fromStdString(stored && !stored->empty() ? *stored : S.DocumentsFolder));
    ShowOptions();
    ColourPanel(Panel3);
}

void TForm1::ShowOptions() {
    // Mode 1 ticks RadioButton3; mode 2 ticks RadioButton4 with CheckBox4 off; mode 3 ticks
    // RadioButton4 with CheckBox4 on. Any other value leaves the controls as they are.
    auto showMode = [this](int mode) {
        switch (mode) {
            case 1:
                RadioButton3->setChecked(true);
                break;
            case 2:
                RadioButton4->setChecked(true);
                CheckBox4->setChecked(false);
                break;
            case 3:
                RadioButton4->setChecked(true);
                CheckBox4->setChecked(true);
                break;
            default:
                break;
        }
    };
    // The old mode is shown first so that a valid current mode overrides it. With BackupMode 0 and
    // OldBackupMode 3, the controls show mode 3.
    showMode(S.OldBackupMode);
    showMode(S.BackupMode);
    Edit5->setText(QString::number(S.BackupKeep));
    // Only the radio button to tick is set: ticking it unticks the other and runs its handler.
    if (S.SplitVolumes)
        RadioButton15->setChecked(true);
    else
        RadioButton14->setChecked(true);
    // An index outside the list clears the choice. For example, 7 with five entries gives -1.
    ComboBox4->setCurrentIndex(S.VolumeSizeIndex >= 0 && S.VolumeSizeIndex < ComboBox4->count() ? S.VolumeSizeIndex
                                                                                                : -1);
}

bool TForm1::ReadBackupModeFromControls(TSettings& s) {
    // On a bad keep count the message is shown, false is returned and s is left untouched.
    const auto keep = WholeNumber(Edit5->text());
    if (!keep) {
        plat::ui().messageBox("'" + Edit5->text().toStdString() + "' is not a valid integer value", "Kestrune",
                              plat::MsgButtons::Ok, plat::MsgIcon::Error);
        return false;
    }
    s.BackupKeep = *keep;
    // Each branch saves the mode it replaces in OldBackupMode. If no radio button is ticked, both
    // modes stay as they were.
    if (RadioButton4->isChecked() && CheckBox4->isChecked()) {
        s.OldBackupMode = s.BackupMode;
        s.BackupMode = 3;
    }
    if (RadioButton4->isChecked() && !CheckBox4->isChecked()) {
        s.OldBackupMode = s.BackupMode;
        s.BackupMode = 2;
    }
    if (RadioButton3->isChecked()) {
        s.OldBackupMode = s.BackupMode;
        s.BackupMode = 1;
    }
    return true;
}

void TForm1::SetDefaultOptions() {
    // OldBackupMode and the default folder are not reset. The defaults reach the engine at once
    // but are written only by Button1Click.
    S.BackupMode = 2;
    S.BackupKeep = 3;
    S.SplitVolumes = false;
    S.VolumeSizeIndex = 4;
    HandOptionsToEngine();
}

void TForm1::RadioButton3Click() {
    CheckBox4->setEnabled(false);
    Edit5->setEnabled(false);
    Label15->setEnabled(false);
}

void TForm1::RadioButton4Click() {
    CheckBox4->setEnabled(true);
    Edit5->setEnabled(true);
    Label15->setEnabled(true);
}

void TForm1::RadioButton14Click() {
    ComboBox4->setEnabled(false);
    // While RadioButton14 is ticked this stores false. Settings and engine are kept equal.
    S.SplitVolumes = !RadioButton14->isChecked();
    engine::Engine().SplitVolumes = S.SplitVolumes;
}

void TForm1::RadioButton15Click() {
    ComboBox4->setEnabled(true);
    S.SplitVolumes = RadioButton15->isChecked();
    engine::Engine().SplitVolumes = S.SplitVolumes;
}

void TForm1::ComboBox4Change() {
    // The index goes to the engine as well as to the settings, so the next job uses it without a
    // save.
    S.VolumeSizeIndex = ComboBox4->currentIndex();
    engine::Engine().VolumeSizeIndex = S.VolumeSizeIndex;
}

void TForm1::Edit5Exit() {
    const auto n = WholeNumber(Edit5->text());
    // Empty or zero becomes "1". A negative or non-numeric text is left for
    // ReadBackupModeFromControls to reject.
    if (Edit5->text().isEmpty() || (n && *n == 0))
        Edit5->setText(QStringLiteral("1"));
}

void TForm1::CheckBox2Click() {
    Edit12->setEnabled(CheckBox2->isChecked());
    Button16->setEnabled(CheckBox2->isChecked());
}

void TForm1::Edit12Change() {
    const std::string text = Edit12->text().toStdString();
    // A path that maps to a drive is stored in that form; any other text is stored as typed.
    S.DefaultBackupFolder = WindowsPathOnADrive(text).value_or(text);
}

void TForm1::Button16Click() {
    Folder1->FolderName = Edit12->text().toStdString();
    Folder1->Execute();
    Edit12->setText(QString::fromStdString(Folder1->FolderName));
}

void TForm1::Button7Click() {
    SetDefaultOptions();
    ShowOptions();
}

void TForm1::Button1Click() {
    SettingsStore::OneWriteFailureBox oneBox;
    // A keep count that is no number stops the save here, as the conversion error did; a failed
    // write stops it too and is reported. What another window saved since this one read it is
    // kept, said, and shown.
    bool controlsRead = true;
    bool keptOthers = false;
    if (!SettingsStore::SaveOptions(
            S, [this, &controlsRead](TSettings& s) { return controlsRead = ReadBackupModeFromControls(s); },
            &keptOthers)) {
        // When controlsRead is false, the invalid-integer message has already been shown, so no
        // write failure is reported on top of it.
        if (controlsRead)
            SettingsStore::ReportWriteFailure();
        return;
    }
    SaveOutcome location = SaveOutcome::Saved;
    // The options are already saved at this point, so an empty or driveless folder stops only the
    // saving of the location.
    if (CheckBox2->isChecked()) {
        if (Edit12->text().isEmpty()) {
            ShowOptions();
            plat::ui().messageBox("Please input Backup location!", "Kestrune", plat::MsgButtons::Yes,
                                  plat::MsgIcon::Information);
            Edit12->setFocus();
            return;
        }
        const std::string typed = Edit12->text().toStdString();
        const std::optional<std::string> folder = WindowsPathOnADrive(typed);
        if (!folder) {
            ShowOptions();
            TellNoDrive(typed);
            Edit12->setFocus();
            return;
        }
        location = SettingsStore::SaveDefaultBackDir(S, *folder);
    } else {
        // With CheckBox2 unticked, the stored default folder is cleared.
        location = SettingsStore::SaveDefaultBackDir(S, std::nullopt);
    }
    if (location == SaveOutcome::Failed)
        SettingsStore::ReportWriteFailure();
    // When another window's values were kept, the page is rebuilt from the store rather than from
    // this window's controls.
    if (keptOthers || location == SaveOutcome::KeptOthers) {
        SettingsStore::LoadOptions(S);
        HandOptionsToEngine();
        TabSheet3Show();
        TellKeptOthers();
        return;
    }
    ShowOptions();
}
