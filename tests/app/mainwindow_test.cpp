// The main window on the offscreen platform, driven by control name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/Unit1.h"

namespace {

QApplication& app()
{
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

template <class T>
T* find(QObject* w, const char* name)
{
    return w->findChild<T*>(QString::fromLatin1(name));
}

} // namespace

TEST(MainWindowDesign, EveryNamedControlAndComponentExists)
{
    app();
    TForm1 form;
    const char* names[] = {
        "Panel8", "Image1", "PageControl1", "PageControl2", "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4",
        "Panel5", "Button11", "Button15", "Button9", "Button8",
        "Panel6", "Label1", "Label2", "Label3", "TreeView1", "CheckListBox1", "CheckListBox2", "GroupBox7",
        "Label4", "Edit1", "Button3", "Label66", "Button2",
        "Panel1", "Label18", "Label5", "Label6", "ShellTreeView1", "CheckListBox3", "CheckListBox4", "GroupBox1",
        "RadioButton1", "RadioButton2", "Edit2", "Button4", "Button5",
        "Panel2", "CheckBox3", "Label8", "TreeView2", "Label13", "Label9", "CheckListBox6", "CheckListBox7",
        "Label10", "Edit3", "ComboBox3", "Label11", "DateTime1", "Label12", "Time1", "Label14", "Edit4", "Button6",
        "Panel3", "GroupBox2", "RadioButton3", "RadioButton4", "CheckBox4", "Edit5", "Label15", "GroupBox3",
        "RadioButton14", "RadioButton15", "ComboBox4", "GroupBox8", "CheckBox2", "Edit12", "Button16", "Button1",
        "Button7",
        "TabSheet5", "TabSheet10", "TabSheet13", "TabSheet17", "ProgressBar1", "ProgressBar2", "Label46",
        "Label53", "Label54", "Label55", "CheckListBox9", "CheckListBox10",
        "Folder1", "Save1", "LngP", "LngM", "Tray1", "ProcList1", "WinList1", "FileSearch1", "ImageList1",
        "ImageList2", "Memo1"};
    for (const char* n : names) {
        const auto found = form.findChildren<QObject*>(QString::fromLatin1(n));
        EXPECT_EQ(found.size(), 1) << n;
    }
    EXPECT_EQ(form.size(), QSize(558, 434));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kestrune"));
}

TEST(MainWindowDesign, PagesTreesAndBottomBarFollowTheDesign)
{
    app();
    TForm1 form;
    auto* pages = find<QTabWidget>(&form, "PageControl1");
    ASSERT_EQ(pages->count(), 4);
    const char* order[] = {"TabSheet1", "TabSheet2", "TabSheet4", "TabSheet3"};
    const char* tabs[] = {"Backup", "Restore", "Schedule", "Options"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), QString::fromLatin1(order[i]));
        EXPECT_EQ(pages->tabText(i), QString::fromLatin1(tabs[i]));
    }
    EXPECT_EQ(find<QTabWidget>(&form, "PageControl2")->count(), 13);

    for (QTreeWidget* tree : {form.TreeView1, form.TreeView2}) {
        ASSERT_EQ(TForm1::NodeCount(tree), 11);
        EXPECT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(TForm1::NodeAt(tree, 1)->text(0), QStringLiteral("Outlook Express"));
        EXPECT_EQ(TForm1::NodeAt(tree, 10)->text(0), QStringLiteral("Internet Explorer Favorites"));
        EXPECT_EQ(tree->indentation(), 19);
    }
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(form.TreeView2, 0)), 2);
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(form.TreeView2, 3)), 0);
    EXPECT_EQ(TForm1::NodeImage(TForm1::NodeAt(form.TreeView1, 0)), 10);

    const std::pair<const char*, int> buttons[] = {{"Button11", 17}, {"Button15", 112}, {"Button9", 371}, {"Button8", 463}};
    for (const auto& [name, left] : buttons)
        EXPECT_EQ(find<QAbstractButton>(&form, name)->x(), left) << name;
    EXPECT_FALSE(form.Label66->isVisibleTo(&form));
}
