// The names an archive listing and the file search report.
#pragma once
#include <string>
#include <vector>

namespace engine::steps {

// Runs the file search for `pattern` and returns the folders it reported (with trailing
// backslash), in order, one per match.
std::vector<std::string> FindFolders(const std::string& pattern);

// The distinct folders of FindFolders, in the order first reported (exact comparison): the
// search reports a folder once per match in it.
std::vector<std::string> FindDistinctFolders(const std::string& pattern);

// The stored names of the archive listed last (by StartRestore), in archive order.
std::vector<std::string> ListedEntries();

// Those of them stored directly in `folder` (no deeper), compared without regard to case.
std::vector<std::string> ListedEntriesIn(const std::string& folder);

// Whether the listing holds `entry`, compared without regard to case.
bool IsListed(const std::string& entry);

}  // namespace engine::steps
