// Keeps one agent per user and prefix: an exclusive advisory lock on a file in the prefix,
// held for the life of the process and released by the system when it ends.
#pragma once
#include <filesystem>
#include <string>

namespace ward {

class InstanceLock {
public:
    // Tries once, without waiting.
    explicit InstanceLock(const std::filesystem::path& file);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    bool heldElsewhere() const { return busy_; }  // another process holds it
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    bool busy_ = false;
    std::string error_;
};

// The lock file of the agents of the current prefix.
std::filesystem::path agentLockFile();

}  // namespace ward
