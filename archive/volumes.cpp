/*
 * Writes an archive as hidden temporary volumes, which are renamed to their final names only on
 * commit, and reads a set of volumes back as one byte stream for libarchive. VolumeWriter splits
 * output at a fixed volume size and asks its callback before starting each new volume. VolumeSet
 * finds an archive's continuation volumes, serves libarchive's read and seek callbacks from them,
 * and inspects the ZIP end record that closes the stream. Finding that end record is also how the
 * reader decides where a set of volumes stops.
 */
#include "archive/volumes.h"

#include "archive/stream_callbacks.h"
#include "platform/run_tag.h"
#include "platform/strutil.h"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace sqx {
namespace {

// A ZIP end record is 22 bytes plus a comment of at most 65535 bytes, so it always starts within
// the last 22 + 65535 bytes of a stream.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 65535;

// Returns 0 or an errno value. Interrupted writes are retried, and a write that takes no bytes is
// reported as ENOSPC instead of looping forever.
int writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return ENOSPC;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// The process's file-creation mask, read without changing it (umask() would set it meanwhile).
mode_t currentUmask() {
    // Parses the "Umask:" line as octal. If the file cannot be opened or has no such line, 022 is
    // assumed.
    FILE* f = std::fopen("/proc/self/status", "r");
    unsigned mask = 022;
    if (f != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(f);
    }
    return static_cast<mode_t>(mask & 0777);
}

std::string continuationSuffix(unsigned index) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".q%02u", index);
    return buf;
}

// The volume number a file name carries when it is a continuation volume of `target`, else 0.
unsigned continuationNumber(const std::string& name, const fs::path& target) {
    // For target "backup.zip" the prefix is "backup.q", compared ignoring ASCII case, so
    // "BACKUP.Q07" gives 7. The rest must be two to six digits, and "backup.q00" gives 0, the same
    // as a non-match.
    std::string stem = target.has_extension() ? target.stem().string() : target.filename().string();
    std::string want = plat::lowerAscii(stem + ".q");
    if (name.size() < want.size() + 2 || plat::lowerAscii(name.substr(0, want.size())) != want)
        return 0;
    std::string digits = name.substr(want.size());
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<unsigned>(std::stoul(digits));
}

// The run tag of a volume being written: ".<archive>.part<n>.<tag>.XXXXXX"; empty for any other name.
std::string_view partFileTag(std::string_view name) {
    // Walks the dots from the end. The last dot must leave exactly six characters after it, the
    // one before it bounds the tag, and the one before that bounds "part" plus digits. So
    // ".a.zip.part2.T.abc123" yields "T", provided plat::runTagAfter returns it unchanged.
    if (name.size() < 2 || name[0] != '.')
        return {};
    const size_t last = name.rfind('.');
    if (last == std::string_view::npos || name.size() - last != 7 || last < 2)
        return {};
    const size_t before = name.rfind('.', last - 1);
    if (before == std::string_view::npos || before < 2)
        return {};
    const std::string_view tag = name.substr(before + 1, last - before - 1);
    const size_t part = name.rfind('.', before - 1);
    if (part == std::string_view::npos || part == 0)
        return {};
    const std::string_view number = name.substr(part + 1, before - part - 1);
    if (number.size() < 5 || number.substr(0, 4) != "part" ||
        number.find_first_not_of("0123456789", 4) != std::string_view::npos)
        return {};
    return plat::runTagAfter(tag, "") == tag ? tag : std::string_view();
}

}  // namespace

// Index 0 is the archive itself. Otherwise the extension is replaced, so "set.zip" with index 2
// becomes "set.q02"; an archive without an extension gets the suffix appended.
fs::path volumePath(const fs::path& archive, unsigned index) {
    if (index == 0)
        return archive;
    fs::path p = archive;
    if (p.has_extension())
        return p.replace_extension(continuationSuffix(index));
    return fs::path(p.string() + continuationSuffix(index));
}

// 0 means no splitting. The four codes map to fixed sizes; the CD ones are 650 and 700 times
// 1048576 bytes. Any other value of at least 65536 is a byte count as given, and smaller values
// are rejected.
bool volumeBytesFor(uint32_t volumeSize, uint64_t* bytes) {
    switch (volumeSize) {
        case 0:
            *bytes = 0;
            return true;
        case SQX_VOLUME_CODE_ZIP100:
            *bytes = 100000000ULL;
            return true;
        case SQX_VOLUME_CODE_ZIP250:
            *bytes = 250000000ULL;
            return true;
        case SQX_VOLUME_CODE_CD650:
            *bytes = 681574400ULL;
            return true;
        case SQX_VOLUME_CODE_CD700:
            *bytes = 734003200ULL;
            return true;
        default:
            if (volumeSize >= 65536) {
                *bytes = volumeSize;
                return true;
            }
            return false;
    }
}

// ---- VolumeWriter --------------------------------------------------------------------------

VolumeWriter::VolumeWriter(fs::path target, uint64_t volumeBytes, std::function<bool(unsigned, uint64_t)> nextVolume)
    : target_(std::move(target)), volumeBytes_(volumeBytes), nextVolume_(std::move(nextVolume)) {}

VolumeWriter::~VolumeWriter() {
    // Volumes not yet committed are closed and deleted.
    discard();
}

int32_t VolumeWriter::open() {
    // Volumes a killed writer left here: nobody else removes them.
    plat::removeEndedRunsEntries(target_.parent_path(), partFileTag);
    return startVolume();
}

int32_t VolumeWriter::startVolume() {
    // Named with this run's tag, so that a later run can tell whether the writer still works.
    std::string tmpl =
        (target_.parent_path() / ("." + target_.filename().string() + ".part" + std::to_string(temps_.size() + 1) +
                                  "." + plat::ownRunTag() + ".XXXXXX"))
            .string();
    // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy. The part
    // number is temps_.size() + 1, so the first volume is part1. The file sits in the target's own
    // directory, which keeps the rename on commit within that directory.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0)
        return resultForWriteErrno(errno);
    ::fchmod(fd, 0666 & ~currentUmask());  // as a file made with open() would be
    // Stored after mkostemp filled in the name, so commit and discard see the real path.
    temps_.emplace_back(buf.data());
    fd_ = fd;
    inVolume_ = 0;
    return SQX_OK;
}

// EINVAL from fsync and EINTR from close are not treated as errors, and the first error wins. fd_
// is cleared either way, so the descriptor is never closed twice.
int32_t VolumeWriter::finishVolume() {
    if (fd_ < 0)
        return SQX_OK;
    int err = 0;
    if (::fsync(fd_) != 0 && errno != EINVAL)
        err = errno;
    if (::close(fd_) != 0 && err == 0 && errno != EINTR)
        err = errno;
    fd_ = -1;
    return err ? resultForWriteErrno(err) : SQX_OK;
}

int32_t VolumeWriter::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fd_ < 0)
            return SQX_ERR_WRITE;
        // Rollover happens only when more bytes arrive for a full volume, so output that ends
        // exactly on a boundary creates no empty volume. nextVolume_ gets the number of the volume
        // about to start (2 for the second) and can stop the job.
        if (volumeBytes_ != 0 && inVolume_ >= volumeBytes_) {
            if (int32_t r = finishVolume(); r != SQX_OK)
                return r;
            if (nextVolume_ && !nextVolume_(static_cast<unsigned>(temps_.size() + 1), volumeBytes_)) {
                stopped_ = true;
                return SQX_ERR_STOPPED;
            }
            if (int32_t r = startVolume(); r != SQX_OK)
                return r;
        }
        size_t n = size;
        // With 100-byte volumes, 90 bytes used and 30 to write, 10 go to this volume and the loop
        // rolls over for the other 20.
        if (volumeBytes_ != 0)
            n = static_cast<size_t>(std::min<uint64_t>(n, volumeBytes_ - inVolume_));
        if (int err = writeAll(fd_, p, n))
            return resultForWriteErrno(err);
        inVolume_ += n;
        p += n;
        size -= n;
    }
    return SQX_OK;
}

int32_t VolumeWriter::commit() {
    if (int32_t r = finishVolume(); r != SQX_OK)
        return r;
    // Continuation volumes an earlier archive of this name left behind would join the new one.
    std::error_code ec;
    fs::path dir = target_.parent_path();
    for (const auto& de : fs::directory_iterator(dir, ec)) {
        unsigned n = continuationNumber(de.path().filename().string(), target_);
        // Numbers below the new volume count are overwritten by the renames below; only higher
        // ones would survive and be read as part of the new set.
        if (n >= temps_.size())
            fs::remove(de.path(), ec);
    }
    // Renames from the last volume down, so the archive's own name appears only once all its
    // continuations are in place. Each renamed entry is cleared, so discard will not unlink it if
    // a later rename fails.
    for (size_t i = temps_.size(); i-- > 0;) {
        if (::rename(temps_[i].c_str(), volumePath(target_, static_cast<unsigned>(i)).c_str()) != 0)
            return resultForWriteErrno(errno);
        temps_[i].clear();
    }
    temps_.clear();
    // Syncing the directory makes the renames durable. Failure to open or sync it is ignored.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return SQX_OK;
}

void VolumeWriter::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    for (const auto& t : temps_)
        if (!t.empty())
            ::unlink(t.c_str());
    temps_.clear();
}

// ---- VolumeSet -----------------------------------------------------------------------------

namespace {

// Reads `len` bytes at `offset` of the pieces taken as one stream.
bool readAcross(const std::vector<fs::path>& paths, const std::vector<uint64_t>& sizes, uint64_t offset,
                unsigned char* out, size_t len) {
    // Opens each piece it touches on every call, so it keeps no state. It fails on a short read
    // and when the range runs past the last piece.
    uint64_t start = 0;
    for (size_t i = 0; i < paths.size() && len > 0; start += sizes[i], ++i) {
        if (offset >= start + sizes[i])
            continue;
        size_t n = static_cast<size_t>(std::min<uint64_t>(len, start + sizes[i] - offset));
        int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = ::pread(fd, out, n, static_cast<off_t>(offset - start)) == static_cast<ssize_t>(n);
        ::close(fd);
        if (!ok)
            return false;
        out += n;
        offset += n;
        len -= n;
    }
    return len == 0;
}

// Little-endian: the bytes 34 12 give 0x1234.
uint64_t le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

struct EndRecord {
    uint64_t cdOffset = 0;
    uint64_t cdSize = 0;
    uint64_t at = 0;  // where the (plain) end record begins
};

// The central directory named by the ZIP end record that ends the stream (its comment length
// matching the bytes after it), when the directory ends right where the end record (or the
// zip64 end record) begins: so that a piece of data that merely looks like an end record, such as
// a stored ZIP inside the archive, does not count.
std::optional<EndRecord> endRecordOf(const std::vector<fs::path>& paths, const std::vector<uint64_t>& sizes) {
    uint64_t total = 0;
    for (uint64_t s : sizes)
        total += s;
    if (total < kEndRecordSize)
        return std::nullopt;
    size_t len = static_cast<size_t>(std::min<uint64_t>(total, kEndRecordSize + kMaxCommentSize));
    std::vector<unsigned char> tail(len);
    if (!readAcross(paths, sizes, total - len, tail.data(), len))
        return std::nullopt;
    // Scans candidates backwards from the latest possible start. A signature counts only when its
    // comment length (offset 20) makes the record end exactly at the stream's end. For a 1000-byte
    // stream with no comment, the candidate at 978 passes, since 978 + 22 + 0 = 1000.
    for (size_t i = len - kEndRecordSize + 1; i-- > 0;) {
        const unsigned char* r = tail.data() + i;
        if (r[0] != 'P' || r[1] != 'K' || r[2] != 5 || r[3] != 6 || i + kEndRecordSize + le(r + 20, 2) != len)
            continue;
        const uint64_t at = total - len + i;
        // Offsets 12 and 16 hold the directory's size and start.
        const EndRecord plain{le(r + 16, 4), le(r + 12, 4), at};
        if (plain.cdOffset + plain.cdSize == at)
            return plain;
        // zip64: the locator just before the end record names the zip64 end record, which
        // follows the directory.
        unsigned char loc[20], rec[56];
        // The first candidate that fits the comment length settles the search: if neither the
        // plain nor the zip64 check holds, no record is reported.
        if (at < sizeof loc || !readAcross(paths, sizes, at - sizeof loc, loc, sizeof loc) || loc[0] != 'P' ||
            loc[1] != 'K' || loc[2] != 6 || loc[3] != 7)
            return std::nullopt;
        // Offset 8 of the locator gives the zip64 record's position. In that 56-byte record,
        // offsets 40 and 48 give the directory's size and start.
        const uint64_t recAt = le(loc + 8, 8);
        if (total < sizeof rec || recAt > total - sizeof rec || !readAcross(paths, sizes, recAt, rec, sizeof rec) ||
            rec[0] != 'P' || rec[1] != 'K' || rec[2] != 6 || rec[3] != 6)
            return std::nullopt;
        const EndRecord wide{le(rec + 48, 8), le(rec + 40, 8), at};
        if (wide.cdOffset > recAt || wide.cdSize != recAt - wide.cdOffset)
            return std::nullopt;
        return wide;
    }
    return std::nullopt;
}

// Whether the pieces form a whole archive: they end with an end record of their own.
bool endsWithEndRecord(const std::vector<fs::path>& paths, const std::vector<uint64_t>& sizes) {
    return endRecordOf(paths, sizes).has_value();
}

}  // namespace

// The open only proves the file is readable; the descriptor is not kept. SQX_OK is also returned
// for a lone first file that has no end record and no first continuation.
int32_t VolumeSet::locate(const fs::path& archive) {
    close();
    paths_.clear();
    sizes_.clear();
    total_ = 0;
    pos_ = 0;
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0)
        return errno == EACCES ? SQX_ERR_ACCESS_DENIED : SQX_ERR_ARCHIVE_NOT_FOUND;
    if (!S_ISREG(st.st_mode))
        return SQX_ERR_NOT_ARCHIVE;
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return resultForReadErrno(errno);
    ::close(fd);
    paths_.push_back(archive);
    sizes_.push_back(static_cast<uint64_t>(st.st_size));

    // The set ends with the first volume after which the pieces form a whole archive; volumes
    // beyond it (left over from an older, longer backup of this name) are not part of it.
    if (!endsWithEndRecord(paths_, sizes_)) {
        for (unsigned i = 1;; ++i) {
            fs::path v = volumePath(archive, i);
            // Only the next number is probed for a gap: with .q03 missing, an existing .q04 means
            // a missing volume, while a missing .q04 ends the search.
            if (::stat(v.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                // A gap: a later volume exists though this one does not.
                fs::path after = volumePath(archive, i + 1);
                if (::access(after.c_str(), F_OK) == 0)
                    return SQX_ERR_MISSING_VOLUME;
                break;
            }
            paths_.push_back(v);
            sizes_.push_back(static_cast<uint64_t>(st.st_size));
            // Each added volume rereads the tail of the whole set. If none completes an end
            // record, two 100-byte pieces count as a missing volume, while a 100-byte first piece
            // followed by a 40-byte last one counts as damage.
            if (endsWithEndRecord(paths_, sizes_))
                break;
        }
        // The set ends without its end record: after a full volume the next one is missing; a
        // last volume shorter than the first is there but cut short.
        if (paths_.size() > 1 && !endsWithEndRecord(paths_, sizes_))
            return sizes_.back() >= sizes_.front() ? SQX_ERR_MISSING_VOLUME : SQX_ERR_DAMAGED;
    }
    for (uint64_t s : sizes_)
        total_ += s;
    return SQX_OK;
}

// Takes the pieces as given, with no existence or end-record checks, and rewinds to the start.
void VolumeSet::adopt(std::vector<fs::path> paths, std::vector<uint64_t> sizes) {
    close();
    paths_ = std::move(paths);
    sizes_ = std::move(sizes);
    total_ = 0;
    pos_ = 0;
    for (uint64_t s : sizes_)
        total_ += s;
}

int32_t VolumeSet::classifyUnreadable() const {
    if (paths_.empty())
        return SQX_ERR_NOT_ARCHIVE;
    // A file that is unreadable or shorter than four bytes keeps zeros here, and so counts as not
    // an archive.
    unsigned char head[4] = {0, 0, 0, 0};
    int fd = ::open(paths_[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
            std::memset(head, 0, sizeof head);
        ::close(fd);
    }
    bool zipStart =
        head[0] == 'P' && head[1] == 'K' && (head[2] == 3 || head[2] == 5) && (head[3] == 4 || head[3] == 6);
    if (!zipStart)
        return SQX_ERR_NOT_ARCHIVE;
    // Missing volumes are reported only for a lone first volume without an end record whose size
    // equals exactly one of the listed volume sizes. Anything else that starts like a ZIP is
    // reported as damaged.
    if (paths_.size() == 1 && !endsWithEndRecord(paths_, sizes_)) {
        // A first volume alone, cut exactly at a volume size: the rest is missing.
        for (uint32_t code :
             {uint32_t(SQX_VOLUME_FLOPPY_BYTES), uint32_t(SQX_VOLUME_CODE_ZIP100), uint32_t(SQX_VOLUME_CODE_ZIP250),
              uint32_t(SQX_VOLUME_CODE_CD650), uint32_t(SQX_VOLUME_CODE_CD700)}) {
            uint64_t bytes = 0;
            if (volumeBytesFor(code, &bytes) && bytes == sizes_[0])
                return SQX_ERR_MISSING_VOLUME;
        }
    }
    return SQX_ERR_DAMAGED;
}

bool VolumeSet::isEmptyArchive() const {
    // Accepts only a single file that is nothing but an end record at offset 0, with zero entries
    // (offset 10) and a comment filling the rest. For example, a 22-byte file with comment length
    // 0 qualifies.
    if (paths_.size() != 1 || total_ < kEndRecordSize || total_ > kEndRecordSize + kMaxCommentSize)
        return false;
    unsigned char rec[kEndRecordSize];
    int fd = ::open(paths_[0].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::pread(fd, rec, sizeof rec, 0) == static_cast<ssize_t>(sizeof rec);
    ::close(fd);
    if (!ok || rec[0] != 'P' || rec[1] != 'K' || rec[2] != 5 || rec[3] != 6)
        return false;
    size_t entries = rec[10] | (rec[11] << 8);
    size_t commentLen = rec[20] | (rec[21] << 8);
    return entries == 0 && kEndRecordSize + commentLen == total_;
}

namespace {
// Only drops the cached descriptor; the piece list stays, so the set can be opened again.
int closeCb(struct archive*, void* data) {
    static_cast<VolumeSet*>(data)->close();
    return ARCHIVE_OK;
}
}  // namespace

// this is the callback data, so the VolumeSet must stay alive and in place while libarchive reads
// through it.
int VolumeSet::openReader(struct archive* a) {
    pos_ = 0;
    setStreamCallbacks(a, this);
    archive_read_set_close_callback(a, closeCb);
    return archive_read_open1(a);
}

// A read never crosses a piece boundary, so it may return fewer bytes than asked. One descriptor
// stays open for the piece last read and is replaced when the offset moves to another piece.
// Returns 0 at the end, and -1 with errno_ set on failure.
int64_t VolumeSet::readSome(uint64_t offset, void* out, size_t len) {
    if (offset >= total_ || len == 0)
        return 0;
    uint64_t start = 0;
    size_t idx = 0;
    while (idx < sizes_.size() && offset >= start + sizes_[idx])
        start += sizes_[idx++];
    if (idx >= sizes_.size())
        return 0;
    if (fdIndex_ != static_cast<int>(idx)) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = ::open(paths_[idx].c_str(), O_RDONLY | O_CLOEXEC);
        fdIndex_ = fd_ >= 0 ? static_cast<int>(idx) : -1;
        if (fd_ < 0) {
            errno_ = errno;
            return -1;
        }
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(len, start + sizes_[idx] - offset));
    ssize_t n;
    do {
        n = ::pread(fd_, out, want, static_cast<off_t>(offset - start));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        errno_ = errno;
        return -1;
    }
    return n;
}

int64_t VolumeSet::read(const void** buffer) {
    if (buffer_.empty())
        buffer_.resize(kReadChunk);
    // The read size starts at whatever the last seek set and doubles on each call up to
    // kReadChunk. The first read after a jump is therefore small, while sequential reading soon
    // uses whole chunks.
    const size_t want = readSize_;
    readSize_ = std::min(readSize_ * 2, kReadChunk);
    int64_t n = readSome(pos_, buffer_.data(), want);
    if (n <= 0)
        return n;
    pos_ += static_cast<uint64_t>(n);
    *buffer = buffer_.data();
    return n;
}

// A negative target is fatal, a target past the end is clamped to the end, and only a real move
// resets the read size. With total 500, SEEK_END −22 gives 478, and SEEK_CUR +1000 from 100 gives
// 500, so the skip callback reports 400 bytes skipped.
int64_t seekStream(uint64_t& pos, uint64_t total, size_t& readSize, int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(pos)
                                        : static_cast<int64_t>(total);
    int64_t target = base + offset;
    if (target < 0)
        return ARCHIVE_FATAL;
    if (static_cast<uint64_t>(target) > total)
        target = static_cast<int64_t>(total);
    if (static_cast<uint64_t>(target) != pos)
        readSize = kFirstReadAfterSeek;
    pos = static_cast<uint64_t>(target);
    return target;
}

int64_t VolumeSet::seek(int64_t offset, int whence) {
    return seekStream(pos_, total_, readSize_, offset, whence);
}

// Opens the pieces itself and leaves pos_ and the cached descriptor alone.
bool VolumeSet::readAt(uint64_t offset, void* out, size_t len) const {
    return readAcross(paths_, sizes_, offset, static_cast<unsigned char*>(out), len);
}

bool VolumeSet::centralDirectory(uint64_t* offset, uint64_t* size) const {
    std::optional<EndRecord> end = endRecordOf(paths_, sizes_);
    if (!end)
        return false;
    *offset = end->cdOffset;
    *size = end->cdSize;
    return true;
}

// True only when the validated end record is also the last end signature in the final 16 KiB. An
// end record that starts before that window gives false.
bool VolumeSet::endRecordIsLibarchives() const {
    std::optional<EndRecord> end = endRecordOf(paths_, sizes_);
    if (!end)
        return false;
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(total_, 16 * 1024));
    std::vector<unsigned char> buf(tail);
    if (tail < kEndRecordSize || !readAcross(paths_, sizes_, total_ - tail, buf.data(), tail))
        return false;
    for (size_t i = tail - kEndRecordSize + 1; i-- > 0;)
        if (buf[i] == 'P' && buf[i + 1] == 'K' && buf[i + 2] == 5 && buf[i + 3] == 6)
            return total_ - tail + i == end->at;
    return false;
}

void VolumeSet::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    fdIndex_ = -1;
}

}  // namespace sqx
