#include "archive/zip_read.h"

#include "archive/entry_names.h"
#include "archive/volumes.h"
#include "platform/paths.h"
#include "platform/strutil.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace sqx {
namespace {

struct EntryInfo {
    std::string name;  // as stored, '/' separated
    mode_t type = 0;
    uint64_t size = 0;
    bool encrypted = false;
    bool hasMtime = false;
    struct timespec mtime {};
};

// The password is asked for once per job, whatever number of times the reader is reopened.
struct PasswordState {
    Job* job = nullptr;
    bool asked = false;
    std::string password;
    std::string entryName;
};

const char* passphraseCb(struct archive*, void* data)
{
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

std::string entryName(struct archive_entry* e)
{
    const char* p = archive_entry_pathname_utf8(e);
    if (p == nullptr)
        p = archive_entry_pathname(e);
    return p ? p : "";
}

class Reader {
public:
    Reader(const fs::path& host, PasswordState& pw) : host_(host), pw_(pw) {}
    ~Reader() { close(); }

    int32_t open()
    {
        close();
        if (int32_t r = volumes_.locate(host_); r != SQX_OK)
            return r;
        empty_ = volumes_.isEmptyArchive();
        index_ = -1;
        if (empty_)
            return SQX_OK;  // libarchive does not take a ZIP without entries
        a_ = archive_read_new();
        if (a_ == nullptr)
            return SQX_ERR_INTERNAL;
        archive_read_support_format_zip_seekable(a_);
        // Names without the UTF-8 flag are taken as UTF-8 too, whatever the locale.
        archive_read_set_format_option(a_, "zip", "hdrcharset", "UTF-8");
        archive_read_set_passphrase_callback(a_, &pw_, passphraseCb);
        if (pw_.asked && !pw_.password.empty())
            archive_read_add_passphrase(a_, pw_.password.c_str());
        if (volumes_.openReader(a_) != ARCHIVE_OK) {
            close();
            return volumes_.classifyUnreadable();
        }
        index_ = -1;
        return SQX_OK;
    }

    void close()
    {
        if (a_ != nullptr)
            archive_read_free(a_);
        a_ = nullptr;
        index_ = -1;
    }

    // Next header: ARCHIVE_OK with the entry, ARCHIVE_EOF, or a failure code in *code.
    int next(struct archive_entry** e, int32_t* code)
    {
        if (empty_)
            return ARCHIVE_EOF;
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

    // Positions the reader on the header of entry `idx` (reopening when it lies behind).
    int32_t seekTo(int idx, struct archive_entry** e)
    {
        if ((a_ == nullptr && !empty_) || idx <= index_ || broken_) {
            broken_ = false;
            if (int32_t r = open(); r != SQX_OK)
                return r;
        }
        int32_t code = SQX_OK;
        while (index_ < idx) {
            int r = next(e, &code);
            if (r == ARCHIVE_EOF)
                return SQX_ERR_DAMAGED;
            if (r != ARCHIVE_OK)
                return code;
        }
        return SQX_OK;
    }

    // Reads the current entry's data into `sink` (nullptr: discard); a result code.
    template <class Sink>
    int32_t readData(const EntryInfo& info, Job& job, Sink&& sink)
    {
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
            if (int32_t r = sink(static_cast<const char*>(block), n); r != SQX_OK) {
                broken_ = true;
                return r;
            }
            done += n;
            if (!job.progress(done, info.size)) {
                broken_ = true;
                return SQX_ERR_STOPPED;
            }
        }
        if (info.size == 0 && !job.progress(0, 0))
            return SQX_ERR_STOPPED;
        return SQX_OK;
    }

    const VolumeSet& volumes() const { return volumes_; }

private:
    fs::path host_;
    PasswordState& pw_;
    VolumeSet volumes_;
    struct archive* a_ = nullptr;
    int index_ = -1;
    bool broken_ = false;
    bool empty_ = false;
};

// Every entry's header, in archive order.
int32_t scanEntries(Reader& reader, std::vector<EntryInfo>& out)
{
    if (int32_t r = reader.open(); r != SQX_OK)
        return r;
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
        info.size = archive_entry_size_is_set(e) ? static_cast<uint64_t>(archive_entry_size(e)) : 0;
        info.encrypted = archive_entry_is_data_encrypted(e) != 0;
        if (archive_entry_mtime_is_set(e)) {
            info.hasMtime = true;
            info.mtime.tv_sec = archive_entry_mtime(e);
            info.mtime.tv_nsec = archive_entry_mtime_nsec(e);
        }
        out.push_back(std::move(info));
    }
    return SQX_OK;
}

bool isDirectoryEntry(const EntryInfo& e)
{
    return e.type == AE_IFDIR || (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\'));
}

bool matchesAny(const std::vector<std::string>& masks, const std::string& name)
{
    if (masks.empty())
        return true;
    for (const auto& m : masks)
        if (nameMatches(m, name))
            return true;
    return false;
}

std::string fieldText(const char* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

// A new file beside `out` under a name of its own; -1 with errno set when it cannot be made.
int createTemporary(const fs::path& out, std::string* name)
{
    thread_local std::mt19937_64 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        *name = (out.parent_path() / ("." + out.filename().string() + suffix)).string();
        int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the current entry to `out` through a temporary file beside it. `madeFolder` remembers
// the folder made last, so that a run of entries in one folder checks it once.
int32_t writeEntry(Reader& reader, const EntryInfo& info, const fs::path& out, Job& job, fs::path& madeFolder)
{
    if (out.parent_path() != madeFolder) {
        std::error_code ec;
        fs::create_directories(out.parent_path(), ec);
        if (ec)
            return resultForWriteErrno(ec.value());
        madeFolder = out.parent_path();
    }
    std::string tmp;
    Fd fd;
    fd.fd = createTemporary(out, &tmp);
    if (fd.fd < 0)
        return resultForWriteErrno(errno);
    int32_t r = reader.readData(info, job, [&](const char* p, size_t n) -> int32_t {
        while (n > 0) {
            ssize_t w = ::write(fd.fd, p, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return resultForWriteErrno(errno);
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return SQX_OK;
    });
    if (r == SQX_OK && info.hasMtime) {
        struct timespec times[2] = {info.mtime, info.mtime};
        ::futimens(fd.fd, times);
    }
    if (r == SQX_OK && ::close(fd.fd) != 0)
        r = resultForWriteErrno(errno);
    else if (r != SQX_OK)
        ::close(fd.fd);
    fd.fd = -1;
    if (r == SQX_OK && ::rename(tmp.c_str(), out.c_str()) != 0)
        r = resultForWriteErrno(errno);
    if (r != SQX_OK)
        ::unlink(tmp.c_str());
    return r;
}

} // namespace

int32_t listArchive(const std::string& archive, const std::vector<std::string>& masks, ListResult& out,
                    Job& job)
{
    auto host = plat::resolvePath(archive);
    if (!host)
        return SQX_ERR_BAD_PATH;
    PasswordState pw;
    pw.job = &job;
    Reader reader(*host, pw);
    std::vector<EntryInfo> entries;
    if (int32_t r = scanEntries(reader, entries); r != SQX_OK)
        return r;
    out.info.EntryCount = static_cast<uint32_t>(entries.size());
    out.info.VolumeCount = reader.volumes().count();
    out.info.PackedSize = reader.volumes().totalSize();
    for (const auto& e : entries) {
        out.info.UnpackedSize += e.size;
        if (e.encrypted)
            out.info.Encrypted = 1;
        if (matchesAny(masks, e.name))
            out.names.push_back(toBackslashes(e.name));
    }
    return SQX_OK;
}

int32_t extractArchive(const std::string& archive, const std::vector<std::string>& names,
                       const TSqxExtractOptions& options, Job& job)
{
    auto host = plat::resolvePath(archive);
    if (!host)
        return SQX_ERR_BAD_PATH;
    PasswordState pw;
    pw.job = &job;
    Reader reader(*host, pw);
    std::vector<EntryInfo> entries;
    if (int32_t r = scanEntries(reader, entries); r != SQX_OK)
        return r;

    // The entries to extract, in list order; each at most once.
    std::vector<size_t> order;
    std::set<size_t> taken;
    for (const std::string& name : names) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!nameMatches(name, entries[i].name))
                continue;
            if (taken.insert(i).second)
                order.push_back(i);
            if (!isMask(name))
                break;  // a name stored twice: its first entry only
        }
    }

    fs::path madeFolder;
    std::string outputFolder =
        plat::excludeTrailingBackslash(fieldText(options.OutputFolder, sizeof options.OutputFolder));
    for (size_t idx : order) {
        const EntryInfo& info = entries[idx];
        if (isDirectoryEntry(info))
            continue;  // folders are made as files need them
        if (info.type != AE_IFREG || !isSafeEntryName(info.name)) {
            job.fail(SQX_ERR_UNSAFE_ENTRY);
            continue;
        }
        std::string rel = options.KeepFolders ? toBackslashes(storedNameFor(info.name)) : lastNamePart(info.name);
        TArchiveEvent ev{};
        ev.Kind = SQX_EVENT_EXTRACTING;
        if (!putEventText(ev.EntryName, toBackslashes(info.name)) ||
            !putEventText(ev.Path, outputFolder + "\\" + rel)) {
            job.fail(SQX_ERR_NAME_TOO_LONG);
            continue;
        }
        if (!job.send(ev))
            break;
        auto out = plat::resolvePath(getEventText(ev.Path));
        if (!out || !out->has_filename()) {
            job.fail(SQX_ERR_BAD_PATH);
            continue;
        }
        struct archive_entry* e = nullptr;
        int32_t r = reader.seekTo(static_cast<int>(idx), &e);
        if (r == SQX_OK)
            r = writeEntry(reader, info, *out, job, madeFolder);
        job.fail(r);
        if (job.stopped() || r == SQX_ERR_DISK_FULL || r == SQX_ERR_WRITE_PROTECTED)
            break;
    }
    return job.result();
}

int32_t testArchive(const std::string& archive, const std::vector<std::string>& names, Job& job)
{
    auto host = plat::resolvePath(archive);
    if (!host)
        return SQX_ERR_BAD_PATH;
    PasswordState pw;
    pw.job = &job;
    Reader reader(*host, pw);
    std::vector<EntryInfo> entries;
    if (int32_t r = scanEntries(reader, entries); r != SQX_OK)
        return r;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!matchesAny(names, entries[i].name) || isDirectoryEntry(entries[i]))
            continue;
        struct archive_entry* e = nullptr;
        int32_t r = reader.seekTo(static_cast<int>(i), &e);
        if (r == SQX_OK)
            r = reader.readData(entries[i], job, [](const char*, size_t) { return int32_t(SQX_OK); });
        job.fail(r);
        if (job.stopped())
            break;
    }
    return job.result();
}

} // namespace sqx
