#include "archive/zip_create.h"

#include "archive/entry_names.h"
#include "archive/volumes.h"
#include "platform/paths.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace sqx {
namespace {

constexpr size_t kChunk = 256 * 1024;

struct WriteTarget {
    VolumeWriter* writer = nullptr;
    int32_t error = SQX_OK;
    bool discarding = false;  // after a failure: swallow whatever libarchive still writes
};

la_ssize_t writeCb(struct archive* a, void* data, const void* buf, size_t n)
{
    auto* t = static_cast<WriteTarget*>(data);
    if (t->discarding)
        return static_cast<la_ssize_t>(n);
    if (t->error == SQX_OK)
        t->error = t->writer->write(buf, n);
    if (t->error != SQX_OK) {
        archive_set_error(a, EIO, "%s", SqxResultText(t->error));
        return -1;
    }
    return static_cast<la_ssize_t>(n);
}

std::string fieldText(const char* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

// Stores one source file; the job records any failure.
void storeFile(struct archive* a, WriteTarget& target, const std::filesystem::path& host,
               const std::string& storedName, Job& job, std::vector<char>& buf)
{
    Fd src;
    src.fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (src.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;  // gone since it was listed: nothing to store
        job.fail(resultForReadErrno(errno));
        return;
    }
    struct stat st {};
    if (::fstat(src.fd, &st) != 0) {
        job.fail(resultForReadErrno(errno));
        return;
    }
    if (!S_ISREG(st.st_mode))
        return;
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), storedName.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (archive_write_header(a, entry.get()) < ARCHIVE_OK) {
        job.fail(target.error != SQX_OK ? target.error : SQX_ERR_INTERNAL);
        return;
    }

    uint64_t done = 0;
    while (done < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
        ssize_t n = ::read(src.fd, buf.data(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            job.fail(resultForReadErrno(errno));
            return;
        }
        if (n == 0) {
            job.fail(SQX_ERR_READ);  // the file shrank while it was being stored
            return;
        }
        if (archive_write_data(a, buf.data(), static_cast<size_t>(n)) < 0) {
            job.fail(target.error != SQX_OK ? target.error : SQX_ERR_INTERNAL);
            return;
        }
        done += static_cast<uint64_t>(n);
        if (!job.progress(done, size))
            return;
    }
    if (size == 0 && !job.progress(0, 0))
        return;
    if (archive_write_finish_entry(a) < ARCHIVE_OK)
        job.fail(target.error != SQX_OK ? target.error : SQX_ERR_INTERNAL);
}

} // namespace

int32_t createArchive(const std::string& archivePath, const std::vector<std::string>& names,
                      const TSqxCompressOptions& options, Job& job)
{
    uint64_t volumeBytes = 0;
    if (options.Split != 0 && !volumeBytesFor(options.VolumeSize, &volumeBytes))
        return SQX_ERR_BAD_ARGUMENT;
    const std::string password = fieldText(options.Password, sizeof options.Password);

    std::string error;
    auto host = plat::resolvePath(archivePath, &error);
    if (!host || !host->has_filename())
        return SQX_ERR_BAD_PATH;
    const bool removable = plat::driveType(static_cast<char>(std::toupper(static_cast<unsigned char>(archivePath[0])))) ==
                           plat::DriveType::Removable;

    VolumeWriter writer(*host, volumeBytes, [&](unsigned number, uint64_t needed) {
        if (!removable)
            return true;
        TArchiveEvent ev{};
        ev.Kind = SQX_EVENT_NEXT_VOLUME;
        ev.SubKind = SQX_VOLUME_PROMPT_OK_CANCEL;
        if (!putEventText(ev.Path, archivePath))
            putEventText(ev.Path, archivePath.substr(0, 3));
        ev.Value = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
        ev.DiskNumber = number;
        return job.send(ev);
    });
    if (int32_t r = writer.open(); r != SQX_OK)
        return r;

    WriteTarget target;
    target.writer = &writer;
    std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
    if (!a)
        return SQX_ERR_INTERNAL;
    bool ok = archive_write_set_format_zip(a.get()) == ARCHIVE_OK &&
              archive_write_zip_set_compression_deflate(a.get()) == ARCHIVE_OK &&
              archive_write_set_format_option(a.get(), "zip", "compression-level", "6") == ARCHIVE_OK &&
              archive_write_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8") == ARCHIVE_OK &&
              archive_write_set_bytes_per_block(a.get(), static_cast<int>(kChunk)) == ARCHIVE_OK &&
              archive_write_set_bytes_in_last_block(a.get(), 1) == ARCHIVE_OK;
    if (ok && !password.empty())
        ok = archive_write_set_format_option(a.get(), "zip", "encryption", "aes256") == ARCHIVE_OK &&
             archive_write_set_passphrase(a.get(), password.c_str()) == ARCHIVE_OK;
    if (!ok || archive_write_open2(a.get(), &target, nullptr, writeCb, nullptr, nullptr) != ARCHIVE_OK)
        return target.error != SQX_OK ? target.error : SQX_ERR_INTERNAL;

    std::vector<char> buf(kChunk);
    for (const std::string& name : names) {
        TArchiveEvent ev{};
        ev.Kind = SQX_EVENT_ADDING;
        if (!putEventText(ev.EntryName, name)) {
            job.fail(SQX_ERR_NAME_TOO_LONG);
            break;
        }
        if (!job.send(ev))
            break;
        const std::string storedName = storedNameFor(getEventText(ev.EntryName));
        if (name.empty() || storedName.empty())
            continue;
        auto source = plat::resolvePath(name);
        if (!source)
            continue;
        struct stat st {};
        if (::stat(source->c_str(), &st) != 0) {
            if (errno == EACCES)
                job.fail(SQX_ERR_ACCESS_DENIED);
            if (job.failed())
                break;
            continue;  // missing: nothing stored
        }
        if (!S_ISREG(st.st_mode))
            continue;  // folders and special files are never stored
        storeFile(a.get(), target, *source, storedName, job, buf);
        if (job.failed())
            break;
    }

    if (!job.failed()) {
        if (archive_write_close(a.get()) != ARCHIVE_OK)
            job.fail(target.error != SQX_OK ? target.error : SQX_ERR_INTERNAL);
    }
    if (job.failed()) {
        target.discarding = true;
        a.reset();
        writer.discard();
        return job.result();
    }
    a.reset();
    return writer.commit();
}

} // namespace sqx
