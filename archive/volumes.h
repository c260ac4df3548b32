// Archive files on disk: volume names, the writer that splits output into volumes under temporary
// names and puts them in place only when complete, and the reader over all volumes of an archive.
#pragma once
#include "archive/job_events.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct archive;  // libarchive

namespace sqx {

// Host path of volume `index` (0 = the archive itself): backup.qvx, backup.q01, backup.q02, ...
std::filesystem::path volumePath(const std::filesystem::path& archive, unsigned index);

// Bytes per volume for the VolumeSize field: 0 = not split; false for an unknown code.
bool volumeBytesFor(uint32_t volumeSize, uint64_t* bytes);

class VolumeWriter {
public:
    // `nextVolume` is asked before each volume after the first (its number, 2-based); false stops.
    VolumeWriter(std::filesystem::path target, uint64_t volumeBytes,
                 std::function<bool(unsigned number, uint64_t bytesNeeded)> nextVolume);
    ~VolumeWriter();  // removes whatever was not committed
    VolumeWriter(const VolumeWriter&) = delete;
    VolumeWriter& operator=(const VolumeWriter&) = delete;

    // Each returns a result code (SQX_OK on success).
    int32_t open();
    int32_t write(const void* data, size_t size);
    // Flushes, removes stale continuation volumes and renames the volumes into place.
    int32_t commit();
    void discard();

    unsigned volumeCount() const { return static_cast<unsigned>(temps_.size()); }

private:
    int32_t startVolume();
    int32_t finishVolume();

    std::filesystem::path target_;
    uint64_t volumeBytes_;
    std::function<bool(unsigned, uint64_t)> nextVolume_;
    std::vector<std::filesystem::path> temps_;
    int fd_ = -1;
    uint64_t inVolume_ = 0;
    bool stopped_ = false;
};

// The pieces of an archive as one byte stream, for libarchive's read callbacks.
// libarchive's seek callback over a stream of `total` bytes read from `pos`: moves `pos` (never
// past the end) and starts the next read small after a jump; the new position or ARCHIVE_FATAL.
int64_t seekStream(uint64_t& pos, uint64_t total, size_t& readSize, int64_t offset, int whence);

// Bytes libarchive is handed per read callback: after a seek the reader often wants only a
// header, so reads start small and grow to kReadChunk while they run on.
constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kFirstReadAfterSeek = 16 * 1024;

class VolumeSet {
public:
    // Finds the volumes of `archive`; SQX_OK, SQX_ERR_ARCHIVE_NOT_FOUND, SQX_ERR_ACCESS_DENIED or
    // SQX_ERR_MISSING_VOLUME.
    int32_t locate(const std::filesystem::path& archive);
    // Takes the volumes a previous locate() found, known to be unchanged since.
    void adopt(std::vector<std::filesystem::path> paths, std::vector<uint64_t> sizes);
    const std::vector<std::filesystem::path>& paths() const { return paths_; }
    const std::vector<uint64_t>& sizes() const { return sizes_; }
    // After libarchive refused the stream: SQX_ERR_NOT_ARCHIVE, SQX_ERR_DAMAGED or
    // SQX_ERR_MISSING_VOLUME, judged from the bytes.
    int32_t classifyUnreadable() const;

    // True when the archive is nothing but an end record: a ZIP without entries.
    bool isEmptyArchive() const;

    unsigned count() const { return static_cast<unsigned>(sizes_.size()); }
    // Bytes of the stream at `offset` (false when they are not all there).
    bool readAt(uint64_t offset, void* out, size_t len) const;
    // Where the central directory lies in the stream, by the end record; false without one.
    bool centralDirectory(uint64_t* offset, uint64_t* size) const;
    // Whether the end record libarchive settles on (the last one in the stream's final 16 KiB)
    // is the one centralDirectory() goes by.
    bool endRecordIsLibarchives() const;
    // Up to `len` bytes at `offset`, from one volume, through a kept file descriptor: the count
    // read (0 at the end), or -1 with lastErrno() set.
    int64_t readSome(uint64_t offset, void* out, size_t len);
    uint64_t totalSize() const { return total_; }

    // Sets the callbacks of an archive_read object and opens it (archive_read_open1's result).
    int openReader(struct archive* a);

    // Stream access (public for the C callbacks).
    int64_t read(const void** buffer);
    int64_t seek(int64_t offset, int whence);
    void close();
    int lastErrno() const { return errno_; }

    ~VolumeSet() { close(); }

private:
    std::vector<std::filesystem::path> paths_;
    std::vector<uint64_t> sizes_;
    uint64_t total_ = 0;
    uint64_t pos_ = 0;
    int fd_ = -1;
    int fdIndex_ = -1;
    int errno_ = 0;
    std::vector<char> buffer_;
    size_t readSize_ = 256 * 1024;
};

}  // namespace sqx
