// What the ZIP central directory records and libarchive does not hand on.
#pragma once
#include "archive/volumes.h"

#include <string>
#include <unordered_set>

namespace sqx {

// Stored names of the entries whose recorded Unix file type is neither a regular file, a folder
// nor a link (a FIFO, a device, a socket...): libarchive reports them as regular files, and
// they are never to be written as such.
std::unordered_set<std::string> specialEntryNames(const VolumeSet& volumes);

} // namespace sqx
