// What the ZIP central directory records and libarchive does not hand on.
#pragma once
#include "archive/volumes.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sqx {

// The entries whose recorded Unix file type is neither a regular file, a folder nor a link (a
// FIFO, a device, a socket...): libarchive reports them as regular files, and they are never to
// be written as such.
struct SpecialEntries {
    // Every name such an entry goes by (central directory, local header, Unicode path fields),
    // in the form of `specialNameKey`.
    std::unordered_set<std::string> names;
    // Per entry in the order libarchive reads them (by local header offset): special or not.
    std::vector<bool> byPosition;

    // Whether the entry at `position` that libarchive names `name` is one of them.
    bool contains(size_t position, std::string_view name) const;
};

SpecialEntries specialEntries(const VolumeSet& volumes);

// Where one entry lies, for presenting some entries of an archive as an archive of their own.
struct DirectorySpan {
    uint64_t local = 0;           // its local header's offset in the stream
    uint64_t end = 0;             // the next entry's local header, or the central directory
    uint64_t compressedSize = 0;  // as the central directory records it
    size_t recordAt = 0;          // its central directory record in DirectoryMap::records
    size_t recordLen = 0;
};

// The central directory as libarchive's seekable reader walks it: one entry per distinct local
// header offset (the first record naming it), in offset order.
struct DirectoryMap {
    std::string records;  // the records of `spans`, one after another
    std::vector<DirectorySpan> spans;
};

// Empty when the directory cannot be mapped soundly onto what libarchive reads: no end record of
// our own finding, a record that does not parse, a local header not before the directory.
std::optional<DirectoryMap> directoryMap(const VolumeSet& volumes);

// A name with its separators and ASCII case made uniform, so that libarchive's spelling of a
// stored name matches the stored one.
std::string specialNameKey(std::string_view name);

}  // namespace sqx
