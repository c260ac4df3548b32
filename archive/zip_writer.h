// Writing a new ZIP archive: libarchive's ZIP writer over the volume writer, AES-256 when a
// password is given, the file put in place only by commit().
#pragma once
#include "archive/job_events.h"
#include "archive/sqx_api.h"
#include "archive/volumes.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace sqx {

class ZipWriter {
public:
    explicit ZipWriter(Job& job) : job_(job) {}
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts the archive at the Windows path `archive` with the options' password and volumes.
    int32_t open(const std::string& archive, const TSqxCompressOptions& options);

    struct Entry {
        std::string storedName;  // '/' separated
        unsigned type = 0;       // AE_IFREG, AE_IFDIR or AE_IFLNK
        uint64_t size = 0;
        bool hasMtime = false;
        struct timespec mtime {};
        std::string linkTarget;
    };
    // Starts an entry; its data follows through writeData(). False when the job failed.
    bool beginEntry(const Entry& e);
    bool writeData(const void* data, size_t size);
    bool endEntry();

    // Finishes the archive and puts it in place; on any failure of the job nothing is left.
    int32_t commit();

private:
    int32_t failure(int32_t fallback) const;

    Job& job_;
    std::string winPath_;
    std::unique_ptr<VolumeWriter> volumes_;
    struct archive* a_ = nullptr;
    int32_t writeError_ = SQX_OK;
    bool discarding_ = false;

    friend long zipWriterWrite(struct archive*, void*, const void*, size_t);
};

}  // namespace sqx
