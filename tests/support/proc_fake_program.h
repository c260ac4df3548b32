// A harmless real process under a chosen program name: a copy of /bin/sleep, named as asked,
// started as a child of the test with a chosen argv[0] and environment.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ktest {

class FakeProgram {
public:
    // Copies /bin/sleep to a fresh folder as `fileName` and runs it for a long time. argv[0] is
    // `argv0` when given (e.g. a Windows path), else the copy's path. `extraEnv` ("NAME=value")
    // adds to or replaces this process's environment.
    // With `ignoreTerm` the program ignores SIGTERM (only SIGKILL ends it). With `runAsUid` >= 0
    // (only when this process runs as root) the program runs as that user.
    explicit FakeProgram(const std::string& fileName, const std::vector<std::string>& extraEnv = {},
                         const std::string& argv0 = "", bool ignoreTerm = false, int runAsUid = -1);
    ~FakeProgram();  // ends the child when it still runs, reaps it, removes the copy
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    bool ok() const { return pid_ > 0; }
    int pid() const { return pid_; }
    const std::filesystem::path& exe() const { return exe_; }

    // Reaps the child when it has ended (so it is no zombie); true when it has.
    bool reapIfEnded();
    // Waits until the child ended (up to `ms`); true when it did.
    bool waitEnded(int ms);
    // The signal that ended the child once reaped (0 when it exited or was not reaped yet).
    int endSignal() const { return endSignal_; }

private:
    int pid_ = -1;
    bool reaped_ = false;
    int endSignal_ = 0;
    std::filesystem::path dir_;
    std::filesystem::path exe_;
};

// A forked child shows the parent's command line until it has run exec: waits (up to about
// 5 s) until the first argument of process `pid` reads `argv0`.
void waitForExec(int pid, const std::string& argv0);

}  // namespace ktest
