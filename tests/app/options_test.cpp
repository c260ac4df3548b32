// The Options page: backup mode and keep count, volumes, the default backup folder, save and
// "Restore to default".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <filesystem>
#include <functional>

#include "app/CheckListRows.h"
#include "app/Settings.h"
#include "engine/EngineState.h"
#include "platform/prefix.h"
#include "tests/app/ui_test_support.h"

using wtest::WindowsOnPrefix;

namespace {

// Sends each character as a KeyPress with no release, so the line edit's own input filtering runs,
// as it would not for setText.
void type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}

// Sends FocusOut straight to the widget without moving focus, so its leave handling runs, such as
// turning an empty or zero count into 1.
void leave(QWidget* w) {
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(w, &out);
}

// Selecting the current page again in a QTabWidget signals no change, so TabSheet4 is selected
// first to make sure the Options page's show handling runs.
void showOptionsPage() {
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet4);
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet3);
}

}  // namespace

// From the cases, mode 1 ticks overwrite (RadioButton3), while 2 and 3 tick new file. Mode 3 keeps
// the tick and mode 2 does not. Under mode 1 the tick comes from OldBackupMode: 3 gives ticked, 2
// unticked.
TEST(OptionsPage, ShowsTheStoredModesAndKeepsThePreviousKeepTick) {
    struct Case {
        int mode, oldMode;
        bool overwrite, keep;
    } cases[] = {
        {1, 3, true, true},  {1, 2, true, false}, {2, 3, false, false},
        {3, 1, false, true}, {7, 9, true, false},  // unknown values change nothing: the design state stays
    };
    for (const Case& c : cases) {
        // A fresh prefix for each case, with the settings written before Create so the window
        // reads them when it is built.
        WindowsOnPrefix w(false);
        SettingsStore::WriteInteger("BackupMode", c.mode);
        SettingsStore::WriteInteger("OldBackupMode", c.oldMode);
        ASSERT_TRUE(w.Create());
        w.Show();
        showOptionsPage();
        EXPECT_EQ(Form1->RadioButton3->isChecked(), c.overwrite) << c.mode << "/" << c.oldMode;
        EXPECT_EQ(Form1->RadioButton4->isChecked(), !c.overwrite) << c.mode << "/" << c.oldMode;
        EXPECT_EQ(Form1->CheckBox4->isChecked(), c.keep) << c.mode << "/" << c.oldMode;
        // The keep box is usable only in new-file mode.
        EXPECT_EQ(Form1->CheckBox4->isEnabled(), !c.overwrite);
        EXPECT_EQ(Form1->Label15->text(), QStringLiteral("backups."));
    }
}

// Mode 1 with old mode 3 shows a disabled, ticked keep box. Clicking new file enables it and
// Edit5, and the tick from the old mode remains.
TEST(OptionsPage, NewFileModeEnablesTheKeepBoxWithItsTick) {
    WindowsOnPrefix w(false);
    SettingsStore::WriteInteger("BackupMode", 1);
    SettingsStore::WriteInteger("OldBackupMode", 3);
    ASSERT_TRUE(w.Create());
    w.Show();
    showOptionsPage();
    EXPECT_FALSE(Form1->CheckBox4->isEnabled());
    Form1->RadioButton4->click();
    EXPECT_TRUE(Form1->CheckBox4->isEnabled());
    EXPECT_TRUE(Form1->Edit5->isEnabled());
    EXPECT_TRUE(Form1->CheckBox4->isChecked());
}

TEST(OptionsPage, SavingWritesTheModesAndTwiceMakesOldEqualNew) {
    WindowsOnPrefix w;
    w.Show();
    showOptionsPage();
    Form1->RadioButton4->click();
    Form1->CheckBox4->setChecked(true);
    Form1->Edit5->setText(QStringLiteral("7"));
    Form1->Button1->click();
    EXPECT_EQ(SettingsStore::ReadInteger("BackupMode").value_or(0), 3);
    EXPECT_EQ(SettingsStore::ReadInteger("OldBackupMode").value_or(0), 2);
    EXPECT_EQ(SettingsStore::ReadInteger("BackupKeep").value_or(0), 7);
    Form1->Button1->click();
    EXPECT_EQ(SettingsStore::ReadInteger("BackupMode").value_or(0), 3);
    EXPECT_EQ(SettingsStore::ReadInteger("OldBackupMode").value_or(0), 3);
    EXPECT_TRUE(w.ui->boxes.empty());
}

TEST(OptionsPage, VolumesTakeEffectAtOnceAndDefaultsAreNotSaved) {
    WindowsOnPrefix w;
    w.Show();
    showOptionsPage();
    EXPECT_FALSE(Form1->ComboBox4->isEnabled());
    Form1->RadioButton15->click();
    EXPECT_TRUE(Form1->ComboBox4->isEnabled());
    Form1->ComboBox4->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which only user picks emit, so the signal is raised
    // by hand to reach the handler.
    emit Form1->ComboBox4->activated(1);
    // The engine takes the volume choice at once, before any save.
    EXPECT_TRUE(engine::Engine().SplitVolumes);
    EXPECT_EQ(engine::Engine().VolumeSizeIndex, 1);
    Form1->Button1->click();
    EXPECT_EQ(SettingsStore::ReadBool("MultipleVolumes"), std::optional<bool>(true));
    EXPECT_EQ(SettingsStore::ReadInteger("Volumes"), std::optional<int32_t>(1));

    // Button7 resets the widgets and the engine's SplitVolumes; the checks below show it stores
    // nothing.
    Form1->Button7->click();  // Restore to default
    EXPECT_TRUE(Form1->RadioButton14->isChecked());
    EXPECT_FALSE(Form1->ComboBox4->isEnabled());
    EXPECT_EQ(Form1->ComboBox4->currentIndex(), 4);
    EXPECT_TRUE(Form1->RadioButton4->isChecked());
    EXPECT_EQ(Form1->Edit5->text(), QStringLiteral("3"));
    EXPECT_FALSE(engine::Engine().SplitVolumes);
    // Nothing written: a restart finds the saved volume choice again.
    EXPECT_EQ(SettingsStore::ReadBool("MultipleVolumes"), std::optional<bool>(true));
    EXPECT_EQ(SettingsStore::ReadInteger("Volumes"), std::optional<int32_t>(1));
}

// Traced cases: "1a2b3" drops the letters and stops at two digits, giving "12". "x" leaves the
// edit empty, and leaving makes it "1". "0" and "00" can be typed, but leaving turns them into
// "1".
TEST(OptionsPage, KeepCountTakesTwoDigitsAndNeverZero) {
    WindowsOnPrefix w;
    w.Show();
    showOptionsPage();
    Form1->RadioButton4->click();
    struct Case {
        const char* typed;
        const char* shown;
        const char* afterLeaving;
    } cases[] = {
        {"12", "12", "12"}, {"1a2b3", "12", "12"}, {"x", "", "1"}, {"0", "0", "1"}, {"00", "00", "1"}, {"5", "5", "5"},
    };
    for (const Case& c : cases) {
        Form1->Edit5->clear();
        type(Form1->Edit5, QString::fromUtf8(c.typed));
        EXPECT_EQ(Form1->Edit5->text(), QString::fromUtf8(c.shown)) << c.typed;
        leave(Form1->Edit5);
        EXPECT_EQ(Form1->Edit5->text(), QString::fromUtf8(c.afterLeaving)) << c.typed;
    }

    // Pasted text is cut to the room left; a count set by the program is shown whole.
    struct Paste {
        const char* before;
        int cursor;
        const char* pasted;
        const char* shown;
    } pastes[] = {
        {"", 0, "12345", "12"},
        {"3", 1, "99", "39"},
        {"3", 0, "99", "93"},
        {"12", 2, "4", "12"},
    };
    for (const Paste& p : pastes) {
        Form1->Edit5->setText(QString::fromUtf8(p.before));
        Form1->Edit5->setCursorPosition(p.cursor);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(p.pasted));
        Form1->Edit5->paste();
        EXPECT_EQ(Form1->Edit5->text(), QString::fromUtf8(p.shown)) << p.before << " + " << p.pasted;
    }
    // A value of 100 set in code is shown with three digits, so the two-digit limit applies only
    // to typing and pasting.
    Form1->S.BackupKeep = 100;
    Form1->ShowOptions();
    EXPECT_EQ(Form1->Edit5->text(), QStringLiteral("100"));
}

TEST(OptionsPage, AKeepCountThatIsNoNumberStopsTheSave) {
    WindowsOnPrefix w;
    w.Show();
    showOptionsPage();
    Form1->RadioButton3->click();
    // setText bypasses the key filter, which is how pasted junk could reach the edit.
    Form1->Edit5->setText(QStringLiteral("a1"));  // pasted
    Form1->RadioButton15->click();
    Form1->Button1->click();
    ASSERT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Error);
    // The save stops with an error box; the mode and keep count still read their earlier values 2
    // and 3, while the volume choice reads back as set.
    EXPECT_EQ(SettingsStore::ReadInteger("BackupMode"), std::optional<int32_t>(2));
    EXPECT_EQ(SettingsStore::ReadInteger("BackupKeep"), std::optional<int32_t>(3));
    EXPECT_EQ(SettingsStore::ReadBool("MultipleVolumes"), std::optional<bool>(true));
}

TEST(OptionsPage, DefaultBackupLocation) {
    WindowsOnPrefix w;
    w.Show();
    showOptionsPage();
    EXPECT_FALSE(Form1->CheckBox2->isChecked());
    EXPECT_FALSE(Form1->Edit12->isEnabled());
    // While unticked, the edit shows the documents folder and cannot be changed.
    EXPECT_EQ(Form1->Edit12->text().toStdString(), Form1->S.DocumentsFolder);

    // Ticked with an empty folder: the message; nothing stored.
    Form1->CheckBox2->click();
    EXPECT_TRUE(Form1->Edit12->isEnabled());
    EXPECT_TRUE(Form1->Button16->isEnabled());
    Form1->Edit12->clear();
    Form1->Button1->click();
    ASSERT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_EQ(w.ui->boxes[0].text, "Please input Backup location!");
    // Ticked with an empty folder, the save shows the message with a Yes button and stores no
    // folder.
    EXPECT_EQ(w.ui->boxes[0].buttons, plat::MsgButtons::Yes);
    EXPECT_FALSE(SettingsStore::ReadDefaultBackDir().has_value());

    // A folder from the picker comes back without the backslash and is saved with one.
    w.ui->folderAnswers.push_back("C:\\Mail Backups");
    Form1->Button16->click();
    EXPECT_EQ(Form1->Edit12->text(), QStringLiteral("C:\\Mail Backups"));
    EXPECT_EQ(Form1->S.DefaultBackupFolder, "C:\\Mail Backups");
    Form1->Button1->click();
    // The stored value gains a trailing backslash that the edit does not show.
    EXPECT_EQ(SettingsStore::ReadDefaultBackDir(), std::optional<std::string>("C:\\Mail Backups\\"));

    // Cancelling the picker keeps the text; unticking and saving deletes the value.
    Form1->Button16->click();
    EXPECT_EQ(Form1->Edit12->text(), QStringLiteral("C:\\Mail Backups"));
    Form1->CheckBox2->click();
    Form1->Button1->click();
    EXPECT_FALSE(SettingsStore::ReadDefaultBackDir().has_value());
}

TEST(OptionsPage, StoredDefaultLocationTicksTheBoxAtShowing) {
    // Even an empty stored value ticks the box. The edit then falls back to the documents folder,
    // while a non-empty value is shown as stored.
    for (const char* stored : {"C:\\Kept\\", ""}) {
        WindowsOnPrefix w(false);
        SettingsStore::WriteString("DefaultBackDir", stored);
        ASSERT_TRUE(w.Create());
        w.Show();
        EXPECT_TRUE(Form1->CheckBox2->isChecked()) << stored;
        showOptionsPage();
        EXPECT_EQ(Form1->Edit12->text().toStdString(), *stored ? std::string(stored) : Form1->S.DocumentsFolder);
    }
}

TEST(SettingsWrites, AFailedWriteIsReportedWhereverTheWindowWritesSettings) {
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"options saved",
         [] {
             showOptionsPage();
             Form1->RadioButton3->click();
             Form1->Button1->click();
         }},
        {"schedule page left after a change",
         [] {
             Form1->PageControl1->setCurrentWidget(Form1->TabSheet4);
             Form1->Edit3->setText(QStringLiteral("7"));
             Form1->PageControl1->setCurrentWidget(Form1->TabSheet1);
         }},
        {"window closed",
         [] {
             // The window is moved first so that closing has a changed position to write.
             Form1->move(Form1->x() + 7, Form1->y() + 3);
             Form1->close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowsOnPrefix w;
        w.Show();
        const std::filesystem::path hive = plat::ownHivePath();
        ASSERT_TRUE(std::filesystem::exists(hive));
        // permissions replaces the mode by default, so the settings file becomes read-only for the
        // owner.
        std::filesystem::permissions(hive, std::filesystem::perms::owner_read);
        w.ui->boxes.clear();
        c.act();
        // Write access comes back before any ASSERT can return early, so later tests and the
        // teardown can still write the file.
        std::filesystem::permissions(hive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ASSERT_FALSE(w.ui->boxes.empty());
        EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Error);
        EXPECT_EQ(w.ui->boxes[0].buttons, plat::MsgButtons::Ok);
        // rfind with position 0 matches only at the start, so this checks that the text begins
        // with the prefix.
        EXPECT_EQ(w.ui->boxes[0].text.rfind("Error setting data: ", 0), 0u) << w.ui->boxes[0].text;
        EXPECT_NE(w.ui->boxes[0].text.find("read-only"), std::string::npos) << w.ui->boxes[0].text;
    }
}

// Closing saves the schedule page, the last selection and the settings: with a settings file that
// cannot be written, the user gets one box for it, not one per write.
TEST(SettingsWrites, ClosingWithASettingsFileThatCannotBeWrittenShowsOneBox) {
    WindowsOnPrefix w;
    w.Show();
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet4);
    Form1->Edit3->setText(QStringLiteral("7"));
    CheckRows::Set(Form1->CheckListBox1, {{"Main Identity", false}, {"Other", true}});
    Form1->move(Form1->x() + 7, Form1->y() + 3);
    const std::filesystem::path hive = plat::ownHivePath();
    std::filesystem::permissions(hive, std::filesystem::perms::owner_read);
    w.ui->boxes.clear();
    Form1->close();
    std::filesystem::permissions(hive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The schedule value, the check-list rows and the moved window each give the close something
    // to write, yet exactly one box must appear.
    ASSERT_EQ(w.ui->boxes.size(), 1u) << w.ui->texts().back();
    EXPECT_EQ(w.ui->boxes[0].text.rfind("Error setting data: ", 0), 0u) << w.ui->boxes[0].text;
}
