#include "tests/support/real_wineserver.h"

#include "platform/hive.h"
#include "tests/support/wait_until.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace ktest {

fs::path RealWineServer::program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / "wineserver";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

const char* RealWineServer::missingMessage() {
    return "Wine is not installed (no wineserver on PATH): install the packages wine and wine64 to run this test";
}

RealWineServer::RealWineServer(const fs::path& prefix, std::map<std::string, std::string> env)
    : prefix_(prefix), env_(std::move(env)) {
    if (program().empty()) {
        error_ = missingMessage();
        return;
    }
    started_ = true;
    // The server forks itself into the background once it holds its lock and exits 0.
    const int rc = runServer("-p");
    if (rc != 0) {
        error_ = "wineserver -p ended with " + std::to_string(rc);
        return;
    }
    ok_ = waitUntil([&] { return plat::wineServerRunning(prefix_); }, kPatienceMs);
    if (!ok_)
        error_ = "the wineserver started but its lock was not found";
}

RealWineServer::~RealWineServer() {
    stop();
}

void RealWineServer::stop() {
    if (!started_)
        return;
    started_ = false;
    runServer("-k15");  // SIGTERM: the server saves its registry and ends at once
    bool ended = waitUntil([&] { return !plat::wineServerRunning(prefix_); }, kPatienceMs);
    if (!ended) {
        // Never left behind: a server outliving its prefix would be found for a later folder
        // that gets the removed prefix's inode, and so its server folder's name.
        runServer("-k9");
        ended = waitUntil([&] { return !plat::wineServerRunning(prefix_); }, kPatienceMs);
    }
    ok_ = false;
    // Debian's Wine leaves its server folder behind in the temporary folder: remove ours.
    std::error_code ec;
    std::string name;
    if (ended && fs::is_regular_file(prefix_ / "wineserver", ec)) {
        std::ifstream in(prefix_ / "wineserver");
        std::getline(in, name);
    }
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        const auto tmp = env_.find("TMPDIR");
        fs::remove_all(fs::path(tmp != env_.end() ? tmp->second : std::string("/tmp")) / name, ec);
    }
}

int RealWineServer::runServer(const std::string& option) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (name == "WINEPREFIX" || env_.count(name))
            continue;
        vars.push_back(v);
    }
    vars.push_back("WINEPREFIX=" + prefix_.string());
    for (const auto& [k, v] : env_)
        vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string prog = program().string();
    std::vector<std::string> args{prog, option};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // From the prefix folder: never from the test's own current folder.
        if (::chdir(prefix_.c_str()) != 0)
            ::_exit(126);
        // The server outlives this call: it must not hold the test's output pipes open.
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::close_range(3, ~0U, 0);
        ::execve(prog.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ktest
