// The save and folder dialogs as the user meets them (Qt's own dialogs on the offscreen
// platform): the file types they offer and the folder they open on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include <string>

#include "app/FormComponents.h"
#include "app/QtUi.h"
#include "tests/app/ui_test_support.h"

namespace {

struct Seen {
    QStringList filters;
    QString directory;
    bool shown = false;
};

// Opens the dialog through the Qt seam and notes what it offers before cancelling it.
Seen whatTheSaveDialogShows(const std::string& start, const std::string& filter) {
    Seen seen;
    wtest::later([&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen.shown = true;
        seen.filters = dialog->nameFilters();
        seen.directory = dialog->directory().absolutePath();
        dialog->reject();
    });
    EXPECT_EQ(QtUi().saveFileDialog("Save", start, filter), "");
    return seen;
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
