// TFileSearch: walks folder trees for one or more file masks and reports every matching entry.
// Paths are Windows paths resolved in the prefix (platform/paths.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;

// The search record of one entry.
struct TSearchRec {
    double Time = 0;  // last change, local date-time as a day count
    uint64_t Size = 0;
    int Attr = 0;  // faDirectory for folders, faArchive for files; with faHidden for dot-named ones
    std::string Name;
};

class TFileSearch {
public:
    // fullpath: the folder holding the match (ending with '\'); info: the match itself.
    using TFindFileEvent = std::function<void(const std::string& fullpath, const TSearchRec& info)>;
    // fullpath: the folder about to be scanned (ending with '\'); info: that folder's record.
    using TChangeFolderEvent = std::function<void(const std::string& fullpath, const TSearchRec& info)>;

    TFileSearch() = default;

    int Level = 0;           // depth limit: 0 none, 1 the start folder only, < 0 nothing
    bool Stop = false;       // set from a handler to end a running search
    std::string SearchFile;  // "C:\d\*.mbx" or several masks: "C:\d\a.*;b.*;sub\c.*"
    bool RecurseSubFolders = true;
    TFindFileEvent OnFileFind;
    TChangeFolderEvent OnChangeFolder;
    std::function<void(TFileSearch* Sender)> OnFinish;

    // Full paths of the entries reported by the last Execute (filled only alongside OnFileFind).
    const std::vector<std::string>& FilesFound() const { return filesFound_; }

    // Runs the whole search, pumping events (plat::ui().processEvents()) as it goes; OnFinish at
    // the end, also after Stop. A walk never enters a folder that is already open above it
    // (a link that loops).
    void Execute();

    // The masks of a SearchFile text: "C:\d\p.a;p.b" gives "C:\d\p.a" and "C:\d\p.b"; each later
    // piece goes after the folder part of the mask before it; empty pieces add nothing.
    static std::vector<std::string> SplitMasks(const std::string& searchFile);

private:
    struct FolderId {
        uint64_t dev = 0, ino = 0;
        bool operator==(const FolderId&) const = default;
    };
    void SearchIn(const std::string& mask);
    void RecurseFolder(const std::string& folder, const TSearchRec& folderRec, const std::string& hostFolder);
    void ScanFolder(const std::string& folder, const TSearchRec& folderRec);

    std::vector<std::string> filesFound_;
    int depth_ = 0;
    std::string pattern_;
    std::vector<FolderId> openFolders_;
};
