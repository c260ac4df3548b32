// The About and password windows, the web links and the Help button.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "app/Unit4.h"
#include "app/WebLinks.h"
#include "app/passwordform.h"
#include "tests/app/ui_test_support.h"
#include "tests/app/url_catcher.h"
#include "tests/support/host_state.h"

using wtest::WindowsOnPrefix;

namespace {

// The web links and the Help file both go to the desktop.
const std::vector<const char*> kLinkSchemes = {"http", "https", "file"};

// Sends a left press and release at (2, 2) inside the label straight to it with sendEvent, which
// returns once the label has handled each event. The release reports no buttons still held.
void clickLabel(QLabel* l) {
    const QPointF p(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, p, l->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(l, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, l->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(l, &release);
}

// Sends a press and then a release of Escape straight to the widget. The test below checks that
// the box is closed right after both.
void releaseEscape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

}  // namespace

// Form1 is moved to (100, 80), and the About box must centre on it. With integer halves, x = 100 +
// 558/2 - 381/2 = 100 + 279 - 190 = 189; y is worked out the same way from Form1's height and 220.
TEST(AboutWindow, CaptionFollowsTheAboutButtonAndItCentresOnTheMainWindow) {
    WindowsOnPrefix w;
    w.Show();
    Form1->move(100, 80);
    bool checked = false;
    // The lambda runs while Button11's click is still inside the About box's modal loop, so
    // checked is true afterwards only if it ran. It ends the loop through Button1.
    wtest::later([&] {
        EXPECT_EQ(Form4->windowTitle(), QStringLiteral("About..."));
        EXPECT_EQ(Form4->Label1->text(), QStringLiteral("Version 2.8"));
        EXPECT_EQ(Form4->Label2->text(), QStringLiteral("Kestrune"));
        EXPECT_EQ(Form4->Label5->text().toStdString(), ProductWebAddress());
        EXPECT_EQ(Form4->pos(), QPoint(100 + 558 / 2 - 381 / 2, 80 + Form1->height() / 2 - 220 / 2));
        EXPECT_EQ(Form4->focusWidget(), Form4->Button1);
        checked = true;
        Form4->grab().save(QString::fromStdString((wtest::screenshotDir() / "about.png").string()));
        Form4->Button1->click();
    });
    Form1->Button11->click();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(Form4->isVisible());

    // The caption is the About button's text followed by three dots, so renaming the button to
    // Info gives "Info...".
    Form1->Button11->setText(QStringLiteral("Info"));
    wtest::later([&] {
        EXPECT_EQ(Form4->windowTitle(), QStringLiteral("Info..."));
        Form4->reject();
    });
    Form1->Button11->click();
}

TEST(AboutWindow, EscapeClosesItOnRelease) {
    WindowsOnPrefix w;
    w.Show();
    // Escape is sent once to the box itself and once to its button, since either may hold the
    // focus.
    for (QWidget* target : std::initializer_list<QWidget*>{Form4, Form4->Button1}) {
        bool closed = false;
        wtest::later([&] {
            releaseEscape(target);
            closed = !Form4->isVisible();
            // If Escape did not close the box, reject ends exec so the loop reports the failure
            // instead of blocking.
            if (!closed)
                Form4->reject();
        });
        Form4->exec();
        EXPECT_TRUE(closed) << target->objectName().toStdString();
    }
}

TEST(WebLinks, EveryLinkOpensTheProductAddress) {
    WindowsOnPrefix w;
    w.Show();
    // The catcher records, in order, every URL of these schemes handed to the desktop, instead of
    // opening it.
    wtest::UrlCatcher catcher(kLinkSchemes);
    const std::string address = ProductWebAddress();
    ASSERT_FALSE(address.empty());
    // Because the address has no trailing slash, the About box's second link, which adds one, and
    // the query link, which appends directly, each differ from the plain address.
    EXPECT_NE(address.back(), '/');

    // The Web button, the banner and Label5 open the plain address, Label4 opens the address with
    // "/", and OpenProductWebPage appends its argument unchanged.
    Form1->Button15->click();   // Web
    clickLabel(Form1->Image1);  // banner
    clickLabel(Form4->Label5);
    clickLabel(Form4->Label4);
    OpenProductWebPage("?v=feedback");
    ASSERT_EQ(catcher.urls.size(), 5u);
    EXPECT_EQ(catcher.urls[0].toString().toStdString(), address);
    EXPECT_EQ(catcher.urls[1].toString().toStdString(), address);
    EXPECT_EQ(catcher.urls[2].toString().toStdString(), address);
    EXPECT_EQ(catcher.urls[3].toString().toStdString(), address + "/");
    EXPECT_EQ(catcher.urls[4].toString().toStdString(), address + "?v=feedback");

    // An address that does not fit the 499 characters is not opened at all.
    EXPECT_FALSE(OpenWebAddress(address + "?" + std::string(600, 'a')));
    EXPECT_EQ(catcher.urls.size(), 5u);
}

TEST(HelpButton, MissingHelpFileIsReportedOncePerClickAndAPresentOneIsOpened) {
    WindowsOnPrefix w;
    w.Show();
    wtest::UrlCatcher catcher(kLinkSchemes);
    // A program folder of this test's own: tests running at the same time put a help file in theirs.
    const std::filesystem::path folder = ktest::makeTempDir("helpfolder");
    // AppFolder ends in a slash because the help file name is appended to it directly.
    Form1->S.AppFolder = folder.string() + "/";
    const std::string help = Form1->S.AppFolder + "Kestrune Help.chm";
    Form1->Button9->click();
    Form1->Button9->click();
    // Two clicks on a missing file give two boxes and open nothing.
    ASSERT_EQ(w.ui->boxes.size(), 2u);
    EXPECT_EQ(w.ui->boxes[0].text, " Help can't find!");
    EXPECT_EQ(w.ui->boxes[0].buttons, plat::MsgButtons::Ok);
    EXPECT_TRUE(catcher.urls.empty());

    { std::ofstream(help) << "help"; }
    // Once the file exists, the click opens it as a file URL and shows no new box.
    Form1->Button9->click();
    EXPECT_EQ(w.ui->boxes.size(), 2u);
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0].toLocalFile().toStdString(), help);
    std::filesystem::remove_all(folder);
}

TEST(PasswordWindow, ShowsEmptyAndOnlyCloses) {
    WindowsOnPrefix w;
    w.Show();
    // Text put in the field beforehand must be gone when the window shows, whichever button closes
    // it.
    passwordform1->Edit1->setText(QStringLiteral("secret"));
    for (QPushButton* button : {passwordform1->Button1, passwordform1->Button2}) {
        bool checked = false;
        wtest::later([&] {
            EXPECT_EQ(passwordform1->windowTitle(), QStringLiteral("Password"));
            EXPECT_TRUE(passwordform1->Edit1->text().isEmpty());
            EXPECT_EQ(passwordform1->Label1->text(), QStringLiteral("Password:"));
            EXPECT_EQ(passwordform1->Edit1->echoMode(), QLineEdit::Password);
            checked = true;
            button->click();
        });
        // exec blocks until the button clicked in the lambda closes the window.
        passwordform1->exec();
        EXPECT_TRUE(checked);
        EXPECT_FALSE(passwordform1->isVisible());
    }
}

TEST(WebLinks, TheDesktopOpenerStartsDetachedAndHoldsNoneOfOurDescriptors) {
    // A stand-in for xdg-open that records its argument and what its descriptors are.
    const std::filesystem::path dir = ktest::makeTempDir("opener");
    // The script is given the write end's descriptor number and looks for it under /proc/$$/fd. It
    // writes "held" if the opener still has that descriptor and "free" if it does not.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);  // inherited by every child unless the start closes it
    {
        std::ofstream script(dir / "xdg-open");
        // The script records its first argument, the targets of descriptors 0, 1 and 2, and held
        // or free. It writes them to out.tmp and then renames that to out, so the poll below never
        // reads a half-written line.
        script << "#!/bin/sh\n"
                  "p=/proc/$$/fd\n"
                  "r=\"$1|$(readlink $p/0)|$(readlink $p/1)|$(readlink $p/2)|\"\n"
                  "if [ -e $p/"
               << held[1]
               << " ]; then r=\"${r}held\"; else r=\"${r}free\"; fi\n"
                  "echo \"$r\" > \"$(dirname \"$0\")/out.tmp\" && mv \"$(dirname \"$0\")/out.tmp\" \"$(dirname "
                  "\"$0\")/out\"\n";
    }
    // owner_all gives the owner read, write and execute permission, so the shell can run the
    // script as xdg-open.
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // The script's folder is put first on PATH so it is the xdg-open that gets found; the old
    // value is restored after the block.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    {
        WindowsOnPrefix w;
        DetachedDesktopLinks links;
        OpenProductWebPage("?v=feedback");
        std::string out;
        // Polls up to 500 times at 10 ms intervals, five seconds in all, because the opener runs
        // detached and may write after the call has returned.
        for (int i = 0; i < 500 && out.empty(); ++i) {
            out = ktest::readHostFile(dir / "out");
            if (out.empty())
                ::usleep(10000);
        }
        // All three standard descriptors of the opener must point at /dev/null, and the pipe must
        // not have been inherited.
        EXPECT_EQ(out, ProductWebAddress() + "?v=feedback|/dev/null|/dev/null|/dev/null|free\n");
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    ::close(held[0]);
    ::close(held[1]);
    std::filesystem::remove_all(dir);
}

// Without a desktop opener (no xdg-open on the PATH) the links, Help and "Go to Folder" say that
// nothing could be opened, instead of doing nothing.
TEST(WebLinks, WithoutAnOpenerEveryLinkSaysItCannotOpen) {
    // An empty directory as the whole PATH leaves no xdg-open to find. The same directory also
    // serves as the program folder.
    const std::filesystem::path empty = ktest::makeTempDir("no-opener");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.string().c_str(), 1);
    {
        WindowsOnPrefix w;
        w.Show();
        DetachedDesktopLinks links;
        Form1->S.AppFolder = empty.string() + "/";  // its own: other tests change the shared one's help file
        // A help file is created so that Help reaches the opener instead of the missing-file box.
        const std::string help = Form1->S.AppFolder + "Kestrune Help.chm";
        { std::ofstream(help) << "help"; }
        const struct {
            const char* what;
            std::function<void()> act;
            std::string named;
        } cases[] = {
            {"Web", [] { Form1->Button15->click(); }, ProductWebAddress()},
            {"banner", [] { clickLabel(Form1->Image1); }, ProductWebAddress()},
            {"About link", [] { clickLabel(Form4->Label4); }, ProductWebAddress() + "/"},
            {"Help", [] { Form1->Button9->click(); }, help},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            w.ui->boxes.clear();
            c.act();
            ASSERT_EQ(w.ui->boxes.size(), 1u);
            EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Error);
            // rfind from position 0 can only match at the start, so this checks that the message
            // begins with "Cannot open ", the target, and ": ".
            EXPECT_EQ(w.ui->boxes[0].text.rfind("Cannot open " + c.named + ": ", 0), 0u) << w.ui->boxes[0].text;
            EXPECT_NE(w.ui->boxes[0].text.find("xdg-utils"), std::string::npos) << w.ui->boxes[0].text;
        }
        std::filesystem::remove(help);
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(empty);
}
