// The program start: the windows in their order, the failure path without the archive library,
// the hand-over to the command line and the event loop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/CommandLine.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/Unit4.h"
#include "app/passwordform.h"
#include "tests/app/ui_test_support.h"

using wtest::WindowsOnPrefix;

namespace {

// Notes whether the event loop ever ran; the probe dies with the test when the loop never ran.
struct LoopProbe {
    LoopProbe() {
        QTimer::singleShot(0, &scope, [this] { ran = true; });
    }
    bool ran = false;
    QObject scope;
};

// Ends the event loop after `ms` should the program under test never end it.
struct LoopGuard {
    explicit LoopGuard(int ms) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, qApp, [] { QCoreApplication::quit(); });
        timer.start(ms);
    }
    QTimer timer;
};

}  // namespace

TEST(ProgramStart, CreatesTheWindowsInTheirOrder) {
    WindowsOnPrefix w;
    std::vector<QString> names;
    for (QWidget* window : ApplicationWindows())
        names.push_back(window->objectName());
    EXPECT_EQ(names, (std::vector<QString>{"Form1", "Form2", "Form3", "Form4", "passwordform1", "Form5", "Form11"}));
    EXPECT_TRUE(Form1->StartupSucceeded);
    for (QWidget* window : ApplicationWindows())
        EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

TEST(ProgramStart, ShowingTheMainWindowCaptionsEveryWindowFromTheLanguageFile) {
    WindowsOnPrefix w;
    // At creation only the main window was reached.
    EXPECT_EQ(Form2->Button2->text(), QStringLiteral("Go to Folder"));
    const auto lng = std::filesystem::path(Form1->S.AppFolder) / "Deutsch.lng";
    {
        std::ofstream out(lng, std::ios::binary);
        out << "[Language]\r\nLanguage=Deutsch\r\n[Form1]\r\nButton11=Info\r\nButton1=Sichern\r\nLabel2="
               "Identitaeten\r\n[Form2]\r\nButton2=Zum Ordner\r\n"
               "[Form4]\r\nButton1=Gut\r\n";
    }
    Form1->S.LanguageName = "Deutsch";
    w.Show();
    EXPECT_EQ(Form1->Button11->text(), QStringLiteral("Info"));
    EXPECT_EQ(Form2->Button2->text(), QStringLiteral("Zum Ordner"));
    EXPECT_EQ(Form4->Button1->text(), QStringLiteral("Gut"));
    // A control name of one window never takes another window's caption.
    EXPECT_EQ(Form4->Label2->text(), QStringLiteral("Kestrune"));
    EXPECT_EQ(Form2->Button1->text(), QStringLiteral("Abort"));
    std::filesystem::remove(lng);
}

TEST(ProgramStart, MissingArchiveLibraryEndsWithoutWindowOrJob) {
    WindowsOnPrefix w(false);
    TForm1::LibraryPath = "/nonexistent/libsqx.so";
    EXPECT_FALSE(w.Create());
    ASSERT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_EQ(w.ui->boxes[0].text, "SQX.DLL not found! Reinstall Kestrune!");
    EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Error);
    EXPECT_FALSE(App().ShowMainForm);
    EXPECT_TRUE(App().Terminated);
    EXPECT_FALSE(Form1->isVisible());
}

TEST(ProgramStart, MissingArchiveLibraryWithArgumentsRunsNoModeAndNoLoop) {
    WindowsOnPrefix w(false);
    TForm1::LibraryPath = "/nonexistent/libsqx.so";
    LoopProbe loop;
    LoopGuard guard(5000);
    EXPECT_EQ(RunApplication({QStringLiteral("/b"), QStringLiteral("/c1"), QStringLiteral("/p:C:\\x")}),
              cmdline::ExitStartupFailed);
    EXPECT_FALSE(loop.ran);
    EXPECT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_EQ(Form1, nullptr);  // the windows are gone again
}

TEST(ProgramStart, WithoutArgumentsTheMainWindowRunsUntilClosed) {
    WindowsOnPrefix w(false);
    bool wasVisible = false;
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        wasVisible = Form1 && Form1->isVisible();
        if (Form1)
            Form1->Button8->click();  // Exit
    });
    LoopGuard guard(20000);
    EXPECT_EQ(RunApplication({}), 0);
    EXPECT_TRUE(guard.timer.isActive()) << "the loop ended by the guard, not by closing the window";
    EXPECT_TRUE(wasVisible);
}

TEST(ProgramStart, AnArgumentThatShowsNoWindowEndsWithoutTheLoop) {
    WindowsOnPrefix w(false);
    LoopProbe loop;
    LoopGuard guard(5000);
    EXPECT_EQ(RunApplication({QStringLiteral("/unknown")}), 0);
    EXPECT_FALSE(loop.ran);
    EXPECT_TRUE(w.ui->boxes.empty());
}

TEST(ProgramStart, TheProgramEndsAsAProcessWhenStartedWithAnArgument) {
    // The real executable on the offscreen platform: an argument that shows no window ends the
    // program by itself, with the settings key written by the creation.
    const std::string exe = std::string(KESTRUNE_BIN_DIR) + "/kestrune";
    ASSERT_TRUE(std::filesystem::exists(exe));
    ktest::FixturePrefix prefix;
    const std::string cmd = "QT_QPA_PLATFORM=offscreen timeout 60 '" + exe + "' /none >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ProgramStart, WithoutADisplayCommandLineRunsWorkAndTheWindowIsRefused) {
    const std::string exe = std::string(KESTRUNE_BIN_DIR) + "/kestrune";
    ktest::FixturePrefix prefix;
    const std::string env = "env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY timeout 60 '" + exe + "'";
    EXPECT_EQ(std::system((env + " /none >/dev/null 2>&1").c_str()), 0);
    const int withoutArgs = std::system((env + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(withoutArgs));
    EXPECT_EQ(WEXITSTATUS(withoutArgs), 1);
}
