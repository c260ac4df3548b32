/*
 * Builds a new ZIP archive by feeding libarchive's ZIP writer (deflate at level 6, UTF-8 names,
 * AES-256 when a password is set) into a VolumeWriter through a write callback. open() must run
 * first: it sizes the volumes, creates the volume writer with its next-volume prompt, and
 * configures and opens libarchive with this object as the callback data. Each entry then passes
 * through beginEntry(), writeData() and endEntry(), and failures are recorded in the Job. The
 * first volume write error is kept in writeError_, so failure() can report it in place of
 * libarchive's generic result. commit() either commits or discards the volumes, and the destructor
 * discards anything left uncommitted.
 */
#include "archive/zip_writer.h"

#include "platform/paths.h"

#include <archive.h>
#include <archive_entry.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace sqx {

// With bytes_in_last_block set to 1 in open(), only full blocks go out at this size and the final
// block is not padded.
constexpr int kBlock = 256 * 1024;

// While discarding_ is set, bytes are swallowed and reported as written, so freeing the archive
// writes nothing to the volumes. A volume error sticks: later calls skip the volume writer and
// keep returning -1 with the same text.
long zipWriterWrite(struct archive* a, void* data, const void* buf, size_t n) {
    auto* w = static_cast<ZipWriter*>(data);
    if (w->discarding_)
        return static_cast<long>(n);
    if (w->writeError_ == SQX_OK)
        w->writeError_ = w->volumes_->write(buf, n);
    if (w->writeError_ != SQX_OK) {
        archive_set_error(a, EIO, "%s", SqxResultText(w->writeError_));
        return -1;
    }
    return static_cast<long>(n);
}

namespace {
// Adapter with libarchive's callback signature; it forwards to the friend function, which can
// reach the private state.
la_ssize_t writeCb(struct archive* a, void* data, const void* buf, size_t n) {
    return zipWriterWrite(a, data, buf, n);
}
}  // namespace

// Freeing a still-open archive would flush its data, so the writes are turned into no-ops before
// the partial volumes are discarded.
ZipWriter::~ZipWriter() {
    if (a_ != nullptr) {
        discarding_ = true;
        archive_write_free(a_);
    }
    if (volumes_)
        volumes_->discard();
}

// A volume error takes priority over the caller's generic code.
int32_t ZipWriter::failure(int32_t fallback) const {
    return writeError_ != SQX_OK ? writeError_ : fallback;
}

int32_t ZipWriter::open(const std::string& archivePath, const TSqxCompressOptions& options) {
    uint64_t volumeBytes = 0;
    // The volume size is only checked when splitting; otherwise volumeBytes stays 0.
    if (options.Split != 0 && !volumeBytesFor(options.VolumeSize, &volumeBytes))
        return SQX_ERR_BAD_ARGUMENT;
    const std::string password = fieldText(options.Password, sizeof options.Password);

    auto host = plat::resolvePath(archivePath);
    if (!host || !host->has_filename())
        return SQX_ERR_BAD_PATH;
    winPath_ = archivePath;
    // The drive letter is the first character of the Windows path, upper-cased before the drive
    // type is asked.
    const bool removable =
        plat::driveType(static_cast<char>(std::toupper(static_cast<unsigned char>(archivePath[0])))) ==
        plat::DriveType::Removable;

    // The next-volume prompt goes out only for removable media, always as OK/Cancel.
    volumes_ = std::make_unique<VolumeWriter>(*host, volumeBytes, [this, removable](unsigned number, uint64_t needed) {
        if (!removable)
            return true;
        TArchiveEvent ev{};
        ev.Kind = SQX_EVENT_NEXT_VOLUME;
        ev.SubKind = SQX_VOLUME_PROMPT_OK_CANCEL;
        // If the full path is refused, only its first three characters (the drive root) are sent.
        if (!putEventText(ev.Path, winPath_))
            putEventText(ev.Path, winPath_.substr(0, 3));
        // For example, 5 GiB needed is sent as 4294967295.
        ev.Value = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
        ev.DiskNumber = number;
        return job_.send(ev);
    });
    if (int32_t r = volumes_->open(); r != SQX_OK)
        return r;

    a_ = archive_write_new();
    if (a_ == nullptr)
        return SQX_ERR_INTERNAL;
    bool ok = archive_write_set_format_zip(a_) == ARCHIVE_OK &&
              archive_write_zip_set_compression_deflate(a_) == ARCHIVE_OK &&
              archive_write_set_format_option(a_, "zip", "compression-level", "6") == ARCHIVE_OK &&
              archive_write_set_format_option(a_, "zip", "hdrcharset", "UTF-8") == ARCHIVE_OK &&
              archive_write_set_bytes_per_block(a_, kBlock) == ARCHIVE_OK &&
              archive_write_set_bytes_in_last_block(a_, 1) == ARCHIVE_OK;
    if (ok && !password.empty())
        ok = archive_write_set_format_option(a_, "zip", "encryption", "aes256") == ARCHIVE_OK &&
             archive_write_set_passphrase(a_, password.c_str()) == ARCHIVE_OK;
    // Only a write callback is given; the volume writer's lifetime stays with this class.
    if (!ok || archive_write_open2(a_, this, nullptr, writeCb, nullptr, nullptr) != ARCHIVE_OK)
        return failure(SQX_ERR_INTERNAL);
    return SQX_OK;
}

bool ZipWriter::beginEntry(const Entry& e) {
    // Once the job has failed, every later entry is refused at once.
    if (job_.failed())
        return false;
    struct archive_entry* entry = archive_entry_new();
    if (entry == nullptr) {
        job_.fail(SQX_ERR_INTERNAL);
        return false;
    }
    archive_entry_set_pathname_utf8(entry, e.storedName.c_str());
    archive_entry_set_filetype(entry, e.type);
    // Directories get 0755 and everything else 0644; only regular files carry a size.
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK)
        archive_entry_set_symlink_utf8(entry, e.linkTarget.c_str());
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.size) : 0);
    if (e.hasMtime)
        archive_entry_set_mtime(entry, e.mtime.tv_sec, e.mtime.tv_nsec);
    // Warnings count as success.
    bool ok = archive_write_header(a_, entry) >= ARCHIVE_WARN;
    archive_entry_free(entry);
    if (!ok)
        job_.fail(failure(SQX_ERR_INTERNAL));
    return ok;
}

bool ZipWriter::writeData(const void* data, size_t size) {
    if (archive_write_data(a_, data, size) < 0) {
        job_.fail(failure(SQX_ERR_INTERNAL));
        return false;
    }
    return true;
}

bool ZipWriter::endEntry() {
    if (archive_write_finish_entry(a_) < ARCHIVE_WARN) {
        job_.fail(failure(SQX_ERR_INTERNAL));
        return false;
    }
    return true;
}

int32_t ZipWriter::commit() {
    // Closing flushes the final block through the callback, so it is skipped for a failed job.
    if (!job_.failed() && archive_write_close(a_) != ARCHIVE_OK)
        job_.fail(failure(SQX_ERR_INTERNAL));
    // Set before the free so that a failed job's remaining buffered data is dropped.
    discarding_ = job_.failed();
    archive_write_free(a_);
    // Cleared so the destructor does not free the archive a second time.
    a_ = nullptr;
    if (job_.failed()) {
        volumes_->discard();
        return job_.result();
    }
    return volumes_->commit();
}

}  // namespace sqx
