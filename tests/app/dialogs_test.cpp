// The save and folder dialogs as the user meets them (Qt's own dialogs on the offscreen
// platform): the file types they offer and the folder they open on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include <string>

#include "app/FormComponents.h"
#include "app/QtUi.h"
#include "platform/paths.h"
#include "platform/strutil.h"
#include "tests/app/ui_test_support.h"

namespace {

struct Seen {
    QStringList filters;
    QString directory;
    QString file;
    bool shown = false;
};

// Notes what the dialog that opens offers, then cancels it.
void noteAndCancel(Seen& seen) {
    wtest::later([&seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen.shown = true;
        seen.filters = dialog->nameFilters();
        seen.directory = dialog->directory().absolutePath();
        seen.file = dialog->selectedFiles().value(0);
        dialog->reject();
    });
}

Seen whatTheSaveDialogShows(const std::string& start, const std::string& filter) {
    Seen seen;
    noteAndCancel(seen);
    EXPECT_EQ(QtUi().saveFileDialog("Save", start, filter), "");
    return seen;
}

Seen whatTheFolderDialogShows(const std::string& start) {
    Seen seen;
    noteAndCancel(seen);
    EXPECT_EQ(QtUi().folderDialog("Select Folder", start), "");
    return seen;
}

QString hostOf(const std::string& winPath) {
    return QString::fromStdString(plat::resolvePath(winPath)->string());
}

}  // namespace

TEST(SaveDialog, OffersTheBackupTypeOnce) {
    wtest::WindowsOnPrefix w;
    const Seen seen = whatTheSaveDialogShows("C:\\", Form1->Save1->Filter);
    ASSERT_TRUE(seen.shown);
    ASSERT_EQ(seen.filters.size(), 1);
    EXPECT_EQ(seen.filters[0].toStdString(), Form1->Save1->Filter.substr(0, Form1->Save1->Filter.find('|')));
    EXPECT_EQ(seen.filters[0].count(QStringLiteral("(*.qvx)")), 1);
}

// Both dialogs open on the nearest folder that exists of a target not made yet, never on the
// program's current folder.
TEST(SaveAndFolderDialogs, OpenOnTheNearestFolderThatExists) {
    wtest::WindowsOnPrefix w;
    w.prefix.makeDir("C:\\Backups");
    const Seen save = whatTheSaveDialogShows("C:\\Backups\\Weekly\\mail.qvx", Form1->Save1->Filter);
    ASSERT_TRUE(save.shown);
    EXPECT_EQ(save.directory, hostOf("C:\\Backups"));
    EXPECT_TRUE(save.file.endsWith(QStringLiteral("/mail.qvx"))) << save.file.toStdString();

    const Seen folder = whatTheFolderDialogShows("C:\\Backups\\RestoreHere\\Sub");
    ASSERT_TRUE(folder.shown);
    EXPECT_EQ(folder.directory, hostOf("C:\\Backups"));
    const Seen empty = whatTheFolderDialogShows("");
    ASSERT_TRUE(empty.shown);
    EXPECT_EQ(empty.directory, hostOf(plat::excludeTrailingBackslash(Form1->S.DocumentsFolder)));
}
