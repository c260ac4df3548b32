#include "engine/clients/Favorites.h"

#include "engine/ArchiveQueue.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "engine/clients/ClientSteps.h"
#include "platform/paths.h"
#include "platform/shell_folders.h"
#include "platform/strutil.h"

namespace engine {

namespace {

using namespace steps;

// The Favorites folder without a trailing backslash; empty when it is not set.
std::string favoritesFolder() {
    return plat::excludeTrailingBackslash(plat::shellFolder("Favorites"));
}

// Restores the stored folders "Dir" + j below `root` (ending with '\'), as directory.ini lists them.
void restoreFolders(ClientJob& job, const std::string& root) {
    DirList dirs;
    job.take(ReadDirList(DirectoryFile, dirs));
    if (!dirs.present) {
        job.fail("The backup file holds no directory.ini: no favourites were restored.");
        return;
    }
    for (size_t j = 1; j <= dirs.values.size(); ++j) {
        const std::string& v = dirs.values[j - 1];
        if (!IsSafeListedFolder(v)) {
            job.fail("The backup file names a folder that cannot be restored: " + v);
            continue;
        }
        const std::string target = v.empty() ? root : plat::includeTrailingBackslash(root + v);
        ExtractPrefix(job, "Dir" + std::to_string(j), target);
    }
}

}  // namespace

void ListFavoritesContents(std::vector<std::string>& identities, std::vector<std::string>& items) {
    AddFavoritesItems(items);
    identities.push_back("Default");
}

Outcome BackupFavorites(ClientJob& job) {
    EngineState& e = Engine();
    const std::string f = favoritesFolder();
    // Without the folder there is nothing to save; the previous backup stays as it is.
    if (!IsSafeFolder(f + "\\") || !plat::directoryExists(f)) {
        job.fail(f.empty() ? "The Favorites folder is not set." : "The Favorites folder " + f + " does not exist.");
        return job.outcome();
    }
    BeginBackupRoutine(job);

    const std::vector<std::string> folders = FindDistinctFolders(f + "\\*.url");

    if (folders.empty()) {
        // Nothing to save: the job fails and the previous backup stays.
        job.fail("The Favorites folder " + f + " holds no shortcuts.");
        EndArchiveFileList();
        return job.outcome();
    }

    IniPairs dirs;
    for (size_t j = 1; j <= folders.size(); ++j) {
        const std::string d = plat::excludeTrailingBackslash(folders[j - 1]);
        QueueFolderFiles(d, "Dir" + std::to_string(j), d + "\\", "url");
        QueueFile(f + "\\accounts.ini", "", f + "\\");
        CloseProgressGroup(job.GroupIndex, job.GroupEnd, ItemLabel(job, 0));
        dirs.emplace_back("Dir" + std::to_string(j), d.size() > f.size() ? d.substr(f.size() + 1) : std::string());
    }
    if (!WriteControlFile(WorkFile(DirectoryFile), {{"Directory", dirs}}))
        job.fail("Cannot write " + WorkFile(DirectoryFile));
    QueueFile(WorkFile(DirectoryFile), "", e.WorkDir + "\\");
    return EndBackupRoutine(job);
}

Outcome RestoreFavorites(ClientJob& job) {
    if (!StartRestore(job, {DirectoryFile}))
        return job.outcome();
    const std::string f = favoritesFolder();
    job.ClientFolder = f;
    if (!IsSafeFolder(f + "\\")) {
        job.fail("The Favorites folder is not set: nothing was restored.");
        return job.outcome();
    }
    restoreFolders(job, f + "\\");
    return job.outcome();
}

Outcome RestoreFavoritesToPath(ClientJob& job) {
    // infobak.ini too: another client's backup is not spread into the folder.
    if (!StartRestore(job, {DirectoryFile}))
        return job.outcome();
    restoreFolders(job, plat::includeTrailingBackslash(job.TargetFolder));
    return job.outcome();
}

}  // namespace engine
