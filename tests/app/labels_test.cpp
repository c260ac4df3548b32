// Every caption of every window fits its label in the fonts this platform has: nothing is cut at
// the label's edge or at its window's. Screenshots of each window go to <build>/screenshots/.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>

#include <string>
#include <vector>

#include "app/QtUi.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/passwordform.h"
#include "tests/app/ui_test_support.h"

namespace {

// The one-line captions of `window` that are cut: too narrow for their text, or reaching past
// the window's edge.
std::vector<std::string> clippedLabels(QWidget* window) {
    std::vector<std::string> cut;
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(window) || l->wordWrap() || !l->pixmap().isNull() || l->text().isEmpty())
            continue;
        const QSize need = l->sizeHint();
        const QRect inWindow(l->mapTo(window, QPoint(0, 0)), l->size());
        if (l->width() < need.width() || l->height() < need.height() - 2 || inWindow.right() >= window->width())
            cut.push_back(l->objectName().toStdString() + " \"" + l->text().toStdString() + "\" " +
                          std::to_string(l->width()) + "x" + std::to_string(l->height()) + " needs " +
                          std::to_string(need.width()) + "x" + std::to_string(need.height()));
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
    }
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
