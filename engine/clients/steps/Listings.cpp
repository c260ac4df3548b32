/*
 * Copies names out of the shared archive queue state into vectors: the folders the interface's
 * file search reported, and the entries of the last archive listing. Both arrays are read from
 * index 1 up to their count and never past the array's size, so slot 0 is never returned. The
 * other functions filter or test those copies, so each call reads the queue state again.
 */
#include "engine/clients/steps/Listings.h"

#include <string_view>
#include <unordered_set>

#include "engine/ArchiveQueue.h"
#include "engine/EngineState.h"
#include "engine/EngineUi.h"
#include "platform/strutil.h"

namespace engine::steps {

std::vector<std::string> FindFolders(const std::string& pattern) {
    PollStop();
    ArchiveQueueState& q = Queue();
    // Reset before the search so that a search reporting nothing gives an empty list, not the
    // folders of the previous search.
    q.FoundCount = 0;
    Ui().runFileSearch(pattern);
    std::vector<std::string> out;
    // Index 1 through FoundCount. The size bound stops the loop early if the count claims more
    // slots than the array holds.
    for (int i = 1; i <= q.FoundCount && i < static_cast<int>(q.FoundFolders.size()); ++i)
        out.push_back(q.FoundFolders[static_cast<size_t>(i)]);
    return out;
}

std::vector<std::string> FindDistinctFolders(const std::string& pattern) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string& found : FindFolders(pattern))
        if (seen.insert(found).second)
            out.push_back(std::move(found));
    return out;
}

std::vector<std::string> ListedEntries() {
    const ArchiveQueueState& q = Queue();
    std::vector<std::string> out;
    for (int i = 1; i <= q.ListingCount && i < static_cast<int>(q.ListingNames.size()); ++i)
        out.push_back(q.ListingNames[static_cast<size_t>(i)]);
    return out;
}

std::vector<std::string> ListedEntriesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (std::string& entry : ListedEntries()) {
        // Only the part before the last backslash is compared. With folder "a\b", "a\b\c.txt"
        // matches, but "a\b\sub\c.txt" and a name with no backslash do not.
        const size_t slash = entry.rfind('\\');
        if (slash != std::string::npos && plat::equalsNoCase(std::string_view(entry).substr(0, slash), folder))
            out.push_back(std::move(entry));
    }
    return out;
}

bool IsListed(const std::string& entry) {
    for (const std::string& e : ListedEntries())
        if (plat::equalsNoCase(e, entry))
            return true;
    return false;
}

}  // namespace engine::steps
