// Counts how often a file of one folder is replaced, as the kernel reports it (inotify): a file
// renamed into place under its name, which is how every hive save, ours and Wine's, lands.
// Header-only.
#pragma once
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>

namespace ktest {

class FileReplacements {
public:
    explicit FileReplacements(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The kernel merges an event into the one before it when both look the same; the temporary
        // file's own event (another name each time) keeps the renames apart.
        if (fd_ >= 0)
            ok_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO) >= 0;
    }
    ~FileReplacements() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    bool ok() const { return ok_; }

    // How many times a file was renamed to `name` since the watch began.
    int count(const std::string& name) {
        alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                if (ev->len > 0 && (ev->mask & IN_MOVED_TO))
                    ++counts_[ev->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return counts_[name];
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::map<std::string, int> counts_;
};

}  // namespace ktest
