// Writes ZIP archives the way a hostile backup file would hold them: entries whose listed sizes
// lie (data that expands far beyond them, or sizes no disk holds), entries of special file types,
// names no tool writes. Built byte by byte, so that nothing on the way corrects them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ktest {

struct CraftedEntry {
    std::string name;                // exactly as stored ('\' is kept)
    std::string data;                // the content, stored as it is, when `zeros` is 0
    uint64_t zeros = 0;              // else: this many zero bytes, bzip2-compressed
    std::optional<uint64_t> listed;  // the size the archive lists (both headers); default: the true one
    uint32_t unixMode = 0100644;     // file type and permissions recorded for a Unix host
    std::string localName;           // the local header's name, when it differs from `name`
    std::string unicodePath;         // an Info-ZIP Unicode path field in both headers, if set

    CraftedEntry(std::string name, std::string data, uint64_t zeros = 0, std::optional<uint64_t> listed = std::nullopt,
                 uint32_t unixMode = 0100644)
        : name(std::move(name)), data(std::move(data)), zeros(zeros), listed(listed), unixMode(unixMode) {}
};

void writeCraftedZip(const std::filesystem::path& path, const std::vector<CraftedEntry>& entries);

// Bytes below `dir` in regular files (a bomb that escaped leaves them behind).
uint64_t bytesBelow(const std::filesystem::path& dir);

}  // namespace ktest
