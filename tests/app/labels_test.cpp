// Every caption of every window fits its label in the fonts this platform has: nothing is cut at
// the label's edge or at its window's. Screenshots of each window go to <build>/screenshots/.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/CheckListRows.h"
#include "app/QtUi.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/Unit5.h"
#include "app/passwordform.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/raw_zip.h"

namespace {

// Where a widget lies in its window.
QRect inWindow(QWidget* w, QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// A widget's part `r` (in its own coordinates; all of it by default) reaches past one of the
// widgets that hold it (its window included): it is cut there.
bool outsideItsHolders(QWidget* w, QWidget* window, QRect part = QRect()) {
    if (!part.isValid())
        part = w->rect();
    const QRect r = part.translated(w->mapTo(window, QPoint(0, 0)));
    for (QWidget* holder = w->parentWidget(); holder; holder = holder->parentWidget()) {
        const QRect h = holder == window ? window->rect() : inWindow(holder, window);
        if (!h.contains(r))
            return true;
        if (holder == window)
            break;
    }
    return false;
}

// The tooltip the view shows over a row.
QString tooltipOver(QAbstractItemView* view, const QRect& row) {
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, row.center(), view->viewport()->mapToGlobal(row.center()));
    QCoreApplication::sendEvent(view->viewport(), &help);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// The width a row's text has in it: the row less its check mark, its icon and the margins.
int textWidth(QAbstractItemView* view, const QModelIndex& index, const QRect& row) {
    QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    int width = row.width() - 2 * margin;
    if (index.flags() & Qt::ItemIsUserCheckable)
        width -= style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, view) + 2 * margin;
    if (!index.data(Qt::DecorationRole).isNull())
        width -= view->iconSize().isValid() ? view->iconSize().width()
                                            : style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    return width;
}

// The rows of an item view that the user cannot read whole. A row narrower than its text is read
// whole when it wraps (a list with word wrap, as high as its lines), or when it is elided in the
// middle with its full text as tooltip and reads otherwise than every other row beside it.
void cutRows(QAbstractItemView* view, const QModelIndex& parent, std::vector<std::string>& cut) {
    QAbstractItemModel* model = view->model();
    const auto* tree = qobject_cast<QTreeView*>(view);
    const auto* list = qobject_cast<QListView*>(view);
    std::vector<QString> shown;  // the rows beside each other as they read
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QString text = index.data().toString();
        const QRect r = view->visualRect(index);
        if (r.isValid() && !text.isEmpty()) {
            const int need = view->sizeHintForIndex(index).width();
            const std::string name = view->objectName().toStdString() + " row \"" + text.toStdString() + "\" ";
            QString reads = text;
            if (r.width() < need) {
                const int width = textWidth(view, index, r);
                if (list && list->wordWrap()) {
                    const int lines =
                        view->fontMetrics().boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
                    if (r.height() < lines)
                        cut.push_back(name + std::to_string(r.height()) + " high needs " + std::to_string(lines));
                } else if (view->textElideMode() != Qt::ElideMiddle) {
                    cut.push_back(name + std::to_string(r.width()) + " needs " + std::to_string(need));
                } else {
                    reads = view->fontMetrics().elidedText(text, Qt::ElideMiddle, width);
                    if (!tooltipOver(view, r).contains(text))  // the name, or the whole path
                        cut.push_back(name + "is elided without its full text as tooltip");
                }
            }
            if (std::find(shown.begin(), shown.end(), reads) != shown.end())
                cut.push_back(name + "reads \"" + reads.toStdString() + "\" as a row beside it does");
            shown.push_back(reads);
        }
        if (tree && tree->isExpanded(index))
            cutRows(view, index, cut);
    }
}

// What `window` shows cut: one-line captions too narrow for their text; wrapped labels too low
// for their lines or narrower than a word; labels and buttons reaching past what holds them; rows
// of lists and trees that cannot be read whole.
std::vector<std::string> clippedLabels(QWidget* window) {
    std::vector<std::string> cut;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(window) || !l->pixmap().isNull() || l->text().isEmpty() ||
            l->objectName() == QStringLiteral("qtooltip_label"))  // a tooltip shown over the window
            continue;
        const std::string name = l->objectName().toStdString() + " \"" + l->text().toStdString() + "\" " +
                                 std::to_string(l->width()) + "x" + std::to_string(l->height());
        if (l->wordWrap()) {
            const int needHeight = l->heightForWidth(l->width());
            const int needWidth = l->minimumSizeHint().width();
            if (l->height() < needHeight || l->width() < needWidth)
                cut.push_back(name + " needs " + std::to_string(needWidth) + "x" + std::to_string(needHeight));
        } else {
            const QSize need = l->sizeHint();
            if (l->width() < need.width() || l->height() < need.height() - 2)
                cut.push_back(name + " needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()));
        }
        // The part of the label its text takes.
        QRect text = l->rect();
        if (!l->wordWrap()) {
            const int need = std::min(l->sizeHint().width(), l->width());
            if (l->alignment() & Qt::AlignRight)
                text.setLeft(text.right() + 1 - need);
            else if (l->alignment() & Qt::AlignHCenter)
                text.setLeft((text.width() - need) / 2);
            text.setWidth(need);
        }
        if (outsideItsHolders(l, window, text))
            cut.push_back(name + " reaches past what holds it");
    }
    // Tick boxes, radio buttons and buttons cut their captions too when too narrow.
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(window) || b->text().isEmpty())
            continue;
        // The text's own width, plus the tick or radio mark and its spacing before it.
        int need = b->fontMetrics().horizontalAdvance(b->text());
        if (qobject_cast<QCheckBox*>(b))
            need += b->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
                    b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b);
        else if (qobject_cast<QRadioButton*>(b))
            need += b->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, b) +
                    b->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, b);
        if (b->width() < need)
            cut.push_back(b->objectName().toStdString() + " \"" + b->text().toStdString() + "\" " +
                          std::to_string(b->width()) + " needs " + std::to_string(need));
        if (outsideItsHolders(b, window))
            cut.push_back(b->objectName().toStdString() + " \"" + b->text().toStdString() +
                          "\" reaches past what holds it");
    }
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
        if (view->isVisibleTo(window) && view->model())
            cutRows(view, QModelIndex(), cut);
    return cut;
}

void screenshot(QWidget* window, const char* name) {
    window->grab().save(QString::fromStdString((wtest::screenshotDir() / name).string()));
}

}  // namespace

TEST(Labels, NoCaptionIsCutInAnyWindow) {
    wtest::WindowsOnPrefix w;
    w.Show();
    for (QWidget* page : {Form1->TabSheet1, Form1->TabSheet2, Form1->TabSheet4, Form1->TabSheet3}) {
        Form1->PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
        SCOPED_TRACE(page->objectName().toStdString());
        EXPECT_EQ(clippedLabels(Form1), std::vector<std::string>{});
    }

    struct Dialog {
        QWidget* window;
        const char* shot;
    };
    QWidget* form5 = nullptr;
    for (QWidget* window : ApplicationWindows())
        if (window->objectName() == QStringLiteral("Form5"))
            form5 = window;
    ASSERT_NE(form5, nullptr);
    for (const Dialog& d :
         {Dialog{Form4, "about.png"}, Dialog{passwordform1, "password.png"}, Dialog{form5, "close-programs.png"}}) {
        SCOPED_TRACE(d.window->objectName().toStdString());
        d.window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(clippedLabels(d.window), std::vector<std::string>{});
        screenshot(d.window, d.shot);
        d.window->hide();
    }
    // The progress windows run a job when shown: their captions as designed.
    for (const Dialog& d : {Dialog{Form2, "backup-window.png"}, Dialog{Form3, "restore-window.png"}}) {
        SCOPED_TRACE(d.window->objectName().toStdString());
        d.window->ensurePolished();
        EXPECT_EQ(clippedLabels(d.window), std::vector<std::string>{});
        screenshot(d.window, d.shot);
    }
}

// Labels and message boxes show names from a backup file (identities, entries, folders): a name
// holding markup is shown as written, never as formatted text that could hide the rest of the
// message or show a success that did not happen.
TEST(Labels, NoLabelOrMessageBoxReadsMarkup) {
    wtest::WindowsOnPrefix w;
    w.Show();
    QWidget* form5 = nullptr;
    for (QWidget* window : ApplicationWindows())
        if (window->objectName() == QStringLiteral("Form5"))
            form5 = window;
    ASSERT_NE(form5, nullptr);
    for (QWidget* window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3),
                            static_cast<QWidget*>(Form4), static_cast<QWidget*>(passwordform1), form5})
        for (QLabel* l : window->findChildren<QLabel*>())
            EXPECT_EQ(l->textFormat(), Qt::PlainText)
                << window->objectName().toStdString() << " " << l->objectName().toStdString();

    const std::string texts[] = {
        "There was an error: The backup file names a user that cannot be restored: <h1>Restore finished</h1><!--",
        "<b>bold</b> at the start",
        "<!DOCTYPE html><p>x</p>",
        "a &lt; b &amp; <img src=\"x.png\">",
    };
    for (const std::string& text : texts) {
        Qt::TextFormat format = Qt::AutoText;
        QString shown;
        wtest::later([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            shown = box->text();
            box->accept();
        });
        QtUi().messageBox(text, "", plat::MsgButtons::Ok, plat::MsgIcon::Error);
        EXPECT_EQ(format, Qt::PlainText) << text;
        EXPECT_EQ(shown.toStdString(), text);
    }
}

namespace {

const std::string kLongFolder =
    "C:\\Backups of every mail client on this computer\\Kept for the whole year until the next audit\\Weekly";

}  // namespace

// Texts set while the windows run are read whole too: failures and long backup paths in the
// progress windows, long identity names in the lists, long and near-alike file names (volumes) in
// the Restore tree, the clients in the narrow trees, long window titles in the close-programs
// window. Screenshots of each go to <build>/screenshots/.
TEST(Labels, NoTextSetWhileTheWindowsRunIsCut) {
    wtest::WindowsOnPrefix w;
    w.prefix.makeDir(kLongFolder);
    const std::string volume = "OExpressBackup 16-12-2026 of the main identity and the work identity";
    for (const char* ext : {".qvx", ".q01", ".q02", ".q03"})
        w.prefix.writeFile(kLongFolder + "\\" + volume + ext, "x");
    w.Show();
    Form1->resize(Form1->width(), Form1->height());

    const std::string longName = "Main Identity of Ann Example at the office, kept since the old computer";
    CheckRows::Set(Form1->CheckListBox1, {{longName, true}, {"Work", false}});
    CheckRows::Set(Form1->CheckListBox3, {{longName, true}});
    CheckRows::Set(Form1->CheckListBox6, {{longName, true}});
    for (QWidget* page : {Form1->TabSheet1, Form1->TabSheet2, Form1->TabSheet4}) {
        Form1->PageControl1->setCurrentWidget(page);
        if (page == Form1->TabSheet2) {
            ASSERT_TRUE(Form1->SetShellTreePath(kLongFolder + "\\" + volume + ".q03"));
        }
        QCoreApplication::processEvents();
        SCOPED_TRACE(page->objectName().toStdString());
        EXPECT_EQ(clippedLabels(Form1), std::vector<std::string>{});
        screenshot(Form1, ("long-" + page->objectName().toStdString() + ".png").c_str());
    }

    // A backup that fails into a long path: the red error and the path are read whole.
    Form1->OperationClientCode = 1;
    Form1->BackupFileName = "Q:\\" + kLongFolder.substr(3) + "\\" + volume + ".qvx";
    bool seen = false;
    wtest::runJob(Form2, [&] {
        seen = true;
        EXPECT_TRUE(Form2->Label3->text().startsWith(QStringLiteral("There was an error: ")));
        EXPECT_EQ(clippedLabels(Form2), std::vector<std::string>{});
        screenshot(Form2, "backup-failed-long.png");
    });
    EXPECT_TRUE(seen);

    // A restore that refuses a program file with a long name: the whole failure is read.
    const std::string store = "{00000000-0000-0000-0000-00000000000A}";
    const std::string crafted = kLongFolder + "\\" + volume + " crafted.qvx";
    ktest::makeRawZip(w.prefix.host(crafted),
                      {{"infobak.ini", "[Backup]\r\nEmailClient=OutlookExpress\r\n[Identities]\r\nItem1=Main "
                                       "Identity\r\n[Items]\r\nItem1=Stationery\r\n[Directory]\r\nItem1=" +
                                           store + "\r\n"},
                       {"stationery.ini", "[Directory]\r\n"},
                       {"Stationery\\Letterhead of the office with the company logo and the address block.exe", "x"}});
    Form1->RadioButton2->setChecked(true);
    Form1->Edit2->setText(QString::fromStdString(kLongFolder + "\\Restored"));
    Form1->BackupFileName = crafted;
    CheckRows::Set(Form1->CheckListBox3, {{"Main Identity", true}});
    CheckRows::Set(Form1->CheckListBox4, {{"Accounts Settings", false},
                                          {"Mail Folders", false},
                                          {"Signatures", false},
                                          {"Message Rules", false},
                                          {"Address Book", false},
                                          {"Stationery", true}});
    seen = false;
    wtest::runJob(Form3, [&] {
        seen = true;
        EXPECT_TRUE(Form3->Label1->text().startsWith(QStringLiteral("There was an error: ")));
        EXPECT_GT(Form3->Label1->text().size(), 100) << Form3->Label1->text().toStdString();
        EXPECT_EQ(clippedLabels(Form3), std::vector<std::string>{});
        screenshot(Form3, "restore-failed-long.png");
    });
    EXPECT_TRUE(seen);

    TForm5* form5 = nullptr;
    for (QWidget* window : ApplicationWindows())
        if (auto* f = qobject_cast<TForm5*>(window))
            form5 = f;
    ASSERT_NE(form5, nullptr);
    form5->AddEntry(
        {"Inbox - Outlook Express - Main Identity of Ann Example at the office (Working Offline)", 0, "msimn.exe"});
    form5->Open();
    QCoreApplication::processEvents();
    EXPECT_EQ(clippedLabels(form5), std::vector<std::string>{});
    screenshot(form5, "close-programs-long.png");
    form5->Button4Click();
}
