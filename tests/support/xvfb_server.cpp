/*
 * Starts a private Xvfb server and points this process's DISPLAY at it, restoring the previous
 * DISPLAY, or removing it, when the object ends. Xvfb picks its own display number and writes it
 * to the pipe named by -displayfd, which the constructor reads up to a newline. installed reports
 * whether an executable Xvfb exists in a PATH folder.
 */
#include "tests/support/xvfb_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ktest {

bool XvfbServer::installed() {
    const char* path = std::getenv("PATH");
    // Without PATH only /usr/bin and /bin are searched; empty entries are skipped.
    std::string p = path ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= p.size()) {
        size_t end = p.find(':', pos);
        if (end == std::string::npos)
            end = p.size();
        std::string dir = p.substr(pos, end - pos);
        if (!dir.empty() && ::access((dir + "/Xvfb").c_str(), X_OK) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

XvfbServer::XvfbServer() {
    if (const char* d = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        oldDisplay_ = d;
    }
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of Xvfb; only the child's duplicate, which F_DUPFD makes
    // without the flag, stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        error_ = "fork failed";
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (pid == 0) {
        ::close(fds[0]);
        int fd = ::fcntl(fds[1], F_DUPFD, 10);  // keep it open across exec
        std::string fdText = std::to_string(fd);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
        // Each byte waits up to 20 seconds; a timeout, error, end of file or newline ends the
        // number, so "99\n" gives display ":99".
        int r = ::poll(&p, 1, 20000);
        if (r <= 0)
            break;
        char ch;
        ssize_t n = ::read(fds[0], &ch, 1);
        if (n <= 0 || ch == '\n')
            break;
        number += ch;
    }
    ::close(fds[0]);
    // Nothing read means Xvfb failed or never answered; it is stopped and reaped, and DISPLAY is
    // left unchanged.
    if (number.empty()) {
        error_ = "Xvfb did not report a display";
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (hadDisplay_)
        ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace ktest
