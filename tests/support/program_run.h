// The real program as a process of a test: started in the background with its arguments, in this
// process's prefix and without a display, its standard error kept.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ktest {

// What execve takes to run `program` with `args`, in this process's environment without its
// display (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM), plus `extraEnv` ("NAME=value"), whose
// entries replace inherited ones of the same name. The pointers point into the strings held here.
struct ExecVectors {
    ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv);
    ExecVectors(const ExecVectors&) = delete;
    ExecVectors& operator=(const ExecVectors&) = delete;

    std::vector<std::string> argStore, envStore;
    std::vector<char*> argv, envp;
};

// The program of the build.
std::filesystem::path builtProgram();

struct ProgramOutcome {
    int status = -1;  // exit status; -1 when it did not exit by itself
    int signal = 0;   // the signal that ended it, if one did
    std::string err;  // what it wrote on standard error
};

class ProgramRun {
public:
    // Starts `program` with `args` and the environment of ExecVectors.
    // `inChild` runs in the new process before the program starts there (a mount of its own...);
    // when it answers false the process ends with status 126.
    ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv = {}, const std::function<bool()>& inChild = {});
    ~ProgramRun();  // a run still going is killed
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the end (at most `seconds`, then the run is killed and counts as not ended).
    ProgramOutcome wait(int seconds = 120);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::filesystem::path errDir_;
    ProgramOutcome outcome_;
};

// Starts the program and waits for its end.
ProgramOutcome runToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnv = {});

}  // namespace ktest
