/*
 * Keeps recent archive scans in a process-wide list, most recently used first, guarded by one
 * mutex. A scan is handed out only when a fresh stamp of its volumes matches the one it was kept
 * with; a stale scan is dropped. Stamps are the raw bytes of each volume's stat fields plus the
 * last volume's final bytes, compared as strings.
 */
#include "archive/scan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <mutex>

namespace fs = std::filesystem;

namespace sqx {
namespace {

// Archives kept at once: a restore works on one backup; a few more cost little. Beyond the most
// recent one, no more than about a million entries in all (a few hundred bytes each).
constexpr size_t kKept = 4;
constexpr size_t kKeptEntries = 1000000;
// Bytes of the last volume's end taken into the stamp (the end record and the last records).
constexpr size_t kTailBytes = 4096;

// This appends the value's bytes as they lie in memory; stamps are compared only within this
// process.
template <class T>
void append(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

struct Kept {
    fs::path host;
    std::string stamp;
    std::shared_ptr<const ArchiveScan> scan;
};

std::mutex mutex;
std::list<Kept> kept;  // most recently used first

}  // namespace

std::string archiveStamp(const std::vector<fs::path>& volumes) {
    std::string out;
    for (size_t i = 0; i < volumes.size(); ++i) {
        int fd = ::open(volumes[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok) {
            append(out, st.st_dev);
            append(out, st.st_ino);
            append(out, st.st_size);
            append(out, st.st_mtim.tv_sec);
            append(out, st.st_mtim.tv_nsec);
            append(out, st.st_ctim.tv_sec);
            append(out, st.st_ctim.tv_nsec);
        }
        if (ok && i + 1 == volumes.size()) {
            // A last volume shorter than 4096 bytes is taken whole.
            const off_t n = std::min<off_t>(st.st_size, kTailBytes);
            std::string tail(static_cast<size_t>(n), '\0');
            ok = ::pread(fd, tail.data(), tail.size(), st.st_size - n) == static_cast<ssize_t>(n);
            out += tail;
        }
        ::close(fd);
        if (!ok)
            return {};
    }
    return out;
}

std::shared_ptr<const ArchiveScan> cachedScan(const fs::path& host) {
    std::shared_ptr<const ArchiveScan> scan;
    std::string stamp;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->host == host) {
                // The hit moves to the front before the lock is released; the stamp is then
                // checked without the lock, since that opens and reads files.
                kept.splice(kept.begin(), kept, it);
                scan = it->scan;
                stamp = it->stamp;
                break;
            }
        }
    }
    if (!scan)
        return nullptr;
    if (archiveStamp(scan->volumePaths) == stamp)
        return scan;
    forgetScan(host);
    return nullptr;
}

void keepScan(const fs::path& host, std::string stamp, std::shared_ptr<const ArchiveScan> scan) {
    // An empty stamp means a volume could not be read, and such a scan is never kept.
    if (stamp.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    kept.remove_if([&](const Kept& k) { return k.host == host; });
    kept.push_front({host, std::move(stamp), std::move(scan)});
    size_t entries = 0;
    for (const Kept& k : kept)
        entries += k.scan->entries.size();
    // The oldest entries go first, but the newest is always kept however many entries it has:
    // keeping a fifth archive drops the least recently used one.
    while (kept.size() > 1 && (kept.size() > kKept || entries > kKeptEntries)) {
        entries -= kept.back().scan->entries.size();
        kept.pop_back();
    }
}

void forgetScan(const fs::path& host) {
    std::lock_guard<std::mutex> lock(mutex);
    kept.remove_if([&](const Kept& k) { return k.host == host; });
}

}  // namespace sqx
