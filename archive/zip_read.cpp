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
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace sqx {
namespace {

constexpr size_t kChunk = 256 * 1024;

struct EntryInfo {
    std::string name;  // as stored, '/' separated
    mode_t type = 0;
    uint64_t size = 0;
    bool encrypted = false;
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
        std::vector<char> buf(kChunk);
        uint64_t done = 0;
        pw_.entryName = toBackslashes(info.name);
        for (;;) {
            la_ssize_t n = archive_read_data(a_, buf.data(), buf.size());
            if (n == 0)
                break;
            if (n < 0) {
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
            if (int32_t r = sink(buf.data(), static_cast<size_t>(n)); r != SQX_OK) {
                broken_ = true;
                return r;
            }
            done += static_cast<uint64_t>(n);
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

// Writes the current entry to `out` through a temporary file beside it.
int32_t writeEntry(Reader& reader, const EntryInfo& info, const fs::path& out, Job& job)
{
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    if (ec)
        return resultForWriteErrno(ec.value());
    std::string tmpl = (out.parent_path() / ("." + out.filename().string() + ".XXXXXX")).string();
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    Fd fd;
    fd.fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd.fd < 0)
        return resultForWriteErrno(errno);
    ::fchmod(fd.fd, 0644);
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
    if (r == SQX_OK && ::close(fd.fd) != 0)
        r = resultForWriteErrno(errno);
    else if (r != SQX_OK)
        ::close(fd.fd);
    fd.fd = -1;
    if (r == SQX_OK && ::rename(tmp.data(), out.c_str()) != 0)
        r = resultForWriteErrno(errno);
    if (r != SQX_OK)
        ::unlink(tmp.data());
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
            r = writeEntry(reader, info, *out, job);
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
