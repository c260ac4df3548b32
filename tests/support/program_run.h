// The real program as a process of a test: started in the background with its arguments, in this
// process's prefix and without a display, its standard error kept.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ktest {

// The program of the build.
std::filesystem::path builtProgram();

struct ProgramOutcome {
    int status = -1;  // exit status; -1 when it did not exit by itself
    int signal = 0;   // the signal that ended it, if one did
    std::string err;  // what it wrote on standard error
};

class ProgramRun {
public:
    // Starts `program` with `args`; `extraEnv` entries ("NAME=value") are added to the inherited
    // environment (without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM).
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
