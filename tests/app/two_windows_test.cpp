// Two Kestrune windows on one prefix: this test's window and the real program as a second
// process on a private X server. Closing one window must not undo what the other saved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimeEdit>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/AgentControl.h"
#include "app/Settings.h"
#include "platform/datetime.h"
#include "platform/xwindows.h"
#include "tests/app/agent_cleanup.h"
#include "tests/app/ui_test_support.h"
#include "tests/support/xvfb_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program with its window on `display`, in this process's prefix.
class ProgramWindow {
public:
    explicit ProgramWindow(const std::string& display) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        const std::string program = (fs::path(KESTRUNE_BIN_DIR) / "kestrune").string();
        std::vector<char*> envp, argv{const_cast<char*>(program.c_str()), nullptr};
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ProgramWindow() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);  // our own child, left by a failed assertion
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The program's main window once it is on the server (it has read the settings by then).
    std::optional<uint32_t> window(const std::string& display, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (auto windows = plat::listXWindows(display))
                for (const plat::WindowEntry& w : *windows)
                    if (w.pid == pid_ && w.title == "Kestrune" && w.visible)
                        return w.handle;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // The exit status once the program ended within `ms`.
    std::optional<int> waitExit(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

double dayOf(const QDate& d) {
    return plat::encodeDate(d.year(), d.month(), d.day());
}

}  // namespace

// Window B starts first and never shows its Schedule page; window A sets every 5 months from
// tomorrow, switches scheduled backups on and closes; then B closes. The schedule, the switch and
// the agent's base stay A's.
TEST(TwoWindows, ClosingTheSecondWindowKeepsTheScheduleTheFirstSaved) {
    if (!ktest::XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    ktest::XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    wtest::AgentCleanup cleanup;
    wtest::WindowsOnPrefix a(false);
    // The stored schedule both windows start from: every 2 days, switched off.
    ASSERT_TRUE(SettingsStore::WriteInteger("BackupPeriod", 1));
    ASSERT_TRUE(SettingsStore::WriteInteger("BackupInterval", 2));
    ASSERT_TRUE(SettingsStore::WriteBool("AutoBackup", false));

    ProgramWindow b(server.display());
    const std::optional<uint32_t> bWindow = b.window(server.display());
    ASSERT_TRUE(bWindow) << "the second window did not appear";

    ASSERT_TRUE(a.Create());
    a.Show();
    Form1->S.AppFolder = std::string(KESTRUNE_BIN_DIR) + "/";
    Form1->PageControl1->setCurrentWidget(Form1->TabSheet4);
    const QDate tomorrow = QDate::currentDate().addDays(1);
    Form1->DateTime1->setDate(tomorrow);
    Form1->Time1->setTime(QTime(10, 30));
    Form1->Edit3->setText(QStringLiteral("5"));
    Form1->ComboBox3->setCurrentIndex(3);
    Form1->ComboBox3->activated(3);
    Form1->CheckBox3->click();
    Form1->close();
    const double base = AgentControl::ScheduleBaseDate(dayOf(tomorrow), plat::encodeTime(10, 30, 0, 0), 5, 3);
    ASSERT_NEAR(SettingsStore::ReadDateTime("LastBackupDate").value_or(0), base, 1e-9);

    ASSERT_TRUE(plat::requestWindowClose(*bWindow));
    EXPECT_EQ(b.waitExit(20000), std::optional<int>(0));

    EXPECT_EQ(SettingsStore::ReadInteger("BackupPeriod"), 3);
    EXPECT_EQ(SettingsStore::ReadInteger("BackupInterval"), 5);
    EXPECT_EQ(SettingsStore::ReadDateTime("BackupDate"), dayOf(tomorrow));
    EXPECT_NEAR(SettingsStore::ReadDateTime("BackupTime").value_or(0), plat::encodeTime(10, 30, 0, 0), 1e-9);
    EXPECT_EQ(SettingsStore::ReadBool("AutoBackup"), true);
    EXPECT_NEAR(SettingsStore::ReadDateTime("LastBackupDate").value_or(0), base, 1e-9);
    EXPECT_NE(AgentControl::RegisteredCommand(), "");
}
