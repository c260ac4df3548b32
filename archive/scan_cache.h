// What a scan of an archive found, kept per process while the archive's files stay as they were,
// so that a program extracting an archive step by step scans it once, not once per step.
#pragma once
#include "archive/central_directory.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sqx {

struct EntryInfo {
    std::string name;  // as stored, '/' separated
    mode_t type = 0;
    uint64_t size = 0;     // as listed; an entry without a listed size counts as empty
    bool special = false;  // a FIFO, device or the like, whatever libarchive makes of it
    bool encrypted = false;
    bool hasMtime = false;
    struct timespec mtime {};
    std::string linkTarget;
};

struct ArchiveScan {
    std::vector<std::filesystem::path> volumePaths;
    std::vector<uint64_t> volumeSizes;
    std::vector<EntryInfo> entries;  // in the order libarchive reads them
    std::vector<std::string> keys;   // comparable() of each entry's name
    std::unordered_map<std::string, size_t> firstByKey;
    // Where each entry lies (spans[i] is entries[i]), when that maps soundly onto libarchive.
    std::optional<DirectoryMap> layout;
};

// The identity of an archive's files as they are now: for each volume its device, inode, size
// and times, and the bytes at the end of the last one. Empty when a file cannot be read.
std::string archiveStamp(const std::vector<std::filesystem::path>& volumes);

// The scan kept for the archive at `host`, when its files still carry the stamp it was kept with.
std::shared_ptr<const ArchiveScan> cachedScan(const std::filesystem::path& host);
// Keeps a scan made while the archive's files carried `stamp` (the few most recent are kept,
// within a bound on their entries in all).
void keepScan(const std::filesystem::path& host, std::string stamp, std::shared_ptr<const ArchiveScan> scan);
// Drops what is kept for `host` (after the library rewrote it).
void forgetScan(const std::filesystem::path& host);

}  // namespace sqx
