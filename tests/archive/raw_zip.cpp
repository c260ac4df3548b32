/*
 * Maps each RawEntry to a crafted entry with a Unix mode, then writes them all with one call to
 * the crafted ZIP writer.
 */
#include "tests/archive/raw_zip.h"

#include "tests/support/crafted_zip.h"

namespace sqxt {

void writeRawZip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
    std::vector<ktest::CraftedEntry> crafted;
    crafted.reserve(entries.size());
    for (const RawEntry& e : entries) {
        // These are Unix file type and permission bits: a link gets 0777, a directory 0755, and a
        // regular file 0644. When both flags are set, symlink wins.
        const uint32_t mode = e.symlink ? 0120777u : e.directory ? 040755u : 0100644u;
        crafted.emplace_back(e.name, e.data, 0, std::nullopt, mode);
    }
    ktest::writeCraftedZip(path, crafted);
}

}  // namespace sqxt
