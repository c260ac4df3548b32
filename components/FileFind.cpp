/*
 * Runs file searches over folder trees: Execute clears the earlier results, splits SearchFile into
 * masks and calls SearchIn for each one. SearchIn splits a mask into folder and pattern, resets
 * the depth and the stack of open folders, and hands the folder's own record and host path to
 * RecurseFolder. RecurseFolder lets ScanFolder report the folder and its matches, then enters
 * subfolders within Level, keeping the device and inode of every folder on the current chain so
 * that a looping link is skipped. Stop is checked for each entry, and UI events are pumped
 * throughout.
 */
#include "components/FileFind.h"

#include "platform/paths.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

TSearchRec recordOf(const plat::FindEntry& e) {
    TSearchRec r;
    r.Name = e.name;
    r.Size = e.size;
    r.Time = e.modified;
    r.Attr = (e.isDirectory ? faDirectory : faArchive) | (e.hidden ? faHidden : 0);
    return r;
}

bool isDots(const std::string& name) {
    return name == "." || name == "..";
}

}  // namespace

// "C:\d\a.*;b.*;sub\c.*" gives "C:\d\a.*", "C:\d\b.*" and "C:\d\sub\c.*"; a fourth piece would
// follow "C:\d\sub\", since each piece uses the mask just before it. The first piece is kept even
// when it is empty.
std::vector<std::string> TFileSearch::SplitMasks(const std::string& searchFile) {
    std::vector<std::string> masks;
    auto semi = searchFile.find(';');
    if (semi == std::string::npos) {
        masks.push_back(searchFile);
        return masks;
    }
    masks.push_back(searchFile.substr(0, semi));
    size_t pos = semi + 1;
    while (pos < searchFile.size()) {
        size_t end = searchFile.find(';', pos);
        if (end == std::string::npos)
            end = searchFile.size();
        std::string piece = searchFile.substr(pos, end - pos);
        if (!piece.empty())
            masks.push_back(plat::extractFilePath(masks.back()) + piece);
        pos = end + 1;
    }
    return masks;
}

void TFileSearch::Execute() {
    Stop = false;
    filesFound_.clear();
    for (const auto& mask : SplitMasks(SearchFile))
        SearchIn(mask);
    if (OnFinish)
        OnFinish(this);
}

void TFileSearch::SearchIn(const std::string& mask) {
    const std::string folder = plat::extractFilePath(mask);
    pattern_ = plat::extractFileName(mask);
    depth_ = 0;
    openFolders_.clear();
    TSearchRec folderRec;
    if (!folder.empty()) {
        // The trailing '\' is cut so that findFiles returns the folder itself, whose record goes
        // to OnChangeFolder; otherwise the record stays default.
        auto found = plat::findFiles(folder.substr(0, folder.size() - 1));
        if (!found.empty())
            folderRec = recordOf(found.front());
    }
    std::string host;
    if (!folder.empty())
        if (auto p = plat::resolvePath(folder))
            host = p->string();
    RecurseFolder(folder, folderRec, host);
}

void TFileSearch::RecurseFolder(const std::string& folder, const TSearchRec& folderRec, const std::string& hostFolder) {
    ++depth_;
    // depth_ is raised first, so the start folder is depth 1: Level 2 covers it and its direct
    // subfolders, and a negative Level covers nothing.
    if (Level == 0 || depth_ <= Level) {
        struct stat st {};
        const bool known = !hostFolder.empty() && ::stat(hostFolder.c_str(), &st) == 0;
        // Pushed here and popped after the children, openFolders_ holds exactly the chain from the
        // start folder to this one.
        if (known)
            openFolders_.push_back(FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});

        ScanFolder(folder, folderRec);
        // Subfolders are listed with *.* apart from pattern_.
        const auto entries = folder.empty() ? std::vector<plat::FindEntry>() : plat::findFiles(folder + "*.*");
        for (const auto& e : entries) {
            if (Stop)
                break;
            plat::ui().processEvents();
            // Every folder is walked: a dot-named one is hidden, which marks it and filters nothing.
            if (!isDots(e.name) && e.isDirectory && RecurseSubFolders) {
                // A folder already open above this one is a link that loops: not entered again.
                std::string childHost = known ? hostFolder + "/" + e.name : std::string();
                struct stat cs {};
                bool loops = false;
                if (!childHost.empty() && ::stat(childHost.c_str(), &cs) == 0) {
                    const FolderId id{static_cast<uint64_t>(cs.st_dev), static_cast<uint64_t>(cs.st_ino)};
                    loops = std::find(openFolders_.begin(), openFolders_.end(), id) != openFolders_.end();
                }
                if (!loops)
                    RecurseFolder(folder + e.name + "\\", recordOf(e), childHost);
            }
            plat::ui().processEvents();
        }
        if (known)
            openFolders_.pop_back();
    }
    --depth_;
}

void TFileSearch::ScanFolder(const std::string& folder, const TSearchRec& folderRec) {
    if (OnChangeFolder)
        OnChangeFolder(folder, folderRec);
    // OnChangeFolder is still called for an empty folder or pattern; only the matching is skipped.
    if (folder.empty() || pattern_.empty())
        return;
    for (const auto& e : plat::findFiles(folder + pattern_)) {
        if (Stop)
            break;
        // Without OnFileFind, nothing is added to filesFound_.
        if (!isDots(e.name) && OnFileFind) {
            OnFileFind(folder, recordOf(e));
            filesFound_.push_back(folder + e.name);
        }
        plat::ui().processEvents();
    }
}
