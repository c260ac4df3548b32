/*
 * Takes a non-blocking exclusive flock once in the constructor and records whether it is held,
 * busy or failed; the destructor's close releases it.
 */
#include "agent/InstanceLock.h"

#include "platform/prefix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ward {

InstanceLock::InstanceLock(const std::filesystem::path& file) {
    // Close-on-exec: the program the agent starts must not inherit the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = file.string() + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK marks the lock as busy; any other error leaves busy_ false so the
        // caller reports it.
        busy_ = errno == EWOULDBLOCK;
        error_ = file.string() + ": " + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::filesystem::path agentLockFile() {
    return plat::prefixDir() / "wardmere.lock";
}

}  // namespace ward
