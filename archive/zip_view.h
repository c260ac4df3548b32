// Some entries of an archive presented to libarchive as an archive of their own: their bytes as
// they lie, then a central directory and end record naming only them. Reading a few entries of a
// large archive then costs what those entries cost, not a walk over every header.
#pragma once
#include "archive/central_directory.h"
#include "archive/volumes.h"

#include <cstdint>
#include <string>
#include <vector>

struct archive;  // libarchive

namespace sqx {

class ZipView {
public:
    // `spans`: positions in map.spans, ascending; `volumes` must outlive the view.
    ZipView(VolumeSet& volumes, const DirectoryMap& map, const std::vector<size_t>& spans);

    // Sets the callbacks of an archive_read object and opens it (archive_read_open1's result).
    int openReader(struct archive* a);

    // Stream access (public for the C callbacks).
    int64_t read(const void** buffer);
    int64_t seek(int64_t offset, int whence);

private:
    struct Piece {
        uint64_t at = 0;    // where it begins in the view
        uint64_t from = 0;  // where its bytes lie in the archive
        uint64_t size = 0;
    };

    VolumeSet& volumes_;
    std::vector<Piece> pieces_;  // the entries' bytes, then `tail_`
    std::string tail_;           // the central directory and end record of the view
    uint64_t tailAt_ = 0;
    uint64_t total_ = 0;
    uint64_t pos_ = 0;
    size_t readSize_ = 16 * 1024;
    std::vector<char> buffer_;
};

// Whether the entry's local header is where the directory says and its data end before the next
// entry begins; entries whose data run into another (overlapping entries, a known bomb) do not.
bool spanHoldsItsData(VolumeSet& volumes, const DirectorySpan& span);

}  // namespace sqx
