// The running-client check and the close-programs window, with real processes named like mail
// programs in a fixture prefix, the real window offscreen, and real X windows under Xvfb.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include "app/ClientCheck.h"
#include "app/Unit5.h"
#include "platform/process.h"
#include "platform/ui_seam.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/proc_fake_program.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/xvfb_window.h"

namespace {

// A window child started from this binary becomes the window's process before main runs.
const bool g_windowChild = ktest::runXWindowChildIfAsked();

using wtest::app;

std::vector<std::string> listed(const TForm5& form) {
    std::vector<std::string> out;
    for (int i = 0; i < form.ListBox1->count(); ++i)
        out.push_back(form.ListBox1->item(i)->text().toStdString());
    return out;
}

// Waits until the process is listed under its program name (it may not have exec'd yet).
bool waitListed(int pid, const std::string& name) {
    for (int i = 0; i < 200; ++i) {
        if (auto p = plat::findProcess(pid); p && p->name == name)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Answers the close-programs window: each showing records the listed captions and runs the next
// scripted action on the real window (its buttons or its close box).
class ScriptedAnswers {
public:
    using Action = std::function<void(TForm5&)>;
    explicit ScriptedAnswers(std::vector<Action> actions) : actions_(std::move(actions)) {
        TForm5::SetModalRunner([this](TForm5& f) {
            f.Open();
            shows.push_back(listed(f));
            if (shows.size() <= actions_.size()) {
                actions_[shows.size() - 1](f);
            } else {
                ADD_FAILURE() << "window shown more often than scripted";
                f.Button4->click();
            }
            EXPECT_FALSE(f.isVisible()) << "the window closes after an answer";
        });
    }
    ~ScriptedAnswers() { TForm5::SetModalRunner(nullptr); }
    std::vector<std::vector<std::string>> shows;

private:
    std::vector<Action> actions_;
};

const ScriptedAnswers::Action kOk = [](TForm5& f) { f.Button1->click(); };
const ScriptedAnswers::Action kCloseAll = [](TForm5& f) { f.Button3->click(); };
const ScriptedAnswers::Action kCancel = [](TForm5& f) { f.Button4->click(); };
const ScriptedAnswers::Action kCloseBox = [](TForm5& f) { f.close(); };

class ClientCheckTest : public ::testing::Test {
protected:
    void SetUp() override { SetCloseProgramsWindow(&form); }
    void TearDown() override { SetCloseProgramsWindow(nullptr); }

    // A harmless process running under a mail program's name in our prefix.
    std::unique_ptr<ktest::FakeProgram> start(const std::string& name, const std::string& argv0 = "") {
        auto p = std::make_unique<ktest::FakeProgram>(
            name, std::vector<std::string>{"WINEPREFIX=" + prefix.dir().string()}, argv0);
        EXPECT_TRUE(p->ok());
        EXPECT_TRUE(waitListed(p->pid(), name.substr(name.find_last_of("\\/") + 1)));
        return p;
    }

    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;  // the window below needs the application
    ktest::FixturePrefix prefix;
    TForm5 form;
};

// ---- executable names -------------------------------------------------------------------------

TEST(ClientExeNamesTable, BackupAndRestoreColumns) {
    using V = std::vector<std::string>;
    struct Case {
        int code;
        V backup;
        V restore;
    };
    const Case table[] = {
        {1, {}, {"msimn.exe"}},
        {2, {"outlook.exe"}, {"outlook.exe"}},
        {3, {}, {"eudora.exe"}},
        {4, {}, {"incredimail.exe", "incred~1.exe", "incmail.exe", "imapp.exe"}},
        {5, {}, {"winpm-32.exe"}},
        {6, {}, {"thebat.exe"}},
        {72, {}, {"poco.exe"}},
        {73, {}, {"poco.exe"}},
        {720, {}, {"poco.exe"}},
        {86, {}, {"opera.exe"}},
        {87, {}, {"opera.exe"}},
        {94, {"netscape.exe"}, {"netscp.exe"}},
        {967, {}, {"netscp.exe"}},
        {0, {}, {}},
        {7, {}, {}},
        {8, {}, {}},
        {9, {}, {}},
        {10, {}, {}},
        {11, {}, {}},
        {-1, {}, {}},
    };
    for (const auto& c : table) {
        EXPECT_EQ(ClientExeNames(c.code, true), c.backup) << c.code;
        EXPECT_EQ(ClientExeNames(c.code, false), c.restore) << c.code;
    }
}

// ---- the window and its Tag -------------------------------------------------------------------

TEST(CloseProgramsWindow, TagProtocol) {
    app();
    struct Case {
        const char* what;
        std::function<void(TForm5&)> answer;
        int tag;
    };
    const Case table[] = {
        {"OK looks again", [](TForm5& f) { f.Button1->click(); }, 3},
        {"Cancel", [](TForm5& f) { f.Button4->click(); }, 0},
        {"close box", [](TForm5& f) { f.close(); }, 0},
        {"Escape",
         [](TForm5& f) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&f, &esc);
         },
         0},
        {"Close all", [](TForm5& f) { f.Button3->click(); }, 1},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        TForm5 f;
        f.Tag = 7;  // showing resets it
        f.AddEntry({"Some window", 0, "x.exe"});
        std::vector<int> answered;
        QObject::connect(&f, &TForm5::answered, [&](int tag) { answered.push_back(tag); });
        f.Open();
        EXPECT_EQ(f.Tag, 0);
        EXPECT_TRUE(f.isVisible());
        c.answer(f);
        EXPECT_FALSE(f.isVisible());
        EXPECT_EQ(f.Tag, c.tag);
        EXPECT_EQ(answered, std::vector<int>{c.tag});
        EXPECT_EQ(f.ListBox1->count(), 0) << "closing empties the list";
        EXPECT_TRUE(f.Entries().empty());
    }
}

TEST(CloseProgramsWindow, ModalShowReturnsTag) {
    app();
    TForm5 f;
    f.AddEntry({"Inbox - Mail", 0, "x.exe"});
    QTimer::singleShot(0, &f, [&] { f.Button1->click(); });
    EXPECT_EQ(f.ShowModal(), 3);
}

TEST(CloseProgramsWindow, CentresOnMainWindow) {
    app();
    QWidget main;
    main.setGeometry(100, 50, 558, 434);
    TForm5 f(&main);
    f.Open();
    // 100 + 558/2 - 384/2 and 50 + 434/2 - 198/2, halves truncated.
    EXPECT_EQ(f.x(), 187);
    EXPECT_EQ(f.y(), 168);
    f.Button4->click();
}

TEST_F(ClientCheckTest, CloseAllEndsExactlyTheListedProcesses) {
    auto mail = start("msimn.exe");
    auto other = start("msimn.exe");
    // The second entry claims a name its pid does not have: that process is left alone.
    form.AddEntry({"msimn.exe", static_cast<uint32_t>(mail->pid()), "msimn.exe"});
    form.AddEntry({"msimn.exe", static_cast<uint32_t>(other->pid()), "outlook.exe"});
    // A process that vanished after it was listed is skipped.
    auto gone = start("eudora.exe");
    const int gonePid = gone->pid();
    gone.reset();
    form.AddEntry({"eudora.exe", static_cast<uint32_t>(gonePid), "eudora.exe"});

    form.Open();
    form.Button3->click();
    EXPECT_EQ(form.Tag, 1);
    EXPECT_TRUE(mail->waitEnded(5000));
    EXPECT_FALSE(other->reapIfEnded());
    EXPECT_TRUE(plat::processAlive(other->pid()));
}

// ---- the check with processes of the prefix (no display: one pseudo window per process) -------

TEST_F(ClientCheckTest, NothingRunningGoesOnWithoutAsking) {
    ScriptedAnswers answers({});
    EXPECT_FALSE(CheckClientRunning(1, false));
    EXPECT_FALSE(CheckClientRunning(94, true));
    EXPECT_TRUE(answers.shows.empty());
}

TEST_F(ClientCheckTest, BackupOfOutlookExpressDoesNotCheck) {
    auto mail = start("msimn.exe");
    ScriptedAnswers answers({});
    EXPECT_FALSE(CheckClientRunning(1, true));
    EXPECT_TRUE(answers.shows.empty());
    EXPECT_TRUE(plat::processAlive(mail->pid()));
}

TEST_F(ClientCheckTest, CloseAllEndsTheProgramAndGoesOn) {
    auto mail = start("msimn.exe");
    ScriptedAnswers answers({kCloseAll});
    EXPECT_FALSE(CheckClientRunning(1, false));
    ASSERT_EQ(answers.shows.size(), 1u);
    EXPECT_EQ(answers.shows[0], std::vector<std::string>{"msimn.exe"});
    EXPECT_TRUE(mail->waitEnded(5000));
}

TEST_F(ClientCheckTest, CloseAllLooksAgainBeforeGoingOn) {
    // The program starts again while the window is open: "Close all" ends the instance listed,
    // the check finds the new one and asks again.
    auto mail = start("msimn.exe");
    std::unique_ptr<ktest::FakeProgram> restarted;
    ScriptedAnswers answers({[&](TForm5& f) {
                                 restarted = start("msimn.exe");
                                 f.Button3->click();
                             },
                             kCancel});
    EXPECT_TRUE(CheckClientRunning(1, false));
    ASSERT_EQ(answers.shows.size(), 2u);
    EXPECT_EQ(answers.shows[1], std::vector<std::string>{"msimn.exe"});
    EXPECT_TRUE(mail->waitEnded(5000));
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(plat::processAlive(restarted->pid())) << "only the listed process was ended";
}

TEST_F(ClientCheckTest, CancelAndCloseBoxStopTheJob) {
    auto mail = start("outlook.exe");
    for (const auto& answer : {kCancel, kCloseBox}) {
        ScriptedAnswers answers({answer});
        EXPECT_TRUE(CheckClientRunning(2, true));
        EXPECT_EQ(answers.shows.size(), 1u);
        EXPECT_TRUE(plat::processAlive(mail->pid()));
    }
}

TEST_F(ClientCheckTest, OkLooksAgain) {
    auto mail = start("thebat.exe");
    // Still running: shown again with the list built afresh, then cancelled.
    {
        ScriptedAnswers answers({kOk, kCancel});
        EXPECT_TRUE(CheckClientRunning(6, false));
        ASSERT_EQ(answers.shows.size(), 2u);
        EXPECT_EQ(answers.shows[1], std::vector<std::string>{"thebat.exe"});
    }
    // Closed meanwhile: OK goes on without showing the window again.
    {
        ScriptedAnswers answers({[&](TForm5& f) {
            ::kill(mail->pid(), SIGTERM);
            ASSERT_TRUE(mail->waitEnded(5000));
            f.Button1->click();
        }});
        EXPECT_FALSE(CheckClientRunning(6, false));
        EXPECT_EQ(answers.shows.size(), 1u);
    }
}

TEST_F(ClientCheckTest, NameIsFoundInsideTheExecutablePath) {
    // "C:\Apps\MyPoco.exe" contains "poco.exe" when case is ignored.
    auto poco = start("MyPoco.exe", "C:\\Apps\\MyPoco.exe");
    auto netscape = start("netscape.exe");
    ScriptedAnswers answers({kCancel, kCancel});
    EXPECT_TRUE(CheckClientRunning(73, false));
    EXPECT_TRUE(CheckClientRunning(94, true));
    EXPECT_FALSE(CheckClientRunning(94, false)) << "a restore of Netscape 4 looks for netscp.exe";
    EXPECT_EQ(answers.shows.size(), 2u);
}

TEST_F(ClientCheckTest, IncrediMailStopsAtTheFirstCancelledName) {
    auto first = start("incredimail.exe");
    auto last = start("imapp.exe");
    {
        ScriptedAnswers answers({kCancel});
        EXPECT_TRUE(CheckClientRunning(4, false));
        ASSERT_EQ(answers.shows.size(), 1u);
        EXPECT_EQ(answers.shows[0], std::vector<std::string>{"incredimail.exe"});
    }
    // Ending the first goes on to the others.
    {
        ScriptedAnswers answers({kCloseAll, kCloseAll});
        EXPECT_FALSE(CheckClientRunning(4, false));
        ASSERT_EQ(answers.shows.size(), 2u);
        EXPECT_EQ(answers.shows[1], std::vector<std::string>{"imapp.exe"});
        EXPECT_TRUE(first->waitEnded(5000));
        EXPECT_TRUE(last->waitEnded(5000));
    }
}

TEST_F(ClientCheckTest, ProcessOfAnotherPrefixIsNeverTouched) {
    ktest::FixturePrefix otherPrefix;  // WINEPREFIX now names the other prefix
    ktest::FakeProgram foreign("msimn.exe", {"WINEPREFIX=" + otherPrefix.dir().string()});
    ASSERT_TRUE(foreign.ok());
    ASSERT_TRUE(waitListed(foreign.pid(), "msimn.exe")) << "listed while its prefix is the current one";
    ASSERT_EQ(setenv("WINEPREFIX", prefix.dir().c_str(), 1), 0);  // back to ours
    EXPECT_FALSE(plat::findProcess(foreign.pid())) << "not a process of our prefix";
    ScriptedAnswers answers({kCloseAll});
    EXPECT_FALSE(CheckClientRunning(1, false));
    EXPECT_TRUE(answers.shows.empty());
    EXPECT_FALSE(foreign.reapIfEnded());
    EXPECT_TRUE(plat::processAlive(foreign.pid()));
}

// ---- without a Qt application: the question goes through the message-box seam ----------------

class ScriptedBoxes : public plat::HeadlessUi {
public:
    explicit ScriptedBoxes(std::vector<plat::MsgResult> answers) : answers_(std::move(answers)) {}
    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon) override {
        texts.push_back(text);
        EXPECT_EQ(caption, "Active windows...");
        EXPECT_EQ(buttons, plat::MsgButtons::OkCancel) << "the question can always be cancelled";
        if (onBox)
            onBox(texts.size());
        return texts.size() <= answers_.size() ? answers_[texts.size() - 1] : plat::MsgResult::Ok;
    }
    std::vector<std::string> texts;
    std::function<void(size_t)> onBox;

private:
    std::vector<plat::MsgResult> answers_;
};

TEST(ClientCheckHeadless, AnswersThroughMessageBoxes) {
    if (QCoreApplication::instance())
        GTEST_SKIP() << "needs a process without a Qt application (ctest runs each case alone)";
    ktest::FixturePrefix prefix;
    ktest::FakeProgram mail("eudora.exe", {"WINEPREFIX=" + prefix.dir().string()});
    ASSERT_TRUE(waitListed(mail.pid(), "eudora.exe"));

    struct Case {
        const char* what;
        std::vector<plat::MsgResult> answers;
        bool expected;
        size_t boxes;
    };
    const Case table[] = {
        {"Cancel stops the job", {plat::MsgResult::Cancel}, true, 1},
        // An unattended run answers OK every time: a bounded number of looks, then no job.
        {"OK while it still runs", {}, true, 3},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        auto boxes = std::make_shared<ScriptedBoxes>(c.answers);
        plat::setUi(boxes);
        EXPECT_EQ(CheckClientRunning(3, false), c.expected);
        EXPECT_EQ(boxes->texts.size(), c.boxes);
        EXPECT_EQ(boxes->texts[0], "To backup you must close these programs:\r\neudora.exe");
        plat::setUi(nullptr);
    }
    EXPECT_TRUE(plat::processAlive(mail.pid())) << "nothing is ended without a window";

    // OK after the program was closed goes on.
    auto boxes = std::make_shared<ScriptedBoxes>(std::vector<plat::MsgResult>{});
    boxes->onBox = [&](size_t) {
        ::kill(mail.pid(), SIGTERM);
        mail.waitEnded(5000);
    };
    plat::setUi(boxes);
    EXPECT_FALSE(CheckClientRunning(3, false));
    EXPECT_EQ(boxes->texts.size(), 1u);
    plat::setUi(nullptr);
}

// ---- real X windows -----------------------------------------------------------------------

ktest::XWindowSpec titled(const std::string& title) {
    ktest::XWindowSpec spec;
    spec.title = title;
    return spec;
}

class ClientCheckX11Test : public ClientCheckTest {
protected:
    void SetUp() override {
        if (!ktest::XvfbServer::installed())
            GTEST_SKIP() << "Xvfb is not installed";
        server = std::make_unique<ktest::XvfbServer>();
        ASSERT_TRUE(server->ok()) << server->error();
        ClientCheckTest::SetUp();
    }
    std::unique_ptr<ktest::XvfbServer> server;
};

TEST_F(ClientCheckX11Test, WindowCaptionsOfTheProgramAreListedAndItsProcessEnded) {
    ktest::XWindowChild inbox(titled("Inbox - Outlook Express"), "/proc/self/exe",
                              "C:\\Program Files\\Outlook Express\\msimn.exe");
    ktest::XWindowChild mci(titled("MCI command handling window"), "/proc/self/exe",
                            "C:\\Program Files\\Outlook Express\\MSIMN.EXE");
    ASSERT_TRUE(inbox.ok() && mci.ok());
    ScriptedAnswers answers({kCloseAll});
    EXPECT_FALSE(CheckClientRunning(1, false));
    ASSERT_EQ(answers.shows.size(), 1u);
    // The MCI helper window does not count, and its process is not ended.
    EXPECT_EQ(answers.shows[0], std::vector<std::string>{"Inbox - Outlook Express"});
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = !plat::processAlive(inbox.pid()) || !plat::findProcess(inbox.pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(plat::findProcess(mci.pid()).has_value());
}

TEST_F(ClientCheckX11Test, OnlyMciWindowCountsAsNotRunning) {
    ktest::XWindowChild mci(titled("mci COMMAND handling WINDOW"), "/proc/self/exe", "C:\\Eudora\\eudora.exe");
    ASSERT_TRUE(mci.ok());
    ScriptedAnswers answers({});
    EXPECT_FALSE(CheckClientRunning(3, false));
    EXPECT_TRUE(answers.shows.empty());
}

TEST_F(ClientCheckX11Test, CloseAllFirstAsksTheWindowsToCloseThenEndsWhatStillRuns) {
    // One program closes its window when asked, as a mail program saving its data would; the
    // other ignores the request and is ended by pid and name after the wait.
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closes on request" : "ignores the request");
        // A busy machine must not turn the polite program's answer into a kill: it gets long.
        const int savedWait = TForm5::CloseRequestWaitMilliseconds;
        if (closes)
            TForm5::CloseRequestWaitMilliseconds = 30000;
        ktest::XWindowSpec spec = titled("Inbox - Outlook Express");
        if (closes)
            spec.closingOnRequest();
        ktest::XWindowChild program(spec, "/proc/self/exe", "C:\\Program Files\\Outlook Express\\msimn.exe");
        ASSERT_TRUE(program.ok());
        ScriptedAnswers answers({kCloseAll});
        EXPECT_FALSE(CheckClientRunning(1, false));
        TForm5::CloseRequestWaitMilliseconds = savedWait;
        ASSERT_EQ(answers.shows.size(), 1u);
        EXPECT_EQ(program.waitExit(5000), std::optional<int>(closes ? 7 : -SIGTERM));
    }
}

}  // namespace
