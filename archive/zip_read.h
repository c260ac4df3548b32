// Reading archives: listing, extracting and testing entries, and rewriting without some.
#pragma once
#include "archive/job_events.h"
#include "archive/sqx_api.h"

#include <string>
#include <vector>

namespace sqx {

struct ListResult {
    std::vector<std::string> names;  // matching stored names, '\' separated, in archive order
    std::vector<uint64_t> sizes;     // their listed sizes
    TSqxArchiveInfo info{};
};

// Lists the entries matching `masks` (every entry when empty).
int32_t listArchive(const std::string& archive, const std::vector<std::string>& masks, ListResult& out, Job& job);

// Extracts the entries named in `names`, in list order, below options.OutputFolder.
int32_t extractArchive(const std::string& archive, const std::vector<std::string>& names,
                       const TSqxExtractOptions& options, Job& job);

// Reads the matching entries (every entry when empty) and checks their data.
int32_t testArchive(const std::string& archive, const std::vector<std::string>& names, Job& job);

// Rewrites the archive without the entries matching `names` (names or masks), with the
// options' password and volumes; the old archive stays until the new one is complete.
int32_t deleteEntries(const std::string& archive, const std::vector<std::string>& names,
                      const TSqxCompressOptions& options, Job& job);

}  // namespace sqx
