// Writes small stored (uncompressed) ZIP files byte by byte, so that tests can hold entries no
// well-behaved tool writes: names leaving the target, symbolic links.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace sqxt {

struct RawEntry {
    std::string name;  // exactly as stored
    std::string data;
    bool symlink = false;  // Unix symbolic link (data = link target)
    bool directory = false;
};

void writeRawZip(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

}  // namespace sqxt
