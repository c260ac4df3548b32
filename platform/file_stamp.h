// A file's identity as stat gives it, for caches that must notice when a file changed.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace plat {

// Device, inode, size and both times: a file replaced by rename, or written in place, shows a
// different stamp, unless the change falls within the clock's grain (see changedJustNow).
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    bool operator==(const FileStamp& o) const;
};

FileStamp stampOf(const struct stat& st);

// Whether a file time is so recent that a further change may not show in it: file times come
// from a coarse clock (a few milliseconds), or in whole seconds on some file systems.
bool changedJustNow(const struct timespec& t);

}  // namespace plat
