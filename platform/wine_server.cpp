// Finding a running wineserver for a prefix: its server folder (in /tmp/.wine-<uid>/, or where
// Debian's "wineserver" marker and TMPDIR put it), the lock Wine holds there, and a scan of
// /proc for a process working in that folder. Uses POSIX, the capped reader and the string helpers.
#include "platform/wine_server.h"

#include "platform/capped_file.h"
#include "platform/strutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace plat {

namespace {

std::string hexNumber(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Where Wine's server folders live: TMPDIR when it names a folder, and the system's /tmp.
std::vector<fs::path> tempFolders() {
    std::vector<fs::path> out;
    const char* env = std::getenv("TMPDIR");
    if (env && env[0] == '/')
        out.emplace_back(env);
    if (out.empty() || out.front().lexically_normal() != fs::path("/tmp"))
        out.emplace_back("/tmp");
    return out;
}

// Whether `dir` is a folder as Wine makes its server folders and accepts them: a folder itself
// (not a link), owned by this user and closed to everyone else. Another user cannot make one.
bool ownServerFolder(const fs::path& dir, bool follow = false) {
    struct stat st {};
    const int r = follow ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Whether some process holds a lock on the `lock` file of a server folder named `serverName`:
// a regular file in a folder of our own (and, for a server folder, in a base folder of our own),
// opened without waiting, so that a FIFO or a device in its place never blocks us.
bool lockHeld(const fs::path& lock, const std::string& serverName) {
    const fs::path dir = lock.parent_path();
    if (!ownServerFolder(dir) || (dir.filename() == serverName && !ownServerFolder(dir.parent_path())))
        return false;
    int fd = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    bool locked = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

// The name of the prefix's server folder: server-<dev>-<inode> of the prefix folder, or empty.
std::string wineServerFolderName(const fs::path& prefix) {
    struct stat st {};
    if (prefix.empty() || ::stat(prefix.c_str(), &st) != 0)
        return {};
    return "server-" + hexNumber(static_cast<uint64_t>(st.st_dev)) + "-" + hexNumber(static_cast<uint64_t>(st.st_ino));
}

// Whether a process works in a folder named `serverName`. A wineserver's current folder is its
// server folder, wherever the TMPDIR of whoever started it put it; only the cwd links are read.
bool processInServerFolder(const std::string& serverName) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    const std::string tail = "/" + serverName;
    bool found = false;
    char target[4096];
    while (!found) {
        const dirent* e = ::readdir(proc);
        if (!e)
            break;
        if (e->d_name[0] < '1' || e->d_name[0] > '9' || std::strspn(e->d_name, "0123456789") != std::strlen(e->d_name))
            continue;
        const std::string link = std::string("/proc/") + e->d_name + "/cwd";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            continue;
        // A removed folder reads "<path> (deleted)" and so never matches; a folder of that name
        // that is not a server folder of ours does not count.
        const std::string_view cwd(target, static_cast<size_t>(n));
        found = cwd.size() > tail.size() && cwd.substr(cwd.size() - tail.size()) == tail && ownServerFolder(link, true);
    }
    ::closedir(proc);
    return found;
}

std::vector<fs::path> wineServerLockFiles(const fs::path& prefix, const std::string& serverName) {
    std::vector<fs::path> locks;
    if (serverName.empty())
        return locks;
    locks.push_back(fs::path("/tmp") / (".wine-" + std::to_string(::getuid())) / serverName / "lock");
    // Debian's Wine writes its server folder's bare name ("wine-Ab12Cd") into the prefix's
    // "wineserver" file; the folder lies in the temporary folder, never in the current one.
    std::string text;
    const fs::path marker = prefix / "wineserver";
    if (readCappedFile(marker, 4095, text) != ReadStatus::Ok)
        return locks;
    const std::string name = trim(text.substr(0, text.find('\n')));
    if (name.empty())
        return locks;
    if (name[0] == '/') {
        locks.push_back(fs::path(name) / "lock");
        locks.push_back(fs::path(name) / serverName / "lock");
    } else if (name.find('/') == std::string::npos && name != "." && name != "..") {
        for (const fs::path& tmp : tempFolders())
            locks.push_back(tmp / name / serverName / "lock");
    }
    return locks;
}

}  // namespace

bool wineServerRunning(const fs::path& prefix) {
    const std::string serverName = wineServerFolderName(prefix);
    if (serverName.empty())
        return false;
    for (const fs::path& lock : wineServerLockFiles(prefix, serverName))
        if (lockHeld(lock, serverName))
            return true;
    return processInServerFolder(serverName);
}
}  // namespace plat
