// What the ZIP central directory records and libarchive does not hand on.
#pragma once
#include "archive/volumes.h"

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

// A name with its separators and ASCII case made uniform, so that libarchive's spelling of a
// stored name matches the stored one.
std::string specialNameKey(std::string_view name);

} // namespace sqx
