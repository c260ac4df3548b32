/*
 * Starts a program as a child with standard input and output on /dev/null and standard error in a
 * file of a temporary folder. ExecVectors builds argv and envp before fork, so the child only
 * redirects, runs the optional inChild hook and calls execve. running reaps with WNOHANG and fills
 * the outcome; wait polls it, kills a run past its time and reads the error file; the destructor
 * kills a run never reaped.
 */
#include "tests/support/program_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "tests/support/fixture_prefix.h"
#include "tests/support/host_state.h"

extern char** environ;

namespace ktest {

namespace fs = std::filesystem;

ExecVectors::ExecVectors(const fs::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv)
    : argStore{program.string()} {
    argStore.insert(argStore.end(), args.begin(), args.end());
    // Each extraEnv entry adds its "NAME=" prefix, so inherited copies are left out and the new
    // value is appended once; an entry without '=' adds an empty prefix, which every inherited
    // entry matches.
    std::vector<std::string> dropped = {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    for (const std::string& e : extraEnv)
        dropped.push_back(e.substr(0, e.find('=') + 1));
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (std::none_of(dropped.begin(), dropped.end(),
                         [&](const std::string& name) { return entry.rfind(name, 0) == 0; }))
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
    // The pointers are taken only after both vectors are complete, since growing a vector can move
    // its strings and leave earlier pointers dangling.
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
}

fs::path builtProgram() {
    return fs::path(KESTRUNE_BIN_DIR) / "kestrune";
}

ProgramRun::ProgramRun(const fs::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv, const std::function<bool()>& inChild)
    : errDir_(makeTempDir("run")) {
    const ExecVectors exec(program, args, extraEnv);

    // O_CLOEXEC keeps these descriptors out of the program; the dup2 copies onto 0, 1 and 2 do not
    // carry the flag, so those survive execve.
    const int errFd = ::open((errDir_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(nullFd, 0);
        ::dup2(nullFd, 1);
        ::dup2(errFd, 2);
        if (inChild && !inChild())
            ::_exit(126);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    ::close(errFd);
    ::close(nullFd);
}

ProgramRun::~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);  // our own child
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(errDir_, ec);
}

bool ProgramRun::running() {
    if (reaped_ || pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    reaped_ = true;
    // status stays -1 when a signal ended the child, and signal stays 0 when it exited.
    if (WIFEXITED(status))
        outcome_.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome_.signal = WTERMSIG(status);
    return false;
}

ProgramOutcome ProgramRun::wait(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (running()) {
        // The killed run's status is not recorded, so outcome_ keeps status -1 and signal 0.
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);  // our own child, hanging
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read even after a kill, so what a hanging program wrote before it hung is kept.
    outcome_.err = readHostFile(errDir_ / "err.txt");
    return outcome_;
}

ProgramOutcome runToEnd(const fs::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnv) {
    ProgramRun run(program, args, extraEnv);
    return run.wait();
}

}  // namespace ktest
