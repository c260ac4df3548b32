// The command line inside the test process: client lists, paths given as host paths, "/o", the
// message boxes of "Invalid command!" and "/uninstall", and the tray icon around a run.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTabWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/WebLinks.h"
#include "platform/strutil.h"
#include "tests/app/ui_test_support.h"
#include "tests/app/url_catcher.h"

using wtest::WindowsOnPrefix;

namespace {

namespace fs = std::filesystem;

using wtest::UrlCatcher;

TEST(CommandLineClients, KeywordsInTheirFixedOrderOnceEach) {
    using C = std::vector<int>;
    const std::pair<const char*, C> cases[] = {
        {"oexpress,eudora", C{1, 3}},
        {"eudora,oexpress", C{1, 3}},  // the keyword order, not the list's
        {"oexpressoexpress", C{1}},
        {"msoutlook incredimail;pegasus+thebat", C{2, 4, 5, 6}},
        {"favorites,netscape,opera,pocomail", C{7, 8, 9, 10}},
        {"outlook", C{}},  // only "msoutlook" names Outlook
        {"", C{}},
        {"xoexpressx", C{1}},  // anywhere in the list
    };
    for (const auto& [list, codes] : cases)
        EXPECT_EQ(cmdline::ClientCodesFromList(list), codes) << list;
}

TEST(CommandLineClients, WordsThatNameNoClient) {
    using W = std::vector<std::string>;
    const std::pair<const char*, W> cases[] = {
        {"oexpress,eudora", W{}},
        {"OExpress;MSOutlook", W{}},               // keywords in any case
        {"oexpresseudora", W{}},                   // keywords need no separator
        {"opera,pocomail,netscape", W{}},          // families are known words
        {"outlook", W{"outlook"}},                 // only "msoutlook" names Outlook
        {"Outlook,bogus", W{"Outlook", "bogus"}},  // as given
        {"oexpress,bogus", W{"bogus"}},
        {"bogus oexpress bogus", W{"bogus"}},  // each word once
        {"oexpressx", W{"x"}},
        {"", W{}},
        {", ;+", W{}},
        {"outlook\x1b[2J", W{"outlook", "2J"}},  // control characters separate
        {"caf\xc3\xa9", W{"caf\xc3\xa9"}},       // letters beyond ASCII belong to the word
    };
    for (const auto& [list, words] : cases)
        EXPECT_EQ(cmdline::UnknownClientWords(list), words) << list;
}

TEST(CommandLinePaths, WindowsPathsStayHostPathsAreMapped) {
    ktest::FixturePrefix prefix;
    prefix.makeDir("C:\\Bak");
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Bak", "C:\\Bak"},
        {"d:\\x\\y.qvx", "d:\\x\\y.qvx"},  // a Windows path is never looked at here
        {"\\\\server\\share", "\\\\server\\share"},
        {"", ""},
        {prefix.host("C:\\Bak").string(), "C:\\Bak"},
        {prefix.host("C:\\Bak").string() + "/", "C:\\Bak\\"},
        {prefix.host("C:\\Bak").string() + "/../New/./b.qvx", "C:\\New\\b.qvx"},
        {"/", "Z:\\"},
    };
    for (const auto& [given, expected] : cases) {
        std::string got;
        EXPECT_TRUE(cmdline::ArgumentPath(given, got)) << given;
        EXPECT_TRUE(plat::equalsNoCase(got, expected)) << given << " -> " << got;
    }

    // Relative host paths start at the current folder.
    const fs::path saved = fs::current_path();
    fs::current_path(prefix.host("C:\\Bak"));
    std::string got;
    EXPECT_TRUE(cmdline::ArgumentPath("sub/x.qvx", got));
    EXPECT_TRUE(plat::equalsNoCase(got, "C:\\Bak\\sub\\x.qvx")) << got;
    fs::current_path(saved);
}

TEST(CommandLineInProcess, OpenShowsTheWindowOnTheGivenFile) {
    WindowsOnPrefix w;
    int trayShown = 0, trayClosed = 0;
    Form1->Tray1->OnShow = [&](QObject*) { ++trayShown; };
    Form1->Tray1->OnClose = [&](QObject*) { ++trayClosed; };
    App().ShowMainForm = false;  // as the program start leaves it before the command line

    ProcessCommandLine(*Form1, {"/O", w.prefix.host("C:\\In\\mail.qvx").string()});
    EXPECT_EQ(Form1->BackupFileName, "C:\\In\\mail.qvx");
    EXPECT_TRUE(Form1->OpenFileMode);
    EXPECT_TRUE(App().ShowMainForm);
    EXPECT_FALSE(App().Terminated);
    EXPECT_EQ(App().ExitCode, 0);
    EXPECT_EQ(trayShown, 1);
    EXPECT_EQ(trayClosed, 1);
    EXPECT_FALSE(Form1->Tray1->Visible);  // gone before the window shows
    EXPECT_TRUE(w.ui->boxes.empty());

    w.Show();
    EXPECT_EQ(Form1->PageControl2->currentWidget(), Form1->TabSheet13);
    EXPECT_EQ(Form1->PageControl1->currentWidget(), Form1->TabSheet2);  // where the user sees the file
}

TEST(CommandLineInProcess, OpenWithoutAFileAndWindowsPathsUnchanged) {
    WindowsOnPrefix w;
    ProcessCommandLine(*Form1, {"/o"});
    EXPECT_EQ(Form1->BackupFileName, "");
    EXPECT_TRUE(Form1->OpenFileMode);
    EXPECT_FALSE(App().Terminated);

    ProcessCommandLine(*Form1, {"/o", "c:\\some where\\B.QVX"});
    EXPECT_EQ(Form1->BackupFileName, "c:\\some where\\B.QVX");
}

TEST(CommandLineInProcess, InvalidCommandIsAnErrorBoxAndEndsTheProgram) {
    WindowsOnPrefix w;
    int trayClosed = 0;
    Form1->Tray1->OnClose = [&](QObject*) { ++trayClosed; };
    ProcessCommandLine(*Form1, {"/b", "/c:oexpress", "/p:"});
    ASSERT_EQ(w.ui->boxes.size(), 1u);
    EXPECT_EQ(w.ui->boxes[0].text, "Invalid command!");
    EXPECT_EQ(w.ui->boxes[0].buttons, plat::MsgButtons::Ok);
    EXPECT_EQ(w.ui->boxes[0].icon, plat::MsgIcon::Error);
    EXPECT_TRUE(App().Terminated);
    EXPECT_EQ(App().ExitCode, cmdline::ExitInvalidCommand);
    EXPECT_EQ(trayClosed, 1);
}

TEST(CommandLineInProcess, UninstallAsksAboutTheWebPage) {
    WindowsOnPrefix w;
    UrlCatcher urls;
    // A program folder of the test's own: the uninstall deletes the agent's file there.
    const fs::path folder = ktest::makeTempDir("appfolder");
    Form1->S.AppFolder = folder.string() + "/";
    fs::path lng = fs::path(Form1->S.AppFolder) / "English.lng";
    {
        std::ofstream out(lng, std::ios::binary);
        out << "[Messages]\r\nMessage50=Kestrune's agent is removed.\r\nMessage51=Tell us why?\r\n";
    }
    Form1->LngM->obj.FileName = lng.string();
    Form1->LngM->obj.Open();

    for (const plat::MsgResult answer : {plat::MsgResult::No, plat::MsgResult::Yes}) {
        { std::ofstream(folder / "wardmere") << "agent"; }
        w.ui->boxes.clear();
        w.ui->answers = {answer};
        App().Terminated = false;
        ProcessCommandLine(*Form1, {"/UNINSTALL"});
        ASSERT_EQ(w.ui->boxes.size(), 1u);
        EXPECT_EQ(w.ui->boxes[0].text, "Kestrune's agent is removed.\n\rTell us why?");
        EXPECT_EQ(w.ui->boxes[0].buttons, plat::MsgButtons::YesNo);
        EXPECT_TRUE(App().Terminated);
        EXPECT_EQ(App().ExitCode, 0);
        EXPECT_FALSE(fs::exists(folder / "wardmere"));
    }
    ASSERT_EQ(urls.urls.size(), 1u);  // only after Yes
    EXPECT_EQ(urls.urls[0].toString().toStdString(), ProductWebAddress() + "?v=feedback");
    fs::remove_all(folder);
}

}  // namespace
