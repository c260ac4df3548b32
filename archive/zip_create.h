// Creating an archive from a list of files.
#pragma once
#include "archive/job_events.h"
#include "archive/sqx_api.h"

#include <string>
#include <vector>

namespace sqx {

// Writes the listed files into a new ZIP archive at the Windows path `archive` (volumes and
// AES-256 as the options say); returns the job's result code.
int32_t createArchive(const std::string& archive, const std::vector<std::string>& names,
                      const TSqxCompressOptions& options, Job& job);

}  // namespace sqx
