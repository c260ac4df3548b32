/*
 * Runs a copy of /bin/sleep as a child under a chosen file name, argv[0] and environment. The
 * constructor copies and starts it; reapIfEnded and waitEnded poll it with non-blocking waitpid
 * and record the ending signal; the destructor kills and reaps a child still running, then deletes
 * the copy. waitForExec covers the moment after fork when /proc still shows the parent's command
 * line.
 */
#include "tests/support/proc_fake_program.h"

#include "tests/support/fixture_prefix.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace ktest {

FakeProgram::FakeProgram(const std::string& fileName, const std::vector<std::string>& extraEnv,
                         const std::string& argv0, bool ignoreTerm, int runAsUid) {
    dir_ = makeTempDir("fakeprog");
    exe_ = dir_ / fileName;
    std::error_code ec;
    fs::copy_file("/bin/sleep", exe_, ec);
    // A failed copy starts no child, so pid_ stays -1 and ok() is false; a failed fork below ends
    // the same way.
    if (ec)
        return;
    fs::permissions(exe_, fs::perms::owner_all, fs::perm_options::add, ec);
    if (runAsUid >= 0) {  // the other user must reach the copy
        fs::permissions(dir_, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add, ec);
        fs::permissions(exe_, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add, ec);
    }

    // An extraEnv entry "NAME=value" removes every inherited entry starting with "NAME=" before it
    // is appended. An entry without '=' gives find npos, npos + 1 is 0, so the key is empty and
    // every inherited entry is removed.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& x : extraEnv) {
        std::string key = x.substr(0, x.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.compare(0, key.size(), key) == 0; });
        env.push_back(x);
    }
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = exe_.string();
    std::string a0 = argv0.empty() ? path : argv0;
    std::string seconds = "600";
    char* argv[] = {a0.data(), seconds.data(), nullptr};

    pid_t pid = ::fork();
    // setgid runs before setuid because after dropping to the user the process may no longer
    // change its group; a failure there ends the child with 126, a failed exec with 127.
    if (pid == 0) {
        if (ignoreTerm)
            ::signal(SIGTERM, SIG_IGN);  // an ignored signal stays ignored across exec
        if (runAsUid >= 0 &&
            (::setgid(static_cast<gid_t>(runAsUid)) != 0 || ::setuid(static_cast<uid_t>(runAsUid)) != 0))
            ::_exit(126);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    pid_ = pid > 0 ? pid : -1;
}

bool FakeProgram::reapIfEnded() {
    if (pid_ <= 0 || reaped_)
        return reaped_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return reaped_;
}

bool FakeProgram::waitEnded(int ms) {
    // Checks every 10 ms: with ms = 50 it tries six times in the loop and once more after the last
    // sleep.
    for (int waited = 0; waited <= ms; waited += 10) {
        if (reapIfEnded())
            return true;
        ::usleep(10000);
    }
    return reapIfEnded();
}

FakeProgram::~FakeProgram() {
    // Our own child: its pid cannot be reused before we reap it.
    if (pid_ > 0 && !reapIfEnded()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void waitForExec(int pid, const std::string& argv0) {
    for (int i = 0; i < 500; ++i) {
        // cmdline holds the arguments separated by NUL bytes, so reading up to the first NUL gives
        // argv[0]; on timeout the function just returns.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string first;
        std::getline(in, first, '\0');
        if (first == argv0)
            return;
        ::usleep(10000);
    }
}

}  // namespace ktest
