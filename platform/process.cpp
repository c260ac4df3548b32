/*
 * Lists, checks, ends and starts processes of this user that share this process's Wine prefix,
 * reading their state from /proc. entryOf filters one pid by its owner, its stat line, the
 * kernel-thread flag and its prefix. processPrefix finds that prefix from the process's own
 * environment. listProcesses and findProcess build their ProcessEntry values through entryOf with
 * the prefix computed once. endProcess holds a pidfd while it repeats those checks, then sends
 * SIGTERM and, after the time limit, SIGKILL. startProgram runs the program in a grandchild with
 * its own session and learns over a close-on-exec pipe either the grandchild's pid or why fork or
 * exec failed.
 */
#include "platform/process.h"

#include "platform/paths.h"
#include "platform/prefix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment startProgram copies for the program before it applies extraEnv.
extern char** environ;

namespace plat {
namespace fs = std::filesystem;

namespace {

std::string procPath(int pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Whole content of a /proc file (they report size 0, so read until the end).
std::optional<std::string> readProcFile(const std::string& path) {
    // O_CLOEXEC keeps this descriptor out of any program that startProgram execs from another
    // thread meanwhile.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[4096];
    for (;;) {
        // EINTR is retried. Any other read error discards what was read so far and returns
        // nullopt.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The parts of /proc/<pid>/stat that the filters use. `policy` stays 0 when the line is too short
// to hold it.
struct StatFields {
    char state = '?';
    int ppid = 0;
    long nice = 0;
    long threads = 0;
    long policy = 0;
    unsigned long flags = 0;
    std::string comm;
};

// /proc/<pid>/stat: the command name stands in parentheses and may itself hold blanks and ')'.
std::optional<StatFields> readStat(int pid) {
    auto text = readProcFile(procPath(pid, "stat"));
    if (!text)
        return std::nullopt;
    // The first '(' and the last ')' bound the name, so a name such as "a) b" is still taken
    // whole.
    auto open = text->find('(');
    auto close = text->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    StatFields s;
    s.comm = text->substr(open + 1, close - open - 1);
    std::istringstream in(text->substr(close + 1));
    std::vector<std::string> f;  // f[0] is field 3, the state
    std::string tok;
    while (in >> tok)
        f.push_back(tok);
    // 18 tokens are needed so that f[17] (field 20) exists. The policy field is read only when the
    // line is long enough.
    if (f.size() < 18)
        return std::nullopt;
    s.state = f[0].empty() ? '?' : f[0][0];
    s.ppid = std::atoi(f[1].c_str());
    s.flags = std::strtoul(f[6].c_str(), nullptr, 10);  // field 9
    s.nice = std::atol(f[16].c_str());                  // field 19
    s.threads = std::atol(f[17].c_str());               // field 20
    if (f.size() > 38)
        s.policy = std::atol(f[38].c_str());  // field 41
    return s;
}

// 'Z' is a zombie and 'X' or 'x' is dead; such a process only waits to be reaped and is treated as
// gone.
bool isDead(const StatFields& s) {
    return s.state == 'Z' || s.state == 'X' || s.state == 'x';
}

// Kernel threads have no environment and are nobody's program.
bool isKernelThread(const StatFields& s) {
    return (s.flags & 0x00200000UL) != 0;
}  // PF_KTHREAD

// Real-time scheduling gives 24 whatever the nice value is. Otherwise the nice value picks the
// band: nice 10 gives 6, nice 0 gives 8, nice -5 gives 10, nice -20 gives 13.
int basePriorityOf(const StatFields& s) {
    if (s.policy == SCHED_FIFO || s.policy == SCHED_RR)
        return 24;
    if (s.nice >= 15)
        return 4;
    if (s.nice > 0)
        return 6;
    if (s.nice == 0)
        return 8;
    if (s.nice >= -10)
        return 10;
    return 13;
}

// Compares the owner of /proc/<pid> with our effective uid. A pid whose folder cannot be read, for
// example because it just ended, counts as not ours.
bool ownedByUs(int pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return false;
    return st.st_uid == ::geteuid();
}

// The arguments in cmdline are separated by NULs, and c_str() stops at the first one. The result
// is empty when cmdline is empty; callers then use the stat name.
std::string argv0Of(int pid) {
    auto cmdline = readProcFile(procPath(pid, "cmdline"));
    if (!cmdline)
        return {};
    return std::string(cmdline->c_str());  // up to the first NUL
}

// The text is a run of NUL-separated "NAME=value" entries, and the first one that starts with
// NAME= wins, compared with case. For example, "HOME=/h\0WINEPREFIX=/p\0" with WINEPREFIX gives
// "/p".
std::optional<std::string> envValue(const std::string& environ, const std::string& name) {
    const std::string key = name + "=";
    size_t pos = 0;
    while (pos < environ.size()) {
        size_t end = environ.find('\0', pos);
        if (end == std::string::npos)
            end = environ.size();
        if (environ.compare(pos, key.size(), key) == 0)
            return environ.substr(pos + key.size(), end - pos - key.size());
        pos = end + 1;
    }
    return std::nullopt;
}

// weakly_canonical resolves symlinks in the part of the path that exists; on error only lexical
// normalising is done. Trailing '/' characters are cut but a lone "/" is kept, so "/a/b/" and
// "/a/b" compare equal.
fs::path normalFolder(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec)
        c = p.lexically_normal();
    std::string s = c.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return fs::path(s);
}

// equivalent() is true when both paths name the same existing file, which catches different
// spellings of one folder. When either path is missing it sets an error, and the normalised
// strings decide.
bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec)
        return true;
    return normalFolder(a) == normalFolder(b);
}

// The prefix of this process, computed once per listing.
fs::path ourPrefix() {
    return normalFolder(prefixDir());
}

// This process always counts as being in its own prefix, without reading its environment.
bool inPrefix(int pid, const fs::path& ours) {
    if (pid == ::getpid())
        return true;
    auto p = processPrefix(pid);
    return p && sameFolder(*p, ours);
}

// The checks run in order: owner, a live non-kernel stat, then the prefix. The prefix check comes
// last, as it reads the whole environment file.
std::optional<ProcessEntry> entryOf(int pid, const fs::path& ours) {
    if (!ownedByUs(pid))
        return std::nullopt;
    auto st = readStat(pid);
    if (!st || isDead(*st) || isKernelThread(*st))
        return std::nullopt;
    if (!inPrefix(pid, ours))
        return std::nullopt;
    ProcessEntry e;
    e.pid = pid;
    e.parentPid = st->ppid;
    e.threads = static_cast<int>(st->threads);
    e.basePriority = basePriorityOf(*st);
    e.exePath = argv0Of(pid);
    if (e.exePath.empty())
        e.exePath = st->comm;
    e.name = processNameFromArgv0(e.exePath);
    return e;
}

// True for "C:\x" or "c:". Only ASCII letters are accepted.
bool hasDriveLetter(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// A raw syscall: it returns a descriptor, or -1 with errno set (ESRCH when no such process
// exists).
int pidfdOpen(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int fd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Waits until the pidfd's process has ended or the time is up; true when it ended.
bool waitEnded(int fd, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so EINTR retries don't lengthen the total wait. `left` is
    // clamped at 0 because poll treats a negative timeout as waiting forever.
    const auto deadline = clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() < 0)
            left = std::chrono::milliseconds(0);
        // A pidfd becomes readable once its process has ended.
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Goes on after partial writes and EINTR until every byte is written. Any other error returns
// false.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes; false on end of file or error.
bool readAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Takes the part after the last '\' or '/': "C:\Program Files\app.exe" gives "app.exe", and a
// string with neither is returned whole.
std::string processNameFromArgv0(std::string_view argv0) {
    auto pos = argv0.find_last_of("\\/");
    return std::string(pos == std::string_view::npos ? argv0 : argv0.substr(pos + 1));
}

// The other process's environment decides, not ours. A relative WINEPREFIX is joined to that
// process's working folder, read from /proc/<pid>/cwd; if that cannot be read, the result is
// nullopt.
std::optional<fs::path> processPrefix(int pid) {
    auto env = readProcFile(procPath(pid, "environ"));
    if (!env)
        return std::nullopt;
    if (auto wp = envValue(*env, "WINEPREFIX"); wp && !wp->empty()) {
        fs::path p(*wp);
        if (p.is_relative()) {
            std::error_code ec;
            fs::path cwd = fs::read_symlink(procPath(pid, "cwd"), ec);
            if (ec)
                return std::nullopt;
            p = cwd / p;
        }
        return p;
    }
    // A process without HOME is given this process's HOME. defaultPrefixFor then checks for
    // ~/.wine as this process sees the file system.
    std::string home;
    if (auto h = envValue(*env, "HOME"); h && !h->empty())
        home = *h;
    else if (const char* h2 = std::getenv("HOME"))
        home = h2;
    const auto xdg = envValue(*env, "XDG_DATA_HOME");
    return defaultPrefixFor(home, xdg ? *xdg : std::string());
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<int> pids;
    // Only names made of digits with a positive value are taken. The pids are sorted afterwards,
    // so the entries come in ascending pid order.
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (*n < '0' || *n > '9')
                continue;
            char* end = nullptr;
            long v = std::strtol(n, &end, 10);
            if (end && *end == '\0' && v > 0)
                pids.push_back(static_cast<int>(v));
        }
        ::closedir(d);
    }
    std::sort(pids.begin(), pids.end());
    const fs::path ours = ourPrefix();
    std::vector<ProcessEntry> out;
    for (int pid : pids)
        if (auto e = entryOf(pid, ours))
            out.push_back(std::move(*e));
    return out;
}

std::optional<ProcessEntry> findProcess(int pid) {
    if (pid <= 0)
        return std::nullopt;
    return entryOf(pid, ourPrefix());
}

// Tries a Windows path resolved through the prefix, then an absolute host path, then
// /proc/<pid>/exe. It returns an empty path when none of these is a regular file.
fs::path executableFile(const ProcessEntry& process) {
    std::error_code ec;
    if (hasDriveLetter(process.exePath)) {
        if (auto host = resolvePath(process.exePath); host && fs::is_regular_file(*host, ec))
            return *host;
    } else if (!process.exePath.empty() && process.exePath[0] == '/') {
        if (fs::is_regular_file(process.exePath, ec))
            return process.exePath;
    }
    fs::path exe = fs::read_symlink(procPath(process.pid, "exe"), ec);
    if (!ec && fs::is_regular_file(exe, ec))
        return exe;
    return {};
}

const char* endResultText(EndResult result) {
    switch (result) {
        case EndResult::Ended:
            return "ended";
        case EndResult::Gone:
            return "no such process";
        case EndResult::NameMismatch:
            return "the process has another name";
        case EndResult::NotOurs:
            return "not a process of this user and prefix";
        case EndResult::TimedOut:
            return "the process did not end in time";
        case EndResult::Failed:
            return "the process could not be signalled";
    }
    return "?";
}

EndResult endProcess(int pid, std::string_view expectedName, std::chrono::milliseconds timeLimit) {
    if (pid <= 0)
        return EndResult::Gone;
    // This process never ends itself.
    if (pid == ::getpid())
        return EndResult::NotOurs;
    // The pidfd is opened before any check, so the checks below and the signals refer to one
    // process.
    int fd = pidfdOpen(pid);
    if (fd < 0)
        return errno == ESRCH ? EndResult::Gone : EndResult::Failed;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // Identity check through /proc; the pidfd keeps that pid from being reused meanwhile.
    auto st = readStat(pid);
    if (!st || isDead(*st))
        return EndResult::Gone;
    if (isKernelThread(*st))
        return EndResult::NotOurs;
    if (!ownedByUs(pid) || !inPrefix(pid, ourPrefix())) {
        // A process that fails the owner or prefix check may simply have vanished. processAlive
        // tells that case apart from a foreign process.
        return processAlive(pid) ? EndResult::NotOurs : EndResult::Gone;
    }
    std::string argv0 = argv0Of(pid);
    if (argv0.empty())
        argv0 = st->comm;
    std::string name = processNameFromArgv0(argv0);
    // The comparison is ASCII case-insensitive and the lengths must match: "APP.EXE" matches
    // "app.exe", but "app" does not.
    if (!std::equal(name.begin(), name.end(), expectedName.begin(), expectedName.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
        return EndResult::NameMismatch;
    }
    // The pidfd's process still lives, so what /proc showed was that process.
    if (pidfdSignal(fd, 0) != 0)
        return errno == ESRCH ? EndResult::Gone : EndResult::Failed;

    // ESRCH here means the process ended between the check and the signal.
    if (pidfdSignal(fd, SIGTERM) != 0)
        return errno == ESRCH ? EndResult::Ended : EndResult::Failed;
    if (waitEnded(fd, timeLimit))
        return EndResult::Ended;
    // After the time limit SIGKILL follows, and the second wait gets the same limit, so the whole
    // call can take up to twice timeLimit.
    if (pidfdSignal(fd, SIGKILL) != 0)
        return errno == ESRCH ? EndResult::Ended : EndResult::Failed;
    return waitEnded(fd, timeLimit) ? EndResult::Ended : EndResult::TimedOut;
}

std::optional<int> startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                                std::string* error) {
    auto fail = [&](const std::string& text) -> std::optional<int> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty())
        return fail("no program given");

    // Everything the children need is built before fork: only async-signal-safe calls follow.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    // "NAME=value" replaces any inherited NAME, and a bare "NAME" only removes it. For example,
    // {"WINEDEBUG=-all", "DISPLAY"} sets WINEDEBUG and drops DISPLAY.
    for (const auto& x : extraEnv) {
        auto eq = x.find('=');
        std::string key = x.substr(0, eq == std::string::npos ? x.size() : eq) + "=";
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& v) { return v.compare(0, key.size(), key) == 0; }),
                  env.end());
        if (eq != std::string::npos)
            env.push_back(x);
    }
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    // The arguments are copied so that data() yields the writable char* that execvpe takes.
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    int fds[2];
    // Both ends are close-on-exec. A successful exec closes the grandchild's copy, and that end of
    // file is how the parent learns exec worked.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));

    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(std::string("fork: ") + std::strerror(err));
    }
    if (child == 0) {
        // Intermediate child: a new session, then the program in a grandchild that init reaps.
        ::close(fds[0]);
        ::setsid();
        // The intermediate child writes the grandchild's pid, or -errno when this fork fails, then
        // exits at once.
        pid_t grand = ::fork();
        if (grand == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // The signal mask and ignored signals survive exec, so both are reset to default
            // before the program starts.
            for (int sig = 1; sig < NSIG; ++sig)
                ::signal(sig, SIG_DFL);
            // The program holds nothing of ours: standard input, output and error on /dev/null
            // (a caller reading our output must see its end when we end), every other
            // descriptor closed at exec. The report pipe first moves above them.
            int report = fds[1];
            // A pipe end at 0, 1 or 2 would be overwritten by dup2 of /dev/null, so it is moved to
            // 3 or above and stays close-on-exec.
            if (report <= 2)
                report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                for (int fd = 0; fd <= 2; ++fd)
                    if (devnull != fd)
                        ::dup2(devnull, fd);
                if (devnull > 2)
                    ::close(devnull);
            }
            // close_range with CLOSE_RANGE_CLOEXEC marks every descriptor from 3 up. If that call
            // fails, each descriptor below the soft limit (or 65536 when there is no limit) is
            // marked one by one.
            if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                struct rlimit limit {};
                const rlim_t top =
                    ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
                for (rlim_t fd = 3; fd < top; ++fd)
                    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
            }
            ::execvpe(argp[0], argp.data(), envp.data());
            // This is reached only when exec failed. Its errno goes to the parent, and the child
            // exits with 127.
            int err = errno;
            writeAll(report, &err, sizeof err);
            ::_exit(127);
        }
        int report = grand > 0 ? static_cast<int>(grand) : -errno;
        writeAll(fds[1], &report, sizeof report);
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    // Reaps the intermediate child, retrying after EINTR.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int report = 0;
    std::optional<int> result;
    // First comes an int from the intermediate child. No bytes means failure; a value of 0 or less
    // carries a fork errno. A positive pid followed by end of file means exec succeeded, while a
    // second int is exec's errno.
    if (!readAll(fds[0], &report, sizeof report)) {
        result = fail("the program could not be started");
    } else if (report <= 0) {
        result = fail(std::string("fork: ") + std::strerror(-report));
    } else {
        int err = 0;
        if (readAll(fds[0], &err, sizeof err))
            result = fail(argv[0] + ": " + std::strerror(err));
        else
            result = report;  // end of file: exec closed the pipe
    }
    ::close(fds[0]);
    return result;
}

// A zombie counts as not alive, and so does a pid whose stat cannot be read.
bool processAlive(int pid) {
    if (pid <= 0)
        return false;
    auto st = readStat(pid);
    return st && !isDead(*st);
}

}  // namespace plat
