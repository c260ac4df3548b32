/*
 * Fakes a running wineserver by creating its server folder and having a forked child hold a write
 * lock on its lock file. The constructor waits on one pipe for the child's answer whether the lock
 * was taken and keeps the write end of a second pipe; the destructor closes that end, which lets
 * the child see end of file and exit, reaps it and removes the folder or only the lock file.
 */
#include "tests/support/wineserver_lock.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ktest {

fs::path WineServerLock::defaultServerDir(const fs::path& prefix) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0)
        return {};
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return fs::path("/tmp") / (".wine-" + std::to_string(::getuid())) / name;
}

WineServerLock::WineServerLock(const fs::path& prefix, const fs::path& serverDir)
    : dir_(serverDir.empty() ? defaultServerDir(prefix) : serverDir) {
    if (dir_.empty())
        return;
    std::error_code ec;
    // Recorded before create_directories, so the destructor removes the whole folder only when
    // this object made it.
    madeDir_ = !fs::exists(dir_, ec);
    const bool madeBase = !fs::exists(dir_.parent_path(), ec);
    fs::create_directories(dir_, ec);
    if (ec)
        return;
    // As Wine makes them: the server folder and the folder of server folders closed to others.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    if (serverDir.empty() || madeBase)
        fs::permissions(dir_.parent_path(), fs::perms::owner_all, ec);
    int ready[2], hold[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(hold) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const std::string lockPath = (dir_ / "lock").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // An fcntl record lock over the whole file (l_len 0), taken without waiting; it lasts only
        // while this child keeps fd open.
        int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        char c;
        // read returns 0 once the parent closes hold[1]; the child closed its own copy of that end
        // first, or it would never see end of file.
        while (::read(hold[0], &c, 1) > 0) {}  // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char ok = '0';
    // On any failure both ends are closed before waitpid: a child still waiting on hold then reads
    // end of file and exits, so the wait ends; pid_ stays -1.
    if (pid < 0 || ::read(ready[0], &ok, 1) != 1 || ok != '1') {
        ::close(ready[0]);
        ::close(hold[1]);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        return;
    }
    ::close(ready[0]);
    pid_ = pid;
    release_ = hold[1];
}

WineServerLock::~WineServerLock() {
    // Closing release_ first is what ends the child; waiting before it would block.
    if (release_ >= 0)
        ::close(release_);
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    if (madeDir_)
        fs::remove_all(dir_, ec);
    else if (!dir_.empty())
        fs::remove(dir_ / "lock", ec);
}

}  // namespace ktest
