/*
 * Compares file stamps taken from stat field by field, and judges whether a file time is too
 * recent for an unchanged stamp to prove the file unchanged.
 */
#include "platform/file_stamp.h"

#include <chrono>

namespace plat {

bool FileStamp::operator==(const FileStamp& o) const {
    // Every field must match, nanoseconds included, so a rewrite that keeps the size is still seen
    // through a newer mtime or ctime.
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

FileStamp stampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool changedJustNow(const struct timespec& t) {
    // A nonzero nanosecond part shows fine-grained times, so 100 ms is enough; a zero one may mean
    // whole-second times, so 2 s. A time ahead of the clock gives a negative difference and also
    // counts as just changed.
    const auto window = t.tv_nsec != 0 ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2000);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return now - (std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)) < window;
}

}  // namespace plat
