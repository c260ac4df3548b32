/*
 * Builds a new ZIP archive from host files through ZipWriter. createArchive sends an adding event
 * per name and skips empty names, paths that do not resolve, missing files and anything that is
 * not a regular file. storeFile streams each remaining file into one writer entry through a shared
 * 256 KiB buffer. Failures go to the job; once it has failed the loop stops, and the result is
 * whatever writer.commit() returns.
 */
#include "archive/zip_create.h"

#include "archive/entry_names.h"
#include "archive/zip_writer.h"
#include "platform/paths.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sqx {
namespace {

constexpr size_t kChunk = 256 * 1024;

// Closes the descriptor on every return from storeFile.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Stores one source file; the job records any failure.
void storeFile(ZipWriter& writer, const std::filesystem::path& host, const std::string& storedName, Job& job,
               std::vector<char>& buf) {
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

    ZipWriter::Entry e;
    e.storedName = storedName;
    e.type = AE_IFREG;
    // The size is fixed from fstat at open, and the loop reads only that many bytes, so bytes
    // appended later are not stored.
    e.size = static_cast<uint64_t>(st.st_size);
    e.hasMtime = true;
    e.mtime = st.st_mtim;
    if (!writer.beginEntry(e))
        return;
    uint64_t done = 0;
    while (done < e.size) {
        // With the 256 KiB buffer, a 600 KiB file is read as 256, 256 and 88 KiB.
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), e.size - done));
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
        if (!writer.writeData(buf.data(), static_cast<size_t>(n)))
            return;
        done += static_cast<uint64_t>(n);
        // A false from progress returns before endEntry, leaving the entry open.
        if (!job.progress(done, e.size))
            return;
    }
    // An empty file still gets one progress report.
    if (e.size == 0 && !job.progress(0, 0))
        return;
    writer.endEntry();
}

}  // namespace

int32_t createArchive(const std::string& archivePath, const std::vector<std::string>& names,
                      const TSqxCompressOptions& options, Job& job) {
    ZipWriter writer(job);
    if (int32_t r = writer.open(archivePath, options); r != SQX_OK)
        return r;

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
        // The stored name comes from the event text after send, not from `name` directly.
        const std::string storedName = storedNameFor(getEventText(ev.EntryName));
        if (name.empty() || storedName.empty())
            continue;
        auto source = plat::resolvePath(name);
        if (!source)
            continue;
        struct stat st {};
        if (::stat(source->c_str(), &st) != 0) {
            // Only EACCES fails the job; any other stat error skips the name.
            if (errno == EACCES) {
                job.fail(SQX_ERR_ACCESS_DENIED);
                break;
            }
            continue;  // missing: nothing stored
        }
        if (!S_ISREG(st.st_mode))
            continue;  // folders and special files are never stored
        storeFile(writer, *source, storedName, job, buf);
        if (job.failed())
            break;
    }
    return writer.commit();
}

}  // namespace sqx
