#include "archive/zip_read.h"

#include "archive/central_directory.h"
#include "archive/entry_names.h"
#include "archive/scan_cache.h"
#include "archive/volumes.h"
#include "archive/zip_view.h"
#include "archive/zip_writer.h"
#include "platform/paths.h"
#include "platform/run_tag.h"
#include "platform/strutil.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace sqx {
namespace {

// What follows the run tag in a holding folder's name: "-XXXXXX".
bool holdingRest(std::string_view rest) {
    return rest.size() == 7 && rest[0] == '-';
}

// The password is asked for once per job, whatever number of times the reader is reopened.
struct PasswordState {
    Job* job = nullptr;
    std::string preset;  // tried first, without asking
    bool asked = false;
    std::string password;
    std::string entryName;
};

const char* passphraseCb(struct archive*, void* data) {
    auto* s = static_cast<PasswordState*>(data);
    if (s->asked)
        return nullptr;
    s->asked = true;
    TArchiveEvent ev{};
    ev.Kind = SQX_EVENT_PASSWORD;
    putEventText(ev.EntryName, s->entryName);
    if (!s->job->send(ev))
        return nullptr;
    s->password = getEventText(ev.Path);
    return s->password.empty() ? nullptr : s->password.c_str();
}

std::string entryName(struct archive_entry* e) {
    const char* p = archive_entry_pathname_utf8(e);
    if (p == nullptr)
        p = archive_entry_pathname(e);
    return p ? p : "";
}

class Reader {
public:
    Reader(const fs::path& host, PasswordState& pw) : host_(host), pw_(pw) {}
    ~Reader() { close(); }

    // Takes the volumes of an earlier scan in place of looking for them.
    void adoptVolumes(const ArchiveScan& scan) {
        volumes_.adopt(scan.volumePaths, scan.volumeSizes);
        located_ = true;
    }

    // From the next open() on, reads the view of `spans` (positions in map.spans) in place of
    // the whole archive.
    void useView(const DirectoryMap& map, const std::vector<size_t>& spans) {
        close();
        view_ = std::make_unique<ZipView>(volumes_, map, spans);
    }

    int32_t open() {
        close();
        if (!located_) {
            // The volumes are looked for once: reopening reads the same set.
            if (int32_t r = volumes_.locate(host_); r != SQX_OK)
                return r;
            located_ = true;
        }
        empty_ = !view_ && volumes_.isEmptyArchive();
        index_ = -1;
        broken_ = false;
        if (empty_)
            return SQX_OK;  // libarchive does not take a ZIP without entries
        a_ = archive_read_new();
        if (a_ == nullptr)
            return SQX_ERR_INTERNAL;
        archive_read_support_format_zip_seekable(a_);
        // Names without the UTF-8 flag are taken as UTF-8 too, whatever the locale.
        archive_read_set_format_option(a_, "zip", "hdrcharset", "UTF-8");
        archive_read_set_passphrase_callback(a_, &pw_, passphraseCb);
        if (!pw_.preset.empty())
            archive_read_add_passphrase(a_, pw_.preset.c_str());
        if (pw_.asked && !pw_.password.empty())
            archive_read_add_passphrase(a_, pw_.password.c_str());
        if ((view_ ? view_->openReader(a_) : volumes_.openReader(a_)) != ARCHIVE_OK) {
            close();
            return volumes_.classifyUnreadable();
        }
        index_ = -1;
        return SQX_OK;
    }

    void close() {
        if (a_ != nullptr)
            archive_read_free(a_);
        a_ = nullptr;
        index_ = -1;
    }

    // Next header: ARCHIVE_OK with the entry, ARCHIVE_EOF, or a failure code in *code.
    int next(struct archive_entry** e, int32_t* code) {
        if (empty_)
            return ARCHIVE_EOF;
        if (a_ == nullptr) {
            *code = SQX_ERR_INTERNAL;
            return ARCHIVE_FATAL;
        }
        int r = archive_read_next_header(a_, e);
        if (r == ARCHIVE_EOF)
            return r;
        if (r < ARCHIVE_WARN) {
            *code = volumes_.lastErrno() ? resultForReadErrno(volumes_.lastErrno()) : SQX_ERR_DAMAGED;
            return r;
        }
        ++index_;
        return ARCHIVE_OK;
    }

    // The next header where the scan found one: a result code, its absence being damage.
    int32_t nextExpected(struct archive_entry** e) {
        int32_t code = SQX_OK;
        int r = next(e, &code);
        if (r == ARCHIVE_EOF)
            return SQX_ERR_DAMAGED;
        return r == ARCHIVE_OK ? SQX_OK : code;
    }

    // Positions the reader on the header of entry `idx` (reopening when it lies behind).
    int32_t seekTo(int idx, struct archive_entry** e) {
        if ((a_ == nullptr && !empty_) || idx <= index_ || broken_) {
            broken_ = false;
            if (int32_t r = open(); r != SQX_OK)
                return r;
        }
        while (index_ < idx) {
            if (int32_t r = nextExpected(e); r != SQX_OK)
                return r;
        }
        return SQX_OK;
    }

    // Reads the current entry's data into `sink` (nullptr: discard); a result code.
    // With `reportProgress` false nothing is sent (data read ahead of its turn).
    template <class Sink>
    int32_t readData(const EntryInfo& info, Job& job, Sink&& sink, bool reportProgress = true) {
        uint64_t done = 0;
        pw_.entryName = toBackslashes(info.name);
        for (;;) {
            const void* block = nullptr;
            size_t n = 0;
            la_int64_t offset = 0;
            int rc = archive_read_data_block(a_, &block, &n, &offset);
            if (rc == ARCHIVE_EOF)
                break;
            if (rc != ARCHIVE_OK || offset != static_cast<la_int64_t>(done)) {
                broken_ = true;
                if (job.stopped())
                    return SQX_ERR_STOPPED;
                const char* msg = archive_error_string(a_);
                if (info.encrypted && msg != nullptr && std::strstr(msg, "assphrase") != nullptr)
                    return SQX_ERR_BAD_PASSWORD;
                if (volumes_.lastErrno() != 0)
                    return resultForReadErrno(volumes_.lastErrno());
                return SQX_ERR_DAMAGED;
            }
            if (n == 0)
                continue;
            if (n > info.size - done) {
                // More data than the archive lists for the entry: a lie, never written out.
                broken_ = true;
                outgrown_ = true;
                return SQX_ERR_DAMAGED;
            }
            if (int32_t r = sink(static_cast<const char*>(block), n); r != SQX_OK) {
                broken_ = true;
                return r;
            }
            done += n;
            if (reportProgress && !job.progress(done, info.size)) {
                broken_ = true;
                return SQX_ERR_STOPPED;
            }
        }
        if (reportProgress && info.size == 0 && !job.progress(0, 0))
            return SQX_ERR_STOPPED;
        return SQX_OK;
    }

    const VolumeSet& volumes() const { return volumes_; }
    VolumeSet& volumes() { return volumes_; }
    bool broken() const { return broken_; }
    // Whether an entry read so far had more data than listed.
    bool outgrown() const { return outgrown_; }

private:
    fs::path host_;
    PasswordState& pw_;
    VolumeSet volumes_;
    bool located_ = false;
    std::unique_ptr<ZipView> view_;
    struct archive* a_ = nullptr;
    int index_ = -1;
    bool broken_ = false;
    bool empty_ = false;
    bool outgrown_ = false;
};

// The size an entry lists, as the scan keeps it.
uint64_t listedSize(struct archive_entry* e) {
    return archive_entry_size_is_set(e) ? static_cast<uint64_t>(archive_entry_size(e)) : 0;
}

// Every entry's header, in archive order, and what is derived from them; `stamp` is the
// archive's stamp taken before the headers were read.
int32_t scanEntries(Reader& reader, ArchiveScan& scan, std::string& stamp) {
    if (int32_t r = reader.open(); r != SQX_OK)
        return r;
    scan.volumePaths = reader.volumes().paths();
    scan.volumeSizes = reader.volumes().sizes();
    stamp = archiveStamp(scan.volumePaths);
    std::vector<EntryInfo>& out = scan.entries;
    for (;;) {
        struct archive_entry* e = nullptr;
        int32_t code = SQX_OK;
        int r = reader.next(&e, &code);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return code;
        EntryInfo info;
        info.name = entryName(e);
        info.type = archive_entry_filetype(e);
        info.size = listedSize(e);
        info.encrypted = archive_entry_is_data_encrypted(e) != 0;
        if (const char* link = archive_entry_symlink_utf8(e))
            info.linkTarget = link;
        if (archive_entry_mtime_is_set(e)) {
            info.hasMtime = true;
            info.mtime.tv_sec = archive_entry_mtime(e);
            info.mtime.tv_nsec = archive_entry_mtime_nsec(e);
        }
        out.push_back(std::move(info));
    }
    reader.close();
    SpecialEntries special = specialEntries(reader.volumes());
    if (special.byPosition.size() != out.size())
        special.byPosition.clear();  // entries libarchive merged or left out: names alone tell
    if (!special.names.empty())
        for (size_t i = 0; i < out.size(); ++i)
            out[i].special = special.contains(i, out[i].name);
    scan.keys.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        scan.keys.push_back(comparable(out[i].name));
        scan.firstByKey.emplace(scan.keys.back(), i);
    }
    // Entries can be read on their own when libarchive's entries are the directory's, one by one.
    scan.layout = directoryMap(reader.volumes());
    if (scan.layout && scan.layout->spans.size() != out.size())
        scan.layout.reset();
    return SQX_OK;
}

// An archive opened for reading with every entry's header scanned (or the scan kept from an
// earlier job while the archive is unchanged); the reader keeps a reference to the password
// state, so both live here together.
struct ScannedArchive {
    explicit ScannedArchive(Job& job, std::string preset = {}) {
        pw.job = &job;
        pw.preset = std::move(preset);
    }

    int32_t open(const std::string& archive) {
        auto host = plat::resolvePath(archive);
        if (!host)
            return SQX_ERR_BAD_PATH;
        reader.emplace(*host, pw);
        if (auto kept = cachedScan(*host)) {
            reader->adoptVolumes(*kept);
            scan = std::move(kept);
            return SQX_OK;
        }
        auto fresh = std::make_shared<ArchiveScan>();
        std::string stamp;
        if (int32_t r = scanEntries(*reader, *fresh, stamp); r != SQX_OK)
            return r;
        if (!stamp.empty() && archiveStamp(fresh->volumePaths) == stamp)
            keepScan(*host, std::move(stamp), fresh);
        scan = std::move(fresh);
        return SQX_OK;
    }

    const std::vector<EntryInfo>& entries() const { return scan->entries; }

    PasswordState pw;
    std::optional<Reader> reader;
    std::shared_ptr<const ArchiveScan> scan;
};

bool isDirectoryEntry(const EntryInfo& e) {
    return e.type == AE_IFDIR || (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\'));
}

bool matchesAny(const std::vector<std::string>& masks, const std::string& name) {
    if (masks.empty())
        return true;
    for (const auto& m : masks)
        if (nameMatches(m, name))
            return true;
    return false;
}

// Free bytes kept on a file system while extracting onto it.
constexpr uint64_t kMargin = SQX_FREE_SPACE_MARGIN;
// Written bytes between two looks at the free space.
constexpr uint64_t kSpaceCheckEvery = 4 * 1024 * 1024;

// The free bytes a file system reports; none for a read-only one, whose writes fail anyway.
std::optional<uint64_t> freeOf(const struct statvfs& v) {
    if (v.f_flag & ST_RDONLY)
        return std::nullopt;
    return static_cast<uint64_t>(v.f_bavail) * static_cast<uint64_t>(v.f_frsize);
}

std::optional<uint64_t> freeBytes(int fd) {
    struct statvfs v {};
    if (::fstatvfs(fd, &v) != 0)
        return std::nullopt;
    return freeOf(v);
}

// Free bytes of the file system that holds `path`, or would hold it once made.
std::optional<uint64_t> freeBytesAt(fs::path path) {
    for (;;) {
        struct statvfs v {};
        if (::statvfs(path.c_str(), &v) == 0)
            return freeOf(v);
        if (!path.has_relative_path() || path == path.parent_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// Whether `need` bytes fit into `free` with the margin left over.
bool fits(std::optional<uint64_t> free, uint64_t need) {
    return !free || (*free >= kMargin && *free - kMargin >= need);
}

// An entry whose data may be written: a regular file under a name that stays below the target.
bool writable(const EntryInfo& info) {
    return !isDirectoryEntry(info) && info.type == AE_IFREG && !info.special && isSafeEntryName(info.name);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A new file beside `out` under a name of its own; -1 with errno set when it cannot be made.
int createTemporary(const fs::path& out, std::string* name) {
    thread_local std::mt19937_64 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        *name = (out.parent_path() / ("." + out.filename().string() + suffix)).string();
        int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes all `n` bytes, again after an interruption; a result code.
int32_t writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return resultForWriteErrno(errno);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return SQX_OK;
}

// The file to write `out` through: `out` itself when nothing of that name exists yet (`tmp` left
// empty), else a temporary file beside it that replaces the old one only when complete.
int createOutput(const fs::path& out, std::string* tmp) {
    tmp->clear();
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
        return fd;
    return createTemporary(out, tmp);
}

// Ends a file from createOutput or createTemporary: while `r` is a success it gets the entry's
// time and a temporary file is renamed onto `out`; on any failure the new file is removed.
int32_t finishTemporary(Fd& fd, const std::string& tmp, const fs::path& out, const EntryInfo& info, int32_t r) {
    if (r == SQX_OK && info.hasMtime) {
        struct timespec times[2] = {info.mtime, info.mtime};
        ::futimens(fd.fd, times);
    }
    if (::close(fd.fd) != 0 && r == SQX_OK)
        r = resultForWriteErrno(errno);
    fd.fd = -1;
    if (r == SQX_OK && !tmp.empty() && ::rename(tmp.c_str(), out.c_str()) != 0)
        r = resultForWriteErrno(errno);
    if (r != SQX_OK)
        ::unlink(tmp.empty() ? out.c_str() : tmp.c_str());
    return r;
}

// Makes the folder `dir` unless it is `madeFolder`, the folder made last (so that a run of
// entries in one folder checks it once); a result code.
int32_t makeFolder(const fs::path& dir, fs::path& madeFolder) {
    if (dir == madeFolder)
        return SQX_OK;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return resultForWriteErrno(ec.value());
    plat::noteCreated(dir);
    madeFolder = dir;
    return SQX_OK;
}

// Writes the current entry to `out` (through a temporary file when it replaces one), keeping the
// margin of free space on its file system; what it wrote is removed on any failure.
int32_t writeEntry(Reader& reader, const EntryInfo& info, const fs::path& out, Job& job, fs::path& madeFolder,
                   bool reportProgress = true) {
    if (int32_t r = makeFolder(out.parent_path(), madeFolder); r != SQX_OK)
        return r;
    std::string tmp;
    Fd fd;
    fd.fd = createOutput(out, &tmp);
    if (fd.fd < 0)
        return resultForWriteErrno(errno);
    if (!fits(freeBytes(fd.fd), info.size))
        return finishTemporary(fd, tmp, out, info, SQX_ERR_DISK_FULL);
    uint64_t sinceCheck = 0;
    int32_t r = reader.readData(
        info, job,
        [&](const char* p, size_t n) -> int32_t {
            sinceCheck += n;
            if (sinceCheck >= kSpaceCheckEvery) {
                sinceCheck = 0;
                if (!fits(freeBytes(fd.fd), 0))
                    return SQX_ERR_DISK_FULL;
            }
            return writeAll(fd.fd, p, n);
        },
        reportProgress);
    r = finishTemporary(fd, tmp, out, info, r);
    if (r == SQX_OK)
        plat::noteCreated(out);
    return r;
}

// Copies `from` to `out` through a temporary file beside `out` (when a rename cannot move it).
int32_t copyInto(const fs::path& from, const fs::path& out, const EntryInfo& info) {
    Fd in;
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return resultForReadErrno(errno);
    std::string tmp;
    Fd fd;
    fd.fd = createTemporary(out, &tmp);
    if (fd.fd < 0)
        return resultForWriteErrno(errno);
    // The file system it goes to keeps the margin, as on every other way a file is written.
    if (!fits(freeBytes(fd.fd), info.size))
        return finishTemporary(fd, tmp, out, info, SQX_ERR_DISK_FULL);
    std::vector<char> buf(256 * 1024);
    int32_t r = SQX_OK;
    uint64_t sinceCheck = 0;
    for (;;) {
        ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r = resultForReadErrno(errno);
            break;
        }
        if (n == 0)
            break;
        sinceCheck += static_cast<uint64_t>(n);
        if (sinceCheck >= kSpaceCheckEvery) {
            sinceCheck = 0;
            if (!fits(freeBytes(fd.fd), 0)) {
                r = SQX_ERR_DISK_FULL;
                break;
            }
        }
        if ((r = writeAll(fd.fd, buf.data(), static_cast<size_t>(n))) != SQX_OK)
            break;
    }
    r = finishTemporary(fd, tmp, out, info, r);
    if (r == SQX_OK)
        plat::noteCreated(out);
    return r;
}

// The entries a job reads, in the order the reader meets them.
struct Walk {
    std::vector<size_t> entries;  // positions in the scan's entries, ascending
    bool viewed = false;          // the reader reads a view of these entries only
    std::vector<bool> damaged;    // per entry of the scan: never read (its data run into another's)
};

// Whether the header the reader met is the scan's entry.
bool sameEntry(struct archive_entry* e, const EntryInfo& info) {
    return entryName(e) == info.name && listedSize(e) == info.size;
}

// Sets up the reading of `wanted` (ascending positions): through a view of those entries when the
// archive's layout allows, else a walk over every entry.
Walk planWalk(ScannedArchive& scanned, const std::vector<size_t>& wanted) {
    Walk walk;
    const std::vector<EntryInfo>& entries = scanned.entries();
    walk.damaged.assign(entries.size(), false);
    const std::optional<DirectoryMap>& layout = scanned.scan->layout;
    if (!layout) {
        if (!wanted.empty())
            for (size_t i = 0; i <= wanted.back(); ++i)
                walk.entries.push_back(i);
        return walk;
    }
    walk.viewed = true;
    for (size_t i : wanted) {
        if (spanHoldsItsData(scanned.reader->volumes(), layout->spans[i]))
            walk.entries.push_back(i);
        else
            walk.damaged[i] = true;
    }
    if (!walk.entries.empty())
        scanned.reader->useView(*layout, walk.entries);
    return walk;
}

// One pass over the archive that still gives the events in list order: an entry met before its
// turn is read into a holding folder and put in place when its turn comes.
class Extraction {
public:
    Extraction(Reader& reader, const std::vector<EntryInfo>& entries, const TSqxExtractOptions& options, Job& job)
        : reader_(reader), entries_(entries), options_(options), job_(job),
          outputFolder_(plat::excludeTrailingBackslash(fieldText(options.OutputFolder, sizeof options.OutputFolder))) {}

    ~Extraction() {
        std::error_code ec;
        if (!holding_.empty())
            fs::remove_all(holding_, ec);
    }

    void run(const std::vector<size_t>& order, const Walk& walk) {
        order_ = order;
        damaged_ = &walk.damaged;
        // Keyed by the wanted entries only: a call costs what it extracts, not the archive's size.
        held_.clear();
        std::unordered_map<size_t, size_t> turn;
        turn.reserve(order_.size());
        for (size_t k = 0; k < order_.size(); ++k)
            turn.emplace(order_[k], k);

        deliverReady();
        if (next_ >= order_.size() || halted() || walk.entries.empty())
            return;
        if (int32_t r = reader_.open(); r != SQX_OK) {
            job_.fail(r);
            return;
        }
        for (size_t w = 0; w < walk.entries.size() && next_ < order_.size() && !halted(); ++w) {
            const size_t i = walk.entries[w];
            struct archive_entry* e = nullptr;
            if (int32_t r = reader_.nextExpected(&e); r != SQX_OK) {
                job_.fail(r);
                return;
            }
            if (walk.viewed && !sameEntry(e, entries_[i])) {
                job_.fail(SQX_ERR_DAMAGED);
                return;
            }
            const auto t = turn.find(i);
            if (t == turn.end())
                continue;
            if (t->second == next_) {
                deliverFromArchive(i);
                ++next_;
                deliverReady();
            } else if (t->second > next_) {
                hold(i);
            }
            if (reader_.broken() && next_ < order_.size() && !halted()) {
                // A read error ended the archive object: carry on from a fresh one.
                if (int32_t r = reader_.open(); r != SQX_OK) {
                    job_.fail(r);
                    return;
                }
                for (size_t skip = 0; skip <= w; ++skip)
                    if (int32_t r = reader_.nextExpected(&e); r != SQX_OK)
                        return job_.fail(r);
            }
        }
    }

private:
    struct Held {
        bool done = false;
        int32_t result = SQX_OK;
        fs::path file;
    };

    bool halted() const {
        return job_.stopped() || job_.result() == SQX_ERR_DISK_FULL || job_.result() == SQX_ERR_WRITE_PROTECTED ||
               reader_.outgrown();
    }

    bool needsData(const EntryInfo& info) const { return writable(info); }

    // Sends the entry's event; the output path, or nullopt when the entry is not to be written.
    std::optional<fs::path> announce(size_t idx) {
        const EntryInfo& info = entries_[idx];
        std::string rel = options_.KeepFolders ? toBackslashes(storedNameFor(info.name)) : lastNamePart(info.name);
        TArchiveEvent ev{};
        ev.Kind = SQX_EVENT_EXTRACTING;
        if (!putEventText(ev.EntryName, toBackslashes(info.name)) ||
            !putEventText(ev.Path, outputFolder_ + "\\" + rel)) {
            job_.fail(SQX_ERR_NAME_TOO_LONG);
            return std::nullopt;
        }
        if (!job_.send(ev))
            return std::nullopt;
        auto out = plat::resolvePath(getEventText(ev.Path));
        if (!out || !out->has_filename()) {
            job_.fail(SQX_ERR_BAD_PATH);
            return std::nullopt;
        }
        return out;
    }

    // Entries whose turn has come and that need nothing more from the archive.
    void deliverReady() {
        while (next_ < order_.size() && !halted()) {
            size_t idx = order_[next_];
            const EntryInfo& info = entries_[idx];
            if (isDirectoryEntry(info)) {
                ++next_;  // folders are made as files need them
            } else if ((*damaged_)[idx]) {
                job_.fail(SQX_ERR_DAMAGED);  // its data run into another entry's
                ++next_;
            } else if (!needsData(info)) {
                job_.fail(SQX_ERR_UNSAFE_ENTRY);  // never written
                ++next_;
            } else if (auto h = held_.find(idx); h != held_.end() && h->second.done) {
                deliverHeld(idx);
                ++next_;
            } else {
                return;
            }
        }
    }

    void deliverFromArchive(size_t idx) {
        if (!needsData(entries_[idx]))
            return;
        auto out = announce(idx);
        if (!out)
            return;
        job_.fail(writeEntry(reader_, entries_[idx], *out, job_, madeFolder_));
    }

    void hold(size_t idx) {
        if (!needsData(entries_[idx]))
            return;
        Held& h = held_[idx];
        h.done = true;
        if (holding_.empty() && !makeHoldingFolder()) {
            h.result = SQX_ERR_WRITE;
            return;
        }
        h.file = holding_ / std::to_string(idx);
        fs::path noFolder = holding_;
        h.result = writeEntry(reader_, entries_[idx], h.file, job_, noFolder, false);
        if (h.result == SQX_ERR_STOPPED || h.result == SQX_ERR_DISK_FULL || h.result == SQX_ERR_WRITE_PROTECTED ||
            reader_.outgrown())
            job_.fail(h.result);
    }

    void deliverHeld(size_t idx) {
        Held& h = held_[idx];
        auto out = announce(idx);
        if (!out)
            return;
        int32_t r = h.result;
        if (r == SQX_OK)
            r = makeFolder(out->parent_path(), madeFolder_);
        if (r == SQX_OK) {
            if (::rename(h.file.c_str(), out->c_str()) == 0)
                plat::noteCreated(*out);
            else
                r = errno == EXDEV ? copyInto(h.file, *out, entries_[idx]) : resultForWriteErrno(errno);
        }
        std::error_code ec;
        fs::remove(h.file, ec);
        if (r == SQX_OK && !job_.progress(1, 1))
            r = SQX_ERR_STOPPED;
        job_.fail(r);
    }

    // The holding folder: beside the output when possible, else in the system's temporary folder.
    bool makeHoldingFolder() {
        std::vector<fs::path> bases;
        if (auto out = plat::resolvePath(outputFolder_)) {
            std::error_code ec;
            fs::create_directories(*out, ec);
            bases.push_back(*out);
        }
        std::error_code ec;
        bases.push_back(fs::temp_directory_path(ec));
        for (const fs::path& base : bases) {
            // Named with this run's tag: the holding folders of killed runs go when a later run
            // holds entries there.
            plat::removeEndedRunsEntries(base, ".sqx-hold-", holdingRest);
            std::string tmpl = (base / (".sqx-hold-" + plat::ownRunTag() + "-XXXXXX")).string();
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            if (::mkdtemp(buf.data()) != nullptr) {
                holding_ = buf.data();
                return true;
            }
        }
        return false;
    }

    Reader& reader_;
    const std::vector<EntryInfo>& entries_;
    const TSqxExtractOptions& options_;
    Job& job_;
    std::string outputFolder_;
    std::vector<size_t> order_;
    const std::vector<bool>* damaged_ = nullptr;
    std::unordered_map<size_t, Held> held_;
    size_t next_ = 0;
    fs::path madeFolder_;
    fs::path holding_;
};

}  // namespace

int32_t listArchive(const std::string& archive, const std::vector<std::string>& masks, ListResult& out, Job& job) {
    ScannedArchive scanned(job);
    if (int32_t r = scanned.open(archive); r != SQX_OK)
        return r;
    const VolumeSet& volumes = scanned.reader->volumes();
    const std::vector<EntryInfo>& entries = scanned.entries();
    out.info.EntryCount = static_cast<uint32_t>(entries.size());
    out.info.VolumeCount = volumes.count();
    out.info.PackedSize = volumes.totalSize();
    for (const auto& e : entries) {
        out.info.UnpackedSize += e.size;
        if (e.encrypted)
            out.info.Encrypted = 1;
        if (matchesAny(masks, e.name)) {
            out.names.push_back(toBackslashes(e.name));
            out.sizes.push_back(e.size);
            out.info.LargestMatch = std::max<uint64_t>(out.info.LargestMatch, e.size);
        }
    }
    return SQX_OK;
}

int32_t extractArchive(const std::string& archive, const std::vector<std::string>& names,
                       const TSqxExtractOptions& options, Job& job) {
    ScannedArchive scanned(job);
    if (int32_t r = scanned.open(archive); r != SQX_OK)
        return r;
    const std::vector<EntryInfo>& entries = scanned.entries();
    const std::vector<std::string>& keys = scanned.scan->keys;
    const std::unordered_map<std::string, size_t>& firstByKey = scanned.scan->firstByKey;

    // The entries to extract, in list order; each at most once. A name stored twice gives its
    // first entry only; a mask gives every matching entry in archive order.
    std::vector<size_t> order;
    std::vector<bool> taken(entries.size(), false);
    for (const std::string& name : names) {
        const std::string key = comparable(name);
        if (!isMask(key)) {
            auto it = firstByKey.find(key);
            if (it != firstByKey.end() && !taken[it->second]) {
                taken[it->second] = true;
                order.push_back(it->second);
            }
            continue;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!taken[i] && firstByKey.at(keys[i]) == i && comparedMatch(key, keys[i])) {
                taken[i] = true;
                order.push_back(i);
            }
        }
    }

    // What the entries list must fit the output's file system before anything is written.
    uint64_t listed = 0;
    std::vector<size_t> wanted;
    for (size_t i : order) {
        if (writable(entries[i])) {
            listed = entries[i].size > UINT64_MAX - listed ? UINT64_MAX : listed + entries[i].size;
            wanted.push_back(i);
        }
    }
    const std::string outputFolder =
        plat::excludeTrailingBackslash(fieldText(options.OutputFolder, sizeof options.OutputFolder));
    if (auto out = plat::resolvePath(outputFolder); out && !fits(freeBytesAt(*out), listed))
        return SQX_ERR_DISK_FULL;

    std::sort(wanted.begin(), wanted.end());
    const Walk walk = planWalk(scanned, wanted);
    plat::FolderListingScope listings;
    Extraction x(*scanned.reader, entries, options, job);
    x.run(order, walk);
    return job.result();
}

int32_t testArchive(const std::string& archive, const std::vector<std::string>& names, Job& job) {
    ScannedArchive scanned(job);
    if (int32_t r = scanned.open(archive); r != SQX_OK)
        return r;
    Reader& reader = *scanned.reader;
    const std::vector<EntryInfo>& entries = scanned.entries();
    std::vector<size_t> wanted;
    std::vector<bool> isWanted(entries.size(), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (matchesAny(names, entries[i].name) && !isDirectoryEntry(entries[i])) {
            wanted.push_back(i);
            isWanted[i] = true;
        }
    }
    const Walk walk = planWalk(scanned, wanted);
    for (size_t i : wanted)
        if (walk.damaged[i])
            job.fail(SQX_ERR_DAMAGED);  // its data run into another entry's
    for (size_t w = 0; w < walk.entries.size() && !job.stopped(); ++w) {
        const size_t i = walk.entries[w];
        if (!isWanted[i])
            continue;
        struct archive_entry* e = nullptr;
        int32_t r = reader.seekTo(static_cast<int>(w), &e);
        if (r == SQX_OK && walk.viewed && !sameEntry(e, entries[i]))
            r = SQX_ERR_DAMAGED;
        if (r == SQX_OK)
            r = reader.readData(entries[i], job, [](const char*, size_t) { return int32_t(SQX_OK); });
        job.fail(r);
    }
    return job.result();
}

}  // namespace sqx

namespace sqx {

int32_t deleteEntries(const std::string& archive, const std::vector<std::string>& names,
                      const TSqxCompressOptions& options, Job& job) {
    ScannedArchive scanned(job, fieldText(options.Password, sizeof options.Password));
    if (int32_t r = scanned.open(archive); r != SQX_OK)
        return r;
    Reader& reader = *scanned.reader;
    const std::vector<EntryInfo>& entries = scanned.entries();
    std::vector<bool> drop(entries.size(), false);
    bool any = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        drop[i] = !names.empty() && matchesAny(names, entries[i].name);
        any = any || drop[i];
    }
    if (!any)
        return SQX_OK;  // nothing to remove: the archive stays as it is

    ZipWriter writer(job);
    if (int32_t r = writer.open(archive, options); r != SQX_OK)
        return r;
    if (int32_t r = reader.open(); r != SQX_OK)
        job.fail(r);
    for (size_t i = 0; i < entries.size() && !job.failed(); ++i) {
        struct archive_entry* e = nullptr;
        if (int32_t r = reader.nextExpected(&e); r != SQX_OK) {
            job.fail(r);
            break;
        }
        const EntryInfo& info = entries[i];
        if (drop[i] || (info.type != AE_IFREG && info.type != AE_IFDIR && info.type != AE_IFLNK))
            continue;
        ZipWriter::Entry out;
        out.storedName = info.name;
        out.type = info.type;
        out.size = info.size;
        out.hasMtime = info.hasMtime;
        out.mtime = info.mtime;
        out.linkTarget = info.linkTarget;
        if (!writer.beginEntry(out))
            break;
        if (info.type == AE_IFREG) {
            job.fail(reader.readData(info, job, [&](const char* p, size_t n) -> int32_t {
                return writer.writeData(p, n) ? SQX_OK : job.result();
            }));
        }
        if (!job.failed())
            writer.endEntry();
    }
    reader.close();
    const int32_t r = writer.commit();
    if (auto host = plat::resolvePath(archive))
        forgetScan(*host);  // the archive is a new one now
    return r;
}

}  // namespace sqx
