// Helpers for the agent's tests: a program folder with a stand-in for the program that records
// how it was started, the real agent run as a child process, a fixed clock, schedule values.
#pragma once
#include "platform/ui_seam.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace agenttest {

// A fresh program folder. With `withProgram` it holds an executable stand-in named like the
// program that appends one line per start to "calls.txt": its arguments joined by '|', then
// " @" and the WINEPREFIX it saw. With `withAgent` the built agent is copied beside it.
class ProgramFolder {
public:
    explicit ProgramFolder(bool withProgram, bool withAgent = false);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path agent() const;
    std::vector<std::string> calls() const;
    // Waits until at least `count` starts were recorded (up to `ms`); returns the calls seen.
    std::vector<std::string> waitForCalls(size_t count, int ms) const;

private:
    std::filesystem::path dir_;
};

// The agent as a child of the test, with extra environment entries and stderr kept in a file.
// Ended with SIGKILL and reaped by the destructor when it still runs.
class AgentProcess {
public:
    AgentProcess(const std::filesystem::path& exe, const std::vector<std::string>& extraEnv);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // The exit code once it ended within `ms`; nullopt while it runs (-signal when killed).
    std::optional<int> waitExit(int ms);
    bool running();
    std::string errorOutput() const;

private:
    int pid_ = -1;
    std::optional<int> exit_;
    std::filesystem::path errFile_;
};

// A clock set by the test; message boxes are recorded and answered OK.
class FixedClockUi : public plat::UiSeam {
public:
    struct Box {
        std::string text, caption;
        plat::MsgButtons buttons;
        plat::MsgIcon icon;
    };
    double clock = 0;
    std::vector<Box> boxes;

    plat::MsgResult messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                               plat::MsgIcon icon) override;
    std::string saveFileDialog(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string folderDialog(const std::string&, const std::string&) override { return {}; }
    void processEvents() override {}
    double now() override { return clock; }
};

// The four values the agent reads, under HKEY_CURRENT_USER\Software\Kestrune.
void writeSchedule(double last, int period, int interval);
std::optional<double> lastBackupDate();

// Whether some process holds the agent lock of the current prefix.
bool agentLockBusy();

// The local date-time now, as the agent's clock reads it.
double localNow();

}  // namespace agenttest
