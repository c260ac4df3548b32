// Captions from a language file on real Qt widgets, matched by window and control objectName.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>

#include "components/LngINISupp.h"
#include "components/gui/CaptionApplier.h"
#include "platform/ui_seam.h"
#include "tests/components/qt_app.h"
#include "tests/support/fixture_prefix.h"

namespace {

namespace fs = std::filesystem;

using comptest::app;

// Creates a child of type T under parent, names it so the applier can find it by objectName, and
// appends it to parent's layout, so parent must already have one. The requires-expression sets the
// design text only for types that have setText(QString); QTabWidget, QListWidget, QGroupBox and
// QStatusBar are added without text.
template <typename T>
T* add(QWidget* parent, const char* name, const QString& text = {}) {
    auto* w = new T(parent);
    w->setObjectName(name);
    if constexpr (requires { w->setText(text); })
        w->setText(text);
    parent->layout()->addWidget(w);
    return w;
}

// A small stand-in for the main window and a second window.
struct Windows {
    // The two top-level windows are owned here. Every other pointer is a child held by Qt's parent
    // chain of one of them, so the struct needs no destructor of its own.
    std::unique_ptr<QWidget> form1 = std::make_unique<QWidget>();
    std::unique_ptr<QWidget> form2 = std::make_unique<QWidget>();
    QTabWidget* pages = nullptr;
    QWidget* tab1 = nullptr;
    QWidget* tab2 = nullptr;
    QPushButton* button2 = nullptr;
    QToolButton* button3 = nullptr;
    QLabel* label1 = nullptr;
    QLabel* image1 = nullptr;  // a label that shows a picture
    QGroupBox* group1 = nullptr;
    QRadioButton* radio1 = nullptr;
    QCheckBox* check3 = nullptr;
    QLineEdit* edit1 = nullptr;
    QListWidget* checkList1 = nullptr;
    QFileDialog* save1 = nullptr;
    QStatusBar* bar = nullptr;
    QPushButton* form2Button1 = nullptr;
    QPushButton* form2Button2 = nullptr;

    // Every control that can take a caption starts with the text "design", so a test can tell an
    // applied caption from an untouched one. Both windows hold a control named Button2, so
    // matching can be checked per window.
    Windows() {
        form1->setObjectName("Form1");
        form1->setWindowTitle("Kestrune");
        form1->setLayout(new QVBoxLayout);
        pages = add<QTabWidget>(form1.get(), "PageControl1");
        tab1 = new QWidget;
        tab1->setObjectName("TabSheet1");
        tab1->setLayout(new QVBoxLayout);
        tab2 = new QWidget;
        tab2->setObjectName("TabSheet2");
        tab2->setLayout(new QVBoxLayout);
        pages->addTab(tab1, "design1");
        pages->addTab(tab2, "design2");
        button2 = add<QPushButton>(tab1, "Button2", "design");
        button3 = add<QToolButton>(tab1, "Button3", "design");
        label1 = add<QLabel>(tab1, "Label1", "design");
        image1 = add<QLabel>(tab1, "Image1");
        // Image1 gets a picture and no text, so a test can check that a caption line naming it
        // neither sets text nor clears the pixmap.
        QPixmap picture(4, 4);
        picture.fill(Qt::red);
        image1->setPixmap(picture);
        check3 = add<QCheckBox>(tab1, "CheckBox3", "design");
        edit1 = add<QLineEdit>(tab1, "Edit1", "design");
        checkList1 = add<QListWidget>(tab1, "CheckListBox1");
        group1 = add<QGroupBox>(tab2, "GroupBox1");
        group1->setTitle("design");
        group1->setLayout(new QVBoxLayout);
        radio1 = add<QRadioButton>(group1, "RadioButton1", "design");
        bar = add<QStatusBar>(form1.get(), "StatusBar1");
        // The three permanent labels become the status bar's panels 0, 1 and 2, in the order they
        // are added, and panel() reads them back.
        for (int i = 0; i < 3; ++i)
            bar->addPermanentWidget(new QLabel(QString("panel%1").arg(i)));
        // The file dialog is a child of Form1 but is not in its layout; the applier can reach it
        // only by objectName.
        save1 = new QFileDialog(form1.get());
        save1->setObjectName("Save1");
        save1->setWindowTitle("design");

        form2->setObjectName("Form2");
        form2->setWindowTitle("Progress");
        form2->setLayout(new QVBoxLayout);
        form2Button1 = add<QPushButton>(form2.get(), "Button1", "design");
        form2Button2 = add<QPushButton>(form2.get(), "Button2", "design");
    }
    // Reads panel i as the i-th direct QLabel child of the status bar, so i must be below 3.
    QString panel(int i) const { return bar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)[i]->text(); }
};

class CaptionTest : public ::testing::Test {
protected:
    // app() makes sure a QApplication exists before any widget is built. Each test gets its own
    // temporary folder, which TearDown removes.
    void SetUp() override {
        app();
        dir = ktest::makeTempDir("captions");
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes text in binary mode so the \r\n line ends reach the reader as written. It then loads
    // the file through a fresh TLngINISupp into an applier that sees only the given windows. A
    // failed load ends this helper through ASSERT_TRUE.
    void load(const std::string& text, std::vector<QWidget*> windows) {
        std::ofstream(dir / "t.lng", std::ios::binary) << text;
        TLngINISupp lng;
        lng.FileName = (dir / "t.lng").string();
        CaptionApplier applier(windows);
        ASSERT_TRUE(lng.LoadLanguage(applier));
    }
    fs::path dir;
};

TEST_F(CaptionTest, BuiltInEnglishOnEveryKindOfControl) {
    Windows w;
    TLngINISupp lng;
    lng.FileName = (dir / "English.lng").string();
    ASSERT_TRUE(WriteBuiltInEnglish(lng.FileName));
    CaptionApplier applier({w.form1.get(), w.form2.get()});
    // Loading twice into the same widgets checks that the second pass overwrites the captions set
    // by the first instead of adding to them.
    for (int round = 0; round < 2; ++round) {  // applying twice gives the same captions
        ASSERT_TRUE(lng.LoadLanguage(applier));
        EXPECT_EQ(w.pages->tabText(0), "Backup");
        EXPECT_EQ(w.pages->tabText(1), "Restore");
        EXPECT_EQ(w.button2->text(), "Create Backup!");
        EXPECT_EQ(w.button3->text(), "...");
        EXPECT_EQ(w.label1->text(), "Data to backup");
        EXPECT_EQ(w.check3->text(), "Enable Scheduled Backups");
        EXPECT_EQ(w.group1->title(), "Restore Location");  // outer blanks dropped
        EXPECT_EQ(w.radio1->text(), "Restore directly in the Email Client");
        EXPECT_EQ(w.form2Button1->text(), "Abort");
        EXPECT_EQ(w.form2Button2->text(), "Go to Folder");
        // Kinds without a caption, and the windows' own titles, stay as designed.
        EXPECT_EQ(w.edit1->text(), "design");
        EXPECT_EQ(w.form1->windowTitle(), "Kestrune");
        EXPECT_EQ(w.form2->windowTitle(), "Progress");
    }
}

// Only Form1 is handed to the applier, so the section for Form2 in the same file has no window to
// reach, and Form2's button keeps "design".
TEST_F(CaptionTest, OnlyTheWindowsThatExistAreReached) {
    Windows w;
    std::ofstream(dir / "English.lng", std::ios::binary) << BuiltInEnglishText();
    TLngINISupp lng;
    lng.FileName = (dir / "English.lng").string();
    CaptionApplier mainOnly({w.form1.get()});
    ASSERT_TRUE(lng.LoadLanguage(mainOnly));
    EXPECT_EQ(w.button2->text(), "Create Backup!");
    EXPECT_EQ(w.form2Button1->text(), "design");
}

TEST_F(CaptionTest, NamesMatchExactlyAndPerWindow) {
    Windows w;
    // The reader takes sections differing only in case as one: the lower-case one on its own.
    load("[form1]\r\nButton2=lower-case section\r\n", {w.form1.get(), w.form2.get()});
    // A section named only "form1" does not reach the window named "Form1", so Button2 keeps its
    // design text.
    EXPECT_EQ(w.button2->text(), "design");
    // This one file covers each way a line can miss: a key in the wrong case, kinds that take no
    // caption (edit, list, image), a control that lives in the other window, the window's own
    // name, a name with no control, an unknown window and a section that is not a window. Label1
    // is the only line that must land.
    load("[Form1]\r\nbutton2=lower-case key\r\nEdit1=edit\r\nCheckListBox1=list\r\n"
         "Button1=belongs to Form2\r\nForm1=the window itself\r\nNoSuchControl=x\r\nImage1=picture\r\n"
         "Label1=applied\r\n[Form9]\r\nButton2=no such window\r\n[Messages]\r\nButton2=messages\r\n",
         {w.form1.get(), w.form2.get()});
    EXPECT_EQ(w.label1->text(), "applied");  // the section did reach the window
    EXPECT_EQ(w.button2->text(), "design");
    EXPECT_EQ(w.edit1->text(), "design");
    // The list stays empty, so a caption is not turned into an item.
    EXPECT_EQ(w.checkList1->count(), 0);
    EXPECT_FALSE(w.image1->pixmap().isNull());  // a picture has no caption
    EXPECT_EQ(w.image1->text(), "");
    EXPECT_EQ(w.form2Button1->text(), "design");
    EXPECT_EQ(w.form1->windowTitle(), "Kestrune");
}

TEST_F(CaptionTest, DialogTitleAndStatusBarPanels) {
    Windows w;
    // Panel keys take the digit after "[" as the index. Panels[2] fills panel 2. Panels[12] is
    // read as its first digit and fills panel 1. Panels[x] is ignored. The bare StatusBar1 key
    // fills panel 0.
    load("[Form1]\r\nSave1=Save backup as\r\nStatusBar1=zero\r\nStatusBar1.Panels[2]=two\r\n"
         "StatusBar1.Panels[12]=twelve reads as one\r\nStatusBar1.Panels[x]=not a digit\r\n",
         {w.form1.get()});
    EXPECT_EQ(w.save1->windowTitle(), "Save backup as");
    EXPECT_EQ(w.panel(0), "zero");
    EXPECT_EQ(w.panel(1), "twelve reads as one");
    EXPECT_EQ(w.panel(2), "two");
}

TEST_F(CaptionTest, TabPageOutsideATabWidgetIsLeftAlone) {
    QWidget form;
    form.setObjectName("Form1");
    auto* loose = new QWidget(&form);
    loose->setObjectName("TabSheet10");
    // applyToControl returns whether it set a caption. A TabSheet name with no QTabWidget holding
    // it gives false, and so does a line edit, whose text stays empty.
    EXPECT_FALSE(CaptionApplier::applyToControl(loose, "TabSheet10", "x"));
    auto* edit = new QLineEdit(&form);
    EXPECT_FALSE(CaptionApplier::applyToControl(edit, "Edit1", "x"));
    EXPECT_EQ(edit->text(), "");
}

TEST_F(CaptionTest, CaptionsLongerThanTheirDesignWidthWidenTheirControl) {
    QWidget form;
    form.setObjectName("Form1");
    form.resize(600, 200);
    auto* label = new QLabel("Short", &form);
    label->setGeometry(8, 8, 60, 16);
    auto* right = new QLabel("Right", &form);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->setGeometry(400, 40, 60, 16);
    auto* tick = new QCheckBox("Tick", &form);
    tick->setGeometry(8, 70, 60, 20);
    auto* radio = new QRadioButton("Radio", &form);
    radio->setGeometry(8, 100, 60, 20);
    auto* wrapped = new QLabel("Wrapped", &form);
    wrapped->setWordWrap(true);
    wrapped->setGeometry(8, 130, 60, 32);
    const QString longText = QStringLiteral("A caption in another language, much longer than designed");
    // Each control is 60 pixels wide at design and takes the same long caption. The checks below
    // compare its width with what the text needs.
    for (QWidget* w : std::initializer_list<QWidget*>{label, right, tick, radio, wrapped})
        EXPECT_TRUE(CaptionApplier::applyToControl(w, "x", longText.toStdString()));

    // A left-aligned label widens to at least its size hint and keeps its left edge at x=8.
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_EQ(label->x(), 8);
    EXPECT_GE(right->width(), right->sizeHint().width());
    // The right edge at design is 400+60-1 = 459. It is kept, and x moves left as the label
    // widens.
    EXPECT_EQ(right->geometry().right(), 459);  // grows to the left
    // For check and radio boxes, only the width of the text alone is asserted as a lower bound;
    // the room taken by the indicator is not checked.
    EXPECT_GE(tick->width(), tick->fontMetrics().horizontalAdvance(longText));
    EXPECT_GE(radio->width(), radio->fontMetrics().horizontalAdvance(longText));
    EXPECT_EQ(wrapped->width(), 60);  // wraps instead

    // A shorter caption never shrinks the design size.
    EXPECT_TRUE(CaptionApplier::applyToControl(label, "x", "A"));
    EXPECT_GE(label->width(), 60);
}

}  // namespace
