/*
 * Test helpers for the agent: ProgramFolder makes a temporary folder holding a shell script named
 * as the program, which appends a line per start to calls.txt, and optionally a copy of the built
 * agent. AgentProcess spawns an executable with a merged environment and stderr sent to a file,
 * and reaps it by polling waitpid. The free functions write and read the schedule in the current
 * user's registry and check the agent lock through /proc/locks. Both classes remove their
 * temporary folders on destruction.
 */
#include "tests/agent/agent_harness.h"

#include "agent/InstanceLock.h"
#include "platform/product_files.h"
#include "platform/registry.h"
#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace agenttest {

ProgramFolder::ProgramFolder(bool withProgram, bool withAgent) {
    dir_ = ktest::makeTempDir("agentfolder");
    if (withProgram) {
        const fs::path program = dir_ / plat::files::ProgramFile;
        // IFS='|' is set inside a subshell, so "$*" joins the arguments with '|' without changing
        // IFS elsewhere; arguments `a b` and `c` give the line "a b|c @<prefix>".
        std::ofstream(program) << "#!/bin/sh\n"
                                  "d=$(dirname \"$0\")\n"
                                  "( IFS='|'; printf '%s @%s\\n' \"$*\" \"$WINEPREFIX\" ) >> \"$d/calls.txt\"\n";
        // Adds owner read, write and execute to the permissions the file was created with, so it
        // can be run.
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    }
    if (withAgent)
        fs::copy_file(fs::path(KESTRUNE_BIN_DIR) / plat::files::AgentFile, agent());
}

ProgramFolder::~ProgramFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(dir_, ec);
}

fs::path ProgramFolder::agent() const {
    return dir_ / plat::files::AgentFile;
}

std::vector<std::string> ProgramFolder::calls() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "calls.txt");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Polls every 20 ms, re-reading the whole file; at the deadline it returns what it saw even when
// fewer than `count`, so callers must check the size.
std::vector<std::string> ProgramFolder::waitForCalls(size_t count, int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto seen = calls();
    while (seen.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = calls();
    }
    return seen;
}

AgentProcess::AgentProcess(const fs::path& exe, const std::vector<std::string>& extraEnv) {
    errFile_ = ktest::makeTempDir("agenterr") / "stderr.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& x : extraEnv) {
        // The key keeps its '=', so "HOME=/x" drops only inherited HOME= entries, not HOMEDIR=
        // ones, before the new entry is added.
        const std::string key = x.substr(0, x.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.compare(0, key.size(), key) == 0; });
        env.push_back(x);
    }
    std::vector<char*> envp;
    // envp points into env's strings, which must stay unchanged until posix_spawn returns.
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's fd 2 is opened on errFile_, truncated, mode 0600; stdin and stdout are
    // inherited.
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // On a failed spawn pid_ stays -1, started() is false, and the destructor only removes the
    // error folder.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

AgentProcess::~AgentProcess() {
    if (pid_ > 0 && !exit_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(errFile_.parent_path(), ec);
}

// Polls with WNOHANG every 10 ms; a stored exit_ returns at once, and ms 0 checks exactly once. A
// normal exit gives its code, a signal minus its number, so -9 after SIGKILL.
std::optional<int> AgentProcess::waitExit(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0 && !exit_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        else if (std::chrono::steady_clock::now() >= end)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
}

bool AgentProcess::running() {
    return pid_ > 0 && !waitExit(0);
}

std::string AgentProcess::errorOutput() const {
    return ktest::readHostFile(errFile_);
}

plat::MsgResult FixedClockUi::messageBox(const std::string& text, const std::string& caption, plat::MsgButtons buttons,
                                         plat::MsgIcon icon) {
    boxes.push_back({text, caption, buttons, icon});
    // Every box is recorded in call order and answered Ok, whatever its buttons.
    return plat::MsgResult::Ok;
}

void writeSchedule(double last, int period, int interval) {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    // ASSERT_TRUE returns from this function only; the calling test goes on unless it checks for
    // fatal failures.
    ASSERT_TRUE(reg.openKey("\\Software\\Kestrune", true)) << reg.lastError();
    // Only the fractional part of `last` is stored here: 45000.75 stores 0.75.
    ASSERT_TRUE(reg.writeDateTime("BackupTime", last - static_cast<int64_t>(last)));
    ASSERT_TRUE(reg.writeInteger("BackupPeriod", period));
    ASSERT_TRUE(reg.writeInteger("BackupInterval", interval));
    ASSERT_TRUE(reg.writeDateTime("LastBackupDate", last));
}

std::optional<double> lastBackupDate() {
    plat::Registry reg(plat::RegRoot::CurrentUser);
    if (!reg.openKeyReadOnly("\\Software\\Kestrune"))
        return std::nullopt;
    return reg.readDateTime("LastBackupDate");
}

bool agentLockBusy() {
    // Looked up in the kernel's lock table: taking the lock to test it would, for that moment,
    // turn away an agent that is just starting.
    struct stat st {};
    // A missing lock file means no agent holds the lock.
    if (::stat(ward::agentLockFile().c_str(), &st) != 0)
        return false;
    char id[64];
    // /proc/locks names a file as major:minor:inode, the device numbers in two-digit hex and the
    // inode in decimal, so the id is built the same way, for example 08:01:1234.
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        // Fields are ordinal, kind, advisory or mandatory, read or write, pid and file id; only
        // FLOCK entries count, so a POSIX lock on the same file is ignored.
        if (fields >> number >> kind >> mode >> access >> pid >> file && kind == "FLOCK" && file == id)
            return true;
    }
    return false;
}

// Reads now() from a temporary HeadlessUi.
double localNow() {
    return plat::HeadlessUi().now();
}

}  // namespace agenttest
